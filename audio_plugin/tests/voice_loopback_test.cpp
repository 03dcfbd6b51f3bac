/*
 * Sends known signals through VoiceLoopback and judges what comes out. The first test measures
 * delay from tone bursts and then uses that delay to line up and correlate a stretch of speech,
 * with and without the voice DSP. The second delays frames at random and reads the receive
 * statistics to see that reordering costs almost nothing.
 */
#include "tests/voice_loopback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/voice_test_signals.h"
#include "voice_core/voice_core.h"

namespace qv::voice {
namespace {

using testing::VoiceLoopback;

// 60 ms bursts of 1 kHz every 400 ms.
std::vector<float> bursts(uint32_t count) {
  // At 48 kHz, 19,200 samples are the 400 ms period and 2,880 the 60 ms burst, which leaves 340 ms
  // of silence. A delayed burst therefore still ends before the next one starts.
  std::vector<float> x(static_cast<size_t>(count) * 19200, 0.0f);
  const std::vector<float> tone = testing::sine(1000.0, 2880, 48000, 0.3f);
  for (uint32_t b = 0; b < count; ++b) std::copy(tone.begin(), tone.end(), x.begin() + b * 19200);
  return x;
}

// Normalised correlation: 1 means the same shape whatever the gain. The small constant avoids a
// division by zero when either stretch is silent.
double correlationAt(const std::vector<float>& in, size_t inFrom, const std::vector<float>& out,
                     size_t outFrom, size_t n) {
  double xy = 0.0, xx = 0.0, yy = 0.0;
  for (size_t i = 0; i < n; ++i) {
    xy += static_cast<double>(in[inFrom + i]) * out[outFrom + i];
    xx += static_cast<double>(in[inFrom + i]) * in[inFrom + i];
    yy += static_cast<double>(out[outFrom + i]) * out[outFrom + i];
  }
  return xy / (std::sqrt(xx * yy) + 1e-12);
}

TEST(VoiceLoopbackPath, CapturedVoiceIsRenderedDelayedAndProcessed) {
  struct Case {
    bool bypass;
    double minCorrelation;
  };
  // The DSP reshapes the speech, so a lower correlation is accepted with it on than with it
  // bypassed.
  for (const Case c : {Case{true, 0.9}, Case{false, 0.5}}) {
    SCOPED_TRACE(c.bypass ? "voice DSP bypassed" : "voice DSP on");
    VoiceLoopback::Options options;
    options.dspBypass = c.bypass;
    options.configureBuffer = true;
    options.targetMs = 80.0f;
    options.maxMs = 230.0f;
    options.strict = true;
    VoiceLoopback loop(options);
    ASSERT_TRUE(loop.ready());

    std::vector<float> input = bursts(6);
    const std::vector<float> speech = testing::speechLike(2 * 48000, 3);
    const size_t speechAt = input.size();
    input.insert(input.end(), speech.begin(), speech.end());
    const std::vector<float> output = loop.run(input);

    // Every burst comes out, after the first with one steady delay (the
    // first meets the buffer while it settles).
    const auto inOnsets = testing::burstOnsets(
        std::vector<float>(input.begin(), input.begin() + speechAt), 0.05f, 4800);
    // The 4,800 quiet samples (100 ms) are far longer than the dips of a 1 kHz wave and shorter
    // than the 340 ms gaps, so each burst yields one onset.
    const auto outOnsets = testing::burstOnsets(
        std::vector<float>(output.begin(), output.begin() + speechAt), 0.05f, 4800);
    ASSERT_EQ(inOnsets.size(), 6u);
    ASSERT_EQ(outOnsets.size(), 6u);
    // The last burst serves as the reference, and bursts 1 to 4 must agree with it within 1 ms.
    const double latencyMs = (outOnsets[5] - inOnsets[5]) / 48.0;
    for (size_t k = 1; k < 5; ++k) {
      EXPECT_NEAR((outOnsets[k] - inOnsets[k]) / 48.0, latencyMs, 1.0) << k;
    }
    // A frame to gather, the 80 ms playout target, a little codec and DSP delay.
    EXPECT_GT(latencyMs, 80.0);
    EXPECT_LT(latencyMs, 140.0);

    // The speech is the input, delayed and (with the DSP) processed.
    const size_t lag = static_cast<size_t>(std::lround(latencyMs * 48.0));
    // Searches 10 ms either side of the measured delay, because an onset found by threshold is not
    // exact to the sample. The comparison starts 100 ms into the speech and covers 0.8 s.
    double best = -1.0;
    for (size_t l = lag - 480; l <= lag + 480; ++l) {
      best = std::max(
          best, correlationAt(input, speechAt + 4800, output, speechAt + 4800 + l, 48000 - 9600));
    }
    EXPECT_GT(best, c.minCorrelation);
    EXPECT_GT(loop.framesDelivered(), 150u);
  }
}

TEST(VoiceLoopbackPath, NetworkJitterIsAbsorbedByTheReceiveSlot) {
  VoiceLoopback::Options options;
  options.dspBypass = true;
  options.networkJitterMs = 40.0;
  VoiceLoopback loop(options);
  ASSERT_TRUE(loop.ready());
  const std::vector<float> input = testing::speechLike(4 * 48000, 8);
  const std::vector<float> output = loop.run(input);
  double energy = 0.0;
  // The first second is left out so that start-up silence doesn't lower the mean. The limit of
  // 1e-4 corresponds to an RMS of 0.01.
  for (size_t i = 48000; i < output.size(); ++i)
    energy += static_cast<double>(output[i]) * output[i];
  EXPECT_GT(energy / (output.size() - 48000), 1e-4);
  VoiceReceiveStats stats{};
  // The structure's size is filled in before the call.
  stats.size = sizeof stats;
  ASSERT_TRUE(loop.core().receiveStats(0, stats));
  EXPECT_GT(stats.interarrivalJitterMs, 2.0);
  // Late frames are not losses: every sequence number still arrives, so no gap may be counted
  // although the measured jitter is well above zero.
  EXPECT_EQ(stats.sequenceGaps, 0u);
  EXPECT_LE(stats.concealed, 4u) << "reordered frames wait in the queue, not concealed";
}

}  // namespace
}  // namespace qv::voice
