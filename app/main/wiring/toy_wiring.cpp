/*
 * Builds the toys, vision and games modules and ties the first two together. Ball samples run from
 * the vision service through the shared feed into the toys module, while the video-granted flag
 * and the stop-all control run the other way. The gate, the stop button and the grant listener are
 * wired last because they need the finished toys module. Custom deleters on the shared pointers
 * fix what is released after what.
 */
#include "main/wiring/toy_wiring.h"

#include "base/clock.h"
#include "base/detached_task.h"
#include "base/qt_scheduler.h"
#include "toys_ui/module/system_awake_state.h"
#include "toys_ui/module/toy_module.h"
#include "toys_ui/ui/toy_badges.h"
#include "toys_ui/ui/toy_widget_screens.h"
#include "main/wiring/vision_wiring.h"

namespace qv::app {

namespace {

struct ToyTiming {
  base::RealClock clock;
  base::QtScheduler scheduler;
};

}  // namespace

// Null members are left out, so a set with only toys and games gives two entries, in that order.
std::vector<std::shared_ptr<feature::FeatureModule>> LiveModules::list() const {
  std::vector<std::shared_ptr<feature::FeatureModule>> out;
  if (toys) out.push_back(toys);
  if (vision) out.push_back(vision);
  if (games) out.push_back(games);
  return out;
}

LiveModules buildLiveModules(LiveModuleOptions options) {
  // The vision module and its ball feed first: the toys module takes both.
  VisionModuleOptions visionOptions;
  visionOptions.messenger = options.messenger;
  visionOptions.textures = options.textures;
  visionOptions.makeService = std::move(options.visionService);
  std::shared_ptr<tracking::BallTrackingModule> vision =
      buildVisionModule(std::move(visionOptions));
  auto feed = std::make_shared<BallVideoFeed>(vision->service());
  if (!options.vision.ballVideoFeed) options.vision.ballVideoFeed = &feed->balls();
  if (!options.vision.openTracker) {
    // A strong reference here would let the toys module keep the vision module alive. The lock in
    // v holds the module until openTracker finishes; once the module is gone, the call does
    // nothing.
    std::weak_ptr<tracking::BallTrackingModule> weak = vision;
    options.vision.openTracker = [weak]() -> QCoro::Task<> {
      if (auto v = weak.lock()) co_await v->openTracker();
    };
  }
  auto timing = std::make_shared<ToyTiming>();
  toys_ui::ToyModule::Options o;
  // No page of permission settings on this platform.
  o.openPermissionSettings = nullptr;
  o.openBluetoothSettings = std::move(options.openBluetoothSettings);
  o.openTracker = std::move(options.vision.openTracker);
  o.ballVideoFeed = options.vision.ballVideoFeed;
  o.messenger = options.messenger;
  o.screens = std::make_shared<toys_ui::ToyWidgetScreens>(
      toys_ui::ToyUiTiming{timing->scheduler, timing->clock});
  // An engaged optional is used as given, even if it holds a null pointer; only an empty one
  // creates the logind state.
  o.awake = options.awake
                ? *options.awake
                : std::shared_ptr<toys_ui::SystemAwakeState>(toys_ui::makeLogindAwakeState());
  o.backendFactory = std::move(options.toyBackend);
  auto* module = new toys_ui::ToyModule(timing->clock, timing->scheduler, std::move(o));
  LiveModules modules;
  // The timing goes after the module and its screens; the feed after both
  // modules.
  modules.toys = std::shared_ptr<toys_ui::ToyModule>(
      module, [timing, feed](toys_ui::ToyModule* m) { delete m; });
  modules.feed = feed;

  // The gate: tracking only while someone in the call allows it.
  tracking::BallTrackingService& service = vision->service();
  std::weak_ptr<toys_ui::ToyModule> weakToys = modules.toys;
  // The flag is read anew on each call, and a toys module already released counts as not granted.
  service.setCanTrack([weakToys] {
    const auto toys = weakToys.lock();
    return toys && toys->videoGranted().value();
  });
  service.setNotAllowedMessage(kVideoBallNotAllowed);
  toys_ui::ToyController* controller = &module->controller();
  vision->wireEmergencyStop(
      [controller](QWidget* parent) -> QWidget* {
        auto* button = new toys_ui::ToyStopAllButton(*controller, parent);
        button->setObjectName(QStringLiteral("toy-stop-all"));
        return button;
      },
      &controller->changes(), [controller] { return controller->halted(); });
  // The vision module holds the link to the granted flag; the toys module
  // outlives it in the module list's order of release.
  std::weak_ptr<tracking::BallTrackingModule> weakVision = vision;
  auto granted = std::make_shared<base::Subscription>(module->videoGranted().listen(
      [weakVision, module] {
        // A change to granted starts nothing; only the loss of the grant stops the camera.
        if (module->videoGranted().value()) return;
        if (auto v = weakVision.lock()) base::runDetached(v->stopCamera(), "vision stop: not granted");
      }));
  // A second owner over the same raw pointer, with its own count. When its last holder lets go,
  // the grant listener is cancelled first, while the toys module it captured still exists, and
  // then the inner owner is dropped.
  modules.vision = std::shared_ptr<tracking::BallTrackingModule>(
      vision.get(), [vision, granted](tracking::BallTrackingModule*) mutable {
        granted->cancel();
        vision.reset();
      });
  modules.games = buildGamesModule(std::move(options.games));
  return modules;
}

}  // namespace qv::app
