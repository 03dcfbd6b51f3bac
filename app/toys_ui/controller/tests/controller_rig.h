// A toy controller over the demo back end and a scripted one, on virtual
// time, and an in-memory storage slot with scripted failures.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "base/virtual_scheduler.h"
#include "feature_api/module_storage.h"
#include "toys/native/demo_device_backend.h"
#include "toys/testing/scripted_toy_backend.h"
#include "toys/testing/task_result.h"
#include "toys_ui/controller/toy_controller.h"

namespace qv::toys_ui::testing {

using namespace std::chrono_literals;
using toys::testing::ScriptedToyBackend;

struct MemorySlot final : feature::ModuleStorage {
  std::optional<std::string> text;
  int readFailures = 0;
  int reads = 0;
  int writes = 0;
  QCoro::Task<std::optional<std::string>> read() override {
    ++reads;
    // Counts down per failed read: with 2, the first two reads fail and the third returns the
    // text. The throw happens inside the coroutine, so the caller meets it on co_await, and failed
    // reads count in reads too.
    if (readFailures > 0) {
      --readFailures;
      throw std::runtime_error("storage unavailable");
    }
    std::optional<std::string> copy = text;  // a copy: the slot keeps its text
    co_return copy;
  }
  QCoro::Task<> write(std::string t) override {
    ++writes;
    text = std::move(t);
    co_return;
  }
};

struct Rig {
  // Without innerFactory each build wraps a new scripted back end. With one, inner stays null, so
  // add() and connectsOnCall() must not be used.
  explicit Rig(std::function<std::unique_ptr<toys::ToyBackend>()> innerFactory = {}) {
    ToyController::Options o;
    // The factory keeps this, so the Rig must stay at its address while the controller lives.
    o.backendFactory = [this, innerFactory]() -> std::unique_ptr<toys::ToyBackend> {
      ++built;
      if (innerFactory) return std::make_unique<toys::DemoDeviceBackend>(innerFactory());
      auto s = std::make_unique<ScriptedToyBackend>(toys::clockOf(scheduler.clock()), scheduler);
      // Taken before ownership moves into the wrapper; it points at the latest scripted back end
      // and does not own it.
      inner = s.get();
      return std::make_unique<toys::DemoDeviceBackend>(std::move(s));
    };
    controller = std::make_unique<ToyController>(scheduler.clock(), scheduler, std::move(o));
  }

  template <class T>
  std::shared_ptr<toys::testing::TaskResult<T>> run(QCoro::Task<T>&& task) {
    // The task runs to its first suspension here, then settle() lets work that is already due
    // finish. The result may still be not done, for example when the call hangs or waits for later
    // time.
    auto r = toys::testing::start(std::move(task));
    settle();
    return r;
  }
  void settle() {
    // Repeated because work run in one round can queue more for the same instant; virtual time
    // does not move.
    for (int i = 0; i < 4; ++i) scheduler.advance(0ms);
  }
  void advance(base::Millis by) {
    scheduler.advance(by);
    settle();
  }

  static toys::ToyDevice toy(const std::string& id, const std::string& hw = {},
                             const std::string& name = {},
                             toys::ToyConnectionState state = toys::ToyConnectionState::connected) {
    return toys::testing::testToy(id, {toys::ToyFeatureKind::vibrate}, state, hw,
                                  name.empty() ? "Toy " + id : name);
  }
  void add(const toys::ToyDevice& d) { inner->emit(toys::DeviceAdded{d}); }
  // connect() shows the device connected, as a real back end's event would.
  void connectsOnCall() {
    // The hook runs before the call's outcome is applied, so the connected state is published
    // before connect() completes. It replaces any hook set earlier.
    inner->onCall = [this](const toys::testing::ToyCall& call) {
      if (call.op != "connect" || !controller->engine()) return;
      if (const auto* d = controller->engine()->registry().find(call.deviceId)) {
        // A copy, because add() publishes at once and the registry entry may change meanwhile.
        auto up = *d;
        up.state = toys::ToyConnectionState::connected;
        add(up);
      }
    };
  }

  base::VirtualScheduler scheduler;
  ScriptedToyBackend* inner = nullptr;
  int built = 0;
  // Declared last so that it is destroyed first, while the scheduler it refers to still exists.
  std::unique_ptr<ToyController> controller;
};

}  // namespace qv::toys_ui::testing
