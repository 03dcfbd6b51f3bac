/*
 * Runs coroutine delays and timer callbacks in two settings: on virtual time, where advance()
 * resumes whatever falls due, and on the Qt event loop in real time. Exceptions that leave a
 * detached task or a timer callback arrive at the ScopedCallbackErrorHandler in force, which the
 * tests use to collect them as text. Coroutines hold their scheduler by reference, so it has to
 * outlive their pending delays.
 */
#include "base/qt_scheduler.h"

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/callback_error.h"
#include "base/clock.h"
#include "base/detached_task.h"
#include "base/lifetime_guard.h"
#include "base/virtual_scheduler.h"

namespace qv::base {
namespace {

using namespace std::chrono_literals;

// The scheduler, vector and clock are borrowed across suspensions, so the caller keeps them alive
// until the task ends. Each delay starts when the previous one is over, which gives readings of
// 100, 200 and 300 and the sum 1 + 2 + 3 = 6.
QCoro::Task<int> sumAfterDelays(Scheduler& s, std::vector<std::int64_t>* seen, const Clock& clock) {
  int sum = 0;
  for (int i = 1; i <= 3; ++i) {
    co_await s.delay(100ms);
    seen->push_back(clock.monotonicMs());
    sum += i;
  }
  co_return sum;
}

TEST(QCoroDelay, VirtualSchedulerResumesTheTaskAsTimePasses) {
  VirtualScheduler sched;
  std::vector<std::int64_t> seen;
  QCoro::Task<int> task = sumAfterDelays(sched, &seen, sched.clock());
  EXPECT_FALSE(task.isReady());
  // This covers the delays ending at 100 and 200; the third ends at 300 and needs the further 50
  // ms.
  sched.advance(250ms);
  EXPECT_EQ(seen, (std::vector<std::int64_t>{100, 200}));
  EXPECT_FALSE(task.isReady());
  sched.advance(50ms);
  ASSERT_TRUE(task.isReady());
  // Already finished, so waitFor returns without running an event loop.
  EXPECT_EQ(QCoro::waitFor(task), 6);
}

struct Poller {
  explicit Poller(Scheduler& s) : sched(s) {}
  QCoro::Task<> run() {
    // A local of the coroutine, not a member, so it can still be read after the Poller is
    // destroyed. The check has to come straight after the wait, before ++polls touches the object.
    auto alive = guard.token();
    for (;;) {
      co_await sched.delay(1s);
      if (!alive) co_return;
      ++polls;
    }
  }
  Scheduler& sched;
  int polls = 0;
  LifetimeGuard guard;
};

TEST(QCoroDelay, DetachedTaskStopsOnceItsOwnerIsGone) {
  VirtualScheduler sched;
  auto poller = std::make_unique<Poller>(sched);
  const int* polls = &poller->polls;
  runDetached(poller->run(), "poller");
  sched.advance(10min);
  EXPECT_EQ(*polls, 600);
  poller.reset();
  // The delay pending at the reset still ends one second later; the coroutine then finds its token
  // false and returns without asking for another, which leaves no timer behind.
  sched.advance(10min);
  EXPECT_EQ(sched.pendingCount(), 0u);
}

QCoro::Task<> failLater(Scheduler& s) {
  co_await s.delay(5ms);
  throw std::runtime_error("lost connection");
}

TEST(QCoroDelay, DetachedTaskExceptionIsReported) {
  std::vector<std::string> reports;
  ScopedCallbackErrorHandler capture([&](std::string_view where, std::string_view what) {
    reports.push_back(std::string(where) + ": " + std::string(what));
  });
  VirtualScheduler sched;
  runDetached(failLater(sched), "status refresh");
  EXPECT_TRUE(reports.empty());
  sched.advance(5ms);
  EXPECT_EQ(reports, (std::vector<std::string>{"status refresh: lost connection"}));
}

// Real time, kept short: the Qt scheduler is the one part that needs it.
TEST(QtScheduler, CoroutineDelayOnTheEventLoop) {
  QtScheduler sched;
  RealClock clock;
  // The captures live in the lambda object, not in the coroutine, so work must outlive the task it
  // returns.
  auto work = [&]() -> QCoro::Task<std::int64_t> {
    const std::int64_t start = clock.monotonicMs();
    co_await sched.delay(20ms);
    co_return clock.monotonicMs() - start;
  };
  QCoro::Task<std::int64_t> task = work();
  EXPECT_FALSE(task.isReady());  // never resumed synchronously
  EXPECT_GE(QCoro::waitFor(task), 20);
}

TEST(QtScheduler, TimersOnTheEventLoop) {
  std::vector<std::string> reports;
  ScopedCallbackErrorHandler capture([&](std::string_view where, std::string_view what) {
    reports.push_back(std::string(where) + ": " + std::string(what));
  });
  auto sched = std::make_unique<QtScheduler>();
  std::vector<std::string> log;
  QEventLoop loop;

  // Declared before the timer is made, because the callback cancels it through this variable.
  TimerHandle ticker;
  int ticks = 0;
  ticker = sched->every(2ms, [&] {
    if (++ticks == 3) ticker.cancel();
  });
  (void)sched->after(1ms, [&] { log.push_back("dropped"); });
  TimerHandle cancelled = sched->after(1ms, [&] { log.push_back("cancelled"); });
  cancelled.cancel();
  TimerHandle zero = sched->after(0ms, [&] { log.push_back("zero"); });
  EXPECT_TRUE(log.empty());  // not run inside after()
  TimerHandle thrower = sched->after(5ms, [] { throw std::runtime_error("bad timer"); });
  // Still pending when the scheduler goes, however late the loop runs.
  TimerHandle orphan = sched->after(std::chrono::hours(1), [&] { log.push_back("orphan"); });
  // The scheduler is destroyed from inside its own callback, once the ticker
  // is done (a loaded machine may run the ticks late).
  TimerHandle last = sched->every(15ms, [&] {
    if (ticks < 3) return;
    log.push_back("last");
    sched.reset();
    // The loop runs on for 20 ms so that anything still firing after the scheduler's end would
    // show in the log.
    QTimer::singleShot(20, &loop, &QEventLoop::quit);
  });
  QTimer::singleShot(60000, &loop, &QEventLoop::quit);  // bound the run if something hangs
  loop.exec();

  EXPECT_EQ(log, (std::vector<std::string>{"zero", "last"}));
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(reports, (std::vector<std::string>{"timer: bad timer"}));
  EXPECT_FALSE(orphan.active());
  orphan.cancel();  // the scheduler is gone
}

}  // namespace
}  // namespace qv::base
