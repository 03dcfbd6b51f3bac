#pragma once
// Running listening coroutines on virtual time (a task is started, then the
// scheduler turns until it is done) or on the Qt loop.
#include <gtest/gtest.h>

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#include "base/testing/await_task.h"
#include "base/virtual_scheduler.h"

namespace qv::listening::testing {

struct TaskState {
  bool done = false;
  std::exception_ptr error;
};

inline QCoro::Task<> captureTask(QCoro::Task<> task, TaskState* state) {
  try {
    co_await std::move(task);
  } catch (...) {
    state->error = std::current_exception();
  }
  state->done = true;
}

// A started task whose outcome is read later.
class Running {
 public:
  explicit Running(QCoro::Task<> task)
      : state_(std::make_unique<TaskState>()), task_(captureTask(std::move(task), state_.get())) {}
  bool done() const { return state_->done; }
  std::exception_ptr error() const { return state_->error; }

 private:
  std::unique_ptr<TaskState> state_;
  QCoro::Task<> task_;
};

inline void turn(base::VirtualScheduler& scheduler, int turns = 20) {
  for (int i = 0; i < turns; ++i) scheduler.advance(std::chrono::milliseconds(0));
}

// Runs the task to its end on virtual time (no time passes) and rethrows
// what it failed with.
inline void runTask(base::VirtualScheduler& scheduler, QCoro::Task<> task) {
  Running running(std::move(task));
  for (int i = 0; i < 100 && !running.done(); ++i) scheduler.advance(std::chrono::milliseconds(0));
  if (!running.done()) throw std::runtime_error("the task did not finish");
  if (running.error()) std::rethrow_exception(running.error());
}

// The message of what the task failed with, or "" when it succeeded.
inline std::string failureOf(base::VirtualScheduler& scheduler, QCoro::Task<> task) {
  try {
    runTask(scheduler, std::move(task));
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

inline QCoro::Task<bool> asBool(QCoro::Task<> task) {
  co_await std::move(task);
  co_return true;
}

// On the Qt loop: waits for the task and rethrows what it failed with.
inline void awaitOnLoop(QCoro::Task<> task) {
  app::testing::awaitTask(asBool(std::move(task)));
}

inline std::string failureOnLoop(QCoro::Task<> task) {
  try {
    awaitOnLoop(std::move(task));
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace qv::listening::testing
