/*
 * Drives VoiceDspManager directly through rate limits, settings changes, buffer handling and
 * room-tone recording. Changes go into a bounded queue that a processing call empties, while
 * currentSettings shows the newest accepted record without waiting for that call. Processing and
 * recording need an accepted prepare first; queueing settings does not. Recordings are read back
 * from the RoomToneStore on which the manager was built.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "voice_core/voice_dsp_manager.h"
#include "voice_dsp/voice_processor.h"

namespace qv::voice {
namespace {

// The store is declared before the manager because the manager is built on it: it must be
// constructed first and destroyed last.
class DspManagerTest : public ::testing::Test {
 protected:
  RoomToneStore store;
  std::unique_ptr<VoiceDspManager> dsp = std::make_unique<VoiceDspManager>(store);

  // A neutral chain in which only the output gain alters the level, so output over input reads
  // that gain directly. The lift is turned off by a value of 0 dB, not by a switch.
  static VoiceDspSettings quietChain(float outputGainDb) {
    VoiceDspSettings s;
    for (int i : {kDcBlockOn, kHighPassOn, kEqOn, kDenoiseOn, kPlosiveOn, kGateMode, kDeessMode,
                  kCompOn, kAutoLevelOn, kLiftDb})
      s.values[i] = 0.0f;
    s.values[kOutputGainDb] = outputGainDb;
    return s;
  }
  // The leading 1 is the accepted value of that argument; ProfileValidation shows 2 being refused.
  // False can mean a record outside the limits or a full queue.
  bool setProfile(const VoiceDspSettings& s) {
    return dsp->setProfile(1, s.values, kVoiceDspValueCount, s.noise, kVoiceDspNoiseBins,
                           s.loudBaselineThreshold, s.loudBaselineRatio);
  }
};

TEST_F(DspManagerTest, PrepareAcceptsOnlyRatesFrom16To96Kilohertz) {
  for (auto [rate, ok] :
       {std::pair{15999u, false}, {16000u, true}, {96000u, true}, {96001u, false}, {0u, false}}) {
    EXPECT_EQ(dsp->prepare(rate), ok) << rate;
  }
  // The refused 96001 and 0 come after the accepted 96000 and must not disturb it.
  EXPECT_EQ(dsp->rate(), 96000u);
}

TEST_F(DspManagerTest, ProcessingBeforePrepareIsRefusedAndTouchesNothing) {
  std::vector<int16_t> s(960, 1234);
  EXPECT_FALSE(dsp->processS16(s.data(), 960));
  EXPECT_EQ(s[500], 1234);
  std::vector<float> f(960, 0.5f);
  EXPECT_FALSE(dsp->processF32(f.data(), f.data(), 960));
  EXPECT_EQ(f[500], 0.5f);
  ASSERT_TRUE(dsp->prepare(48000));
  // A null buffer or a zero length is refused even after prepare, so these three failures are
  // about the arguments and not the state.
  EXPECT_FALSE(dsp->processS16(nullptr, 960));
  EXPECT_FALSE(dsp->processS16(s.data(), 0));
  EXPECT_FALSE(dsp->processF32(f.data(), nullptr, 960));
  EXPECT_TRUE(dsp->processS16(s.data(), 960));
}

// Each row edits a fresh default record, so its result depends on that edit alone. The lambdas
// capture nothing, which lets them convert to plain function pointers.
TEST_F(DspManagerTest, ProfileValidation) {
  struct Case {
    const char* name;
    void (*edit)(VoiceDspSettings&);
    bool ok;
  };
  const Case cases[] = {
      {"defaults", [](VoiceDspSettings&) {}, true},
      {"order 3", [](VoiceDspSettings& s) { s.values[kHighPassOrder] = 3; }, false},
      {"order 4", [](VoiceDspSettings& s) { s.values[kHighPassOrder] = 4; }, true},
      {"lift from equals to",
       [](VoiceDspSettings& s) { s.values[kLiftFromDb] = s.values[kLiftToDb] = -40; }, false},
      {"gate mode 1.5", [](VoiceDspSettings& s) { s.values[kGateMode] = 1.5f; }, false},
      {"noise bin -0.001", [](VoiceDspSettings& s) { s.noise[10] = -0.001f; }, false},
      {"baseline 0 and 8",
       [](VoiceDspSettings& s) {
         s.loudBaselineThreshold = 0;
         s.loudBaselineRatio = 8;
       },
       true},
      {"baseline 0.1", [](VoiceDspSettings& s) { s.loudBaselineThreshold = 0.1f; }, false},
      {"ratio 0.9", [](VoiceDspSettings& s) { s.loudBaselineRatio = 0.9f; }, false},
  };
  for (const Case& c : cases) {
    VoiceDspSettings s;
    c.edit(s);
    EXPECT_EQ(setProfile(s), c.ok) << c.name;
  }
  const VoiceDspSettings d;
  // Each of these calls has one wrong argument and is otherwise valid. A length that is one short
  // is refused, not padded.
  EXPECT_FALSE(dsp->setProfile(2, d.values, 70, d.noise, 257, -22, 2));
  EXPECT_FALSE(dsp->setProfile(1, d.values, 69, d.noise, 257, -22, 2));
  EXPECT_FALSE(dsp->setProfile(1, d.values, 70, d.noise, 256, -22, 2));
  EXPECT_FALSE(dsp->setProfile(1, nullptr, 70, d.noise, 257, -22, 2));
}

TEST_F(DspManagerTest, QueueHoldsSixtyFourChangesAndTheNewestWins) {
  ASSERT_TRUE(dsp->prepare(48000));
  // Nothing is processed yet, so the changes pile up: the gain runs from −17.5 dB at k = 1 to 14
  // dB at k = 64.
  for (int k = 1; k <= 64; ++k) ASSERT_TRUE(setProfile(quietChain(-18.0f + 0.5f * k))) << k;
  EXPECT_FALSE(setProfile(quietChain(-18.0f)));
  // A refinement needs a queue slot as well. Neither refused change may displace the 14 dB that
  // was accepted last.
  EXPECT_FALSE(dsp->setRefine(0, 0, 0, 0, 0));
  EXPECT_EQ(dsp->currentSettings().values[kOutputGainDb], 14.0f);

  // Two seconds at 48 kHz give the settings fade and the gain glide time to finish. At +14 dB the
  // input of 0.01 must end near 0.0501.
  std::vector<float> x(96000, 0.01f);
  for (std::size_t i = 0; i < x.size(); i += 960) {
    ASSERT_TRUE(dsp->processF32(x.data() + i, x.data() + i, 960));
    if (i == 0) {
      // The queue was emptied by the first call.
      for (int k = 0; k < 64; ++k) ASSERT_TRUE(setProfile(quietChain(14.0f))) << k;
      // With 64 changes accepted and the next refused, the first processing call is shown to have
      // freed every slot. They all repeat 14 dB, so the final level is unaffected.
      EXPECT_FALSE(setProfile(quietChain(14.0f)));
    }
  }
  EXPECT_NEAR(20.0 * std::log10(x.back() / 0.01), 14.0, 0.05);
}

TEST_F(DspManagerTest, RefineRewritesItsTenValues) {
  VoiceDspSettings base;  // baseline −22 dB, 2:1, silent print
  ASSERT_TRUE(setProfile(base));
  // Gain 50 stops at 36 and clarity 150 at 100. Loudness 40 sets the threshold 2.4 dB above the
  // −22 baseline and keeps 0.8 of the ratio's excess over 1: 1 + 0.8 × (2 − 1) = 1.8.
  ASSERT_TRUE(dsp->setRefine(50, 3, 40, 150, 0));
  VoiceDspSettings r = dsp->currentSettings();
  EXPECT_EQ(r.values[kOutputGainDb], 36.0f);
  EXPECT_EQ(r.values[kLiftDb], 3.0f);
  EXPECT_NEAR(r.values[kCompThresholdDb], -19.6f, 1e-5);
  EXPECT_NEAR(r.values[kCompRatio], 1.8f, 1e-6);
  EXPECT_EQ(r.values[kClarityAmount], 100.0f);
  EXPECT_EQ(r.values[kDenoiseDepthDb], 12.0f);
  // Together with the six values above, these four make up the ten. A refinement leaves denoising,
  // compression and clarity switched on.
  for (int i : {kDenoiseOn, kDenoiseMix, kCompOn, kClarityOn}) EXPECT_EQ(r.values[i], 1.0f) << i;

  // Loud 20 lands on the baseline plus 7.2 dB; a print of total power 1e-4
  // (−40 dB) and noise 50 gives 20 + 4 dB of depth.
  VoiceDspSettings printed;
  printed.loudBaselineThreshold = -30;
  printed.loudBaselineRatio = 3;
  for (int k = 0; k < 100; ++k) printed.noise[k] = 1e-6f;
  ASSERT_TRUE(setProfile(printed));
  // This time the low ends are met: gain −40 stops at −18 and a negative lift becomes 0. Loudness
  // 20 keeps 0.4 of the ratio's excess over 1: 1 + 0.4 × (3 − 1) = 1.8.
  ASSERT_TRUE(dsp->setRefine(-40, -5, 20, 10, 50));
  r = dsp->currentSettings();
  EXPECT_EQ(r.values[kOutputGainDb], -18.0f);
  EXPECT_EQ(r.values[kLiftDb], 0.0f);
  EXPECT_NEAR(r.values[kCompThresholdDb], -22.8f, 1e-4);
  EXPECT_NEAR(r.values[kCompRatio], 1.8f, 1e-6);
  EXPECT_NEAR(r.values[kDenoiseDepthDb], 22.0f, 1e-3);
  EXPECT_EQ(dsp->noiseAmount(), 50.0f);

  EXPECT_FALSE(dsp->setRefine(std::numeric_limits<float>::quiet_NaN(), 0, 0, 0, 0));
  EXPECT_FALSE(dsp->setRefine(0, 0, 0, 0, std::numeric_limits<float>::infinity()));
}

// The noise amount is kept apart from the queue, so a full queue drops the refinement but not the
// amount. The queue can be filled here without a prepare.
TEST_F(DspManagerTest, RefusedRefineStillKeepsTheNoiseAmount) {
  for (int k = 0; k < 64; ++k) ASSERT_TRUE(setProfile(VoiceDspSettings()));
  EXPECT_FALSE(dsp->setRefine(0, 0, 0, 0, 70));
  EXPECT_EQ(dsp->noiseAmount(), 70.0f);
}

TEST_F(DspManagerTest, InPlaceAndSeparateBuffersGiveTheSameResult) {
  RoomToneStore otherStore;
  // A second manager with its own store starts from the same state, so the two runs differ only in
  // their buffer layout.
  VoiceDspManager other(otherStore);
  ASSERT_TRUE(dsp->prepare(48000));
  ASSERT_TRUE(other.prepare(48000));
  std::vector<float> in(4800);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = 0.2f * std::sin(0.05f * i);
  std::vector<float> inPlace = in, out(in.size());
  ASSERT_TRUE(dsp->processF32(inPlace.data(), inPlace.data(), 4800));
  ASSERT_TRUE(other.processF32(in.data(), out.data(), 4800));
  EXPECT_EQ(inPlace, out);
  // Guards against a trivial pass: two unprocessed copies of the input would also have been equal.
  EXPECT_NE(out[3000], in[3000]);
}

// The scale is 32768. 0.99999 gives 32767.67 and is cut to 32767; −0.00002 gives −0.66 and becomes
// 0, where rounding would give −1. NaN becomes 0.
TEST(DspSampleConversion, TruncatesTowardZeroAndClamps) {
  struct Case {
    float in;
    int16_t out;
  };
  for (const Case c : {Case{1.5f, 32767}, Case{-1.5f, -32768}, Case{0.5f, 16384},
                       Case{-0.00002f, 0}, Case{0.99999f, 32767}, Case{-1.0f, -32768},
                       Case{std::numeric_limits<float>::quiet_NaN(), 0}}) {
    EXPECT_EQ(unitToS16Truncated(c.in), c.out) << c.in;
  }
}

TEST_F(DspManagerTest, RetakeRecordsTheUnprocessedInput) {
  EXPECT_FALSE(dsp->retakeRoomTone());
  ASSERT_TRUE(dsp->prepare(16000));
  ASSERT_TRUE(dsp->retakeRoomTone());
  std::vector<int16_t> frame(320);
  for (int f = 0; f < 260; ++f) {  // 5.2 s at 16 kHz
    // Refilled on each pass because processing overwrites the frame in place.
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<int16_t>(100 + i);
    ASSERT_TRUE(dsp->processS16(frame.data(), 320));
  }
  // The slot stays pinned while its length, rate and samples are read, and the pin has to be given
  // back afterwards.
  const uint32_t cur = store.pinCurrent();
  ASSERT_NE(cur, kRoomToneNone);
  // The loop fed 260 × 320 = 83,200 samples, but the recording ends at 80,000, five seconds at 16
  // kHz. Sample 5 still holds the input value 105, so it was taken before the chain altered it.
  EXPECT_EQ(store.length(cur), 80000u);
  EXPECT_EQ(store.rate(cur), 16000u);
  EXPECT_FLOAT_EQ(store.buffer(cur)[5], 105 / 32768.0f);
  store.unpin(cur);
}

TEST_F(DspManagerTest, CalibrationRoomToneCommitsOnlyWhenStaged) {
  ASSERT_TRUE(dsp->prepare(16000));
  EXPECT_FALSE(dsp->commitCalibrationRoomTone());
  ASSERT_TRUE(dsp->beginCalibrationRoomTone());
  std::vector<float> frame(1600, 0.01f);
  // 41 × 1,600 = 65,600 samples, slightly more than the 64,000 (four seconds) that the committed
  // take holds.
  for (int f = 0; f < 41; ++f) ASSERT_TRUE(dsp->processF32(frame.data(), frame.data(), 1600));
  // Before the commit the take must not show up as the current one. The index is compared with
  // kRoomToneNone first, because that value names no slot whose length could be asked for.
  EXPECT_EQ(store.currentIndex() < kRoomToneNone ? store.length(store.currentIndex()) : 0u, 0u);
  EXPECT_TRUE(dsp->commitCalibrationRoomTone());
  EXPECT_EQ(store.length(store.currentIndex()), 64000u);
  dsp->discardCalibrationRoomTone();
  EXPECT_FALSE(dsp->commitCalibrationRoomTone());
}

}  // namespace
}  // namespace qv::voice
