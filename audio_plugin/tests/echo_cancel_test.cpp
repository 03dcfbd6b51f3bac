#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "tests/voice_test_signals.h"
#include "voice_core/echo_canceller.h"
#include "voice_core/send_protection.h"
#include "voice_core/voice_core.h"

namespace qv::voice {
namespace {

std::vector<int16_t> toS16(const std::vector<float>& x, float scale) {
  std::vector<int16_t> y(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    y[i] = static_cast<int16_t>(std::lrint(std::clamp(x[i] * scale, -32768.0f, 32767.0f)));
  }
  return y;
}

double energy(const int16_t* x, size_t n) {
  double s = 0.0;
  for (size_t i = 0; i < n; ++i) s += static_cast<double>(x[i]) * x[i];
  return s;
}

// A small room: a direct path and sparse, decaying reflections over 150 ms.
std::vector<int16_t> roomEcho(const std::vector<int16_t>& far) {
  struct Tap {
    size_t delay;
    double gain;
  };
  std::vector<Tap> taps{{480, 0.5}};
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (size_t d = 600; d < 7200; d += 180)
    taps.push_back({d, 0.25 * u(rng) * std::exp(-static_cast<double>(d) / 2400.0)});
  std::vector<int16_t> echo(far.size());
  for (size_t i = 0; i < far.size(); ++i) {
    double v = 0.0;
    for (const Tap& t : taps) {
      if (i >= t.delay) v += t.gain * far[i - t.delay];
    }
    echo[i] = static_cast<int16_t>(std::lrint(std::clamp(v, -32768.0, 32767.0)));
  }
  return echo;
}

TEST(VoiceEchoCanceller, SyntheticRoomEchoIsReducedOnceEngaged) {
  constexpr size_t kSeconds = 16;
  const auto far = toS16(testing::speechLike(48000 * kSeconds, 1), 12000.0f);
  const auto echo = roomEcho(far);
  // Near-end talk: another stretch of the test voice, so its pitch differs.
  const auto nearAll = toS16(testing::speechLike(48000 * 5, 7), 8000.0f);
  const std::vector<int16_t> near(nearAll.begin() + 3 * 48000 + 17000, nearAll.end());
  std::vector<int16_t> mic = echo;
  // Near-end talk from 6 s to 8 s, over the echo.
  for (size_t i = 0; i < near.size(); ++i) {
    mic[6 * 48000 + i] =
        static_cast<int16_t>(std::clamp(mic[6 * 48000 + i] + near[i], -32768, 32767));
  }

  EchoCanceller aec;
  ASSERT_TRUE(aec.setMode(1));
  std::vector<int16_t> out(mic.size());
  for (size_t f = 0; f + 960 <= far.size(); f += 960) {
    aec.appendFarEnd(far.data() + f, 960);
    std::copy(mic.begin() + f, mic.begin() + f + 960, out.begin() + f);
    aec.processFrame(out.data() + f);
  }
  EXPECT_TRUE(aec.engaged());
  EXPECT_TRUE(aec.status().engaged);
  // Echo only, after convergence and after the double talk.
  const size_t from = 10 * 48000, to = kSeconds * 48000;
  const double reduction = 10.0 * std::log10(energy(mic.data() + from, to - from) /
                                             energy(out.data() + from, to - from));
  EXPECT_GE(reduction, 10.0);
  EXPECT_GT(aec.status().erleDb, 6.0f);
  EXPECT_GT(aec.status().engagements, 0u);
}

TEST(VoiceEchoCanceller, StopsRunningWithoutFarEndAndWarmsUpAgainAfterFiveSeconds) {
  EchoCanceller aec;
  ASSERT_TRUE(aec.setMode(1));
  const auto far = toS16(testing::speechLike(48000, 1), 12000.0f);
  const auto near = toS16(testing::speechLike(48000 * 7, 5), 8000.0f);
  std::vector<int16_t> frame(960);
  for (size_t f = 0; f < far.size(); f += 960) {
    aec.appendFarEnd(far.data() + f, 960);
    std::copy(near.begin() + f, near.begin() + f + 960, frame.begin());
    aec.processFrame(frame.data());
  }
  ASSERT_TRUE(aec.ran());
  ASSERT_FALSE(aec.warmupPending()) << "150 warm-up frames have passed";
  const std::vector<int16_t> silence(960, 0);
  int ranFrames = 0;
  for (int f = 0; f < 20; ++f) {
    aec.appendFarEnd(silence.data(), 960);
    std::copy(near.begin() + 48000 + f * 960, near.begin() + 48000 + (f + 1) * 960, frame.begin());
    aec.processFrame(frame.data());
    ranFrames += aec.ran() ? 1 : 0;
  }
  // Nine frames with the far end recent, and one more while the output fades
  // back to the microphone.
  EXPECT_EQ(ranFrames, 10);
  for (int f = 20; f < 270; ++f) {
    aec.appendFarEnd(silence.data(), 960);
    aec.processFrame(frame.data());
  }
  EXPECT_TRUE(aec.warmupPending());
  EXPECT_TRUE(aec.status().idle);
}

// SpeexDSP's input filter always takes a little energy, so a canceller that
// removes no echo ends its warm-up at frame 150 and then disengages on its
// measured effect.
TEST(VoiceEchoCanceller, CancellerThatRemovesNoEchoDisengagesAfterWarmUp) {
  EchoCanceller aec;
  ASSERT_TRUE(aec.setMode(1));
  const auto far = toS16(testing::speechLike(48000 * 5, 1), 12000.0f);
  // A microphone that never hears the far end, well below it.
  std::mt19937 rng(5);
  std::normal_distribution<float> noise(0.0f, 20.0f);
  std::vector<int16_t> frame(960);
  std::vector<bool> engaged;
  for (int f = 0; f < 250; ++f) {
    aec.appendFarEnd(far.data() + f * 960, 960);
    for (auto& v : frame) v = static_cast<int16_t>(noise(rng));
    aec.processFrame(frame.data());
    engaged.push_back(aec.engaged());
  }
  for (int f = 0; f < 149; ++f)
    ASSERT_TRUE(engaged[f]) << "engaged during the warm-up, frame " << f;
  EXPECT_FALSE(aec.warmupPending());
  EXPECT_FALSE(engaged.back());
}

TEST(VoiceEchoCanceller, ModeZeroLeavesTheMicrophoneAlone) {
  EchoCanceller aec;
  EXPECT_FALSE(aec.setMode(3));
  EXPECT_EQ(aec.mode(), 0u);
  const auto mic = toS16(testing::speechLike(9600, 2), 8000.0f);
  auto frame = mic;
  aec.appendFarEnd(mic.data(), 960);
  aec.processFrame(frame.data());
  EXPECT_EQ(frame, mic);
  EXPECT_FALSE(aec.status().engaged);
}

// The user's own voice returning 400 ms later at loop gain 1.
TEST(VoiceSelfEcho, EchoOfTheOwnVoiceAt400msIsDucked) {
  SelfEchoDetector d;
  const auto voice = toS16(testing::speechLike(48000 * 6, 3), 10000.0f);
  std::vector<int16_t> sent(voice.size(), 0);
  std::vector<int16_t> frame(960);
  const size_t lag = 400 * 48;
  for (size_t f = 0; f + 960 <= voice.size(); f += 960) {
    for (size_t i = 0; i < 960; ++i) {
      frame[i] = f + i >= lag ? sent[f + i - lag] : 0;  // microphone
    }
    d.feedMicrophone(frame.data(), 960);
    std::copy(voice.begin() + f, voice.begin() + f + 960, frame.begin());
    d.shapeOutgoing(frame.data(), 960);
    std::copy(frame.begin(), frame.end(), sent.begin() + f);
  }
  EXPECT_GE(d.ducks(), 1u);
  // Measured from the newest sent frame, which is one frame behind the
  // microphone frame under test.
  EXPECT_NEAR(d.lagMs(), 380, 3);
  EXPECT_NEAR(d.loopGain(), 1.0, 0.15);
  EXPECT_DOUBLE_EQ(d.duckDb(), -12.0);
}

TEST(VoiceSelfEcho, UnrelatedMicrophoneSoundIsNoEcho) {
  SelfEchoDetector d;
  const auto voice = toS16(testing::speechLike(48000 * 4, 3), 10000.0f);
  // Noise bursts of random length: nothing like a delayed copy of the voice.
  std::mt19937 rng(8);
  std::normal_distribution<float> noise(0.0f, 3000.0f);
  std::uniform_int_distribution<int> burst(2400, 19200);
  std::vector<int16_t> other(voice.size());
  bool on = true;
  for (size_t i = 0; i < other.size();) {
    const size_t end = std::min(other.size(), i + burst(rng));
    for (; i < end; ++i) other[i] = on ? static_cast<int16_t>(noise(rng)) : 0;
    on = !on;
  }
  std::vector<int16_t> frame(960);
  for (size_t f = 0; f + 960 <= voice.size(); f += 960) {
    std::copy(other.begin() + f, other.begin() + f + 960, frame.begin());
    d.feedMicrophone(frame.data(), 960);
    std::copy(voice.begin() + f, voice.begin() + f + 960, frame.begin());
    d.shapeOutgoing(frame.data(), 960);
  }
  EXPECT_EQ(d.ducks(), 0u);
  EXPECT_DOUBLE_EQ(d.duckDb(), 0.0);
}

TEST(VoiceSendGate, OpensOnTheThirdLoudFrameAndClosesAfter800ms) {
  SendGate gate;
  std::vector<int16_t> loud(960, 3000);  // about −20.8 dBFS
  std::vector<int16_t> quiet(960, 300);  // about −40.8 dBFS
  const float threshold = -30.0f;
  std::vector<int16_t> f = loud;
  gate.process(f.data(), 960, threshold);
  f = loud;
  gate.process(f.data(), 960, threshold);
  EXPECT_FALSE(gate.open());
  f = loud;
  gate.process(f.data(), 960, threshold);
  EXPECT_TRUE(gate.open());
  EXPECT_EQ(gate.opens(), 1u);
  int frames = 0;
  while (gate.open() && frames < 100) {
    f = quiet;
    gate.process(f.data(), 960, threshold);
    ++frames;
  }
  EXPECT_EQ(frames, 40);
  EXPECT_EQ(gate.closes(), 1u);
  // Delayed by three frames and faded: silence once closed and faded out.
  for (int i = 0; i < 4; ++i) {
    f = loud;
    gate.process(f.data(), 960, 0.0f);
  }
  EXPECT_EQ(f[959], 0);
}

TEST(VoiceSendGate, LoudFramePairsReduceInSixDbSteps) {
  SendGate gate;
  std::vector<int16_t> f(960, 8000);  // about −12 dBFS, above −18
  for (int i = 0; i < 3; ++i) {
    std::fill(f.begin(), f.end(), int16_t{8000});
    gate.process(f.data(), 960, -40.0f);
  }
  ASSERT_TRUE(gate.open());
  for (int i = 0; i < 60; ++i) {
    std::fill(f.begin(), f.end(), int16_t{8000});
    gate.process(f.data(), 960, -40.0f);
  }
  EXPECT_DOUBLE_EQ(gate.reductionDb(), -30.0);
  EXPECT_EQ(gate.reductions(), 5u);
}

TEST(VoiceSendCeiling, WarmUpSendsFourSecondsOfSilenceThenFadesIn) {
  SendCeiling c;
  c.restart();
  std::vector<int16_t> f;
  for (int frame = 0; frame < 200; ++frame) {
    f.assign(960, 10000);
    c.process(f.data(), 960, false, false, 0, 0);
    ASSERT_EQ(energy(f.data(), 960), 0.0) << frame;
  }
  double last = 0.0;
  for (int frame = 0; frame < 75; ++frame) {
    f.assign(960, 10000);
    c.process(f.data(), 960, false, true, 0, 0);
    const double e = energy(f.data(), 960);
    EXPECT_GE(e, last) << frame;
    last = e;
  }
  EXPECT_GT(last, 0.0);
  // The ceiling starts at −15 dB and rises with the canceller engaged.
  EXPECT_GT(c.ceilingDb(), -15.0);
  const double before = c.ceilingDb();
  c.process(f.data(), 960, false, true, 0, 1);  // a howl event
  EXPECT_DOUBLE_EQ(c.ceilingDb(), before - 3.0);
}

// The send side of a core with the canceller on: a howl at the microphone is
// notched and shows in the status word.
TEST(VoiceCoreEchoStatus, HowlAtTheMicrophoneShowsInTheStatusWord) {
  struct Case {
    uint32_t mode;
    bool howl;
  };
  for (const Case c : {Case{0, false}, Case{1, true}}) {
    SCOPED_TRACE(c.mode);
    VoiceCore core;
    core.setAecMode(c.mode);
    core.resetSendState(false);
    core.captureMuted.store(false);
    core.captureRunning.store(true);
    const auto tone = testing::sine(2000.0, 48000 * 2, 48000, 0.25f);
    for (size_t i = 0; i < tone.size(); i += 240) {
      core.pushCaptureMono(tone.data() + i, 240);
      if (core.capturedFramesWaiting() > 8) core.encodeReady();
    }
    int32_t mode = -1, word = -1;
    core.aecStatus(&mode, nullptr, nullptr, nullptr, nullptr, &word);
    EXPECT_EQ(mode, static_cast<int32_t>(c.mode));
    EXPECT_EQ((word & 1) != 0, c.howl) << "howl active";
    EXPECT_EQ(((word >> 1) & 0xFFFF) > 0, c.howl) << "guard events";
    EXPECT_EQ(core.howlSuppressor().notchCount(), c.howl ? 1 : 0);
  }
}

}  // namespace
}  // namespace qv::voice
