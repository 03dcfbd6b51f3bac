#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <thread>

namespace qv::runner {

class ExitWatchdog;

// SIGTERM, SIGINT and SIGHUP (kill, Ctrl-C, a closed terminal or a logout)
// end the program in order. The handler only writes the signal's number
// to a pipe; a thread of its own reads it, arms the exit watchdog with the
// budget (the orderly exit's own limit and a little more, so even a main
// loop that hangs ends) and hands the signal to the main loop, where
// onSignal asks for the quit. Later signals change nothing: the exit is
// under way and bounded. One per process; the handlers go back to the
// defaults when it is destroyed.
class ExitSignals {
 public:
  using OnSignal = std::function<void(int signal)>;
  static constexpr std::chrono::milliseconds kBudget{3000};

  ExitSignals(ExitWatchdog& watchdog, OnSignal onSignal,
              std::chrono::milliseconds budget = kBudget);
  ~ExitSignals();
  ExitSignals(const ExitSignals&) = delete;
  ExitSignals& operator=(const ExitSignals&) = delete;

  bool installed() const { return readFd_ >= 0; }

 private:
  void watch();

  ExitWatchdog& watchdog_;
  OnSignal onSignal_;
  std::chrono::milliseconds budget_;
  QObject context_;  // queued calls to the main loop die with it
  int readFd_ = -1;
  int writeFd_ = -1;
  std::thread thread_;
};

}  // namespace qv::runner
