/*
 * Drives the capture side of a VoiceCore with whole buffers and checks both the sent samples on
 * tap 0 and the state the core reports: echo guard, capture level, send gate and drive filter.
 * Each test calls start() for a new core with a chosen canceller mode and bypass, then send(),
 * which pushes, encodes and collects the tap. The hear-yourself tests reuse this fixture with the
 * DSP bypassed and listen on the playout side, where captured samples pass through a loopback ring
 * into the mono render.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "tests/voice_test_signals.h"
#include "voice_core/voice_core.h"
#include "voice_core/voice_dsp_manager.h"

namespace qv::voice {
namespace {

// Uniform noise between -amplitude and +amplitude. The same seed gives the same samples, so a case
// behaves alike on each run.
std::vector<float> noise(uint32_t n, float amplitude, unsigned seed) {
  std::vector<float> x(n);
  for (float& v : x) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<float>(((seed >> 8) / double(1 << 24) - 0.5) * 2.0 * amplitude);
  }
  return x;
}

// The send pipeline of one core, driven frame by frame; tap 0 carries the
// 16-bit copy of every sent frame.
class SendPipeline : public ::testing::Test {
 protected:
  void start(uint32_t aec, bool bypass) {
    core = std::make_unique<VoiceCore>();
    ASSERT_TRUE(core->captureResampler(0).configure(48000, 48000));
    ASSERT_TRUE(core->captureResampler(1).configure(48000, 48000));
    ASSERT_TRUE(core->createEncoder());
    if (!bypass) {
      ASSERT_TRUE(VoiceDspManager::instance()->prepare(48000));
    }
    core->setVoiceDspBypass(bypass ? 1 : 0);
    core->setAecMode(aec);
    ASSERT_EQ(core->aecMode(), aec);
    core->resetSendState(false);
    ASSERT_TRUE(core->setArchiveSource(1));
    core->captureMuted.store(false);
    core->captureRunning.store(true);
  }
  // One or more frames of mono input; returns what tap 0 got.
  std::vector<int16_t> send(const std::vector<float>& x) {
    core->pushCaptureMono(x.data(), x.size());
    // One push may hold many frames, so the encoder is run until it reports nothing left to do.
    while (core->encodeReady()) {
    }
    std::vector<int16_t> tapped(x.size());
    uint64_t position = 0;
    int32_t got = 0;
    for (size_t at = 0; at < tapped.size(); at += static_cast<size_t>(got)) {
      const int32_t want = static_cast<int32_t>(std::min<size_t>(2048, tapped.size() - at));
      // The position is kept across reads so that each continues where the last ended; 48000
      // samples need at least 24 reads of up to 2048.
      got = core->readDecodedRoom(0, tapped.data() + at, want, &position);
      if (got <= 0) {
        // An early end cuts the result to what was read, which is how callers notice withheld
        // frames by the size.
        tapped.resize(at);
        break;
      }
    }
    return tapped;
  }
  std::unique_ptr<VoiceCore> core;
};

TEST_F(SendPipeline, StereoFrameTakesTheProcessedLevelOnTheMaskedChannels) {
  // The voice DSP delays by 256 samples, so over the first frame's early
  // blocks the processed mono is silent: a level-matched channel follows it
  // down, an unmatched one is sent as captured.
  struct Case {
    uint32_t mask;
    bool bypass;
    double expected;  // share of the input at sample 150 in the sent mono
  };
  // The sent mono is the mean of both channels. With mask 3 both follow the silent DSP output,
  // giving 0; with mask 1 or 2 one channel stays as captured, giving (0 + x) / 2; with bypass the
  // tone passes whole.
  const Case cases[] = {{3, false, 0.0}, {1, false, 0.5}, {2, false, 0.5}, {3, true, 1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mask " << c.mask << " bypass " << c.bypass);
    start(0, c.bypass);
    core->setInputChannels(c.mask, true);
    const std::vector<float> tone = testing::sine(1000.0, 960, 48000, 0.2f);
    std::vector<float> stereo(2 * 960);
    for (int i = 0; i < 960; ++i) stereo[2 * i] = stereo[2 * i + 1] = tone[i];
    core->pushCaptureMultichannel(stereo.data(), 2, 960);
    std::vector<int16_t> tapped(960);
    uint64_t position = 0;
    // The tap is already filled by the push itself, so no encoder run is needed before reading.
    ASSERT_EQ(core->readDecodedRoom(0, tapped.data(), 960, &position), 960);
    // All three positions lie before sample 256, where the DSP has not yet put out any of the
    // tone.
    for (int i : {150, 170, 230}) {
      EXPECT_NEAR(tapped[i], c.expected * tone[i] * 32768.0, 2.0) << i;
    }
  }
}

TEST_F(SendPipeline, CaptureEchoGuardFiresOnASteadyLoudMicrophone) {
  struct Case {
    const char* name;
    std::vector<float> input;
    bool fires;
  };
  // Uniform noise has an RMS of its amplitude divided by the square root of 3: 0.548 gives 0.316,
  // or -10 dBFS, and 0.02 gives about -39 dBFS. Speech shows that loudness without steadiness is
  // not enough.
  const Case cases[] = {
      {"steady noise at -10 dBFS", noise(40 * 960, 0.548f, 3), true},
      {"speech", testing::speechLike(40 * 960, 4), false},
      {"quiet steady noise", noise(40 * 960, 0.02f, 5), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(1, true);
    send(c.input);
    const uint32_t detections = core->captureEchoGuard().detections();
    EXPECT_EQ(detections > 0, c.fires);
    int32_t word = 0;
    ASSERT_TRUE((core->aecStatus(nullptr, nullptr, nullptr, nullptr, nullptr, &word), true));
    EXPECT_EQ((word & 1) != 0, c.fires) << "guard active";
    // Bit 0 of the word is the active flag and the 16 bits above it hold a count, which must not
    // be lower than the guard's own detections.
    EXPECT_GE(static_cast<uint32_t>((word >> 1) & 0xFFFF), detections);
    if (c.fires) {
      EXPECT_TRUE(core->captureEchoGuard().detected());
      EXPECT_LT(core->captureEchoGuard().ramp().gain(), 0.2) << "the microphone is dipped";
    }
  }
}

TEST_F(SendPipeline, CaptureLevelIsTheMicrophoneBeforeTheWarmUpSilence) {
  // With the canceller on and no remote audio the first 4 s are sent as
  // silence; the level the playout guard reads is still the microphone's.
  start(1, true);
  // Five frames are 0.1 s, well inside the silent warm-up. A constant 0.1 is 20·log10(0.1) = -20
  // dB.
  const std::vector<int16_t> sent = send(std::vector<float>(5 * 960, 0.1f));
  ASSERT_EQ(sent.size(), 5u * 960u);
  EXPECT_EQ(sent[4000], 0);
  EXPECT_NEAR(core->captureLevelDb(), -20.0, 0.1);
}

TEST_F(SendPipeline, SendingAgainResetsTheSendGate) {
  start(1, false);
  const std::vector<float> voice = testing::speechLike(8 * 960, 2);
  send(voice);
  int32_t opens = 0, open = 0;
  core->sendGateStatus(&opens, nullptr, nullptr, &open);
  ASSERT_EQ(open, 1);
  ASSERT_EQ(opens, 1);
  core->captureMuted.store(true);
  send(std::vector<float>(voice.begin(), voice.begin() + 2 * 960));
  core->sendGateStatus(&opens, nullptr, nullptr, &open);
  EXPECT_EQ(open, 1) << "muting alone keeps the gate";
  core->captureMuted.store(false);
  send(std::vector<float>(voice.begin(), voice.begin() + 960));
  core->sendGateStatus(&opens, nullptr, nullptr, &open);
  EXPECT_EQ(open, 0);
  // A gate that had merely closed would still report the one earlier opening; zero shows that its
  // state was started afresh.
  EXPECT_EQ(opens, 0);
  // Continues the voice from its second frame, so the gate sees frames 0 to 3 as one unbroken
  // stretch after the reset.
  send(std::vector<float>(voice.begin() + 960, voice.begin() + 4 * 960));
  core->sendGateStatus(&opens, nullptr, nullptr, &open);
  EXPECT_EQ(open, 1) << "opens again on the third loud frame";
}

TEST_F(SendPipeline, UnmutingSendsNothingOfWhatCameBeforeTheMute) {
  start(0, false);
  send(testing::speechLike(10 * 960, 2));
  core->captureMuted.store(true);
  send(std::vector<float>(5 * 960, 0.0f));  // withheld, past the DSP
  core->captureMuted.store(false);
  // This input is silent, so anything louder than the small tolerance of 16 could only be older
  // audio still held inside the DSP.
  const std::vector<int16_t> sent = send(std::vector<float>(960, 0.0f));
  ASSERT_EQ(sent.size(), 960u);
  int peak = 0;
  for (const int16_t v : sent) peak = std::max(peak, std::abs(static_cast<int>(v)));
  EXPECT_LE(peak, 16) << "the DSP's delay held speech from before the mute";
}

TEST_F(SendPipeline, DriveSenderClosesOnProcessedNoise) {
  // The DSP's start-up delay shows the drive filter digital silence first;
  // it must still settle on the noise that follows within a second.
  start(0, false);
  core->setDriveSender(true);
  send(noise(50 * 960, 0.01f, 5));
  // The noise lasts 50 frames, exactly one second. A gain of -29.9 dB lets through about 3 percent
  // of the amplitude.
  EXPECT_LE(core->senderDrive().gainDb(), -29.9);
}

// ---- Hear-yourself loopback ----

class HearYourself : public SendPipeline {
 protected:
  // Runs before each test, and is also called by hand where a loop needs a new core with its stop
  // count at zero. Bypassing the DSP keeps the loopback comparable with the raw input.
  void SetUp() override {
    start(0, true);
    core->playoutRunning.store(true);
    core->setMonitor(true);
  }
  std::vector<int16_t> render(uint32_t n) {
    std::vector<int16_t> out(n);
    core->renderMonoS16(out.data(), n);
    return out;
  }
};

TEST_F(HearYourself, ATonalLoopbackStopsUntilSwitchedOnAgain) {
  struct Case {
    const char* name;
    std::vector<float> input;
    uint32_t stops;
  };
  const Case cases[] = {
      {"2 kHz whistle", testing::sine(2000.0, 48000, 48000, 0.1f), 1},
      {"speech", testing::speechLike(48000, 6), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    send(c.input);
    EXPECT_EQ(core->monitorStops(), c.stops);
    EXPECT_EQ(core->monitorStopped(), c.stops > 0);
    // Empties the ring of the first second, so that the later render can show nothing but the
    // second send.
    render(48000);  // what was looped back before the stop
    send(c.input);
    const std::vector<int16_t> after = render(960);
    const bool silent = std::all_of(after.begin(), after.end(), [](int16_t v) { return v == 0; });
    EXPECT_EQ(silent, c.stops > 0) << "a stopped loopback adds nothing";
  }
}

TEST_F(HearYourself, SwitchingOnAgainLiftsTheStop) {
  send(testing::sine(2000.0, 48000, 48000, 0.1f));
  ASSERT_TRUE(core->monitorStopped());
  render(48000);
  // The loopback is still switched on when it has been stopped, so it is switched off first to
  // make the next call a real switch-on.
  core->setMonitor(false);
  core->setMonitor(true);
  send(std::vector<float>(960, 0.1f));
  EXPECT_FALSE(core->monitorStopped());
  EXPECT_NEAR(render(960)[500], 3277, 1);
  // The count is a running total: lifting the stop does not clear it.
  EXPECT_EQ(core->monitorStops(), 1u);
}

TEST_F(HearYourself, RingKeepsOneSampleFree) {
  // Two seconds go in without a render between, more than the ring can hold.
  send(std::vector<float>(2 * 48000, 0.1f));
  const std::vector<int16_t> out = render(48000);
  EXPECT_NEAR(out[47998], 3277, 1);
  // The ring gives back 47999 samples and the rest of the render is silence. Leaving one slot
  // unused is what tells a full ring from an empty one.
  EXPECT_EQ(out[47999], 0);
}

}  // namespace
}  // namespace qv::voice
