/*
 * Tests the null, failing and RtAudio sound engines through the same calls: init, load, play and
 * deinit. The wait helpers run each task to its end, and the clips are synthesised by toneWav, so
 * no sound files are needed. The null and failing engines run on a virtual clock. The RtAudio
 * tests play into a null sink of their own PulseAudio daemon, and one of them measures what parec
 * records from it.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QProcess>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <vector>

#include "base/testing/await_task.h"
#include "base/virtual_clock.h"
#include "host/testing/pulse_daemon.h"
#include "sound_engine/null_sound_engine.h"
#include "sound_engine/rtaudio_sound_engine.h"

namespace qv::sound {
namespace {

using namespace std::chrono_literals;

// A tone of `ms` at 22050 Hz with 5 ms ramps, peak `peak`.
std::vector<std::uint8_t> toneWav(int ms, double hz, double peak) {
  // For 100 ms this gives n = 2205 samples and a ramp of 110 samples, just under 5 ms.
  const int rate = 22050, n = rate * ms / 1000, ramp = rate / 200;
  // The 44 bytes are the 12-byte RIFF head, a 24-byte format chunk and the 8-byte head of the data
  // chunk; each sample adds two.
  std::vector<std::uint8_t> out(44 + 2 * n);
  // Writes the lowest bytes of v first, as RIFF stores numbers, whatever the byte order of the
  // machine.
  const auto put = [&](std::size_t at, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  std::memcpy(out.data(), "RIFFxxxxWAVEfmt ", 16);
  put(4, 36 + 2 * n, 4);
  put(16, 16, 4);
  put(20, 1, 2);
  put(22, 1, 2);
  put(24, rate, 4);
  put(28, rate * 2, 4);
  put(32, 2, 2);
  put(34, 16, 2);
  std::memcpy(out.data() + 36, "data", 4);
  put(40, 2 * n, 4);
  for (int i = 0; i < n; ++i) {
    // The smallest factor wins: it rises from 0 at the first sample, stays at 1 in the middle and
    // falls back to 0 at the last, so the tone has no hard edges.
    const double env =
        std::min({1.0, i / static_cast<double>(ramp), (n - 1 - i) / static_cast<double>(ramp)});
    const auto v = static_cast<std::int16_t>(
        std::lround(peak * env * std::sin(2 * std::numbers::pi * hz * i / rate)));
    put(44 + 2 * i, static_cast<std::uint16_t>(v), 2);
  }
  return out;
}

template <class T>
T wait(QCoro::Task<T> task) {
  return app::testing::awaitTask(std::move(task));
}
QCoro::Task<bool> done(QCoro::Task<> task) {
  co_await std::move(task);
  co_return true;
}
// For a void task this overload is preferred to the template. Going through done gives the task a
// bool result, so both kinds end in awaitTask with a value.
void wait(QCoro::Task<> task) {
  app::testing::awaitTask(done(std::move(task)));
}

TEST(NullSoundEngine, HoldsKeepTheirOwnSoundsAndStaleOnesAreRefused) {
  base::VirtualClock clock;
  NullSoundEngine engine(clock);
  EXPECT_FALSE(engine.initialised());
  const SoundHold cook = wait(engine.init());
  const SoundHold cues = wait(engine.init());
  EXPECT_NE(cook, cues);
  const SoundSource chop = wait(engine.load(cook, "cook-chop.wav", toneWav(100, 440, 8000)));
  const SoundSource snap = wait(engine.load(cues, "game-snap.wav", toneWav(50, 440, 8000)));
  const VoiceHandle v = engine.play(chop, 0.8);
  EXPECT_TRUE(engine.isValid(v));
  // The clip has 2205 frames at 22050 Hz, exactly 100 ms, so the clock lands right on its end and
  // the voice must already count as over.
  clock.advance(100ms);
  EXPECT_FALSE(engine.isValid(v));  // a voice lasts its clip

  wait(engine.deinit(cook));
  EXPECT_TRUE(engine.initialised());  // the other hold keeps the engine
  EXPECT_NO_THROW(engine.play(snap, 1));
  EXPECT_THROW(engine.play(chop, 1), SoundEngineError);
  wait(engine.deinit(cook));  // again: ignored
  EXPECT_EQ(engine.deinits(), 1);
  const VoiceHandle kept = engine.play(snap, 1);
  wait(engine.deinit(cues));
  EXPECT_FALSE(engine.initialised());
  EXPECT_FALSE(engine.isValid(kept));  // voices go with their hold
  // After a re-init the old source stays refused.
  const SoundHold again = wait(engine.init());
  EXPECT_THROW(engine.play(snap, 1), SoundEngineError);
  EXPECT_THROW(wait(engine.load(again, "bad.wav", {1, 2, 3})), SoundEngineError);
  // The WAV is good here: load must throw because the hold was given back above.
  EXPECT_THROW(wait(engine.load(cook, "x.wav", toneWav(10, 440, 100))), SoundEngineError);
}

TEST(FailingSoundEngine, FailsAtTheChosenStepAndAfter) {
  base::VirtualClock clock;
  struct Case {
    int failAt;
    bool initFails, loadFails, playFails;
  };
  // failAt counts the calls init, load and play from 1: with 2, init succeeds and load throws. A
  // failed step ends its case, since the next one would have no hold or source to use.
  for (const Case& c :
       {Case{1, true, true, true}, Case{2, false, true, true}, Case{3, false, false, true}}) {
    FailingSoundEngine engine(clock, c.failAt);
    SoundHold hold = 0;
    bool failed = false;
    try {
      hold = wait(engine.init());
    } catch (const SoundEngineError&) {
      failed = true;
    }
    EXPECT_EQ(failed, c.initFails) << c.failAt;
    if (failed) continue;
    failed = false;
    SoundSource source;
    try {
      source = wait(engine.load(hold, "a.wav", toneWav(10, 440, 100)));
    } catch (const SoundEngineError&) {
      failed = true;
    }
    EXPECT_EQ(failed, c.loadFails) << c.failAt;
    if (failed) continue;
    EXPECT_THROW(engine.play(source, 1), SoundEngineError);
  }
}

// A PulseAudio daemon of the test's own with a null sink, recorded from its
// monitor: what the engine plays arrives there.
class RtAudioSoundEngineTest : public ::testing::Test {
 protected:
  // Without a working daemon the tests are skipped, not failed. The sink has to be the default
  // before an engine opens, because the engine plays to the default output.
  void SetUp() override {
    if (!pulse.ok()) GTEST_SKIP() << pulse.reason();
    ASSERT_GE(pulse.addNullSink("cook_out", "Cook", 2, 48000), 0);
    ASSERT_TRUE(pulse.setDefaultSink("cook_out"));
  }

  // Mono samples at 48 kHz from the sink's monitor while `during` runs, for
  // at least `ms` after it.
  std::vector<std::int16_t> record(const std::function<void()>& during, int ms) {
    QProcess parec;
    parec.start("parec", {"--device=cook_out.monitor", "--raw", "--format=s16le", "--rate=48000",
                          "--channels=1", "--latency-msec=10"});
    EXPECT_TRUE(parec.waitForStarted(10000));
    QByteArray bytes;
    // The monitor delivers silence from the start: wait for the first.
    QElapsedTimer timer;
    timer.start();
    // 4800 bytes are 2400 two-byte samples, or 50 ms, so the recording is known to run before the
    // sound starts and its beginning is not lost.
    while (bytes.size() < 4800 && timer.elapsed() < 20000) {
      parec.waitForReadyRead(100);
      bytes += parec.readAllStandardOutput();
    }
    during();
    // One millisecond of 48 kHz mono 16-bit audio is 96 bytes, so 1200 ms ask for 115200 more. The
    // timer is not restarted: if the data stalls, the loop gives up 30 s after recording began and
    // returns fewer samples.
    const qsizetype want = bytes.size() + 96 * ms;
    while (bytes.size() < want && timer.elapsed() < 30000) {
      QCoreApplication::processEvents();
      parec.waitForReadyRead(20);
      bytes += parec.readAllStandardOutput();
    }
    parec.kill();
    parec.waitForFinished(5000);
    // The division drops an odd last byte, which would be half a sample.
    std::vector<std::int16_t> samples(static_cast<std::size_t>(bytes.size() / 2));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * 2);
    return samples;
  }

  audio::testing::PulseDaemon pulse;
};

TEST_F(RtAudioSoundEngineTest, ACueArrivesWithItsLengthAndLevel) {
  RtAudioSoundEngine engine;
  const SoundHold hold = wait(engine.init());
  ASSERT_TRUE(engine.initialised());
  EXPECT_EQ(engine.rate(), 48000);
  const SoundSource tone = wait(engine.load(hold, "tone.wav", toneWav(200, 1000, 8000)));
  VoiceHandle voice = 0;
  const auto samples = record([&] { voice = engine.play(tone, 0.8); }, 1200);
  EXPECT_NE(voice, 0u);
  int first = -1, last = -1, peak = 0;
  for (int i = 0; i < static_cast<int>(samples.size()); ++i) {
    const int v = std::abs(samples[i]);
    peak = std::max(peak, v);
    // Samples over 1000 mark the ends of the tone, well above silence and well below the expected
    // peak of 6400. The quiet parts of the ramps fall outside, so the measured length is a little
    // short of 200 ms.
    if (v > 1000) {
      if (first < 0) first = i;
      last = i;
    }
  }
  ASSERT_GE(first, 0) << "nothing arrived in " << samples.size() << " samples";
  const double ms = (last - first) / 48.0;
  std::printf("tone: %.1f ms, peak %d\n", ms, peak);
  EXPECT_GT(ms, 180);  // 200 ms less the quiet ramps
  EXPECT_LT(ms, 260);  // a stall of the sound server could stretch it a little
  // The clip's peak of 8000 at volume 0.8 should arrive as 6400; 640 either way is allowed.
  EXPECT_NEAR(peak, 0.8 * 8000, 0.08 * 8000);
  EXPECT_FALSE(engine.isValid(voice));  // ended
  wait(engine.deinit(hold));
  EXPECT_FALSE(engine.initialised());
}

TEST_F(RtAudioSoundEngineTest, OneClientsDeinitLeavesTheOthersSounds) {
  RtAudioSoundEngine engine;
  const SoundHold cook = wait(engine.init());
  const SoundHold cues = wait(engine.init());
  const SoundSource mine = wait(engine.load(cook, "cook.wav", toneWav(50, 440, 4000)));
  const SoundSource theirs = wait(engine.load(cues, "game.wav", toneWav(50, 440, 4000)));
  EXPECT_THROW(wait(engine.load(cook, "bad.wav", {'R', 'I', 'F', 'F'})), SoundEngineError);
  engine.play(mine, 1);
  // The 50 ms voice started just above may still be playing, so this also covers giving back a
  // hold with a live voice.
  wait(engine.deinit(cook));
  EXPECT_TRUE(engine.initialised());
  EXPECT_THROW(engine.play(mine, 1), SoundEngineError);
  EXPECT_NE(engine.play(theirs, 1), 0u);
  wait(engine.deinit(cues));
  EXPECT_FALSE(engine.initialised());
  const SoundHold again = wait(engine.init());
  EXPECT_THROW(engine.play(theirs, 1), SoundEngineError);  // from before the re-init
  wait(engine.deinit(again));
}

}  // namespace
}  // namespace qv::sound
