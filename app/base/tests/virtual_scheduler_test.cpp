/*
 * Drives timers on virtual time, so minutes pass in one call and each result can be worked out
 * exactly. The table cases each get a fresh SchedulerFixture: setup schedules timers, one
 * advance() runs them, and the log of "name@ms" entries is compared with the expected list.
 * Handles are stored in the fixture because dropping one cancels its timer. The tests after the
 * table cover what a log cannot show well, such as handle state, clock readings, exceptions and
 * nested advances.
 */
#include "base/virtual_scheduler.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/callback_error.h"

namespace qv::base {
namespace {

using namespace std::chrono_literals;

// The callbacks from mark() capture this, so a fixture must not be moved or copied once timers are
// set. handles is declared last and so destroyed first, while the scheduler still exists. Its
// indexes follow the order of the keep() calls, which some cases rely on.
struct SchedulerFixture {
  VirtualScheduler sched;
  std::vector<std::string> log;
  std::vector<TimerHandle> handles;

  // A callback that logs "name@<virtual ms>".
  std::function<void()> mark(std::string name) {
    // The time is read when the callback runs, not when mark() is called.
    return [this, name] { log.push_back(name + "@" + std::to_string(now())); };
  }
  std::int64_t now() { return sched.clock().monotonicMs(); }
  void keep(TimerHandle h) { handles.push_back(std::move(h)); }
};

struct Case {
  const char* name;
  std::function<void(SchedulerFixture&)> setup;
  std::vector<std::string> expected;
  Millis advance = 10min;
};

// Builds the expected log of a periodic timer, with untilMs included: every("p", 60'000, 600'000)
// gives ten entries, p@60000 to p@600000. periodMs must be above zero, or the loop does not end.
std::vector<std::string> every(const std::string& name, std::int64_t periodMs,
                               std::int64_t untilMs) {
  std::vector<std::string> out;
  for (std::int64_t t = periodMs; t <= untilMs; t += periodMs) {
    out.push_back(name + "@" + std::to_string(t));
  }
  return out;
}

const Case kCases[] = {
    {"after fires once at its due time",
     [](SchedulerFixture& f) { f.keep(f.sched.after(100ms, f.mark("a"))); },
     {"a@100"}},
    {"timer due exactly at the end of the advance fires",
     [](SchedulerFixture& f) { f.keep(f.sched.after(100ms, f.mark("a"))); },
     {"a@100"},
     100ms},
    {"timer due after the advance does not fire",
     [](SchedulerFixture& f) { f.keep(f.sched.after(10min + 1ms, f.mark("a"))); },
     {}},
    {"negative delay counts as zero",
     [](SchedulerFixture& f) { f.keep(f.sched.after(-5ms, f.mark("a"))); },
     {"a@0"},
     0ms},
    {"every runs for ten minutes",
     [](SchedulerFixture& f) { f.keep(f.sched.every(1min, f.mark("p"))); },
     every("p", 60'000, 600'000)},
    {"time order regardless of scheduling order",
     [](SchedulerFixture& f) {
       f.keep(f.sched.after(300ms, f.mark("a")));
       f.keep(f.sched.after(100ms, f.mark("b")));
       f.keep(f.sched.after(200ms, f.mark("c")));
     },
     {"b@100", "c@200", "a@300"}},
    {"equal times run in scheduling order",
     [](SchedulerFixture& f) {
       f.keep(f.sched.after(100ms, f.mark("a")));
       f.keep(f.sched.after(100ms, f.mark("b")));
       f.keep(f.sched.after(100ms, f.mark("c")));
     },
     {"a@100", "b@100", "c@100"}},
    {"periodic occurrence counts as scheduled when the previous one ran",
     [](SchedulerFixture& f) {
       // The occurrence at 200 is queued only when p runs at 100, after a was scheduled at 0, so a
       // goes first at 200.
       f.keep(f.sched.every(100ms, f.mark("p")));
       f.keep(f.sched.after(200ms, f.mark("a")));
     },
     {"p@100", "a@200", "p@200"},
     200ms},
    {"cancelled before due never fires",
     [](SchedulerFixture& f) {
       auto h = f.sched.after(100ms, f.mark("a"));
       h.cancel();
       f.keep(f.sched.after(200ms, f.mark("b")));
     },
     {"b@200"}},
    {"dropped handle never fires",
     [](SchedulerFixture& f) { (void)f.sched.after(100ms, f.mark("a")); },
     {}},
    {"reassigned handle cancels the previous timer",
     [](SchedulerFixture& f) {
       // The assignment cancels a; moving h into the fixture then keeps b alive after setup
       // returns.
       auto h = f.sched.after(100ms, f.mark("a"));
       h = f.sched.after(200ms, f.mark("b"));
       f.keep(std::move(h));
     },
     {"b@200"}},
    {"timer scheduled from a callback runs when due within the advance",
     [](SchedulerFixture& f) {
       // The advance ends at 600000. b is due at 100 + 50 = 150, but late is due at 600100 and
       // stays out of the log.
       f.keep(f.sched.after(100ms, [&f] {
         f.log.push_back("a@" + std::to_string(f.now()));
         f.keep(f.sched.after(50ms, f.mark("b")));
         f.keep(f.sched.after(10min, f.mark("late")));
       }));
     },
     {"a@100", "b@150"}},
    {"zero delay from a callback runs after the others due at that instant",
     [](SchedulerFixture& f) {
       // c is due at 100 just like b, but was scheduled later, so it waits behind b instead of
       // running at once.
       f.keep(f.sched.after(100ms, [&f] {
         f.log.push_back("a@" + std::to_string(f.now()));
         f.keep(f.sched.after(0ms, f.mark("c")));
       }));
       f.keep(f.sched.after(100ms, f.mark("b")));
     },
     {"a@100", "b@100", "c@100"}},
    {"periodic timer cancels itself from its callback",
     [](SchedulerFixture& f) {
       // Shared, because setup has returned by the time the callback counts. handles[0] is this
       // timer's own handle, the first one kept.
       auto count = std::make_shared<int>(0);
       f.keep(f.sched.every(100ms, [&f, count] {
         f.log.push_back("p@" + std::to_string(f.now()));
         if (++*count == 3) f.handles[0].cancel();
       }));
     },
     {"p@100", "p@200", "p@300"}},
    {"callback cancels another timer due at the same time",
     [](SchedulerFixture& f) {
       // a was scheduled first and so runs first; handles[1] is b, which is cancelled at its due
       // time but before its turn.
       f.keep(f.sched.after(100ms, [&f] {
         f.log.push_back("a@" + std::to_string(f.now()));
         f.handles[1].cancel();
       }));
       f.keep(f.sched.after(100ms, f.mark("b")));
     },
     {"a@100"}},
    {"callback destroys its own handle while running",
     [](SchedulerFixture& f) {
       f.keep(f.sched.every(100ms, [&f] {
         f.log.push_back("p@" + std::to_string(f.now()));
         f.handles.clear();  // destroys this very std::function's owner handle
       }));
     },
     {"p@100"}},
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failures instead
// of the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class VirtualSchedulerCases : public ::testing::TestWithParam<Case> {};

TEST_P(VirtualSchedulerCases, RunsDueTimersInOrder) {
  SchedulerFixture f;
  GetParam().setup(f);
  f.sched.advance(GetParam().advance);
  EXPECT_EQ(f.log, GetParam().expected);
  // The clock must reach the end of the advance even when the last timer fired earlier or none
  // did.
  EXPECT_EQ(f.now(), GetParam().advance.count());
}

INSTANTIATE_TEST_SUITE_P(Table, VirtualSchedulerCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores here, so
                           // spaces become underscores; case names must still differ after that.
                           // The cast is needed because isalnum() is undefined for negative char
                           // values.
                           std::string n = info.param.name;
                           for (char& c : n) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return n;
                         });

TEST(VirtualScheduler, TenMinutesOfFastTimersInOneCall) {
  VirtualScheduler sched;
  std::int64_t ticks = 0;
  bool onTime = true;
  auto h = sched.every(5ms, [&] {
    ++ticks;
    // Compared with the ideal time, so drift at a single tick leaves onTime false for good. 600000
    // / 5 gives the 120000 ticks expected below.
    onTime = onTime && sched.clock().monotonicMs() == ticks * 5;
  });
  const std::int64_t wallBefore = sched.clock().nowMs();
  sched.advance(10min);
  EXPECT_EQ(ticks, 120'000);
  EXPECT_TRUE(onTime);
  EXPECT_EQ(sched.clock().monotonicMs(), 600'000);
  EXPECT_EQ(sched.clock().nowMs() - wallBefore, 600'000);
  EXPECT_TRUE(h.active());
}

TEST(VirtualScheduler, AdvancingInStepsMatchesOneAdvance) {
  auto run = [](bool stepwise) {
    VirtualScheduler sched;
    std::vector<std::int64_t> seen;
    auto p = sched.every(7ms, [&] { seen.push_back(sched.clock().monotonicMs()); });
    // The minus sign tells the one-shot from the ticks: both runs should give 7, 14, 21, 28, -30,
    // 35 and so on up to 98.
    auto a = sched.after(30ms, [&] { seen.push_back(-sched.clock().monotonicMs()); });
    if (stepwise) {
      for (int i = 0; i < 100; ++i) sched.advance(1ms);
    } else {
      sched.advance(100ms);
    }
    return seen;
  };
  EXPECT_EQ(run(true), run(false));
}

TEST(VirtualScheduler, HandleReportsWhetherTheTimerWillFire) {
  VirtualScheduler sched;
  TimerHandle empty;
  EXPECT_FALSE(empty.active());
  // Starts true so that the check below fails if the callback never runs.
  bool activeInsideOwnCallback = true;
  TimerHandle once;
  once = sched.after(10ms, [&] { activeInsideOwnCallback = once.active(); });
  EXPECT_TRUE(once.active());
  EXPECT_EQ(sched.pendingCount(), 1u);
  sched.advance(10ms);
  EXPECT_FALSE(activeInsideOwnCallback);
  EXPECT_FALSE(once.active());
  EXPECT_EQ(sched.pendingCount(), 0u);

  TimerHandle moved = sched.every(10ms, [] {});
  TimerHandle target = std::move(moved);
  EXPECT_FALSE(moved.active());
  EXPECT_TRUE(target.active());
  target.cancel();
  // A second cancel must be harmless.
  target.cancel();
  EXPECT_FALSE(target.active());
  EXPECT_EQ(sched.pendingCount(), 0u);
}

TEST(VirtualScheduler, HandlesOutliveTheScheduler) {
  // Both handles are declared outside the block so that the scheduler is destroyed first.
  TimerHandle pending;
  TimerHandle periodic;
  {
    VirtualScheduler sched;
    pending = sched.after(10ms, [] {});
    periodic = sched.every(10ms, [] {});
  }
  EXPECT_FALSE(pending.active());
  periodic.cancel();  // must not reach the destroyed scheduler
}

TEST(VirtualScheduler, ClockReadsDueTimeInsideCallbacksAndMovesWallToo) {
  VirtualClock clock(5'000, 100);
  VirtualScheduler sched(clock);
  std::vector<std::pair<std::int64_t, std::int64_t>> seen;
  auto h = sched.after(250ms, [&] { seen.emplace_back(clock.nowMs(), clock.monotonicMs()); });
  sched.advance(1s);
  ASSERT_EQ(seen.size(), 1u);
  // Both clocks move by the delay: wall 5000 + 250 and monotonic 100 + 250. The advance then goes
  // on to 100 + 1000 = 1100.
  EXPECT_EQ(seen[0], std::make_pair(std::int64_t{5'250}, std::int64_t{350}));
  EXPECT_EQ(clock.monotonicMs(), 1'100);

  // A wall clock jump leaves timers, which run on monotonic time, alone.
  clock.setWallMs(0);
  bool fired = false;
  auto later = sched.after(10ms, [&] { fired = true; });
  sched.advance(9ms);
  EXPECT_FALSE(fired);
  sched.advance(1ms);
  EXPECT_TRUE(fired);
  EXPECT_EQ(clock.nowMs(), 10);
}

TEST(VirtualScheduler, ThrowingCallbackIsReportedAndPeriodicTimerKeepsGoing) {
  std::vector<std::string> reports;
  ScopedCallbackErrorHandler capture([&](std::string_view where, std::string_view what) {
    reports.push_back(std::string(where) + ": " + std::string(what));
  });
  VirtualScheduler sched;
  int runs = 0;
  auto p = sched.every(100ms, [&] {
    ++runs;
    throw std::runtime_error("boom");
  });
  // Not a std::exception, so there is no message to report. It falls between the ticks at 100 and
  // 200, which makes it the second report.
  auto u = sched.after(150ms, [] { throw 42; });
  sched.advance(300ms);
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(reports, (std::vector<std::string>{"timer: boom", "timer: unknown exception",
                                               "timer: boom", "timer: boom"}));
}

TEST(VirtualScheduler, AdvanceFromInsideACallbackExtendsTheRunningAdvance) {
  VirtualScheduler sched;
  std::vector<std::int64_t> seen;
  auto a = sched.after(10ms, [&] {
    seen.push_back(sched.clock().monotonicMs());
    // Counted from the callback's time, this moves the end to 10 + 100 = 110, past the outer end
    // of 20. b at 100 therefore fires, and the outer 20 ms are not added on top.
    sched.advance(100ms);
  });
  auto b = sched.after(100ms, [&] { seen.push_back(sched.clock().monotonicMs()); });
  sched.advance(20ms);
  EXPECT_EQ(seen, (std::vector<std::int64_t>{10, 100}));
  EXPECT_EQ(sched.clock().monotonicMs(), 110);
}

TEST(VirtualClock, MicrosecondReadingsAndTimersOnWholeMilliseconds) {
  VirtualScheduler sched;
  VirtualClock& clock = sched.clock();
  const std::int64_t wallUs = clock.nowUs();
  EXPECT_EQ(wallUs, VirtualClock::kDefaultWallStartMs * 1000);
  clock.advance(Micros(1500));
  EXPECT_EQ(clock.monotonicUs(), 1500);
  EXPECT_EQ(clock.monotonicMs(), 1);  // rounded down
  EXPECT_EQ(clock.nowUs() - wallUs, 1500);
  std::int64_t firedAtUs = -1;
  auto t = sched.after(2ms, [&] { firedAtUs = clock.monotonicUs(); });
  // The end is counted from the whole millisecond too: 1 ms + 5 ms gives 6000 us, not 6500.
  sched.advance(5ms);
  EXPECT_EQ(firedAtUs, 3000);  // due at 1 ms + 2 ms, on the millisecond
  EXPECT_EQ(clock.monotonicUs(), 6000);

  const RealClock real;
  // Microseconds are read first, so time passing between the two calls can only make the
  // millisecond reading larger.
  const std::int64_t us = real.monotonicUs();
  EXPECT_LE(us / 1000, real.monotonicMs());
}

}  // namespace
}  // namespace qv::base
