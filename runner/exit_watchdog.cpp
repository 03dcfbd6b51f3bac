#include "runner/exit_watchdog.h"

#include <unistd.h>

#include <chrono>
#include <system_error>
#include <thread>

namespace qv::runner {
namespace {

ExitWatchdog::Actions realActions() {
  ExitWatchdog::Actions actions;
  actions.sleep = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1000)); };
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

bool ExitWatchdog::arm() {
  bool expected = false;
  if (!armed_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return false;
  try {
    // The thread owns copies of the actions: it may outlive this object.
    std::thread([actions = actions_] {
      if (actions.sleep) actions.sleep();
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
