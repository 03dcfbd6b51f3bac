#pragma once
// Awaits a task for at most a limit. The task keeps running after the limit
// passed (its outcome is then dropped), so it must hold what it uses itself.
#include <QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "base/completer.h"
#include "base/scheduler.h"

namespace qv::listening::detail {

template <typename T>
using LimitOutcome = std::variant<std::monostate, T, std::exception_ptr>;

template <typename T>
QCoro::Task<> settleLimited(QCoro::Task<T> task, base::Completer<LimitOutcome<T>> done) {
  try {
    T value = co_await std::move(task);
    done.complete(LimitOutcome<T>(std::in_place_index<1>, std::move(value)));
  } catch (...) {
    done.complete(LimitOutcome<T>(std::in_place_index<2>, std::current_exception()));
  }
}

// None when the limit passed first; rethrows what the task failed with.
template <typename T>
QCoro::Task<std::optional<T>> withinLimit(base::Scheduler& scheduler, base::Millis limit,
                                          QCoro::Task<T> task) {
  base::Completer<LimitOutcome<T>> done(scheduler);
  base::TimerHandle timer = scheduler.after(limit, [done]() mutable { done.complete({}); });
  settleLimited(std::move(task), done);  // frees itself; outcome goes to `done`
  auto waiting = done.operator co_await();
  LimitOutcome<T> outcome = co_await waiting;
  if (outcome.index() == 2) std::rethrow_exception(std::get<2>(outcome));
  if (outcome.index() == 0) co_return std::nullopt;
  co_return std::move(std::get<1>(outcome));
}

}  // namespace qv::listening::detail
