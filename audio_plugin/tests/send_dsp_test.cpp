/*
 * Pushes 48 kHz microphone samples through a real VoiceCore and judges the send path by the 16-bit
 * copy on tap 0. The fixture's start() builds a new core, then sendFrame() pushes one frame, runs
 * the encoder and reads the tap back, so a test compares consecutive frames sample by sample.
 * Expected values come from full scale 32768: an input of 0.1 reads back as 3277. The core belongs
 * to one test, but the voice DSP is a process-wide instance whose prepared state outlives it, so
 * results can depend on which tests ran before.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "tests/voice_test_signals.h"
#include "voice_core/core_registry.h"
#include "voice_core/voice_core.h"
#include "voice_core/voice_dsp_manager.h"

namespace qv::voice {
namespace {

using testing::DrainedRecord;
using testing::parseV2;

// The send path with the voice DSP, read back through decoded-room tap 0
// (the 16-bit copy of every sent frame).
class SendDsp : public ::testing::Test {
 protected:
  // May be called more than once in a test, each call replacing the core. Passing false merely
  // leaves the shared DSP as it is, which is unprepared only if nothing in this process has
  // prepared it yet.
  void start(bool prepareDsp = true) {
    core = std::make_unique<VoiceCore>();
    ASSERT_TRUE(core->captureResampler(0).configure(48000, 48000));
    ASSERT_TRUE(core->captureResampler(1).configure(48000, 48000));
    ASSERT_TRUE(core->createEncoder());
    ASSERT_TRUE(core->ensureLocalDecoder());
    core->resetSendState(false);
    if (prepareDsp) {
      ASSERT_TRUE(VoiceDspManager::instance()->prepare(48000));
    }
    ASSERT_TRUE(core->setArchiveSource(1));
    core->captureMuted.store(false);
    core->captureRunning.store(true);
  }
  std::vector<int16_t> sendFrame(float value) {
    std::vector<float> in(960, value);
    core->pushCaptureMono(in.data(), in.size());
    core->encodeReady();
    // The filler is neither silence nor a level used here, so samples the tap failed to write
    // would stand out.
    std::vector<int16_t> tapped(960, 0x7777);
    uint64_t position = 0;
    // A negative result is clamped to zero, since resize would turn it into a huge size. A frame
    // that never reached the tap therefore comes back as an empty vector.
    tapped.resize(std::max(0, core->readDecodedRoom(0, tapped.data(), 960, &position)));
    return tapped;
  }
  std::vector<DrainedRecord> drainV2() {
    std::vector<DrainedRecord> records;
    std::vector<uint8_t> buffer(65536);
    const int32_t n = core->drainV2(buffer.data(), static_cast<int32_t>(buffer.size()));
    EXPECT_TRUE(parseV2(buffer.data(), std::max(0, n), records));
    return records;
  }
  std::unique_ptr<VoiceCore> core;
};

TEST_F(SendDsp, SentVoiceIsTheDspOutputDelayedBy256Samples) {
  start();
  const std::vector<int16_t> first = sendFrame(0.1f);
  ASSERT_EQ(first.size(), 960u);
  // The DSP's delay line starts out empty, so its 256 samples of silence come out ahead of any
  // input.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(first[i], 0) << i;
  EXPECT_NE(first[300], 0);
  EXPECT_GT(std::abs(first[300] - 3277), 100);  // processed, not the raw 0.1
}

TEST_F(SendDsp, BypassSwitchCrossfadesToTheRawFrame) {
  start();
  // Fifty frames are one second, which lets the DSP settle on the constant input before its output
  // is taken as the reference.
  for (int f = 0; f < 50; ++f) ASSERT_EQ(sendFrame(0.1f).size(), 960u);
  const std::vector<int16_t> processed = sendFrame(0.1f);
  core->setVoiceDspBypass(1);
  const std::vector<int16_t> switching = sendFrame(0.1f);
  const std::vector<int16_t> raw = sendFrame(0.1f);
  ASSERT_EQ(switching.size(), 960u);
  ASSERT_EQ(raw.size(), 960u);
  // The input is constant, so any sample of the raw frame gives the dry level.
  const int dry = raw[10];
  EXPECT_NEAR(dry, 3277, 1);
  EXPECT_EQ(switching[959], dry);  // weight 1 on the raw copy
  EXPECT_NEAR(switching[0], processed[0], 40);
  // The crossfade spans the whole frame: sample 0 is still nearly all processed, sample 479 is
  // half of each, and sample 959 is fully raw.
  EXPECT_NEAR(switching[479], (processed[479] + dry) / 2, 40);

  core->setVoiceDspBypass(0);
  const std::vector<int16_t> back = sendFrame(0.1f);
  EXPECT_NEAR(back[0], dry, 40);
  EXPECT_NE(back[959], dry);
}

TEST_F(SendDsp, UnpreparedDspQueuesNoFrameAndMarksTheNextOne) {
  // The shared instance cannot be assumed fresh, so the test is skipped when the state it needs is
  // already gone.
  if (VoiceDspManager::instance()->prepared()) {
    GTEST_SKIP() << "the process-wide DSP was prepared by an earlier test in this process";
  }
  start(false);
  EXPECT_TRUE(sendFrame(0.1f).empty());
  EXPECT_TRUE(drainV2().empty());
  ASSERT_TRUE(VoiceDspManager::instance()->prepare(48000));
  EXPECT_EQ(sendFrame(0.1f).size(), 960u);
  const auto records = drainV2();
  ASSERT_EQ(records.size(), 1u);
  // The frame lost while the DSP was unprepared leaves a gap in the stream, and the next queued
  // record has to carry that in its flag.
  EXPECT_TRUE(records[0].flags & kFlagDiscontinuity);
}

TEST_F(SendDsp, DriveSenderPullsSteadyNoiseDown) {
  double level[2] = {};
  for (int on = 0; on < 2; ++on) {
    start();
    // The raw microphone, so that only the drive filter shapes the send.
    core->setVoiceDspBypass(1);
    core->resetSendState(false);
    core->setDriveSender(on != 0);
    // Both passes start from the same seed, so they send identical noise and the levels differ
    // through the drive setting alone.
    unsigned seed = 5;
    double sum = 0.0;
    int count = 0;
    for (int f = 0; f < 150; ++f) {
      std::vector<float> in(960);
      for (float& v : in) {
        // Unsigned wrap-around is part of the generator. The top 24 bits scale to 0..1, and after
        // the shift and the factor 0.02 the noise lies within ±0.01.
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float>(((seed >> 8) / double(1 << 24) - 0.5) * 0.02);
      }
      core->pushCaptureMono(in.data(), in.size());
      core->encodeReady();
      std::vector<int16_t> tapped(960);
      uint64_t position = 0;
      const int32_t got = core->readDecodedRoom(0, tapped.data(), 960, &position);
      // The first 100 frames, two seconds, give the filter time to settle; the level is measured
      // over the last 50.
      if (f >= 100)
        for (int i = 0; i < got; ++i) {
          sum += double(tapped[i]) * tapped[i];
          ++count;
        }
    }
    ASSERT_GT(count, 0);
    // The small offset keeps the logarithm finite should the drive filter reduce the samples to
    // zero.
    level[on] = 10.0 * std::log10(sum / count + 1e-9);
    EXPECT_EQ(core->senderDrive().mix() > 0.0, on != 0);
  }
  EXPECT_LT(level[1], level[0] - 10.0);
}

TEST_F(SendDsp, SweepToneSteps300To1kTo3kBeforeSweeping) {
  start();
  core->setVoiceDspBypass(1);
  core->resetSendState(false);
  core->setTestTone(0.0f, true);
  std::vector<int16_t> sent;
  for (int f = 0; f < 350; ++f) {  // 7 s
    // The input is silent, so whatever arrives at the tap is the test tone.
    const std::vector<int16_t> frame = sendFrame(0.0f);
    sent.insert(sent.end(), frame.begin(), frame.end());
  }
  // Rising zero crossings over a second in the middle of each step.
  const auto hzAround = [&](double seconds) {
    // The window is 48000 samples long, so the number of crossings is the frequency in Hz. Around
    // 1.0 it runs from sample 24000 to 72000.
    const std::size_t from = static_cast<std::size_t>((seconds - 0.5) * 48000);
    int crossings = 0;
    for (std::size_t i = from + 1; i < from + 48000; ++i)
      crossings += sent[i - 1] < 0 && sent[i] >= 0;
    return crossings;
  };
  ASSERT_GE(sent.size(), 7u * 48000u);
  EXPECT_NEAR(hzAround(1.0), 300, 3);
  EXPECT_NEAR(hzAround(3.0), 1000, 3);
  EXPECT_NEAR(hzAround(5.0), 3000, 3);
  EXPECT_GT(hzAround(6.6), 400);  // sweeping upwards from 300 Hz
  // About 0.025 of full scale.
  EXPECT_NEAR(*std::max_element(sent.begin(), sent.end()), 819, 10);
}

void halve(float* x, uint32_t n, void*) {
  for (uint32_t i = 0; i < n; ++i) x[i] *= 0.5f;
}
void broken(float* x, uint32_t n, void*) {
  for (uint32_t i = 0; i < n; ++i) x[i] = std::nanf("");
}

TEST_F(SendDsp, VoiceEffectHookFadesInAndItsNonFiniteOutputIsSilence) {
  start();
  core->setVoiceDspBypass(1);
  core->resetSendState(false);
  const int dry = sendFrame(0.2f)[100];
  ASSERT_TRUE(installVoiceFxHook(&halve, nullptr));
  const std::vector<int16_t> fadeIn = sendFrame(0.2f);
  EXPECT_NEAR(fadeIn[0], dry, 5);
  // Halfway through the fade the sample is the mean of dry and halved, 0.75 of dry: about 4915 for
  // a dry level of 6554.
  EXPECT_NEAR(fadeIn[479], dry * 0.75, 5);
  EXPECT_NEAR(fadeIn[959], dry / 2, 1);
  EXPECT_NEAR(sendFrame(0.2f)[10], dry / 2, 1);
  // With drive mode sending the effect is skipped and fades out.
  core->setDriveSender(true);
  const std::vector<int16_t> fadeOut = sendFrame(0.2f);
  core->setDriveSender(false);
  EXPECT_NEAR(fadeOut[0], dry / 2, 5);
  ASSERT_TRUE(installVoiceFxHook(&broken, nullptr));
  sendFrame(0.2f);  // fades from dry into silence
  EXPECT_EQ(sendFrame(0.2f)[500], 0);
  // The hook is installed without reference to a core, so replacing the core would not remove it
  // for later tests.
  clearVoiceFxHook();
}

}  // namespace
}  // namespace qv::voice
