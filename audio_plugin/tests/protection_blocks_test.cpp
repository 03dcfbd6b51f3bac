/*
 * Feeds synthetic tones, noise and speech-like signals through a tone detector, a howl suppressor
 * and a drive filter, and checks when they react and what they leave of the signal. The detector
 * takes single float samples, while the other two rewrite blocks of 960 samples (20 ms at 48 kHz)
 * in place. All three carry state from call to call, so the tests start from fresh objects and
 * depend on the order and number of blocks fed. Time is counted in samples, so nothing here waits
 * on a real clock.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "tests/voice_test_signals.h"
#include "voice_core/drive_filter.h"
#include "voice_core/howl_suppressor.h"

namespace qv::voice {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Seconds until the detector first reports, or -1.
double secondsToDetection(const std::vector<float>& x) {
  ToneDetector d;
  for (size_t i = 0; i < x.size(); ++i) {
    // Sample i completes i + 1 samples of input, so a report on index 28799 means 28800 / 48000 =
    // 0.6 s.
    if (d.feed(x[i])) return static_cast<double>(i + 1) / 48000.0;
  }
  return -1.0;
}

std::vector<float> whiteNoise(uint32_t n, float rms, uint32_t seed = 3) {
  // The fixed seed gives the same noise on each run, so the tight limits below do not flicker.
  std::mt19937 rng(seed);
  std::normal_distribution<float> g(0.0f, rms);
  std::vector<float> x(n);
  for (auto& v : x) v = g(rng);
  return x;
}

TEST(VoiceToneDetector, FindsSteadyTonesInsideItsBandOnly) {
  // A sine's RMS is its peak over sqrt(2), so a peak of 0.1414 gives an RMS of 0.1, the same level
  // as the white noise case.
  const float amp20 = 0.1f * std::sqrt(2.0f);  // −20 dBFS RMS
  struct Case {
    const char* name;
    std::vector<float> signal;
    bool detected;
  };
  const Case cases[] = {
      {"2 kHz at -20 dBFS", testing::sine(2000.0, 48000, 48000, amp20), true},
      {"white noise at -20 dBFS", whiteNoise(48000, 0.1f), false},
      {"120 Hz is below the band", testing::sine(120.0, 48000, 48000, amp20), false},
      {"13 kHz is above the band", testing::sine(13000.0, 48000, 48000, amp20), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const double t = secondsToDetection(c.signal);
    if (c.detected) {
      // 0.6 s of tonal windows, plus at most one window of alignment.
      EXPECT_GE(t, 0.6);
      EXPECT_LE(t, 0.6 + 2 * 1024 / 48000.0);
    } else {
      // Undetected signals give -1, which is the one negative value the helper returns.
      EXPECT_LT(t, 0.0);
    }
  }
}

TEST(VoiceToneDetector, ReportsFrequencyAndLoudPassages) {
  ToneDetector d;
  // 4096 samples are only 85 ms, far short of the 0.6 s a report needs, so this reads the
  // measurements taken before any detection. The RMS is 0.141 / sqrt(2) = 0.0997.
  const auto tone = testing::sine(2000.0, 4096, 48000, 0.141f);
  for (float v : tone) d.feed(v);
  EXPECT_TRUE(d.tonal());
  EXPECT_NEAR(d.frequency(), 2000.0, 1.0);
  EXPECT_NEAR(d.rms(), 0.1, 0.001);

  // Loud noise (RMS above 0.5) held for 1.5 s is reported too.
  const double t = secondsToDetection(whiteNoise(96000, 0.6f));
  EXPECT_GE(t, 1.5);
  EXPECT_LE(t, 1.5 + 2 * 1024 / 48000.0);
}

// Frames of a tone on the 16-bit scale with a continuous phase.
class ToneFrames {
 public:
  ToneFrames(double hz, double amplitude) : hz_(hz), amplitude_(amplitude) {}
  void fill(int16_t* x, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
      x[i] = static_cast<int16_t>(std::lrint(amplitude_ * std::sin(phase_)));
      // The phase carries over between calls; restarting it for each block would put a click at
      // every block edge and the input would no longer be one steady tone.
      phase_ += 2.0 * kPi * hz_ / 48000.0;
    }
  }

 private:
  double hz_;
  double amplitude_;
  double phase_ = 0.0;
};

double rms16(const int16_t* x, uint32_t n) {
  double s = 0.0;
  for (uint32_t i = 0; i < n; ++i) s += static_cast<double>(x[i]) * x[i];
  return std::sqrt(s / n);
}

TEST(VoiceHowlSuppressor, NotchesAHowlAndReleasesAfterTenQuietSeconds) {
  HowlSuppressor h;
  ToneFrames tone(2000.0, 8000.0);
  int16_t frame[960];
  double lastRms = 0.0;
  for (int f = 0; f < 100; ++f) {  // 2 s of howl
    tone.fill(frame, 960);
    h.process(frame, 960);
    // The block is processed in place, so this is the level after the notch; the value kept at the
    // end belongs to the last 20 ms, when the notch has long settled.
    lastRms = rms16(frame, 960);
  }
  ASSERT_EQ(h.notchCount(), 1);
  EXPECT_NEAR(h.notchFrequency(0), 2000.0, 10.0);
  EXPECT_GT(h.howlEvents(), 0u);
  // The untouched tone has an RMS of 8000 / sqrt(2) = 5657, so the limit is about 283, and a
  // factor of 0.05 is -26 dB.
  EXPECT_LT(lastRms, 8000.0 / std::sqrt(2.0) * 0.05) << "the notch takes the tone down > 26 dB";

  // Quiet input: the notches stay for the 10 s hold, then fade out.
  int16_t quiet[960] = {};
  for (int f = 0; f < 480; ++f) h.process(quiet, 960);  // 9.6 s
  EXPECT_EQ(h.notchCount(), 1);
  // 60 more blocks add 1.2 s, for 10.8 s of quiet in total, which covers the 10 s hold and the
  // fade.
  for (int f = 0; f < 60; ++f) h.process(quiet, 960);
  EXPECT_EQ(h.notchCount(), 0);

  // A new howl soon after the removal keeps its notch for 60 s.
  for (int f = 0; f < 60; ++f) {
    tone.fill(frame, 960);
    h.process(frame, 960);
  }
  ASSERT_EQ(h.notchCount(), 1);
  EXPECT_DOUBLE_EQ(h.releaseHold(), 60.0);
}

TEST(VoiceHowlSuppressor, AFourthHowlMutesInsteadOfNotching) {
  HowlSuppressor h;
  int16_t frame[960];
  for (double hz : {1000.0, 2000.0, 3000.0}) {
    // A new tone for each frequency, played for 50 blocks or 1 s, leaves time for the 0.6 s
    // detection before the next one starts.
    ToneFrames tone(hz, 8000.0);
    for (int f = 0; f < 50; ++f) {
      tone.fill(frame, 960);
      h.process(frame, 960);
    }
  }
  ASSERT_EQ(h.notchCount(), 3);
  ASSERT_FALSE(h.muted());
  ToneFrames tone(4500.0, 8000.0);
  // Stops at the first muted block, with 1.2 s as the upper limit, so that the loop below starts
  // right at the beginning of the gain ramp.
  for (int f = 0; f < 60 && !h.muted(); ++f) {
    tone.fill(frame, 960);
    h.process(frame, 960);
  }
  EXPECT_TRUE(h.muted());
  EXPECT_EQ(h.notchCount(), 3);
  for (int f = 0; f < 5; ++f) {
    tone.fill(frame, 960);
    h.process(frame, 960);
  }
  EXPECT_EQ(rms16(frame, 960), 0.0) << "muted output is silent once the gain has ramped down";
}

TEST(VoiceHowlSuppressor, SpeechPassesUntouched) {
  HowlSuppressor h;
  const auto speech = testing::speechLike(48000 * 3);
  int16_t frame[960];
  bool same = true;
  for (size_t f = 0; f + 960 <= speech.size(); f += 960) {
    int16_t in[960];
    // The suppressor overwrites its input, so the same rounded values are kept in a second array
    // for an exact comparison.
    for (int i = 0; i < 960; ++i) in[i] = frame[i] = static_cast<int16_t>(speech[f + i] * 16000);
    h.process(frame, 960);
    for (int i = 0; i < 960; ++i) same = same && in[i] == frame[i];
  }
  EXPECT_TRUE(same);
  EXPECT_EQ(h.notchCount(), 0);
}

// Drive filter over 20 ms blocks of a signal; returns the output.
std::vector<float> runDrive(DriveFilter& d, std::vector<float> x, bool on, float floorDb = -30.0f) {
  // The signal is taken by value and changed in place, which leaves the caller's copy as the dry
  // reference. The last block may be shorter than 960 samples.
  for (size_t i = 0; i < x.size(); i += 960) {
    d.process(x.data() + i, nullptr, static_cast<uint32_t>(std::min<size_t>(960, x.size() - i)), on,
              floorDb, 250.0f, 120.0f);
  }
  return x;
}

double rmsDb(const std::vector<float>& x, size_t from, size_t to) {
  double s = 0.0;
  for (size_t i = from; i < to; ++i) s += static_cast<double>(x[i]) * x[i];
  // The small constant keeps the logarithm finite: pure silence reads as -200 dB.
  return 10.0 * std::log10(s / (to - from) + 1e-20);
}

TEST(VoiceDriveFilter, BackgroundSettlesAtTheFloor) {
  struct Case {
    float floorDb;
  };
  for (const Case c : {Case{-30.0f}, Case{-12.0f}, Case{-90.0f}}) {
    SCOPED_TRACE(c.floorDb);
    DriveFilter d;
    const auto noise = whiteNoise(48000, 0.01f);
    const auto out = runDrive(d, noise, true, c.floorDb);
    // The requested floor is limited to a depth of 6 to 60 dB: -30 gives 30, -12 gives 12, and -90
    // gives 60 instead of 90.
    const double depth = std::clamp(-static_cast<double>(c.floorDb), 6.0, 60.0);
    EXPECT_NEAR(d.gainDb(), -depth, 1e-9);
    // 20 ms look-ahead + 120 ms fall; after that the output sits `depth` down
    // (the high-pass takes a little of the white noise too).
    const double in = rmsDb(noise, 24000, 48000);
    const double got = rmsDb(out, 24000, 48000);
    EXPECT_NEAR(in - got, depth, 1.5);
    EXPECT_LE(d.speechEvents(), 1u);
  }
}

TEST(VoiceDriveFilter, DigitalSilenceDoesNotSetTheFloor) {
  // A start on digital silence (a processing delay, a muted microphone) must
  // not put the floor far below the room, or the gate stays open on noise.
  DriveFilter d;
  std::vector<float> x(4800, 0.0f);
  const auto noise = whiteNoise(48000, 0.01f);
  x.insert(x.end(), noise.begin(), noise.end());
  const auto out = runDrive(d, x, true);
  EXPECT_NEAR(d.gainDb(), -30.0, 1e-9);
  // The noise sits at -40 dBFS, so a floor estimate below -70 would mean that the 100 ms of zeros
  // had been counted as room noise.
  EXPECT_GT(d.noiseFloorDb(), -70.0);
  EXPECT_GT(rmsDb(x, x.size() - 12000, x.size()) - rmsDb(out, out.size() - 12000, out.size()),
            25.0);
}

TEST(VoiceDriveFilter, OpensOnVoicedSpeech) {
  DriveFilter d;
  // Half a second of quiet noise at -60 dBFS comes first, so speech starts at sample 24000. The
  // level check begins at 30000, 125 ms later, when the gate has had time to open.
  std::vector<float> x = whiteNoise(24000, 0.001f);
  const auto speech = testing::speechLike(48000);
  x.insert(x.end(), speech.begin(), speech.end());
  const auto out = runDrive(d, x, true);
  EXPECT_GE(d.speechEvents(), 1u);
  // Voiced passages come through near full level.
  EXPECT_GT(rmsDb(out, 30000, 72000), rmsDb(x, 30000, 72000) - 6.0);
}

TEST(VoiceDriveFilter, SwitchedOffFadesToTheDrySignalThenPassesIt) {
  DriveFilter d;
  runDrive(d, whiteNoise(24000, 0.01f), true);
  ASSERT_DOUBLE_EQ(d.mix(), 1.0);
  auto x = whiteNoise(960, 0.01f, 9);
  auto y = x;
  // One 20 ms block must carry the whole fade from wet to dry, so the mix goes from 1 to 0 within
  // this call.
  d.process(y.data(), nullptr, 960, false, -30.0f, 250.0f, 120.0f);
  EXPECT_DOUBLE_EQ(d.mix(), 0.0);
  EXPECT_NEAR(y[959], x[959], 1e-6) << "the fade ends on the dry signal";
  y = x;
  d.process(y.data(), nullptr, 960, false, -30.0f, 250.0f, 120.0f);
  // Exact equality: once the mix is 0, neither filtering nor look-ahead delay may remain in the
  // path.
  EXPECT_EQ(y, x);
}

}  // namespace
}  // namespace qv::voice
