// The product's feature modules as the shell builds them: the toys module
// over the product's toy back end, with the Bluetooth opener of the
// settings launcher and the toy screens; the vision module hands it its
// ball feed and tracker opener; the games module comes last.
#pragma once

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/broadcast.h"
#include "toys_ui/controller/toy_controller.h"
#include "toys_ui/wire/control_wire.h"
#include "main/wiring/games_wiring.h"
#include "vision/ui/ball_tracking_module.h"

namespace qv::engine {
class BinaryMessenger;
class TextureRegistrar;
}  // namespace qv::engine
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

class BallVideoFeed;

struct LiveModuleOptions {
  // The application's side of the platform channels.
  engine::BinaryMessenger* messenger = nullptr;
  // The engine's textures, for the camera preview.
  engine::TextureRegistrar* textures = nullptr;
  // Tests give their own tracking service; unset, the product's.
  tracking::BallTrackingModule::ServiceFactory visionService;
  std::function<QCoro::Task<>()> openBluetoothSettings;
  VisionLinks vision;
  // Tests replace the toy back end and the system's idle inhibitor; unset,
  // the product's (demo over the engine library, logind).
  toys_ui::ToyController::BackendFactory toyBackend;
  std::optional<std::shared_ptr<toys_ui::SystemAwakeState>> awake;
  GamesModuleOptions games;
};

struct LiveModules {
  std::shared_ptr<toys_ui::ToyModule> toys;
  std::shared_ptr<tracking::BallTrackingModule> vision;
  std::shared_ptr<games::GamesModule> games;
  // The ball samples the toys module shares; lives as long as either module.
  std::shared_ptr<BallVideoFeed> feed;
  // In the order the feature host attaches them and calls their hooks.
  std::vector<std::shared_ptr<feature::FeatureModule>> list() const;
};

// The toys module keeps its own clock and main-loop scheduler; they live
// exactly as long as the module. The vision module is linked to it: its
// opener and ball feed, the video-granted gate, and the emergency stop.
LiveModules buildLiveModules(LiveModuleOptions options);

}  // namespace qv::app
