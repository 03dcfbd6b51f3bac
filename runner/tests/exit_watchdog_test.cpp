/*
 * Runs the exit watchdog with its sleep, last-chance, report and terminate actions replaced by
 * ones that record, so that its whole course can be watched without ending the test process. The
 * watchdog works on other threads, so each test waits on a future that the first termination
 * fulfils before it reads the results.
 */
#include "runner/exit_watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>

namespace qv::runner {
namespace {

struct Recorder {
  std::atomic<int> sleeps{0};
  std::atomic<int> terminations{0};
  std::chrono::milliseconds slept{0};
  std::mutex mutex;
  std::string lines;
  int exitCode = -1;
  std::promise<void> terminated;
};

// Every action holds the shared pointer, so the recorder stays alive even for a watchdog thread
// that outlasts the test body.
ExitWatchdog::Actions recordingActions(const std::shared_ptr<Recorder>& r) {
  ExitWatchdog::Actions actions;
  // Returns at once, so the tests need not wait out the real delay; only the requested length is
  // kept.
  actions.sleep = [r](std::chrono::milliseconds slept) {
    ++r->sleeps;
    r->slept = slept;
  };
  actions.lastChance = [r] {
    std::lock_guard lock(r->mutex);
    r->lines += "last chance\n";
  };
  actions.report = [r](std::string_view line) {
    std::lock_guard lock(r->mutex);
    r->lines += line;
  };
  actions.terminate = [r](int code) {
    {
      std::lock_guard lock(r->mutex);
      r->exitCode = code;
    }
    // Only the first termination fulfils the promise, since a second set_value would throw. Later
    // ones still show in the count.
    if (++r->terminations == 1) r->terminated.set_value();
  };
  return actions;
}

TEST(ExitWatchdog, ArmedTwiceFiresOnceWithItsLineAndCode) {
  auto recorder = std::make_shared<Recorder>();
  std::future<void> terminated = recorder->terminated.get_future();
  ExitWatchdog watchdog(recordingActions(recorder));
  EXPECT_FALSE(watchdog.armed());

  EXPECT_TRUE(watchdog.arm());
  // The second call reports that it changed nothing, and it must not start a second countdown.
  EXPECT_FALSE(watchdog.arm());
  EXPECT_TRUE(watchdog.armed());

  ASSERT_EQ(terminated.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Give a wrongly started second thread the chance to show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(recorder->sleeps.load(), 1);
  EXPECT_EQ(recorder->terminations.load(), 1);
  std::lock_guard lock(recorder->mutex);
  // The last chance (the toys' stop) comes before the line and the end.
  EXPECT_EQ(recorder->lines, "last chance\nquorvanta: exit watchdog terminated the process\n");
  EXPECT_EQ(recorder->exitCode, 3);
  // arm() without an argument asks for the default delay.
  EXPECT_EQ(recorder->slept, ExitWatchdog::defaultDelay());
}

TEST(ExitWatchdog, AStuckLastChanceStillEndsTheProcess) {
  auto recorder = std::make_shared<Recorder>();
  auto stuck = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = stuck->get_future().share();
  auto actions = recordingActions(recorder);
  // Blocks until the test releases it, so the termination below can only come from a watchdog that
  // stops waiting for the hook.
  actions.lastChance = [released] { released.wait(); };
  std::future<void> terminated = recorder->terminated.get_future();
  ExitWatchdog watchdog(std::move(actions));
  watchdog.arm();

  ASSERT_EQ(terminated.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(recorder->exitCode, 3);
  stuck->set_value();  // lets the stuck hook's thread end
}

TEST(ExitWatchdog, SleepsBeforeItReports) {
  auto recorder = std::make_shared<Recorder>();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto actions = recordingActions(recorder);
  // The sleep becomes a gate that the test opens, which makes the order visible without relying on
  // real delays.
  actions.sleep = [recorder, released](std::chrono::milliseconds) {
    ++recorder->sleeps;
    released.wait();
  };
  std::future<void> terminated = recorder->terminated.get_future();
  ExitWatchdog watchdog(std::move(actions));
  watchdog.arm();

  // While the sleep is held, nothing may terminate; a timeout is the wanted result here.
  EXPECT_EQ(terminated.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_EQ(recorder->terminations.load(), 0);
  release.set_value();
  ASSERT_EQ(terminated.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace qv::runner
