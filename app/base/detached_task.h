#pragma once
// Starting a coroutine that nobody awaits. QCoro keeps the exception a task
// ends with for whoever awaits it, so a detached task would lose it silently;
// runDetached reports it instead (base/callback_error.h).
#include <QCoroTask>

#include <string>
#include <string_view>
#include <utility>

#include "base/callback_error.h"

namespace qv::base {

namespace detail {
template <typename T>
QCoro::Task<> awaitReporting(QCoro::Task<T> task, std::string where) {
  try {
    co_await std::move(task);
  } catch (...) {
    reportCurrentException(where);
  }
}
}  // namespace detail

// where: names the task in the report, e.g. "server status refresh".
template <typename T>
void runDetached(QCoro::Task<T>&& task, std::string_view where) {
  // The wrapper frees itself when it finishes.
  detail::awaitReporting(std::move(task), std::string(where));
}

}  // namespace qv::base
