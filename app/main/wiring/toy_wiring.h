// The product's feature modules as the shell builds them: the toys module
// over the product's toy back end, with the Bluetooth opener of the
// settings launcher and the toy screens. The vision module hands it its
// ball feed and tracker opener, and the games module joins the list, when
// they are built.
#pragma once

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/broadcast.h"
#include "toys_ui/controller/toy_controller.h"
#include "toys_ui/wire/control_wire.h"

namespace qv::engine {
class BinaryMessenger;
}
namespace qv::feature {
class FeatureModule;
}
namespace qv::toys_ui {
class ToyModule;
class SystemAwakeState;
}  // namespace qv::toys_ui

namespace qv::app {

// What the vision module gives the toys module: its ball samples and the
// opener of its tracking page (none of either without a vision module).
struct VisionLinks {
  base::Broadcast<toys_ui::BallSample>* ballVideoFeed = nullptr;
  std::function<QCoro::Task<>()> openTracker;
};

struct LiveModuleOptions {
  // The application's side of the platform channels.
  engine::BinaryMessenger* messenger = nullptr;
  std::function<QCoro::Task<>()> openBluetoothSettings;
  VisionLinks vision;
  // Tests replace the toy back end and the system's idle inhibitor; unset,
  // the product's (demo over the engine library, logind).
  toys_ui::ToyController::BackendFactory toyBackend;
  std::optional<std::shared_ptr<toys_ui::SystemAwakeState>> awake;
};

struct LiveModules {
  std::shared_ptr<toys_ui::ToyModule> toys;
  // In the order the feature host attaches them and calls their hooks.
  std::vector<std::shared_ptr<feature::FeatureModule>> list() const;
};

// The toys module keeps its own clock and main-loop scheduler; they live
// exactly as long as the module.
LiveModules buildLiveModules(LiveModuleOptions options);

}  // namespace qv::app
