// The outcome of a task that a test starts and checks later.
#pragma once

#include <QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace qv::v2::testing {

template <class T>
struct Outcome {
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  bool done = false;
  std::optional<Value> value;
  std::exception_ptr error;

  // The error as E, or none when it ended otherwise.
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

template <class T>
QCoro::Task<> collectInto(QCoro::Task<T> task, Outcome<T>* out) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      out->value.emplace();
    } else {
      out->value = co_await std::move(task);
    }
  } catch (...) {
    out->error = std::current_exception();
  }
  out->done = true;
}

template <class T>
QCoro::Task<> collectShared(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> out) {
  co_await collectInto(std::move(task), out.get());
}

// Starts the task; the outcome fills in when it ends, however long that is.
template <class T>
std::shared_ptr<Outcome<T>> capture(QCoro::Task<T>&& task) {
  auto out = std::make_shared<Outcome<T>>();
  collectShared(std::move(task), out);
  return out;
}

}  // namespace qv::v2::testing
