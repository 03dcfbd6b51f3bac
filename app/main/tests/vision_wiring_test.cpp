// The vision module in the product: the ball feed, and the whole root with
// the real toys and vision modules over a fake camera and tracker: the
// settings section opens the page, the toys module's grant gates the
// camera, Stop All mutes OSC while samples go on, and exit stops the camera
// and releases the tracker.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QScrollArea>

#include <memory>
#include <string>
#include <vector>

#include "base/ui/navigator.h"
#include "base/virtual_scheduler.h"
#include "feature_api/feature_host.h"
#include "feature_api/ui/web/tests/screens.h"
#include "main/quorvanta_app.h"
#include "main/settings_launcher.h"
#include "main/state/quorvanta_app_state.h"
#include "main/wiring/home_wiring.h"
#include "main/wiring/toy_wiring.h"
#include "main/wiring/vision_wiring.h"
#include "root_rig.h"
#include "run_loop.h"
#include "terms/terms_store.h"
#include "toys/native/demo_device_backend.h"
#include "toys/testing/scripted_toy_backend.h"
#include "toys_ui/module/toy_module.h"
#include "toys_ui/ui/toys_ui_localizations.h"
#include "vision/testing/fake_camera_bridge.h"

namespace qv::app {
namespace {

using testing::eventually;
using tracking::BallPacket;
using tracking::TrackingState;

// Runs the feed alone on a service that is never started. Packets are emitted by hand on the
// service's stream, so the engine factory can return null.
TEST(BallVideoFeed, PublishesEveryPacketAsASampleAtOnce) {
  base::VirtualScheduler scheduler;
  auto log = std::make_shared<std::vector<std::string>>();
  tracking::testing::FakeCameraBridge camera(scheduler, log);
  tracking::BallTrackingService service(
      {scheduler.clock(), scheduler, camera, [] { return nullptr; }});
  BallVideoFeed feed(service);
  std::vector<toys_ui::BallSample> samples;
  auto sub = feed.balls().subscribe([&](const toys_ui::BallSample& s) { samples.push_back(s); });
  // The first field is negative and reaches the sample as 0, while the 8 of the next packet stays
  // 8. The second field, 1234, has no counterpart in the sample.
  service.packets().emit(BallPacket{-5, 1234, true, 0.25, 0.5, 0.75, 2.0});
  service.packets().emit(BallPacket{8, 1300, false, 0.1, 0, 0, std::nullopt});
  // Checked without turning the event loop or moving the virtual clock: the samples must be there
  // when emit() returns. A feed that queued or merged packets would fail here.
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0], (toys_ui::BallSample{0, true, 0.25, 0.5, 0.75, 2.0}));
  // An inactive packet is still published, and its missing last value stays missing and does not
  // become 0.
  EXPECT_EQ(samples[1], (toys_ui::BallSample{8, false, 0.1, 0, 0, std::nullopt}));
}

// The root with the real modules, where camera, tracker engine and toy engine are fakes. The
// factories below capture this and use the fixture's clock, scheduler, camera and log, so the
// fixture has to outlive the services they build.
struct RootVision : ::testing::Test, testing::RootRig {
  RootVision() {
    LiveModuleOptions o;
    o.messenger = &host.messenger();
    // The inner lambda is a coroutine called on the spot. It has no captures, so its task does not
    // depend on the temporary lambda object.
    o.openBluetoothSettings = [] { return []() -> QCoro::Task<> { co_return; }(); };
    o.toyBackend = [this]() -> std::unique_ptr<toys::ToyBackend> {
      return std::make_unique<toys::DemoDeviceBackend>(
          std::make_unique<toys::testing::ScriptedToyBackend>(toys::clockOf(clock), scheduler));
    };
    o.awake = nullptr;
    // The wiring supplies the store and the fixture supplies the rest, so the service under test
    // is the real one, on fake hardware.
    o.visionService = [this](std::shared_ptr<tracking::VisionStore> store) {
      return std::make_unique<tracking::BallTrackingService>(
          tracking::BallTrackingService::Dependencies{
              clock, scheduler, camera,
              [this]() -> std::unique_ptr<tracking::TrackerEngine> {
                // Each engine gets its own state, shared with the test. The last entry belongs to
                // the newest engine, and it can still be read after the service has let that
                // engine go.
                trackers.push_back(std::make_shared<tracking::testing::FakeTrackerState>());
                return std::make_unique<tracking::testing::FakeTrackerEngine>(log, 7,
                                                                               trackers.back());
              }},
          std::move(store));
    };
    modules = buildLiveModules(std::move(o));
    props.featureModules = modules.list();
    props.extraLocalizations = {std::make_shared<toys_ui::ToysUiLocalizationsDelegate>()};
    // Weak, so that the exit step kept in the props does not keep the module alive. If the module
    // is already gone, the step does nothing.
    std::weak_ptr<tracking::BallTrackingModule> vision = modules.vision;
    props.moduleExitSteps.push_back([vision]() -> QCoro::Task<> {
      // The locked pointer lives until the end of the if statement, so the module cannot disappear
      // while its shutdown is awaited.
      if (auto v = vision.lock()) co_await v->shutdown();
    });
  }
  // Both modules save a state under their own key. Left behind, a saved state could change how a
  // later test starts.
  ~RootVision() override {
    QCoro::waitFor(plain.remove("module.toys.state.v1"));
    QCoro::waitFor(plain.remove("module.vision.state.v1"));
  }

  template <class T = QWidget>
  T* shown(QWidget& root, const char* id) {
    for (T* w : root.findChildren<T*>(id)) {
      if (w->isVisible()) return w;
    }
    return nullptr;
  }
  // Also notes what the latest attempt found. When a polled click never goes through, the failure
  // message can then tell a missing button from a disabled one.
  bool click(QWidget& root, const char* id) {
    auto* button = shown<QAbstractButton>(root, id);
    lastClick = button == nullptr ? "none" : button->isEnabled() ? "enabled" : "disabled";
    if (button == nullptr || !button->isEnabled()) return false;
    button->click();
    return true;
  }
  // An empty text when the label is absent or hidden, so polling can begin before the preview
  // exists.
  QString statusText(QWidget& root) {
    auto* label = shown<QLabel>(root, "vision-preview-status");
    return label ? label->text() : QString();
  }

  std::string lastClick;
  tracking::testing::CallLog log = std::make_shared<std::vector<std::string>>();
  // Declared after the scheduler's base and the log it is built from, and before the modules.
  // Members go in reverse order, so the service in the modules is destroyed before the camera it
  // refers to.
  tracking::testing::FakeCameraBridge camera{scheduler, log};
  std::vector<std::shared_ptr<tracking::testing::FakeTrackerState>> trackers;
  LiveModules modules;
};

// One session from opening the page to exit. The grant is set and withdrawn directly on the toys
// module, and the effects are read from the page, the service, the fake camera and the feed.
TEST_F(RootVision, FromSettingsToTrackingAndOutAtExit) {
  ASSERT_EQ(props.featureModules.size(), 3u);
  EXPECT_EQ(props.featureModules[0]->id(), "toys");
  EXPECT_EQ(props.featureModules[1]->id(), "vision");
  EXPECT_EQ(props.featureModules[2]->id(), "games");
  QuorvantaApp view(props, host);
  QuorvantaAppState& state = view.state();
  state.start();
  ASSERT_TRUE(eventually([&] { return state.termsStore()->loaded(); }));
  QCoro::waitFor(state.termsStore()->accept());
  host.container->show();
  view.resize(1280, 720);
  view.show();

  // The home settles on its welcome page first (nobody is signed in): a
  // page opened before it would end up below it.
  ASSERT_TRUE(eventually([&] {
    // Home, navigator and top route may each be null in early polls, so each is tested before it
    // is used.
    ui::Navigator* nav = state.home() ? state.home()->navigator() : nullptr;
    return nav && nav->top() && nav->top()->name() == "welcome";
  }));
  // Main screen, settings, "Ball tracking", "Open ball tracking".
  state.mainScreen()->actions().openSettings();
  QWidget* section = nullptr;
  ASSERT_TRUE(eventually([&] { return (section = shown(view, "vision-settings")) != nullptr; }));
  for (QWidget* w = section; w; w = w->parentWidget()) {
    if (auto* scroll = qobject_cast<QScrollArea*>(w)) scroll->ensureWidgetVisible(section, 0, 0);
  }
  for (int i = 0; i < 5; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
  web::testing::saveGrab(view, "vision_root_settings");
  ASSERT_TRUE(click(view, "vision-open"));
  ASSERT_TRUE(eventually([&] { return shown(view, "vision-page") != nullptr; }));
  // Kept as a reference for the rest of the test, so the page must stay open until the end; later
  // lookups search inside it and not in the whole view.
  QWidget& page = *shown(view, "vision-page");
  // Stop All is wired: no banner.
  EXPECT_TRUE(shown(page, "vision-emergency-stop"));
  EXPECT_FALSE(shown(page, "vision-no-emergency-stop"));

  // Nobody allows it: the refusal shows in the preview.
  ASSERT_TRUE(eventually([&] { return click(page, "vision-start"); }));
  ASSERT_TRUE(eventually([&] { return statusText(page) == kVideoBallNotAllowed; }))
      << statusText(page).toStdString() << " / " << modules.vision->service().error().value_or("-");
  // The refusal has to come before the camera is touched: a start followed by a quick stop would
  // count here.
  EXPECT_EQ(camera.starts, 0);

  // Allowed: the camera runs and the samples reach the toys module's feed.
  std::vector<toys_ui::BallSample> samples;
  // Subscribed before the grant, so samples from the first packet on are caught.
  auto sub = modules.feed->balls().subscribe(
      [&](const toys_ui::BallSample& s) { samples.push_back(s); });
  modules.toys->videoGranted().set(true);
  // The earlier start was refused, so the page's button is pressed again now that the grant is
  // there. The long message separates a disabled button from a page that is hidden or covered by
  // another route.
  ASSERT_TRUE(eventually([&] { return click(page, "vision-start"); }))
      << lastClick << " " << static_cast<int>(modules.vision->service().state())
      << " page shown " << page.isVisible() << " top "
      << (ui::Navigator::of(&page) && ui::Navigator::of(&page)->top()
              ? ui::Navigator::of(&page)->top()->name().toStdString()
              : "-")
      << " page's parent visible " << (page.parentWidget() && page.parentWidget()->isVisible());
  tracking::BallTrackingService& service = modules.vision->service();
  ASSERT_TRUE(eventually([&] { return service.state() == TrackingState::running; }));
  EXPECT_TRUE(camera.indicator);
  // The fake's indicator and the feature host are checked separately: the host must also know that
  // a module has the camera in use.
  EXPECT_TRUE(state.featureHost()->cameraActive());
  // The packet enters at the newest engine and passes the service and the feed. The sample is
  // expected at once, without an event loop turn.
  trackers.back()->publish(BallPacket{1, 0, true, 0.5, 0.5, 0.5, std::nullopt});
  ASSERT_FALSE(samples.empty());
  EXPECT_TRUE(samples.back().active);

  // The grant goes: the camera stops.
  modules.toys->videoGranted().set(false);
  // Withdrawing the grant is enough; nobody presses stop. The stop may take some turns of the
  // event loop, hence the wait.
  ASSERT_TRUE(eventually([&] { return service.state() == TrackingState::off; }));

  // Stop All mutes OSC; the samples go on.
  modules.toys->videoGranted().set(true);
  ASSERT_TRUE(eventually([&] { return click(page, "vision-start"); }));
  ASSERT_TRUE(eventually([&] { return service.state() == TrackingState::running; }));
  // Waited for to its end, so the packet published below falls after the stop and not into the
  // middle of it.
  QCoro::waitFor(modules.toys->controller().stopAll());
  ASSERT_TRUE(eventually([&] { return shown(page, "vision-osc-muted") != nullptr; }));
  const std::size_t before = samples.size();
  trackers.back()->publish(BallPacket{2, 0, true, 0.6, 0.5, 0.5, std::nullopt});
  // Exactly one more sample for one packet: muting OSC must neither hold back the toys module's
  // feed nor make it repeat a sample.
  EXPECT_EQ(samples.size(), before + 1);
  for (int i = 0; i < 5; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
  web::testing::saveGrab(view, "vision_root_page");

  // Exit while running: the camera stops and the tracker goes first.
  const auto tracker = trackers.back();
  // Runs the exit step registered in the fixture, which shuts the vision module down. The two
  // checks after it do not wait, so camera and tracker must be done when the answer comes back.
  // The service can still be read because the fixture's modules hold it.
  EXPECT_EQ(host.requestExit(), engine::ExitResponse::exit);
  EXPECT_EQ(service.state(), TrackingState::off);
  EXPECT_TRUE(tracker->disposed);
  state.dispose();
}

}  // namespace
}  // namespace qv::app
