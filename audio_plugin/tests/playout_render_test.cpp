/*
 * Feeds constant or sine PCM packets into the slots of a VoiceCore, renders blocks from it, and
 * compares the samples with values worked out from the input. A fixture holds the core, its room
 * tone store and a sequence counter per slot, which its helpers share. Data goes in through feed
 * or speak, comes out through a render call, and can be read again from tap 0, which records the
 * room apart from slot gains, hook and monitor. Frames have to be queued before the render that
 * should play them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

#include "tests/alloc_counter.h"
#include "tests/voice_test_signals.h"
#include "voice_core/voice_core.h"

namespace qv::voice {
namespace {

using testing::rawPcmPayload;
using testing::whisperBatch;
using testing::WhisperRecord;

// Scales by 32768 and rounds to nearest, so 0.2f gives 6554. Inputs must stay below 1.0, whose
// 32768 does not fit in 16 bits.
int16_t q(float v) {
  return static_cast<int16_t>(std::lrint(v * 32768.0f));
}

class VoiceRender : public ::testing::Test {
 protected:
  // Tests also call this midway to get a fresh core. Replacing the core first destroys the old one
  // while the store it points to still exists. The sequence counters are not reset, so after six
  // frames the next core's first frame has sequence 6.
  void SetUp() override {
    core = std::make_unique<VoiceCore>();
    tones = std::make_unique<RoomToneStore>();
    core->setRoomToneStore(tones.get());
    core->playoutRunning.store(true);
  }

  // Raw PCM frames of constant value (left, right for stereo).
  void feed(int slot, uint32_t frames, float c0, float c1 = 0.0f, int channels = 1) {
    // Sequence and capture position advance together, 960 samples per frame, and carry on across
    // calls. A failed ASSERT here leaves this helper but not the calling test.
    for (uint32_t f = 0; f < frames; ++f) {
      WhisperRecord r;
      r.sequence = seq[slot]++;
      r.capturePosition = r.sequence * 960;
      r.codec = 3;
      r.channels = static_cast<uint8_t>(channels);
      r.payload = rawPcmPayload(960, c0, c1, channels);
      const auto batch = whisperBatch({r});
      ASSERT_GT(core->enqueueWhisperFrames(slot, batch.data(), static_cast<int32_t>(batch.size())),
                0);
    }
  }

  std::vector<int16_t> mono(uint32_t n) {
    // The nonzero prefill makes samples that the render leaves unwritten show up, rather than pass
    // for silence.
    std::vector<int16_t> out(n, 1234);
    core->renderMonoS16(out.data(), n);
    return out;
  }

  // The user's own voice through the send path (voice DSP bypassed).
  void speak(int16_t value) {
    // The send path is set up on the first call, and captureRunning is raised after the resampler
    // and send state are ready.
    if (!capturing) {
      ASSERT_TRUE(core->captureResampler(0).configure(48000, 48000));
      core->setVoiceDspBypass(1);
      core->resetSendState(false);
      core->captureRunning.store(true);
      capturing = true;
    }
    const std::vector<int16_t> own(960, value);
    core->pushCaptureMonoS16(own.data(), own.size());
  }

  int32_t readTap0(std::vector<int16_t>& into) {
    // Zeroed first, so entries beyond the returned count read as 0. The position starts at 0 on
    // every call and does not carry over.
    into.assign(2048, 0);
    uint64_t position = 0;
    return core->readDecodedRoom(0, into.data(), 2048, &position);
  }

  // Declared before the core so that it is destroyed after it: the core holds a plain pointer to
  // this store.
  std::unique_ptr<RoomToneStore> tones;
  std::unique_ptr<VoiceCore> core;
  uint64_t seq[kSlotCount] = {};
  bool capturing = false;
};

TEST_F(VoiceRender, WithoutSourcesRendersSilenceAndCountsStarvation) {
  struct Case {
    bool playout;
    uint32_t frames;
    uint32_t calls;
    uint32_t starvations;
  };
  // A 48 kHz device makes one mix per render call.
  const Case cases[] = {{true, 960, 3, 3}, {true, 4096, 2, 2}, {false, 960, 3, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frames);
    core->playoutRunning.store(c.playout);
    // One core serves all the cases, so the counter is compared as a difference.
    const uint32_t before = core->renderStarvations();
    for (uint32_t i = 0; i < c.calls; ++i) {
      const auto out = mono(c.frames);
      EXPECT_EQ(out, std::vector<int16_t>(c.frames, 0));
    }
    EXPECT_EQ(core->renderStarvations() - before, c.starvations);
    std::vector<int16_t> tap;
    EXPECT_EQ(readTap0(tap), 0);
  }
}

TEST_F(VoiceRender, StereoSourcesKeepTheirPanAndMonoSourcesPlayCentred) {
  struct Case {
    const char* name;
    float left, right;
    int channels;
    int16_t outLeft, outRight;
  };
  const Case cases[] = {
      {"hard left", 0.2f, 0.0f, 2, q(0.2f), 0},
      {"hard right", 0.0f, 0.3f, 2, 0, q(0.3f)},
      {"mono", 0.25f, 0.0f, 1, q(0.25f), q(0.25f)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A render plays one of the six queued frames, so without a new core the rest, and the stereo
    // hold, would leak into the next case.
    SetUp();
    feed(0, 6, c.left, c.right, c.channels);
    std::vector<int16_t> out(2 * 960);
    core->renderStereoS16(out.data(), 960);
    EXPECT_NEAR(out[2 * 500], c.outLeft, 1);
    EXPECT_NEAR(out[2 * 500 + 1], c.outRight, 1);
    int32_t active = -1;
    core->rxStereo(nullptr, nullptr, nullptr, &active);
    EXPECT_EQ(active, c.channels == 2 ? 1 : 0);
  }
}

TEST_F(VoiceRender, StereoStaysActiveForOneAndAHalfSecondsAfterTheLastStereoFrame) {
  feed(0, 6, 0.2f, 0.1f, 2);
  std::vector<int16_t> out(2 * 960);
  int32_t active = -1;
  // The frames are all queued before the first render, so the 1.5 s run from there and not from
  // when the last one plays: still active after 74 blocks (71,040 samples), off after 75.
  for (int block = 1; block <= 75; ++block) {
    core->renderStereoS16(out.data(), 960);
    core->rxStereo(nullptr, nullptr, nullptr, &active);
    // 72,000 samples are 75 blocks of 960.
    ASSERT_EQ(active, block < 75 ? 1 : 0) << block;
  }
}

TEST_F(VoiceRender, SlotGainsAddUpWhileTapZeroHearsEverySourceAtFullLevel) {
  ASSERT_TRUE(core->setSourceGain(0, 0.5f));
  ASSERT_TRUE(core->setSourceGain(1, 0.0f));  // muted, still recorded
  feed(0, 6, 0.2f);
  feed(1, 6, 0.1f);
  feed(2, 6, 0.05f);
  const auto out = mono(960);
  // 0.5 × 6554 + 1638 = 4915; slot 1 adds nothing here, but its 3277 is part of the tap's 11,469
  // below.
  EXPECT_NEAR(out[700], 0.5 * q(0.2f) + q(0.05f), 1);
  std::vector<int16_t> tap;
  ASSERT_EQ(readTap0(tap), 960);
  EXPECT_NEAR(tap[700], q(0.2f) + q(0.1f) + q(0.05f), 2);
}

TEST_F(VoiceRender, UnderrunsFillWithThePinnedRoomTone) {
  // A constant room tone of 4 s at 16 kHz.
  const uint32_t b = tones->claimFree();
  ASSERT_NE(b, kRoomToneNone);
  std::fill(tones->buffer(b), tones->buffer(b) + 64000, 0.01f);
  tones->publish(b, 64000, 16000);
  feed(0, 6, 0.2f);
  // Six blocks use up the six frames, so the next render has nothing left to play but the tone.
  for (int i = 0; i < 6; ++i) mono(960);
  const auto starved = mono(960 * 3);
  EXPECT_NE(starved.back(), 0) << "the gap is filled with room tone, not silence";
  EXPECT_EQ(tones->pins(b), 0u) << "the render releases its pin";
}

struct HookProbe {
  static inline std::atomic<int> result{0};
  static inline std::atomic<int> probe{0};
  static inline std::atomic<int> calls{0};
  static int32_t fn(uint64_t token, const int16_t* in, int16_t* out, int32_t n, int32_t rate) {
    if (token == 0 || rate != 48000) return -1;
    // A call with no samples is the probe made at installation. It is answered before the null
    // checks and is not counted in calls.
    if (n == 0) return probe.load();
    if (in == nullptr || out == nullptr) return -1;
    calls.fetch_add(1);
    // Written whatever the result, so the "live" case proves that the core ignores this output
    // when the hook returns 0.
    for (int32_t i = 0; i < n; ++i) out[i] = 777;
    return result.load();
  }
};

TEST_F(VoiceRender, RoomTimeshiftHookReplacesTheMixOnlyWhenItDeliversDelayedAudio) {
  struct Case {
    const char* name;
    int probe;
    uint64_t token;
    int result;
    int32_t installed;
    bool replaced;
  };
  const Case cases[] = {
      {"live", 0, 5, 0, 1, false},
      {"delayed", 0, 5, 1, 1, true},
      {"refuses the probe", -1, 5, 1, 0, false},
      {"zero token removes", 0, 0, 1, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // These statics outlive a case, and the probe answer must be in place before the hook is
    // installed.
    HookProbe::probe = c.probe;
    HookProbe::result = c.result;
    HookProbe::calls = 0;
    EXPECT_EQ(core->setRoomTimeshiftHook(&HookProbe::fn, c.token), c.installed);
    feed(0, 6, 0.2f, 0.0f, 2);
    std::vector<int16_t> out(2 * 960);
    core->renderStereoS16(out.data(), 960);
    if (c.replaced) {
      EXPECT_EQ(out[1000], 777) << "the delayed room is mono: side silent";
      EXPECT_EQ(out[1001], 777);
    } else {
      EXPECT_NEAR(out[1000], q(0.2f), 1);
      EXPECT_NEAR(out[1001], 0, 1);
    }
    EXPECT_EQ(HookProbe::calls.load() > 0, c.installed == 1 && c.token != 0);
    std::vector<int16_t> tap;
    ASSERT_EQ(readTap0(tap), 960);
    // The mono mix of 0.2 left and 0 right is their average, 0.1, even when the hook replaced what
    // is heard.
    EXPECT_NEAR(tap[10], q(0.1f), 1) << "tap 0 records the live room";
  }
  EXPECT_EQ(core->setRoomTimeshiftHook(nullptr, 5), 1);
}

TEST_F(VoiceRender, MonitorLoopbackIsHeardButNotRecorded) {
  feed(0, 6, 0.1f);
  speak(1000);  // nothing is kept for the loopback while it is off
  auto out = mono(960);
  EXPECT_NEAR(out[100], q(0.1f), 1) << "monitor off";
  core->setMonitor(true);
  speak(1000);
  speak(1000);
  out = mono(960);
  EXPECT_NEAR(out[100], q(0.1f) + 1000, 1);
  out = mono(960);
  EXPECT_NEAR(out[100], q(0.1f) + 1000, 1) << "the second spoken frame";
  out = mono(960);
  EXPECT_NEAR(out[100], q(0.1f), 1) << "nothing left to loop back";
  std::vector<int16_t> tap;
  ASSERT_GT(readTap0(tap), 0);
  // Of the 3,840 samples rendered, 960 to 2,879 carried the loopback, so a run of 2,048 must
  // overlap them.
  for (int32_t i = 0; i < 2048; i += 97) EXPECT_NEAR(tap[i], q(0.1f), 1);
}

TEST_F(VoiceRender, OutputMeterHoldsPeaksAndFallsFortyDbPerSecond) {
  feed(0, 6, 0.1f);
  for (int i = 0; i < 6; ++i) mono(960);
  EXPECT_NEAR(core->outputLevelDb(), -20.0, 0.1);
  // 25 blocks are 24,000 samples; at 40 dB per second the level falls 20 dB, from −20 to −40.
  for (int i = 0; i < 25; ++i) mono(960);  // 0.5 s of starving silence
  EXPECT_NEAR(core->outputLevelDb(), -40.0, 0.5);
}

// A steady tone through slot 0 for the given time; returns the last block.
std::vector<int16_t> steadyTone(VoiceRender& t, VoiceCore& core, int frames) {
  // Queues one frame per rendered block. Sequences restart at 0, so each use needs a core whose
  // slot 0 has not been fed.
  std::vector<int16_t> out(960);
  for (int f = 0; f < frames; ++f) {
    WhisperRecord r;
    r.sequence = static_cast<uint64_t>(f);
    r.capturePosition = r.sequence * 960;
    r.codec = 3;
    std::vector<float> pcm(960);
    r.payload.resize(960 * 4);
    for (int i = 0; i < 960; ++i) {
      // The phase counts from the first frame, so the sine runs on without a jump at frame
      // borders.
      const float v = 0.4472f * std::sin(2.0f * 3.14159265f * 1000.0f * (f * 960 + i) / 48000.0f);
      std::memcpy(r.payload.data() + 4 * i, &v, 4);
    }
    const auto batch = whisperBatch({r});
    core.enqueueWhisperFrames(0, batch.data(), static_cast<int32_t>(batch.size()));
    core.renderMonoS16(out.data(), 960);
  }
  (void)t;
  return out;
}

double peak(const std::vector<int16_t>& x) {
  int m = 0;
  // Widened to int first, because the magnitude of −32768 does not fit in 16 bits.
  for (int16_t v : x) m = std::max(m, std::abs(static_cast<int>(v)));
  return m;
}

TEST_F(VoiceRender, PlayoutEchoGuardDipsASteadyHowlOnlyWithTheCancellerOn) {
  // −10 dBFS RMS (peak 0.447) while the microphone is silent.
  auto quiet = steadyTone(*this, *core, 40);
  EXPECT_GT(peak(quiet), 14000) << "mode 0 never attenuates";
  EXPECT_EQ(core->playoutEchoGuard().triggers(), 0u);

  SetUp();
  core->setAecMode(1);
  ASSERT_EQ(core->aecMode(), 1u);
  auto dipped = steadyTone(*this, *core, 40);
  EXPECT_EQ(core->playoutEchoGuard().triggers(), 1u);
  // A tenth of the 14,650 peak plus 5% is about 1,538.
  EXPECT_LT(peak(dipped), 14650 * 0.1 * 1.05) << "20 dB down";
}

TEST_F(VoiceRender, RenderingAllocatesNothing) {
  const uint32_t b = tones->claimFree();
  std::fill(tones->buffer(b), tones->buffer(b) + 64000, 0.01f);
  tones->publish(b, 64000, 16000);
  core->setAecMode(1);
  HookProbe::probe = 0;
  HookProbe::result = 1;
  ASSERT_EQ(core->setRoomTimeshiftHook(&HookProbe::fn, 9), 1);
  ASSERT_TRUE(core->setDriveListener(1, true));
  core->setMonitor(true);
  feed(0, 20, 0.2f, 0.1f, 2);
  feed(1, 20, 0.1f);
  std::vector<int16_t> stereo(2 * 960);
  std::vector<float> f32(960);
  // One block is rendered before counting starts, so allocations made by the first render are not
  // counted. The output vectors are created earlier for the same reason.
  core->renderStereoS16(stereo.data(), 960);
  if (!testing::AllocationCounter::available()) GTEST_SKIP() << "no allocation hook here";
  testing::AllocationCounter::start();
  // 60 blocks against 20 frames per slot, so the count also covers rendering after the slots run
  // dry.
  for (int i = 0; i < 30; ++i) {
    core->renderStereoS16(stereo.data(), 960);
    core->renderMonoF32(f32.data(), 960);
  }
  EXPECT_EQ(testing::AllocationCounter::stop(), 0u);
}

}  // namespace
}  // namespace qv::voice
