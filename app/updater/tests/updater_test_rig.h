// A channel against the fake updater peer over an in-process messenger.
#pragma once

#include <gtest/gtest.h>
#include <QCoroTask>

#include <memory>

#include "engine/in_process_messenger.h"
#include "engine/tests/test_support.h"
#include "fake_plugins/fake_updater_plugin.h"
#include "updater/updater_channel.h"
#include "v2_client/testing/task_outcome.h"

namespace qv::updater::testing {

// Runs the event loop until the task ends and returns a copy of its outcome. If spinUntil gives
// up, the test fails but the copy is still returned.
template <class T>
v2::testing::Outcome<T> finishTask(QCoro::Task<T>&& task) {
  auto out = v2::testing::capture(std::move(task));
  EXPECT_TRUE(engine::testing::spinUntil([&] { return out->done; }));
  return *out;
}

struct UpdaterRig {
  // Must stay the first member: fake and channel are each built on one of its sides and are
  // destroyed before it.
  engine::InProcessMessenger messenger;
  tools::FakeUpdaterPlugin fake{messenger.platformSide()};
  UpdaterChannel channel{messenger.appSide()};

  static void settle() { engine::testing::drain(40); }
  void push(engine::EncodableValue state) {
    fake.push(std::move(state));
    settle();
  }
  void load() { finishTask(channel.init()); }
};

}  // namespace qv::updater::testing
