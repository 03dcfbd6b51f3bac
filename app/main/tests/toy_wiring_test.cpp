// The toys module in the product: the settings launcher's Bluetooth opener,
// the module list, and the whole root with the real module, driven through
// its screens: settings, "Haptic devices", pairing and testing the demo
// device, and the call dock of a friend call.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QScrollArea>

#include <memory>
#include <string>
#include <vector>

#include "base/testing/eventually.h"
#include "base/ui/navigator.h"
#include "base/ui/scope.h"
#include "feature_api/ui/web/tests/screens.h"
#include "main/quorvanta_app.h"
#include "main/settings_launcher.h"
#include "main/state/quorvanta_app_state.h"
#include "main/wiring/feature_host_wiring.h"
#include "main/wiring/home_wiring.h"
#include "main/wiring/toy_wiring.h"
#include "root_rig.h"
#include "run_loop.h"
#include "terms/terms_store.h"
#include "toys/native/demo_device_backend.h"
#include "toys/testing/scripted_toy_backend.h"
#include "toys/testing/task_result.h"
#include "toys_ui/module/toy_module.h"
#include "toys_ui/ui/toys_ui_localizations.h"

namespace qv::app {
namespace {

using testing::eventually;

// A runner answering the given exit codes in turn, recording each command.
struct ScriptedRunner {
  // Consumed from the front, one code for each call. Once the list is empty further calls answer
  // 0, so a runner built without codes plays a launcher that succeeds.
  std::vector<int> codes;
  std::vector<std::string> calls;
  ProcessRunner runner() {
    // The function returned here points back at this struct, so the struct must stay in place and
    // outlive whatever holds the function.
    return [this](std::string program, std::vector<std::string> args) -> QCoro::Task<int> {
      return answer(this, std::move(program), std::move(args));
    };
  }
  // A static coroutine taking the struct as a pointer parameter: parameters are copied into the
  // coroutine's frame, while the captures of a lambda coroutine would stay in the lambda object,
  // which may be gone when the coroutine resumes.
  static QCoro::Task<int> answer(ScriptedRunner* self, std::string program,
                                 std::vector<std::string> args) {
    // Program and arguments are joined with single spaces, so {"gnome-control-center",
    // {"bluetooth"}} is recorded as "gnome-control-center bluetooth".
    for (const auto& a : args) program += " " + a;
    self->calls.push_back(program);
    const int code = self->codes.empty() ? 0 : self->codes.front();
    if (!self->codes.empty()) self->codes.erase(self->codes.begin());
    co_return code;
  }
};

// Runs the launcher against scripted exit codes, so no settings window opens. The recorded command
// lines show how far the launcher went before it stopped.
TEST(SettingsLauncher, TheBluetoothPageThenTheWindowThenTheFailure) {
  struct Case {
    std::vector<int> codes;
    std::vector<std::string> calls;
    std::optional<std::string> failure;
  };
  // Exit code 0 ends the attempt. After a 1 from the Bluetooth page the same program is tried
  // without arguments, and a second 1 becomes the error. With codes {1, 0} there are two calls and
  // no failure.
  const std::vector<Case> cases = {
      {{0}, {"gnome-control-center bluetooth"}, std::nullopt},
      {{1, 0}, {"gnome-control-center bluetooth", "gnome-control-center"}, std::nullopt},
      {{1, 1},
       {"gnome-control-center bluetooth", "gnome-control-center"},
       "SettingsLaunchFailed: gnome-control-center exited with 1"},
  };
  for (const auto& c : cases) {
    // A fresh copy of the codes for each row, since the runner erases them as it answers. It is
    // declared before the launcher, which therefore goes first.
    ScriptedRunner scripted{c.codes, {}};
    const SettingsLauncher launcher(SettingsPlatform::linuxDesktop, scripted.runner());
    // bluetooth() only hands out the opener; calling it on the next line starts the work. RootToys
    // passes the same kind of opener to the module options.
    const auto open = launcher.bluetooth();
    const auto result = toys::testing::start(open());
    ASSERT_TRUE(eventually([&] { return result->done; }));
    EXPECT_EQ(scripted.calls, c.calls);
    const auto failed = result->errorAs<SettingsLaunchFailed>();
    EXPECT_EQ(failed.has_value(), c.failure.has_value());
    if (!failed) continue;
    EXPECT_EQ(failed->what(), *c.failure);
    // The error describes the last attempt, the plain window, and not the Bluetooth page that
    // failed before it.
    EXPECT_EQ(failed->commandLine(), "gnome-control-center");
    EXPECT_EQ(failed->exitCode(), 1);
  }
  EXPECT_EQ(toString(SettingsPlatform::linuxDesktop), "SettingsPlatform.linuxDesktop");
}

// Uses real processes, unlike the test above. It pins what the launcher's fallback rests on: a
// program's own exit code comes through, and one that cannot start gives a code other than 0.
TEST(SettingsLauncher, TheProcessRunnerAnswersExitCodes) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
    // How long the runner waits for the program to end before it answers anyway. In the "sleep 30"
    // row it gives up after 50 ms and answers 0, long before the program would exit.
    int settleMs;
    int code;
  };
  // Waits long enough for a loaded machine, except where the program is to
  // outlive them.
  const std::vector<Case> cases = {
      {"true", {}, 20000, 0},
      {"sh", {"-c", "exit 3"}, 20000, 3},
      // A program that cannot start is a failure.
      {"/nonexistent/qv-settings", {}, 20000, 127},
      // One still running after the wait has its window up.
      {"sleep", {"30"}, 50, 0},
  };
  for (const auto& c : cases) {
    const auto result = toys::testing::start(processRunner(c.settleMs)(c.program, c.args));
    QElapsedTimer waited;
    waited.start();
    // The limit of 30000 ms lies above the longest settle time, 20000 ms, so the runner's own wait
    // runs out first and a slow program is reported by its code, not by this loop. Events are
    // handled meanwhile because the runner's task needs the event loop to go on.
    while (!result->done && waited.elapsed() < 30000) {
      base::testing::handleEventsOrWait(10);
    }
    ASSERT_TRUE(result->done) << c.program;
    EXPECT_EQ(result->value, c.code) << c.program;
  }
}

// ---- The root with the real module.

struct RootToys : ::testing::Test, testing::RootRig {
  // The members declared below are already built when this body runs, so the launcher can be used
  // here. The modules must be in the props before a test constructs its QuorvantaApp from them.
  RootToys() {
    LiveModuleOptions o;
    o.messenger = &host.messenger();
    // The launcher sits on a scripted runner without codes, so opening the Bluetooth settings
    // would be recorded and answered with 0, and no program would start.
    o.openBluetoothSettings = launcher.bluetooth();
    // The demo device over a scripted engine: no Bluetooth, no system bus.
    o.toyBackend = [this]() -> std::unique_ptr<toys::ToyBackend> {
      return std::make_unique<toys::DemoDeviceBackend>(
          std::make_unique<toys::testing::ScriptedToyBackend>(toys::clockOf(clock), scheduler));
    };
    o.awake = nullptr;
    modules = buildLiveModules(std::move(o));
    props.featureModules = modules.list();
    props.extraLocalizations = {std::make_shared<toys_ui::ToysUiLocalizationsDelegate>()};
  }
  // The saved toys state is removed so that a device paired here does not turn up in a later test.
  // The destructor body runs while the store and the modules still exist.
  ~RootToys() override { QCoro::waitFor(plain.remove("module.toys.state.v1")); }

  // Looks up by object name among all descendants and takes the first visible match. A name may
  // occur more than once, for example on a hidden page. isVisible() also needs visible ancestors,
  // so nothing is found before the view itself is shown.
  template <class T = QWidget>
  T* shown(QWidget& root, const char* id) {
    for (T* w : root.findChildren<T*>(id)) {
      if (w->isVisible()) return w;
    }
    return nullptr;
  }
  // False for a missing, hidden or disabled button, so it can be polled inside eventually(): the
  // poll ends with the first click that goes through, and the button is not clicked twice.
  bool click(QWidget& root, const char* id) {
    auto* button = shown<QAbstractButton>(root, id);
    if (button == nullptr || !button->isEnabled()) return false;
    button->click();
    return true;
  }

  ScriptedRunner runner;
  // The order of these members matters: the launcher takes its function from the runner above it,
  // and the modules, which hold the launcher's opener, are destroyed before both.
  SettingsLauncher launcher{SettingsPlatform::linuxDesktop, runner.runner()};
  LiveModules modules;
};

// One walk through the running root, where each step needs the one before: accepted terms, shown
// view, settings, pairing, then the call. The view is local and goes before the fixture's modules
// and host.
TEST_F(RootToys, TheModuleIsFirstAndItsScreensWorkInTheRunningRoot) {
  ASSERT_EQ(props.featureModules.size(), 3u);
  EXPECT_EQ(props.featureModules[0]->id(), "toys");
  EXPECT_EQ(props.featureModules[1]->id(), "vision");
  EXPECT_EQ(props.featureModules[2]->id(), "games");
  QuorvantaApp view(props, host);
  QuorvantaAppState& state = view.state();
  state.start();
  // The toy texts are provided for the views below the root.
  EXPECT_NE(ui::findScope<toys_ui::ToysUiLocalizations>(view.mainArea()), nullptr);

  // Settings from the main screen show "Haptic devices".
  ASSERT_TRUE(eventually([&] { return state.termsStore()->loaded(); }));
  // The settings sections are built only past the accepted terms, and accepting comes after the
  // store has loaded.
  QCoro::waitFor(state.termsStore()->accept());
  host.container->show();
  view.resize(1280, 720);
  view.show();
  state.mainScreen()->actions().openSettings();
  QWidget* section = nullptr;
  ASSERT_TRUE(eventually([&] { return (section = shown(view, "toy-section")) != nullptr; }));
  QWidget* block = view.findChild<QWidget*>("feature-settings-toys-toys");
  ASSERT_NE(block, nullptr);
  QStringList headings;
  for (auto* l : block->findChildren<QLabel*>()) headings << l->text();
  EXPECT_TRUE(headings.contains("Haptic devices"));

  // Scan, then pair the demo device and test it.
  ASSERT_TRUE(click(view, "toy-scan"));
  // The pair button appears only when the scan has found the device, so the click itself is
  // polled.
  ASSERT_TRUE(eventually([&] { return click(view, "toy-pair-demo-test-device"); }));
  ASSERT_TRUE(eventually([&] { return shown(view, "toy-card-demo-test-device") != nullptr; }));
  // Gives layouts and queued updates time to settle, so that the scrolling below works with final
  // sizes.
  for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
  // Scrolls each scroll area above the section, since areas can be nested and the section must be
  // in sight for the saved picture.
  for (QWidget* w = section; w; w = w->parentWidget()) {
    if (auto* scroll = qobject_cast<QScrollArea*>(w)) scroll->ensureWidgetVisible(section, 0, 0);
  }
  for (int i = 0; i < 5; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
  web::testing::saveGrab(view, "toy_root_settings");
  toys_ui::ToyController& controller = modules.toys->controller();
  ASSERT_TRUE(eventually([&] { return click(view, "toy-test-demo-test-device"); }));
  // First the controller's level, then the label: a device that never ran and a readout that was
  // not refreshed fail at different waits.
  ASSERT_TRUE(eventually([&] { return controller.demoLevel() > 0; }));
  ASSERT_TRUE(eventually([&] {
    auto* readout = shown<QLabel>(view, "toy-demo-percent");
    return readout && readout->text() != "Demo Test Device: 0%";
  }));

  // Back on the main page, a friend call shows the dock.
  state.home()->navigator()->popUntil([](const ui::Route&) { return false; });
  // The call is made up and handed straight to the feature host, so no room is joined. It is live,
  // has two participants, and "me" is the local one, which leaves Ann as the friend.
  FeatureCallState call;
  call.activity = FeatureCallState::Activity::live;
  call.roomId = "call-0123456789abcdef0123456789abcdef";
  call.participants = {{"me", "Me", false}, {"ann", "Ann", false}};
  call.localParticipantId = "me";
  state.syncFeatureHost(call);
  QWidget* dock = nullptr;
  ASSERT_TRUE(eventually([&] {
    dock = shown(view, "dock-toys-control-dock");
    // The dock frame may be there before its content, so the wait also asks for a control inside
    // it.
    return dock != nullptr && shown(*dock, "toy-simple-allow") != nullptr;
  }));
  ASSERT_NE(modules.toys->currentSession().value(), nullptr);
  for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
  web::testing::saveGrab(view, "toy_root_call_dock");
  // Disposed while the view and the modules still exist; both go only after this line.
  state.dispose();
}

}  // namespace
}  // namespace qv::app
