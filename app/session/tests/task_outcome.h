// Runs a task that may throw (QCoro's waitFor never returns for one) and
// keeps its failure text.
#pragma once

#include <QCoroTask>

#include <exception>
#include <string>

#include "session/lean_call_rules.h"

namespace qv::session::testing {

struct Outcome {
  bool done = false;
  std::string failure;
  std::string refusedCode;  // a refused live speaker slot's code
};

inline QCoro::Task<> runCatching(QCoro::Task<> task, Outcome& out) {
  try {
    co_await std::move(task);
  } catch (const LiveSpeakingRefused& r) {
    out.failure = r.sentence();
    out.refusedCode = r.code();
  } catch (const std::exception& e) {
    out.failure = e.what();
  }
  out.done = true;
}

}  // namespace qv::session::testing
