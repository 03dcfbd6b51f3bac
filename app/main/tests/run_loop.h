#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

#include "base/testing/eventually.h"

namespace qv::app::testing {

// Runs the event loop until ready() holds; false when it still does not
// after a generous bound (the stores answer on later turns of the loop).
inline bool eventually(const std::function<bool()>& ready) {
  QElapsedTimer timer;
  timer.start();
  while (!ready()) {
    if (timer.elapsed() > 10000) return false;
    base::testing::handleEventsOrWait(10);
  }
  return true;
}

}  // namespace qv::app::testing
