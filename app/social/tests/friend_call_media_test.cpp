/*
 * Follows the media loop that joins a call once it is active here. A join succeeds, fails or asks
 * for the foreground as scripted: joinSteps are used first, then defaultJoin. Failures are retried
 * after growing delays until a 180 s budget is spent, and then the call is given up, hung up and
 * its alert ended. Time is the scheduler's, so the tests can compare join and log times to the
 * millisecond.
 */
#include "social/tests/friend_calls_test_support.h"

namespace qv::chats::testing {
namespace {

using std::chrono::microseconds;

// activeCall() starts the loop and runs its first join, so join scripts, lifecycle and external
// calls must be set up before it.
struct FriendCallMediaTest : FriendCallsTest {
  // The call active here, its media loop started.
  void activeCall() {
    makeBound();
    backend->setState(stateOf(CallPhase::active, direct("c1"), true));
    settle();
  }
};

TEST(FriendCallRetryLadder, DelaysInWholeMicroseconds) {
  const microseconds unit = std::chrono::seconds(1);
  // The second argument spreads the delay from 75% to 125% of its step. The first step is a
  // quarter of the unit, so 250 ms becomes 187.5 ms at 0, stays 250 ms at 0.5 and becomes 312.5 ms
  // at 1.
  EXPECT_EQ(ServerFriendCalls::retryDelay(1, 0.0, unit), microseconds(187'500));
  EXPECT_EQ(ServerFriendCalls::retryDelay(1, 0.5, unit), microseconds(250'000));
  EXPECT_EQ(ServerFriendCalls::retryDelay(1, 1.0, unit), microseconds(312'500));
  // In the middle of the spread the steps are 0.25, 0.5, 1, 1 and 2 units, and from the fifth on
  // they stay at 2.
  const std::pair<int, std::int64_t> ladder[] = {
      {2, 500'000}, {3, 1'000'000}, {4, 1'000'000}, {5, 2'000'000}, {9, 2'000'000}};
  for (const auto& [n, us] : ladder) {
    EXPECT_EQ(ServerFriendCalls::retryDelay(n, 0.5, unit), microseconds(us)) << n;
  }
  // Rounded to the nearest microsecond.
  EXPECT_EQ(ServerFriendCalls::retryDelay(1, 1.0 / 3.0, microseconds(7)), microseconds(2));
}

TEST_F(FriendCallMediaTest, AJoinThatSucceedsConnectsAtOnce) {
  activeCall();
  EXPECT_EQ(joins, std::vector<std::string>{"c1"});
  EXPECT_EQ(logged("media.connected call=c1 attempts=1"), 1);
  EXPECT_EQ(connectingLog, (std::vector<bool>{true, false}));
  EXPECT_FALSE(controller->mediaRunning());
}

TEST_F(FriendCallMediaTest, FailingJoinsFollowTheLadderAndGiveUpAfterTheBudget) {
  defaultJoin = failing("The call could not be connected.", "transport refused");
  activeCall();
  advance(200s);
  ASSERT_GE(joinTimes.size(), 7u);
  // The gaps are 250, 500, 1000, 1000, 2000 and 2000 ms, the ladder without any spread.
  EXPECT_EQ(std::vector<std::int64_t>(joinTimes.begin(), joinTimes.begin() + 7),
            (std::vector<std::int64_t>{0, 250, 750, 1750, 2750, 4750, 6750}));
  // The first failure after 180 s from the first one gives up.
  EXPECT_EQ(joinTimes.back(), 180'750);
  EXPECT_EQ(loggedAt("call.giveUp call=c1 reason=Call ended: could not reconnect"), 180'750);
  EXPECT_EQ(logged("media.failed call=c1"), 1);
  EXPECT_EQ(logged("media.retry call=c1 n=1 inMs=250"), 1);
  EXPECT_EQ(logged("media.attemptFailed call=c1 n=2 fg=true error=The call could not be "
                   "connected. cause=transport refused"),
            1);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].message, "Call ended: could not reconnect");
  EXPECT_EQ(failures[0].call->id, "c1");
  EXPECT_EQ(backend->count("hangup"), 1);
  EXPECT_EQ(alert.count("end failed " + uuidOf("c1")), 1);
  EXPECT_FALSE(controller->connecting().value());
  EXPECT_FALSE(controller->mediaRunning());
}

TEST_F(FriendCallMediaTest, WhatAFailedAttemptLogsAsErrorAndCause) {
  struct Case {
    std::exception_ptr error;
    std::string expected;
  };
  // A media failure without a cause of its own repeats its message as the cause, and a long cause
  // is cut to 200 characters. Other exceptions are logged by type name with their text as the
  // cause.
  const Case cases[] = {
      {std::make_exception_ptr(CallMediaFailure("Microphone access is off.")),
       "error=Microphone access is off. cause=Microphone access is off."},
      {std::make_exception_ptr(CallMediaFailure("x", std::string(250, 'a'))),
       "error=x cause=" + std::string(200, 'a')},
      {std::make_exception_ptr(std::runtime_error("boom")), "error=runtime_error cause=boom"},
  };
  for (const Case& c : cases) {
    // logged() counts over all lines kept so far, so those of the previous case have to go first.
    diags.clear();
    joinSteps = {{base::Millis(0), c.error}};
    TearDown();
    SetUp();
    activeCall();
    EXPECT_EQ(logged("media.attemptFailed call=c1 n=1 fg=true " + c.expected), 1) << c.expected;
  }
}

TEST_F(FriendCallMediaTest, InTheBackgroundTheLoopWaitsForTheForegroundWithoutCountingAnAttempt) {
  lifecycle.current = AppLifecycle::paused;
  // The first join asks for the foreground, the second fails, and the third succeeds by default.
  joinSteps = {needingForeground(), failing("x")};
  activeCall();
  EXPECT_EQ(logged("media.needsForeground call=c1 why=microphone permission"), 1);
  // Far longer than the first retry delay, which shows that the loop is waiting for the front and
  // not retrying.
  advance(10s);
  EXPECT_EQ(joins.size(), 1u);
  lifecycle.resume();
  settle();
  EXPECT_EQ(logged("app.resumed waiters=1"), 1);
  EXPECT_EQ(logged("media.foregroundReached call=c1"), 1);
  EXPECT_EQ(logged("media.attemptFailed call=c1 n=1"), 1);
  advance(250ms);
  // Three joins ran but two count: the one that needed the foreground is left out, which is also
  // why the failure above has n=1.
  EXPECT_EQ(logged("media.connected call=c1 attempts=2"), 1);
  EXPECT_EQ(lifecycle.listens, 1);
}

TEST_F(FriendCallMediaTest, ForegroundWaitsComeInSlicesOfAtMostSeventySeconds) {
  lifecycle.current = AppLifecycle::paused;
  defaultJoin = needingForeground();
  activeCall();
  // The whole budget in the background: 70 + 70 + 40 s, then given up.
  advance(179'999ms);
  EXPECT_EQ(logged("call.giveUp"), 0);
  advance(1ms);
  EXPECT_EQ(loggedAt("call.giveUp"), 180'000);
  EXPECT_EQ(backend->count("hangup"), 1);
  EXPECT_EQ(joins.size(), 1u);

  // The front reached without an event is seen when the slice ends.
  TearDown();
  SetUp();
  joins.clear();
  lifecycle.current = AppLifecycle::paused;
  defaultJoin = needingForeground();
  backend = std::make_shared<FakeFriendCallsBackend>(scheduler);
  activeCall();
  const std::int64_t t0 = scheduler.clock().monotonicMs();
  advance(100s);
  // Changes the state without sending an event. The slices end at 70 s and 140 s, so a change made
  // at 100 s is first seen at 140 s.
  lifecycle.current = AppLifecycle::resumed;
  defaultJoin = {};
  advance(40s);
  EXPECT_EQ(loggedAt("media.foregroundReached call=c1") - t0, 140'000);
  EXPECT_EQ(joins.size(), 2u);
}

TEST_F(FriendCallMediaTest, AnotherApplicationsCallIsRecheckedEveryTwoSeconds) {
  externalCall = true;
  externalSource = "Phone Link";
  activeCall();
  EXPECT_EQ(logged("call.blocked reason=externalCall source=Phone Link action=rejoin call=c1"), 1);
  // The checks fall at 0, 2, 4 and 6 s. The other call ends at 5 s, so the join comes with the
  // check at 6000 ms.
  advance(5s);
  EXPECT_TRUE(joins.empty());
  externalCall = false;
  advance(1s);
  EXPECT_EQ(joinTimes, std::vector<std::int64_t>{6000});
  EXPECT_EQ(logged("call.blocked"), 2);  // the first, then the all-clear
  EXPECT_EQ(logged("call.blocked.cleared call=c1"), 1);
}

TEST_F(FriendCallMediaTest, RestartAfterTheTransportEnded) {
  activeCall();
  // These two reasons stand for a call that is over on this device, so neither may start the media
  // again.
  controller->restartMedia("Call continued on another device");
  controller->restartMedia("Call ended: could not reconnect");
  EXPECT_EQ(logged("media.restart"), 0);
  controller->restartMedia("transport ended");
  EXPECT_EQ(logged("media.restart call=c1 why=transport ended"), 1);
  // The restart waits 1500 ms before it joins; the split into 1499 and 1 pins that.
  advance(1499ms);
  EXPECT_EQ(joins.size(), 1u);
  advance(1ms);
  settle();
  EXPECT_EQ(joins.size(), 2u);

  // While a loop runs a restart does nothing.
  defaultJoin = {base::Millis(10'000), nullptr};
  controller->restartMedia("transport ended");
  advance(1500ms);
  ASSERT_TRUE(controller->mediaRunning());
  controller->restartMedia("transport ended");
  EXPECT_EQ(logged("media.restart"), 2);
}

TEST_F(FriendCallMediaTest, ACallThatEndsDuringARetryDelayEndsTheLoopQuietly) {
  defaultJoin = failing("x");
  activeCall();
  // Lands inside the 250 ms delay after the first failure, so the loop wakes to a call that is
  // gone and must stop without a join or a message.
  advance(100ms);
  backend->setState(CallState{});
  advance(10s);
  EXPECT_EQ(joins.size(), 1u);
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(logged("call.giveUp"), 0);
  EXPECT_FALSE(controller->mediaRunning());
  EXPECT_FALSE(controller->connecting().value());
  EXPECT_EQ(leaves, 1);
}

TEST_F(FriendCallMediaTest, GivingUpEndsTheCall) {
  activeCall();
  // Called directly while the media is connected, it ends the call just as a spent budget does:
  // message, hang-up and failed alert.
  start(controller->giveUp());
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].message, "Call ended: could not reconnect");
  EXPECT_EQ(backend->count("hangup"), 1);
  EXPECT_EQ(alert.count("end failed " + uuidOf("c1")), 1);
}

TEST_F(FriendCallMediaTest, AnEndWhileWaitingForTheForegroundAnswersTheWaitFalse) {
  lifecycle.current = AppLifecycle::paused;
  defaultJoin = needingForeground();
  activeCall();
  backend->setState(CallState{});
  settle();
  EXPECT_FALSE(controller->mediaRunning());
  lifecycle.resume();
  // Outlasts the 180 s budget, so neither the late return to the front nor an old deadline may
  // revive the loop.
  advance(200s);
  EXPECT_EQ(joins.size(), 1u);
  EXPECT_EQ(logged("call.giveUp"), 0);
}

}  // namespace
}  // namespace qv::chats::testing
