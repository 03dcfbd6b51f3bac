// A controller against the fake desktop shell peer, on virtual time for its
// retries and the real loop for channel traffic.
#pragma once

#include <gtest/gtest.h>
#include <QCoroTask>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/broadcast.h"
#include "base/virtual_scheduler.h"
#include "desktop_shell/desktop_background_controller.h"
#include "desktop_shell/plugin_desktop_shell.h"
#include "engine/in_process_messenger.h"
#include "engine/tests/test_support.h"
#include "fake_plugins/fake_desktop_shell_plugin.h"
#include "v2_client/testing/task_outcome.h"

namespace qv::desktop::testing {

// Holds the settings text in memory. Set text before the controller loads to give it stored
// settings; writes records the successful writes in order.
class MemoryDesktopStore : public DesktopSettingsStore {
 public:
  std::optional<std::string> text;
  bool failRead = false;
  bool failWrite = false;
  std::vector<std::string> writes;

  QCoro::Task<std::optional<std::string>> read() override {
    // Thrown inside the coroutine, so the error is carried by the task to whoever awaits it
    // instead of leaving the call itself.
    if (failRead) throw std::runtime_error("store closed");
    co_return text;
  }
  QCoro::Task<void> write(std::string value) override {
    // Fails before anything is recorded, so text keeps its previous value after a failed write.
    if (failWrite) throw std::runtime_error("disk full");
    writes.push_back(value);
    text = std::move(value);
    co_return;
  }
};

// Drives the event loop until the task has completed, so a test can treat a coroutine as a plain
// call.
template <class T>
v2::testing::Outcome<T> finish(QCoro::Task<T>&& task) {
  auto out = v2::testing::capture(std::move(task));
  // EXPECT rather than ASSERT, because ASSERT can only be used in functions returning void. If the
  // wait gives up, the unfinished outcome is returned.
  EXPECT_TRUE(engine::testing::spinUntil([&] { return out->done; }));
  return *out;
}

struct ShellRig {
  engine::InProcessMessenger messenger;
  tools::FakeDesktopShellPlugin fake{messenger.platformSide()};
  // Declared before shell, whose log callback appends to it.
  std::vector<std::string> logs;
  PluginDesktopShell shell{messenger.appSide(),
                           [this](const std::string& text) { logs.push_back(text); }};
  MemoryDesktopStore store;
  base::VirtualScheduler scheduler;
  base::Broadcast<> friends;
  int exitRequests = 0;
  std::unique_ptr<DesktopBackgroundController> controller;

  ShellRig() {
    controller = std::make_unique<DesktopBackgroundController>(
        [this](std::function<void()> fn) { return friends.subscribe(std::move(fn)); }, shell, store,
        scheduler, [this] { ++exitRequests; }, DesktopBackgroundController::RetryDelay{},
        [this](const std::string& text) { logs.push_back(text); });
  }
  // The controller goes first, while the shell, store, scheduler and friends it was built over
  // still exist.
  ~ShellRig() { controller.reset(); }

  void load() {
    finish(controller->load());
    settle();
  }
  // Lets channel replies and pushes land.
  static void settle() { engine::testing::drain(40); }
  // Moves virtual time first, then runs the real loop, so that channel traffic started by a due
  // retry has landed on return.
  void advance(base::Millis by) {
    scheduler.advance(by);
    settle();
  }
  bool logged(const std::string& part) const {
    for (const auto& line : logs)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
};

}  // namespace qv::desktop::testing
