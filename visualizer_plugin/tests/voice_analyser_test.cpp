/*
 * Checks pitch detection, pitch mapping, activity, decay and allocation of the voice analyser on
 * generated blocks of 1024 samples. The static detectPitch is called on its own first; the later
 * tests drive whole analysers with a fixed seed and a fixed step, so their results repeat.
 * Listener feeds the same block again for every frame, which stands for a steady voice. Expected
 * pitches come from whole-sample lags, hence values such as 48000 / 238.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "bench/support/thread_allocations.h"
#include "visualizer_plugin/stage/voice_analyser.h"

namespace qvv {
namespace {

std::vector<float> sine(double hz, double rate, float amplitude = 0.5f, int count = 1024) {
  std::vector<float> s(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    s[static_cast<std::size_t>(i)] =
        amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * hz * i / rate));
  }
  return s;
}

TEST(DetectPitch, SineAt48kHzFavoursTheSlightlyShorterLag) {
  const auto s = sine(200, 48000);
  // The sine repeats every 240 samples, yet the expected lag is 238, which reads as about 201.7
  // Hz. The quiet block and the silent one below must both give -1, the answer for no pitch.
  EXPECT_DOUBLE_EQ(VoiceAnalyser::detectPitch(s.data(), 1024, 48000), 48000.0 / 238);
  const auto quiet = sine(200, 48000, 0.01f);
  EXPECT_EQ(VoiceAnalyser::detectPitch(quiet.data(), 1024, 48000), -1);
  const std::vector<float> noise(1024, 0.0f);
  EXPECT_EQ(VoiceAnalyser::detectPitch(noise.data(), 1024, 48000), -1);
}

// At 192 kHz the voice range's longest lag (2258) is past the block; the
// sums must stay inside it (the AddressSanitizer build of this test checks
// the reads).
TEST(DetectPitch, HighRatesStayInsideTheBlock) {
  for (double rate : {96000.0, 192000.0}) {
    std::vector<float> block = sine(300, rate);
    const double hz = VoiceAnalyser::detectPitch(block.data(), 1024, rate);
    // No pitch is accepted, and otherwise the lag may be at most 1022 samples: at 192 kHz that is
    // a floor of about 188 Hz.
    EXPECT_TRUE(hz == -1 || (hz >= rate / 1022 && hz <= 420.0 + 1)) << rate << ": " << hz;
  }
}

// The analyser at 60 frames a second over a signal.
struct Listener {
  VoiceAnalyser analyser{1u};
  AnalyserTuning tuning;
  void frames(int n, const float* samples, double rate = 48000) {
    for (int i = 0; i < n; ++i) analyser.analyse(1.0 / 60, samples, rate, tuning);
  }
};

TEST(VoiceAnalyser, SinePitchMovesThePositionByMappingMode) {
  const auto s = sine(200, 48000);
  // With the detected 201.68 Hz, t is about 0.486. Mode 2 then expects 0.514 and mode 1 the fixed
  // 0.5, so the tolerance of 0.002 still tells the three modes apart.
  const double t = (48000.0 / 238 - 90) / 230;
  struct Row {
    int mode;
    double expected;
  };
  for (const Row& row : {Row{0, t}, Row{1, 0.5}, Row{2, 1 - t}}) {
    Listener run;
    run.tuning.pitchMapping = row.mode;
    run.analyser.resetAnalyser(true);
    // Fifteen seconds of frames let the smoothed position and pitch settle before they are
    // compared.
    run.frames(900, s.data());
    EXPECT_NEAR(run.analyser.features().pitchPosition, row.expected, 0.002) << row.mode;
    EXPECT_NEAR(run.analyser.pitchHz(), 48000.0 / 238, 0.5);
  }
}

TEST(VoiceAnalyser, PitchesOutsideTheVoiceRangeAreIgnored) {
  // The limits 80 and 450 are themselves refused. After the reset the untouched values are 0 for
  // the last pitch, 160 Hz and position 0.5.
  for (double hz : {79.0, 451.0, 80.0, 450.0}) {
    VoiceAnalyser a(1u);
    a.resetAnalyser(true);
    a.followPitch(hz, 0.5, {});
    EXPECT_EQ(a.lastPitch(), 0) << hz;
    EXPECT_EQ(a.pitchHz(), 160) << hz;
    EXPECT_EQ(a.features().pitchPosition, 0.5) << hz;
  }
  VoiceAnalyser a(1u);
  a.followPitch(300, 0.5, {});
  EXPECT_EQ(a.lastPitch(), 300);
}

TEST(VoiceAnalyser, FirstFrameWithZeroStepChangesNoSmoothedValue) {
  const auto s = sine(200, 48000);
  VoiceAnalyser a(1u);
  a.resetAnalyser(true);
  a.analyse(0, s.data(), 48000, {});
  const VoiceFeatures f = a.features();
  EXPECT_EQ(f.level, 0);
  EXPECT_EQ(f.energy, 0);
  EXPECT_EQ(f.pitchPosition, 0.5);
  EXPECT_EQ(f.speaking, 0);
  EXPECT_EQ(a.activity(), 0);
  EXPECT_EQ(a.pitchHz(), 160);
}

TEST(VoiceAnalyser, SpeechBuildsActivityBreathesAndFadesWhenAudioStops) {
  const auto s = sine(200, 48000);
  Listener run;
  run.analyser.resetAnalyser(true);
  run.frames(60 * 20, s.data());
  EXPECT_EQ(run.analyser.activity(), 1);
  // Both start outside the expected range, so the first frame replaces them.
  double low = 2;
  double high = 0;
  for (int i = 0; i < 60 * 8; ++i) {
    run.frames(1, s.data());
    low = std::min(low, run.analyser.features().energy);
    high = std::max(high, run.analyser.features().energy);
  }
  EXPECT_NEAR(low, 0.98, 0.005);
  EXPECT_NEAR(high, 1.0, 0.005);
  EXPECT_GT(run.analyser.features().speaking, 0.99);
  // The variation index is a draw of the analyser's own generator.
  VoiceAnalyser fresh(0u);
  fresh.resetAnalyser(true);
  for (int i = 0; i < 370; ++i) fresh.analyse(1.0 / 60, s.data(), 48000, {});
  EXPECT_EQ(fresh.features().variationIndex, 1);  // floor(5 × 0.2664)

  // No audio arriving: the disabled analyser decays.
  int levelGone = -1;
  int activityGone = -1;
  for (int i = 0; i < 60 * 6; ++i) {
    run.frames(1, nullptr);
    if (levelGone < 0 && run.analyser.features().level == 0) levelGone = i + 1;
    if (activityGone < 0 && run.analyser.activity() == 0) activityGone = i + 1;
  }
  EXPECT_LE(levelGone, 40);  // within two thirds of a second
  // Activity has to outlast the level: it reaches zero after frame 210 and no later than frame
  // 252.
  EXPECT_GT(activityGone, 60 * 3.5);
  EXPECT_LE(activityGone, 60 * 4.2);
}

TEST(VoiceAnalyser, AFrameAllocatesNothing) {
  const auto s = sine(200, 48000);
  VoiceAnalyser a(1u);
  a.resetAnalyser(true);
  // The signal and the analyser are built before counting starts, so only the frames count, the
  // one without samples included.
  qv::bench::allocations = 0;
  qv::bench::counting = true;
  for (int i = 0; i < 120; ++i) a.analyse(1.0 / 60, s.data(), 48000, {});
  a.analyse(0.1, nullptr, 48000, {});
  qv::bench::counting = false;
  EXPECT_EQ(qv::bench::allocations, 0u);
}

}  // namespace
}  // namespace qvv
