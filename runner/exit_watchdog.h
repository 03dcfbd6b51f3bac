#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string_view>

namespace qv::runner {

// Ends a process whose shut-down hangs: a while after it is armed (one
// second for a closed window) it runs the last-chance work (the toys'
// stop, waited for at most kLastChanceLimit), reports and terminates with
// code 3. A regular exit within that
// time ends the process, and the watchdog thread with it, first.
class ExitWatchdog {
 public:
  struct Actions {
    std::function<void(std::chrono::milliseconds)> sleep;  // default: sleeps that long
    std::function<void()> lastChance;                   // default: the engine's last-chance hooks
    std::function<void(std::string_view line)> report;  // default: standard error
    std::function<void(int exitCode)> terminate;        // default: _exit
  };
  static constexpr std::string_view kReportLine =
      "quorvanta: exit watchdog terminated the process\n";
  static constexpr int kExitCode = 3;
  static constexpr std::chrono::milliseconds kDelay{1000};
  // How long the last-chance work may take before the process ends anyway.
  static constexpr std::chrono::milliseconds kLastChanceLimit{700};

  ExitWatchdog();  // the real actions
  explicit ExitWatchdog(Actions actions);

  // Starts the watchdog thread on the first call only; true when this call
  // started it. A thread that cannot be created is not retried. Without a
  // delay, kDelay (tests may lengthen it, QV_TEST_EXIT_WATCHDOG_MS).
  bool arm();
  bool arm(std::chrono::milliseconds delay);
  // kDelay, or the tests' longer one.
  static std::chrono::milliseconds defaultDelay();
  bool armed() const { return armed_.load(std::memory_order_acquire); }

 private:
  Actions actions_;
  std::atomic<bool> armed_{false};
};

// The one watchdog of this process.
ExitWatchdog& processExitWatchdog();

}  // namespace qv::runner
