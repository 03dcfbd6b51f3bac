#pragma once
// For Qt tests: runs the event loop until a condition holds.
#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

namespace qv::base::testing {

// False when `ready` still does not hold after `limitMs`.
inline bool eventually(const std::function<bool()>& ready, int limitMs = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!ready()) {
    if (timer.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

}  // namespace qv::base::testing
