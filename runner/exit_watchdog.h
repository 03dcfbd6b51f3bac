#pragma once

#include <atomic>
#include <functional>
#include <string_view>

namespace qv::runner {

// Ends a process whose shut-down hangs: one second after it is armed it
// reports and terminates with code 3. A regular exit within that second ends
// the process, and the watchdog thread with it, first.
class ExitWatchdog {
 public:
  struct Actions {
    std::function<void()> sleep;                        // default: 1000 ms
    std::function<void(std::string_view line)> report;  // default: standard error
    std::function<void(int exitCode)> terminate;        // default: _exit
  };
  static constexpr std::string_view kReportLine =
      "quorvanta: exit watchdog terminated the process\n";
  static constexpr int kExitCode = 3;

  ExitWatchdog();  // the real actions
  explicit ExitWatchdog(Actions actions);

  // Starts the watchdog thread on the first call only; true when this call
  // started it. A thread that cannot be created is not retried.
  bool arm();
  bool armed() const { return armed_.load(std::memory_order_acquire); }

 private:
  Actions actions_;
  std::atomic<bool> armed_{false};
};

// The one watchdog of this process.
ExitWatchdog& processExitWatchdog();

}  // namespace qv::runner
