#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fake_media/fake_media_control.h"
#include "host/tests/audio_host_fixture.h"

namespace qv::audio {
namespace {

using namespace std::chrono_literals;

// The stream thread runs playout blocks without pause while the platform
// thread attaches and detaches the program output and changes the gain and
// the monitor, and the error callback fires from a third thread. The detach must never
// meet a callback inside the media library's mix.
TEST(AudioHostRaces, DetachNeverMeetsTheCallbackInsideTheMix) {
  FakeMediaControl media(QV_FAKE_MEDIA_PATH);
  constexpr uint64_t kToken = 0x500000001ull;
  media.set_output(kToken, 1);
  testing::HostFixture f(QV_FAKE_MEDIA_PATH);
  f.backend->threadFrames = 480;
  f.backend->threadPeriod = 200us;
  ASSERT_TRUE(f.host->startPlayback(f.error)) << f.error;
  std::atomic<bool> stop{false};
  std::thread faults([&] {
    while (!stop.load()) {
      f.backend->raiseError(1);
      std::this_thread::sleep_for(1ms);
    }
  });
  int attached = 0;
  // At least 300 rounds, and on until the stream thread has run 100 blocks
  // among them, however little of the machine it gets (bounded).
  for (int i = 0; i < 300 || (f.backend->blocksRun() <= 100 && i < 200'000); ++i) {
    if (f.host->attachProgramOutput(kToken, i % 2 ? "s16Mono48k" : "f32Mono48k")) ++attached;
    f.host->setOutputGain(0.5 + (i % 3) * 0.5);
    std::this_thread::sleep_for(300us);
    std::string error;
    EXPECT_TRUE(f.host->detachProgramOutput(kToken, error)) << error;
    media.set_output(kToken, 1);
    if (i % 50 == 0) {
      ASSERT_TRUE(f.host->setMonitor(i % 100 == 0, f.error)) << f.error;
    }
  }
  stop.store(true);
  faults.join();
  EXPECT_GT(attached, 200);
  EXPECT_GT(media.mix_calls(), 0u);
  EXPECT_EQ(media.detach_violations(), 0u);
  EXPECT_GT(f.backend->blocksRun(), 100u);
  EXPECT_TRUE(f.host->stopAll(&f.error)) << f.error;
}

}  // namespace
}  // namespace qv::audio
