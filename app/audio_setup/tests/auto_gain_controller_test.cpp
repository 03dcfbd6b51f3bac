#include "audio_setup/auto_gain_controller.h"

#include <gtest/gtest.h>

namespace qv::audio_setup {
namespace {

TEST(AutoGain, RisesThreeTenthsPerReadingToFiveDbThenHolds) {
  // Speech peaks at -20 dBFS before the gain, gain 0 dB: the wanted gain is +5 dB.
  AutoGainController agc(0);
  struct Row {
    int readings;  // after this many readings of 0.1 s
    double gainDb;
    bool steady;
  };
  const Row rows[] = {
      {19, 0, false}, {20, 0.3, false}, {21, 0.6, false}, {34, 4.5, true}, {40, 4.5, true}};
  int done = 0;
  for (const auto& row : rows) {
    for (; done < row.readings; ++done) agc.update(0.1, -20);
    EXPECT_NEAR(agc.gainDb(), row.gainDb, 1e-9) << row.readings;
    EXPECT_EQ(agc.steady(), row.steady) << row.readings;
  }
  ASSERT_TRUE(agc.retainedPeakDb());
  EXPECT_NEAR(*agc.retainedPeakDb(), -15.5, 1e-9);
}

TEST(AutoGain, FallsAtMostSixTenthsPerReading) {
  AutoGainController agc(6);
  for (int i = 0; i < 20; ++i) agc.update(0.1, -2);
  EXPECT_NEAR(agc.gainDb(), 5.4, 1e-9);
  agc.update(0.1, -2);
  EXPECT_NEAR(agc.gainDb(), 4.8, 1e-9);
}

TEST(AutoGain, PausesAreGatedAgainstTheMedian) {
  AutoGainController agc(0);
  // Before an estimate only readings below -55 dB are pauses.
  EXPECT_FALSE(agc.update(0.1, -56));
  EXPECT_TRUE(agc.holding());
  agc.update(0.1, -50);
  EXPECT_FALSE(agc.holding());
  for (int i = 0; i < 25; ++i) agc.update(0.1, -20);
  ASSERT_TRUE(agc.medianPeakDb());
  const double gain = agc.gainDb();
  // After it, 18 dB below the median is a pause: nothing moves.
  EXPECT_FALSE(agc.update(0.1, -38.5));
  EXPECT_TRUE(agc.holding());
  EXPECT_EQ(agc.gainDb(), gain);
  EXPECT_FALSE(agc.update(0.1, std::nan("")));
  EXPECT_EQ(agc.peaks().size(), 26u);
}

TEST(AutoGain, NeverWantsMoreThanThePlugInTakes) {
  // Very quiet speech would want +24 dB; the plug-in stops at 2.0 (+6.02 dB).
  AutoGainController agc(0);
  for (int i = 0; i < 400; ++i) agc.update(0.1, -45);
  EXPECT_NEAR(agc.gainDb(), 5.7, 1e-9) << "within the dead band below the ceiling";
  EXPECT_TRUE(agc.steady());
  EXPECT_LE(dbToGain(agc.gainDb()), 2.0);
  EXPECT_EQ(agc.peaks().size(), AutoGainController::kMaxPeaks);
}

TEST(AutoGain, ShortAndLongReadingsAreClampedInCredit) {
  AutoGainController agc(0);
  for (int i = 0; i < 20; ++i) agc.update(5.0, -20);  // credited 0.2 s each
  EXPECT_NEAR(agc.elapsed(), 4.0, 1e-9);
  EXPECT_NEAR(agc.gainDb(), 0.6, 1e-9) << "3 dB/s over 0.2 s";
  EXPECT_EQ(gainToDb(0), -120);
}

}  // namespace
}  // namespace qv::audio_setup
