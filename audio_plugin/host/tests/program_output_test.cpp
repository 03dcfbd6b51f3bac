/*
 * Tests how a host adds program audio, which a media library supplies under a token, to its output
 * stream. The fake library is steered through its control object while the host, given the same
 * path, calls it, so a setting made in a test decides what the host's next call gets back.
 * Attaching needs an output stream already running, so the tests start playback first and then
 * pull blocks by hand. The later tests cover detaching, also against a block still running, and
 * how the library gets bound.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fake_media/fake_media_control.h"
#include "host/tests/audio_host_fixture.h"

namespace qv::audio {
namespace {

using testing::HostFixture;
using namespace std::chrono_literals;

// The value is 12884901895, wider than 32 bits: a token cut to its low half would reach the
// library as 7 and miss the output set up for this one.
constexpr uint64_t kToken = (uint64_t{3} << 32) | 7;

class ProgramOutput : public ::testing::Test {
 protected:
  ProgramOutput() : media(QV_FAKE_MEDIA_PATH), f(QV_FAKE_MEDIA_PATH) {
    media.set_output(kToken, 1);
  }
  // Members are destroyed in reverse order, so the host goes first and the control object outlives
  // it.
  FakeMediaControl media;
  HostFixture f;
};

TEST_F(ProgramOutput, AttachNeedsARunning48kOutputAndOneTokenAtATime) {
  EXPECT_FALSE(f.host->attachProgramOutput(kToken, "f32Mono48k"));  // nothing runs
  ASSERT_TRUE(f.host->startCapture(f.error));
  EXPECT_FALSE(f.host->attachProgramOutput(kToken, "f32Mono48k"));  // no output side
  ASSERT_TRUE(f.host->startPlayback(f.error));
  EXPECT_FALSE(f.host->attachProgramOutput(0, "f32Mono48k"));
  EXPECT_FALSE(f.host->attachProgramOutput(kToken, "s24Mono48k"));
  media.set_output(kToken, 0);  // the library refuses the probe
  EXPECT_FALSE(f.host->attachProgramOutput(kToken, "f32Mono48k"));
  media.set_output(kToken, 1);
  EXPECT_TRUE(f.host->attachProgramOutput(kToken, "f32Mono48k"));
  // While one attachment stands, even its own token is turned down, in the same format or the
  // other.
  EXPECT_FALSE(f.host->attachProgramOutput(kToken, "f32Mono48k"));
  EXPECT_FALSE(f.host->attachProgramOutput(kToken, "s16Mono48k"));
}

TEST_F(ProgramOutput, AnOutputAtAnotherRateIsRefused) {
  // Set before the stream opens. Playback itself still starts at this rate; only the attach is
  // refused.
  f.backend->negotiatedRate = 44100;
  ASSERT_TRUE(f.host->startPlayback(f.error));
  EXPECT_FALSE(f.host->attachProgramOutput(kToken, "f32Mono48k"));
}

TEST_F(ProgramOutput, BothFormsAddTheProgramIntoTheMix) {
  struct Case {
    const char* format;
    float expected;
  };
  // Over silence; the 16-bit form adds 0.25 × 32767 truncated to 8191.
  const Case cases[] = {{"f32Mono48k", 0.25f}, {"s16Mono48k", 8191.0f / 32768.0f}};
  ASSERT_TRUE(f.host->startPlayback(f.error));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    media.set_output(kToken, 1);
    ASSERT_TRUE(f.host->attachProgramOutput(kToken, c.format));
    f.backend->runBlock(480);
    const auto& out = f.backend->lastOutput();
    // The comparison allows just 4 ULPs, so it tells 8191/32768, about 0.24997, from 0.25. Samples
    // are interleaved: 10 and 11 are the two channels of frame 5.
    EXPECT_FLOAT_EQ(out[10], c.expected);
    EXPECT_EQ(out[10], out[11]);  // the mono mix in both channels
    ASSERT_TRUE(f.host->detachProgramOutput(kToken, f.error));
    f.backend->runBlock(480);
    EXPECT_EQ(f.backend->lastOutput()[10], 0.0f);
  }
}

TEST_F(ProgramOutput, DetachOfATokenNeverAttachedSucceedsWithoutCallingTheLibrary) {
  EXPECT_TRUE(f.host->detachProgramOutput(kToken, f.error));
  EXPECT_EQ(media.detach_calls(), 0u);
}

TEST_F(ProgramOutput, DetachWaitsForACallbackInsideTheMix) {
  ASSERT_TRUE(f.host->startPlayback(f.error));
  ASSERT_TRUE(f.host->attachProgramOutput(kToken, "f32Mono48k"));
  // Keeps the coming mix call inside the library until the hold is lifted. The loop below waits
  // until the block is really in there; without it the detach could run first and have nothing to
  // wait for.
  media.hold_mix(1);
  std::thread stream([&] { f.backend->runBlock(480); });
  while (media.in_mix() == 0) std::this_thread::yield();
  std::atomic<bool> detached{false};
  std::thread control([&] {
    std::string error;
    EXPECT_TRUE(f.host->detachProgramOutput(kToken, error));
    detached.store(true);
  });
  // A slow machine cannot make the next check fail: as long as the mix is held, a detach that
  // waits stays unfinished however long this sleeps.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(detached.load());
  EXPECT_EQ(media.detach_calls(), 0u);
  // Must come before the joins, since both threads are blocked until the mix returns.
  media.hold_mix(0);
  stream.join();
  control.join();
  EXPECT_TRUE(detached.load());
  EXPECT_EQ(media.detach_calls(), 1u);
  EXPECT_EQ(media.detach_violations(), 0u);
  EXPECT_FALSE(f.host->programAttached());
}

TEST_F(ProgramOutput, ARefusedDetachForgetsTheTokenAnyway) {
  ASSERT_TRUE(f.host->startPlayback(f.error));
  ASSERT_TRUE(f.host->attachProgramOutput(kToken, "f32Mono48k"));
  media.set_detach_result(0);
  EXPECT_FALSE(f.host->detachProgramOutput(kToken, f.error));
  EXPECT_EQ(f.error, "The native media output token could not be detached.");
  EXPECT_EQ(f.host->programToken(), 0u);
  EXPECT_FALSE(f.host->programAttached());
}

TEST_F(ProgramOutput, StopAllDetachesAndReportsARefusal) {
  ASSERT_TRUE(f.host->startPlayback(f.error));
  ASSERT_TRUE(f.host->attachProgramOutput(kToken, "s16Mono48k"));
  // Stays in force to the end of the test, so the second stop succeeds because no token is left to
  // detach, not because the library gives in.
  media.set_detach_result(0);
  std::string error;
  EXPECT_FALSE(f.host->stopAll(&error));
  EXPECT_EQ(error, "The native media output token could not be detached.");
  EXPECT_EQ(f.host->lastError(), "");  // not kept as the host's own failure
  EXPECT_EQ(f.host->programToken(), 0u);
  EXPECT_TRUE(f.host->stopAll(&error));  // nothing attached, stream closed
}

TEST_F(ProgramOutput, AReopenAwayFrom48kFailsAndKeepsTheAttachment) {
  ASSERT_TRUE(f.host->startPlayback(f.error));
  ASSERT_TRUE(f.host->attachProgramOutput(kToken, "f32Mono48k"));
  // Changed only after the attach, so the first open ran at 48 kHz and just the reopen below meets
  // the other rate.
  f.backend->negotiatedRate = 44100;
  EXPECT_FALSE(f.host->openStream(f.error));
  EXPECT_EQ(f.error, "Attached program audio requires a 48 kHz output stream.");
  EXPECT_TRUE(f.host->programAttached());
  EXPECT_FALSE(f.host->playoutWanted());
}

TEST(ProgramOutputBinding, ALibraryWithoutSubmitIsNotBoundAtAll) {
  FakeMediaControl media(QV_FAKE_MEDIA_NOSUBMIT_PATH);
  // The output is set up as in the fixture, so the refusal below comes from the binding and not
  // from the token.
  media.set_output(kToken, 1);
  HostFixture f(QV_FAKE_MEDIA_NOSUBMIT_PATH);
  ASSERT_TRUE(f.host->startPlayback(f.error));
  EXPECT_FALSE(f.host->attachProgramOutput(kToken, "f32Mono48k"));
  EXPECT_FALSE(f.host->media().bound());
}

TEST(ProgramOutputBinding, OnlyAnAbsolutePathIsOpened) {
  MediaLibraryBinding relative("libqv_fake_media.so");
  EXPECT_FALSE(relative.ensureBound());
  MediaLibraryBinding missing("/nonexistent/libquorvanta_media.so");
  EXPECT_FALSE(missing.ensureBound());
  MediaLibraryBinding fake(QV_FAKE_MEDIA_PATH);
  EXPECT_TRUE(fake.ensureBound());
  EXPECT_NE(fake.submitHls, nullptr);
}

}  // namespace
}  // namespace qv::audio
