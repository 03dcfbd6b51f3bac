#pragma once
// For Qt tests: runs the event loop until a condition holds.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <functional>

namespace qv::base::testing {

// Handles what is pending, or else sleeps until an event comes, at most
// `ms`: a loop of plain processEvents() calls spins a core, which on a
// small machine is the core the threads under test needed (and a stage
// that keeps to a share of the process's time rests for it).
inline void handleEventsOrWait(int ms) {
  QTimer wake;
  wake.setSingleShot(true);
  wake.start(ms);
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// False when `ready` still does not hold after `limitMs`.
inline bool eventually(const std::function<bool()>& ready, int limitMs = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!ready()) {
    if (timer.elapsed() > limitMs) return false;
    handleEventsOrWait(5);
  }
  return true;
}

}  // namespace qv::base::testing
