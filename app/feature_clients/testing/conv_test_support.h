// Running a client operation to its end in a test: the fake connection
// answers at once, so the task is done when run() returns.
#pragma once

#include <gtest/gtest.h>

#include <QCoroTask>

#include "v2_client/testing/task_outcome.h"

namespace qv::v2::testing {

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
