// The outcome of a task a test starts now and checks later, once virtual
// time has moved.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include <QCoroTask>

namespace qv::toys::testing {

template <class T>
struct TaskResult {
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  bool done = false;
  std::optional<Value> value;
  std::exception_ptr error;

  bool ok() const { return done && !error; }
  // The error as E, or none.
  template <class E>
  std::optional<E> errorAs() const {
    if (!error) return std::nullopt;
    try {
      std::rethrow_exception(error);
    } catch (const E& e) {
      return e;
    } catch (...) {
    }
    return std::nullopt;
  }
};

namespace detail {
template <class T>
QCoro::Task<> collect(QCoro::Task<T> task, std::shared_ptr<TaskResult<T>> out) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      out->value.emplace();
    } else {
      out->value.emplace(co_await std::move(task));
    }
  } catch (...) {
    out->error = std::current_exception();
  }
  out->done = true;
}
}  // namespace detail

template <class T>
std::shared_ptr<TaskResult<T>> start(QCoro::Task<T>&& task) {
  auto out = std::make_shared<TaskResult<T>>();
  detail::collect(std::move(task), out);
  return out;
}

}  // namespace qv::toys::testing
