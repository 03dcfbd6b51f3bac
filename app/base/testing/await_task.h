#pragma once
// Runs the event loop until a task is done. A task that takes longer than
// the bound ends the test program: its frame still refers to the test.
#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <utility>

namespace qv::app::testing {

template <typename T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr error;
  bool done = false;
};

template <typename T>
QCoro::Task<> collect(QCoro::Task<T> task, Outcome<T>* out, QEventLoop* loop) {
  try {
    out->value.emplace(co_await std::move(task));
  } catch (...) {
    out->error = std::current_exception();
  }
  out->done = true;
  loop->quit();
}

// The task's value; rethrows its exception.
template <typename T>
T awaitTask(QCoro::Task<T> task, int boundMs = 20000) {
  Outcome<T> out;
  QEventLoop loop;
  auto running = collect(std::move(task), &out, &loop);
  if (!out.done) {
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [] {
      std::fprintf(stderr, "task did not finish within its bound\n");
      std::abort();
    });
    bound.start(boundMs);
    loop.exec();
  }
  if (out.error) std::rethrow_exception(out.error);
  return std::move(*out.value);
}

}  // namespace qv::app::testing
