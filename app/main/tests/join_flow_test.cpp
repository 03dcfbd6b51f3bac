// Join attempts and the pre-join check runner: a newer attempt or a cancel
// makes older ones stale, and the runner reports what a stale or throwing
// check means.
#include <gtest/gtest.h>

#include <QCoroTask>

#include <optional>
#include <stdexcept>

#include "base/completer.h"
#include "base/virtual_scheduler.h"
#include "main/join_flow.h"

namespace qv::app {
namespace {

using namespace std::chrono_literals;

// Runs runPreJoinChecks against scripted checks and compares the outcome it reports. A test starts
// collect, which stores the runner's result in a CheckRun, so an empty outcome means the runner is
// still suspended. JoinAttempts hands out the attempts, and the tests make them stale by beginning
// a newer one or by cancelling.
struct CheckRun {
  std::optional<PreJoinOutcome> outcome;
};

// Takes run by reference, so the CheckRun must outlive the task; the attempt and the checks are
// moved into the coroutine's own frame.
QCoro::Task<> collect(CheckRun& run, JoinAttempt attempt, std::vector<PreJoinCheck> checks) {
  run.outcome = co_await runPreJoinChecks(std::move(attempt), std::move(checks));
}

TEST(JoinAttempts, OnlyTheNewestAttemptIsCurrentAndCancelStalesAll) {
  JoinAttempts attempts;
  JoinAttempt first = attempts.begin();
  JoinAttempt second = attempts.begin();
  EXPECT_EQ(second.number(), 2u);
  EXPECT_FALSE(first.current());
  EXPECT_TRUE(second.current());
  // cancel returns 2, the newest attempt's number, and leaves the counter at 3, which no attempt
  // holds yet.
  EXPECT_EQ(attempts.cancel(), 2u);
  EXPECT_EQ(attempts.counter(), 3u);
  EXPECT_FALSE(second.current());
  EXPECT_TRUE(attempts.begin().current());
  EXPECT_EQ(toString(PreJoinOutcome::cancelled), "PreJoinOutcome.cancelled");
}

// One check waits on a completer; what happens while it waits decides.
TEST(PreJoinChecks, OutcomeOfAWaitingCheck) {
  enum class Then { yieldTrue, yieldFalse, fail, newerAttemptThenTrue, newerAttemptThenFail };
  struct Case {
    Then then;
    PreJoinOutcome expected;
    bool laterRuns;
  };
  const Case cases[] = {
      {Then::yieldTrue, PreJoinOutcome::proceed, true},
      {Then::yieldFalse, PreJoinOutcome::refused, false},
      {Then::fail, PreJoinOutcome::refused, false},
      {Then::newerAttemptThenTrue, PreJoinOutcome::cancelled, false},
      {Then::newerAttemptThenFail, PreJoinOutcome::cancelled, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.then));
    base::VirtualScheduler scheduler;
    JoinAttempts attempts;
    base::Completer<bool> answer(scheduler);
    bool laterRan = false;
    CheckRun run;
    // A lambda coroutine reads its captures from the closure, not from its own frame, so the
    // runner has to keep the checks alive while one of them is suspended.
    auto task = collect(run, attempts.begin(),
                        {[answer]() -> QCoro::Task<bool> { co_return co_await answer; },
                         [&laterRan]() -> QCoro::Task<bool> {
                           laterRan = true;
                           co_return true;
                         }});
    scheduler.advance(0ms);
    EXPECT_FALSE(run.outcome);
    // Must come before the answer, so that the check finishes for an attempt that is already
    // stale. Even a throwing check then counts as cancelled, not refused.
    if (c.then == Then::newerAttemptThenTrue || c.then == Then::newerAttemptThenFail)
      attempts.begin();
    if (c.then == Then::yieldTrue || c.then == Then::newerAttemptThenTrue) answer.complete(true);
    if (c.then == Then::yieldFalse) answer.complete(false);
    if (c.then == Then::fail || c.then == Then::newerAttemptThenFail)
      answer.failWith(std::runtime_error("check broke"));
    // Runs whatever the answer scheduled before the outcome is read.
    scheduler.advance(0ms);
    ASSERT_TRUE(run.outcome);
    EXPECT_EQ(*run.outcome, c.expected);
    EXPECT_EQ(laterRan, c.laterRuns);
  }
}

TEST(PreJoinChecks, AStaleAttemptRunsNoCheck) {
  JoinAttempts attempts;
  JoinAttempt attempt = attempts.begin();
  attempts.cancel();
  bool ran = false;
  CheckRun run;
  auto task = collect(run, attempt, {[&ran]() -> QCoro::Task<bool> {
                        ran = true;
                        co_return true;
                      }});
  // Nothing is pumped in between: for a stale attempt the runner finishes within the call itself.
  ASSERT_TRUE(run.outcome);
  EXPECT_EQ(*run.outcome, PreJoinOutcome::cancelled);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace qv::app
