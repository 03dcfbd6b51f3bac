/*
 * Supplies the process-wide delivery queue that messengers fall back on, and a replaceable,
 * mutex-guarded sink for misuse reports, which can come from any thread.
 */
#include "engine/binary_messenger.h"

#include <QtGlobal>
#include <mutex>

namespace qv::engine {
namespace {

std::mutex& diagnosticsMutex() {
  static std::mutex m;
  return m;
}

EngineDiagnostics& diagnosticsSink() {
  static EngineDiagnostics sink;
  return sink;
}

}  // namespace

MainThreadPoster BinaryMessenger::poster() {
  static const MainThreadPoster shared = MainThreadPoster::create();
  return shared;
}

void setEngineDiagnostics(EngineDiagnostics sink) {
  std::lock_guard lock(diagnosticsMutex());
  diagnosticsSink() = std::move(sink);
}

void reportEngineDiagnostic(const std::string& line) {
  // Copied under the lock but called outside it, so a sink may itself report or be replaced
  // without deadlocking.
  EngineDiagnostics sink;
  {
    std::lock_guard lock(diagnosticsMutex());
    sink = diagnosticsSink();
  }
  if (sink) {
    sink(line);
  } else {
    qWarning("engine: %s", line.c_str());
  }
}

}  // namespace qv::engine
