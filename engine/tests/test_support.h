#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <mutex>
#include <string>
#include <vector>

#include "engine/binary_messenger.h"

namespace qv::engine::testing {

// Runs the main loop until pred holds or the time is up.
template <typename Pred>
bool spinUntil(Pred pred, int timeoutMs = 3000) {
  QElapsedTimer timer;
  timer.start();
  while (!pred()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// A few turns of the main loop, for checking that nothing (more) arrives.
inline void drain(int turns = 20) {
  for (int i = 0; i < turns; ++i) QCoreApplication::processEvents();
}

// Collects the engine's diagnostics for the lifetime of the object.
class DiagnosticsCapture {
 public:
  DiagnosticsCapture() {
    setEngineDiagnostics([this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    });
  }
  ~DiagnosticsCapture() { setEngineDiagnostics({}); }

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool contains(const std::string& part) const {
    for (const auto& l : lines())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace qv::engine::testing
