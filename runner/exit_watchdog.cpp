#include "runner/exit_watchdog.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include "engine/last_chance.h"

namespace qv::runner {
namespace {

using namespace std::chrono_literals;

std::chrono::milliseconds watchdogDelay() {
  // Tests of the program's exit code: on a loaded machine an orderly exit
  // may take longer than the product's second, and they must not race it.
  // Honoured in every build: it only lengthens the wait before a stuck
  // exit is forced and loads nothing.
  if (const char* set = std::getenv("QV_TEST_EXIT_WATCHDOG_MS")) {
    char* end = nullptr;
    const long ms = std::strtol(set, &end, 10);
    if (end != set && *end == '\0' && ms > 0) return std::chrono::milliseconds(ms);
  }
  return ExitWatchdog::kDelay;
}

ExitWatchdog::Actions realActions() {
  ExitWatchdog::Actions actions;
  actions.sleep = [](std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); };
  // A main thread stuck while holding the hooks leaves them: the process
  // ends all the same.
  actions.lastChance = [] { engine::runLastChanceHooks(200ms); };
  actions.report = [](std::string_view line) {
    // write(2) rather than a stream: the rest of the process may be stuck
    // inside the stream's lock.
    size_t done = 0;
    while (done < line.size()) {
      const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  };
  actions.terminate = [](int exitCode) { ::_exit(exitCode); };
  return actions;
}

}  // namespace

ExitWatchdog::ExitWatchdog() : ExitWatchdog(realActions()) {}

ExitWatchdog::ExitWatchdog(Actions actions) : actions_(std::move(actions)) {}

std::chrono::milliseconds ExitWatchdog::defaultDelay() {
  return watchdogDelay();
}

bool ExitWatchdog::arm() {
  return arm(watchdogDelay());
}

bool ExitWatchdog::arm(std::chrono::milliseconds delay) {
  bool expected = false;
  if (!armed_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return false;
  try {
    // The thread owns copies of the actions: it may outlive this object.
    std::thread([actions = actions_, delay] {
      if (actions.sleep) actions.sleep(delay);
      if (actions.lastChance) {
        // On a thread of its own: a hook stuck in a library must not keep
        // the hung process alive.
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> finished = done->get_future();
        try {
          std::thread([lastChance = actions.lastChance, done] {
            lastChance();
            done->set_value();
          }).detach();
          finished.wait_for(kLastChanceLimit);
        } catch (const std::system_error&) {
        }
      }
      if (actions.report) actions.report(kReportLine);
      if (actions.terminate) actions.terminate(kExitCode);
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the exit goes on unguarded.
  }
  return true;
}

ExitWatchdog& processExitWatchdog() {
  static ExitWatchdog watchdog;
  return watchdog;
}

}  // namespace qv::runner
