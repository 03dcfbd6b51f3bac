#include <gtest/gtest.h>

#include <cmath>

#include "games_engine_cook/content/cook_content.h"
#include "games_engine_cook/testing/cook_net_rig.h"

namespace qv::games::cook {
namespace {

using testing::NetConditions;
using testing::runRig;

CookInput idle(const CookSim&, int) {
  return {};
}

// diner-02 keeps the chefs on two sides of a wall with hatches: they never
// meet, so the guest's movement is all it has to predict.
TEST(CookNet, LosslessPredictionNeverErrs) {
  const CookLevel& level = CookContent::byId("diner-02");
  for (int jitter : {0, 2}) {
    NetConditions net;
    net.snapshotJitter = jitter;
    net.seed = 7 + jitter;
    auto report = runRig(level, CookDifficulty::fromId("normal"), false, 31, idle,
                         testing::wanderer(5), net, 9000);
    EXPECT_EQ(report.ticks, level.timeTicks);  // the match ran to its end
    ASSERT_GT(report.reconciles.size(), 1000u);
    // During play; the end stops the host's chefs, which no guest foresees.
    for (const auto& r : report.reconciles) {
      if (r.tick >= level.timeTicks) continue;
      ASSERT_EQ(r.predError, 0) << "tick " << r.tick << " jitter " << jitter;
    }
    EXPECT_LE(report.maxPending, 30);
    EXPECT_EQ(report.guestResult, report.hostResult);
  }
}

// With lost inputs the host's chef goes its own way now and then; every
// reconcile either smooths an error below 38 units or snaps.
TEST(CookNet, LossyCorrectionsSmoothOrSnap) {
  const CookLevel& level = CookContent::byId("festival-04");
  NetConditions net;
  net.snapshotJitter = 2;
  net.snapshotLoss = 0.05;
  net.inputLoss = 0.05;
  net.seed = 99;
  auto report = runRig(level, CookDifficulty::fromId("chef"), false, 12, testing::wanderer(8),
                       testing::wanderer(9), net, 9000);
  EXPECT_EQ(report.ticks, 9000);
  int smoothed = 0, snapped = 0;
  for (const auto& r : report.reconciles) {
    if (r.predError >= 38) {
      ASSERT_EQ(r.corrX, 0.0) << r.tick;
      ASSERT_EQ(r.corrY, 0.0) << r.tick;
      ++snapped;
    } else if (r.predError > 0) {
      double moved = std::hypot(r.corrX - r.prevCorrX, r.corrY - r.prevCorrY);
      ASSERT_NEAR(moved, r.predError, 1.0) << r.tick;
      ++smoothed;
    }
  }
  EXPECT_GT(smoothed + snapped, 0);
  EXPECT_LE(report.maxPending, 30);
  EXPECT_EQ(report.guestResult, report.hostResult);
}

}  // namespace
}  // namespace qv::games::cook
