/*
 * Checks how long V2ReconnectPlan waits before each reconnect and when it gives up. A delay comes
 * from a growing ladder, from the server's retry-after or from a drain notice, and connects,
 * welcomes and protocol failures move the plan between these states. Times are passed in as plain
 * milliseconds, so the tests need no clock, but the order of calls matters.
 */
#include "v2_client/v2_reconnect_plan.h"

#include <gtest/gtest.h>

namespace qv::v2 {
namespace {

TEST(V2ReconnectPlanTest, ConsecutiveLossesClimbTheLadder) {
  V2ReconnectPlan plan(3);
  // Upper bounds, not exact delays: they double from 250 up to 4000 and then stay at 5000.
  const int64_t bounds[] = {250, 500, 1000, 2000, 4000, 5000, 5000};
  for (unsigned i = 0; i < std::size(bounds); ++i) {
    const auto next = plan.next(std::nullopt, 0);
    EXPECT_EQ(next.attempt, i + 1);
    EXPECT_GE(next.delayMs, 0);
    EXPECT_LE(next.delayMs, bounds[i]);
    EXPECT_FALSE(next.draining);
  }
  plan.onConnected();
  EXPECT_LE(plan.next(std::nullopt, 0).delayMs, 250);
  plan.resetAttempt();
  EXPECT_EQ(plan.next(8000, 0).delayMs, 8000);  // the server's retry-after wins
}

TEST(V2ReconnectPlanTest, DrainNoticeSetsItsOwnPace) {
  V2ReconnectPlan plan(5);
  plan.next(std::nullopt, 0);
  plan.next(std::nullopt, 0);
  plan.onDrainNotice(60000, 1000);
  auto first = plan.next(30000, 1000 + 60000);  // clamped, retry-after ignored
  // The notice asked for 60000 ms and is held to 10000.
  EXPECT_EQ(first.delayMs, 10000);
  EXPECT_EQ(first.attempt, 3u);
  EXPECT_FALSE(first.draining);  // the notice is more than 12 s old by now

  plan.onDrainNotice(3000, 0);
  first = plan.next(std::nullopt, 3000);
  EXPECT_EQ(first.delayMs, 3000);
  EXPECT_TRUE(first.draining);
  // Together with the try above these make twenty, which uses up the drain budget.
  for (int i = 1; i < 20; ++i) {
    const auto n = plan.next(std::nullopt, 3000);
    EXPECT_GE(n.delayMs, 500);
    EXPECT_LE(n.delayMs, 1500);
    EXPECT_EQ(n.attempt, 3u);  // not advanced while draining
  }
  EXPECT_EQ(plan.drainBudget(), 0);
  // Drained tries report the coming attempt number without storing it, so the ladder continues
  // with 3 after the two tries at the start.
  EXPECT_EQ(plan.next(std::nullopt, 3000).attempt, 3u);  // back to the ladder
  EXPECT_EQ(plan.attempt(), 3u);
}

TEST(V2ReconnectPlanTest, ConnectEndsDraining) {
  V2ReconnectPlan plan(1);
  plan.onDrainNotice(2000, 0);
  plan.onConnected();
  EXPECT_EQ(plan.drainBudget(), 0);
  EXPECT_FALSE(plan.draining(1));
}

TEST(V2ReconnectPlanTest, FifthProtocolFailureInARowEnds) {
  V2ReconnectPlan plan(1);
  for (int i = 1; i <= 4; ++i) {
    EXPECT_FALSE(plan.onProtocolFailure(0));
    EXPECT_GE(plan.attempt(), static_cast<unsigned>(i));  // backs off further
  }
  EXPECT_TRUE(plan.onProtocolFailure(0));
}

TEST(V2ReconnectPlanTest, LongLivedWelcomeForgivesEarlierFailures) {
  struct Case {
    int64_t readyMs;
    bool ends;
  };
  // The time between welcome and failure decides: 30000 ms forgives the four earlier failures,
  // 29999 ms does not, and the fifth then ends it.
  for (const Case c : {Case{31000, false}, Case{30000, false}, Case{29999, true}}) {
    V2ReconnectPlan plan(1);
    for (int i = 0; i < 4; ++i) plan.onProtocolFailure(0);
    plan.onWelcome(100);
    EXPECT_EQ(plan.onProtocolFailure(100 + c.readyMs), c.ends) << c.readyMs;
  }
  // Without a welcome in between nothing is forgiven.
  V2ReconnectPlan plan(1);
  plan.onWelcome(0);
  // The welcome can forgive just once, at the first of these failures. That one then counts as
  // number one, so the failure below is the fifth.
  for (int i = 0; i < 4; ++i) plan.onProtocolFailure(100000);
  EXPECT_TRUE(plan.onProtocolFailure(200000));
}

}  // namespace
}  // namespace qv::v2
