// Running a client operation to its end in a test: the fake connection
// answers at once, so the task is done when run() returns.
#pragma once

#include <gtest/gtest.h>

#include <QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>
#include <variant>

namespace qv::v2::testing {

template <class T>
struct Outcome {
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  bool done = false;
  std::optional<Value> value;
  std::exception_ptr error;

  // The error as E, or null when it ended otherwise.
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

// Starts the operation; `out` fills in when it ends (keep both alive).
template <class T>
QCoro::Task<> start(QCoro::Task<T> task, Outcome<T>& out) {
  return collectInto(std::move(task), &out);
}

template <class T>
Outcome<T> run(QCoro::Task<T> task) {
  Outcome<T> out;
  auto collector = collectInto(std::move(task), &out);
  EXPECT_TRUE(out.done) << "the operation is still waiting";
  return out;
}

}  // namespace qv::v2::testing
