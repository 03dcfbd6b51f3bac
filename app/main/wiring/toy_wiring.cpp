#include "main/wiring/toy_wiring.h"

#include "base/clock.h"
#include "base/qt_scheduler.h"
#include "toys_ui/module/system_awake_state.h"
#include "toys_ui/module/toy_module.h"
#include "toys_ui/ui/toy_widget_screens.h"

namespace qv::app {

namespace {

struct ToyTiming {
  base::RealClock clock;
  base::QtScheduler scheduler;
};

}  // namespace

std::vector<std::shared_ptr<feature::FeatureModule>> LiveModules::list() const {
  std::vector<std::shared_ptr<feature::FeatureModule>> out;
  if (toys) out.push_back(toys);
  return out;
}

LiveModules buildLiveModules(LiveModuleOptions options) {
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
  o.awake = options.awake
                ? *options.awake
                : std::shared_ptr<toys_ui::SystemAwakeState>(toys_ui::makeLogindAwakeState());
  o.backendFactory = std::move(options.toyBackend);
  auto* module = new toys_ui::ToyModule(timing->clock, timing->scheduler, std::move(o));
  LiveModules modules;
  // The timing goes after the module and its screens.
  modules.toys =
      std::shared_ptr<toys_ui::ToyModule>(module, [timing](toys_ui::ToyModule* m) { delete m; });
  return modules;
}

}  // namespace qv::app
