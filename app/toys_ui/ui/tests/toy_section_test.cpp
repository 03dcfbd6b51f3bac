// The "Haptic devices" section and its device cards over a real controller
// (demo over a scripted back end) on virtual time.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include "feature_api/ui/web/web_buttons.h"
#include "feature_api/ui/web/web_forms.h"
#include "feature_api/ui/web/web_theme.h"
#include "toys_ui/controller/tests/controller_rig.h"
#include "toys_ui/module/toy_background_keep_alive.h"
#include "toys_ui/ui/tests/toy_ui_rig.h"
#include "toys_ui/ui/toy_card.h"
#include "toys_ui/ui/toy_settings_section.h"

namespace qv::toys_ui {
namespace {

using testing::labelOf;
using testing::MemorySlot;
using testing::saveGrab;
using testing::settleUi;
using testing::shown;
using toys::ToyConnectionState;
using toys::ToyErrorKind;
using toys::testing::ScriptedToyBackend;
using namespace std::chrono_literals;

// Counts the call before it may throw, so a failed opening is counted too. The exception is held
// in the returned task and reaches whoever awaits it; its text, "exit 1", is what the section
// shows. The counter must outlive the task.
QCoro::Task<> opened(int* count, bool fail) {
  ++*count;
  if (fail) throw std::runtime_error("exit 1");
  co_return;
}

// The section in a themed window over a controller whose document is
// loaded; the openers count their calls.
struct SectionRig {
  // Passing false for bluetooth or permission leaves that opener empty, which is how the tests
  // take a settings page away. openFails concerns the Bluetooth opener alone. The openers capture
  // this rig by address, so it must stay where it was built.
  explicit SectionRig(bool bluetooth = true, bool permission = true, bool openFails = false) {
    ToyController::Options o;
    if (bluetooth)
      o.openBluetoothSettings = [this, openFails] { return opened(&btOpens, openFails); };
    if (permission) o.openPermissionSettings = [this] { return opened(&permissionOpens, false); };
    // The demo back end wraps the scripted one, so the tests have both a demo device and a back
    // end whose events they write themselves.
    o.backendFactory = [this]() -> std::unique_ptr<toys::ToyBackend> {
      auto s = std::make_unique<ScriptedToyBackend>(toys::clockOf(scheduler.clock()), scheduler);
      // The raw pointer is taken before the move. Moving the unique_ptr hands over ownership
      // without moving the object, so the pointer stays good for as long as the controller keeps
      // this back end.
      inner = s.get();
      return std::make_unique<toys::DemoDeviceBackend>(std::move(s));
    };
    controller = std::make_unique<ToyController>(scheduler.clock(), scheduler, std::move(o));
    // Attaching the store is asynchronous, so it is started here and the settle below carries it
    // through before the engine is started.
    toys::testing::start(
        controller->attachStore(std::make_shared<ToyStateStore>(std::make_unique<MemorySlot>())));
    settle();
    // ASSERT_TRUE returns from the function and cannot be used in a constructor, so a failed start
    // is recorded and the test goes on.
    EXPECT_TRUE(controller->ensureStarted());
    testing::themeWindow(window);
  }
  // Call it once per rig: it installs a layout on the window, and a widget takes just one.
  // Whatever is set before this call is found by the section at construction; whatever comes after
  // must reach it as an update.
  ToySettingsSection* open() {
    section = new ToySettingsSection(*controller, platform, nullptr, &window);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(section);
    layout->addStretch(1);
    window.resize(720, 900);
    window.show();
    settleUi();
    return section;
  }
  // A resumed task can queue another that is due at once, so the scheduler is run four times with
  // no time passing. The widgets are settled after that, when the controller has come to rest.
  void settle() {
    for (int i = 0; i < 4; ++i) scheduler.advance(0ms);
    settleUi();
  }
  void advance(base::Millis by) {
    scheduler.advance(by);
    settle();
  }
  // Starts a controller action and settles, dropping its result. No virtual time passes here, so
  // an action that waits on a timer needs advance() as well.
  template <class T>
  void run(QCoro::Task<T>&& task) {
    toys::testing::start(std::move(task));
    settle();
  }
  // Reports the device as if the back end had found it, with no scan or pairing. Adding a known id
  // again is how the tests report a new state for it.
  void add(const toys::ToyDevice& d) {
    inner->emit(toys::DeviceAdded{d});
    settle();
  }
  // The event is wrapped in the common event type here, so callers can pass a concrete event such
  // as DeviceRemoved.
  template <class E>
  void emit(E event) {
    inner->emit(toys::ToyBackendEvent(std::move(event)));
    settle();
  }
  // The buttons the error notice shows, in order.
  QStringList errorButtons() const {
    QStringList out;
    // The notice must exist, as its pointer is used unchecked; the caller asserts that it is shown
    // first.
    for (auto* b :
         section->findChild<QWidget*>("toy-section-error")->findChildren<web::SettingsBtn*>()) {
      // Buttons that do not apply may remain as hidden children, so they are filtered out.
      // Visibility is taken relative to the section and does not depend on the window being on
      // screen.
      if (b->isVisibleTo(section)) out << b->text();
    }
    return out;
  }

  // Declared first and so destroyed last, after the controller that runs on it. The window comes
  // after the controller, so the section inside it is gone before the controller it refers to.
  base::VirtualScheduler scheduler;
  ScriptedToyBackend* inner = nullptr;
  std::unique_ptr<ToyController> controller;
  ToyPlatform platform{nullptr};
  QWidget window;
  ToySettingsSection* section = nullptr;
  int btOpens = 0;
  int permissionOpens = 0;
};

// The hardware id is derived from the id, "1" giving "hw-1", so adding the same id twice stands
// for the same piece of hardware.
toys::ToyDevice toy(const std::string& id, const std::string& name,
                    ToyConnectionState state = ToyConnectionState::connected) {
  return toys::testing::testToy(id, {toys::ToyFeatureKind::vibrate}, state, "hw-" + id, name);
}

TEST(ToySettingsSection, EmptyItOffersAScanAndAsksForKnownDevicesAfterTheFirstFrame) {
  SectionRig r;
  r.open();
  // Without a device there is nothing to stop, so the button is absent; the test after Stop All
  // finds it once a device is listed.
  EXPECT_FALSE(shown(r.section, "toy-section-stop-all"));
  ASSERT_TRUE(shown(r.section, "toy-scan"));
  EXPECT_EQ(shown<web::SettingsBtn>(r.section, "toy-scan")->text(), "Scan for devices");
  EXPECT_TRUE(shown(r.section, "toy-resume-after-reconnect"));
  EXPECT_EQ(labelOf(r.section, "toy-no-devices"), "No devices yet.");
  EXPECT_FALSE(shown(r.section, "toy-section-error"));
  EXPECT_FALSE(shown(r.section, "toy-stop-failed"));
  EXPECT_TRUE(r.section->reconnectAsked());

  QTest::mouseClick(shown<web::SettingsBtn>(r.section, "toy-scan"), Qt::LeftButton);
  // The back end's report is emitted by hand here, and the changed button and the scanning line
  // are checked after it.
  r.emit(toys::ScanStatus{true});
  EXPECT_EQ(shown<web::SettingsBtn>(r.section, "toy-scan")->text(), "Stop scanning");
  EXPECT_EQ(labelOf(r.section, "toy-scanning"), "Scanning for haptic devices...");
}

TEST(ToySettingsSection, ErrorNoticeOffersTheFixesThatApply) {
  // The two settings flags say which openers the controller is given, and crash picks the event
  // that carries the error.
  struct Case {
    const char* name;
    ToyErrorKind kind;
    bool bluetooth, permission, crash;
    QStringList buttons;
  };
  // A denied permission prefers the app settings and falls back to the Bluetooth settings when
  // there is no permission opener. A busy device gets no settings button although both openers
  // exist, and a crash leaves Retry alone, without Dismiss.
  const std::vector<Case> cases = {
      {"Bluetooth off",
       ToyErrorKind::adapterOff,
       true,
       true,
       false,
       {"Retry", "Open Bluetooth settings", "Dismiss"}},
      {"no adapter",
       ToyErrorKind::adapterUnavailable,
       true,
       true,
       false,
       {"Retry", "Open Bluetooth settings", "Dismiss"}},
      {"permission denied",
       ToyErrorKind::permissionDenied,
       true,
       true,
       false,
       {"Retry", "Open app settings", "Dismiss"}},
      {"permission denied, no permission page",
       ToyErrorKind::permissionDenied,
       true,
       false,
       false,
       {"Retry", "Open Bluetooth settings", "Dismiss"}},
      {"Bluetooth off, no settings at all",
       ToyErrorKind::adapterOff,
       false,
       false,
       false,
       {"Retry", "Dismiss"}},
      {"device busy", ToyErrorKind::deviceBusy, true, true, false, {"Retry", "Dismiss"}},
      {"engine crashed", ToyErrorKind::engineFailure, true, true, true, {"Retry"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SectionRig r(c.bluetooth, c.permission);
    r.open();
    const toys::ToyError error = toys::ToyError::ofKind(c.kind);
    if (c.crash) {
      r.emit(toys::BackendCrashed{error});
    } else {
      r.emit(toys::ToyRetryExhausted{error, std::nullopt});
    }
    ASSERT_TRUE(shown(r.section, "toy-section-error"));
    // The expected texts are taken from the error itself, so a change of wording does not break
    // this test. Passing data() without a length relies on the texts ending in a null character.
    EXPECT_EQ(labelOf(r.section, "toy-error"), QString::fromUtf8(error.message().data()));
    EXPECT_EQ(labelOf(r.section, "toy-error-hint"), QString::fromUtf8(error.hint().data()));
    EXPECT_EQ(r.errorButtons(), c.buttons);
  }
}

TEST(ToySettingsSection, AFailedOpeningShowsUnderTheHintUntilDismissed) {
  // The opener exists but throws, which differs from having none: the settings button is offered,
  // and the failure shows up after the click.
  SectionRig r(true, false, /*openFails=*/true);
  r.open();
  const toys::ToyError off = toys::ToyError::ofKind(ToyErrorKind::adapterOff);
  r.emit(toys::ToyRetryExhausted{off, std::nullopt});
  QTest::mouseClick(shown<web::SettingsBtn>(r.section, "toy-error-settings"), Qt::LeftButton);
  r.settle();
  EXPECT_EQ(r.btOpens, 1);
  // The hint stays, and the failure follows on a line of its own with the exception's text, "exit
  // 1", in brackets.
  EXPECT_EQ(labelOf(r.section, "toy-error-hint"),
            QString::fromUtf8(off.hint().data()) +
                "\nThe settings could not be opened (exit 1). Open them from the system settings "
                "yourself.");
  saveGrab(r.window, "toy_section_error");
  QTest::mouseClick(shown<web::SettingsBtn>(r.section, "toy-error-dismiss"), Qt::LeftButton);
  r.settle();
  EXPECT_FALSE(shown(r.section, "toy-section-error"));
}

TEST(ToySettingsSection, UnconfirmedStopsAreNamedInOneTitle) {
  SectionRig r;
  r.add(toy("1", "Lantern"));
  // Renamed before the faults, so the alert has to use the user's name, "Bedside", and not the
  // reported "Lantern".
  r.controller->rename("1", "Bedside");
  r.open();
  // A fault without an id is worded as "all haptic devices"; one with an id is worded with that
  // device's name.
  auto stopFault = [](std::optional<std::string> id) {
    return toys::ToyFault{.error = toys::ToyError::ofKind(ToyErrorKind::writeFailed),
                          .deviceId = std::move(id),
                          .command = toys::ToyCommandKind::stop};
  };
  // The second fault must not replace the first: both are gathered into one title, separated by a
  // comma.
  r.emit(stopFault(std::nullopt));
  r.emit(stopFault("1"));
  ASSERT_TRUE(shown(r.section, "toy-stop-failed"));
  auto* alert = r.section->findChild<ToyAlert*>("toy-stop-failed");
  EXPECT_EQ(alert->title()->text(), "Stop not confirmed for all haptic devices, Bedside.");
  EXPECT_EQ(alert->body()->text(),
            "The app keeps trying. If a haptic device keeps moving, switch it off by hand.");
  // A screen reader gets the title and the body joined by a space, so the advice is spoken along
  // with the names.
  EXPECT_EQ(alert->accessibleName(),
            "Stop not confirmed for all haptic devices, Bedside. The app keeps trying. If a "
            "haptic device keeps moving, switch it off by hand.");
}

TEST(ToySettingsSection, AfterStopAllTheHintShowsAndStopAllStays) {
  SectionRig r;
  r.add(toy("1", "Lantern"));
  r.open();
  auto* stop = shown<web::SettingsBtn>(r.section, "toy-section-stop-all");
  ASSERT_NE(stop, nullptr);
  EXPECT_EQ(stop->accessibleName(), "Stop all haptic devices");
  EXPECT_FALSE(shown(r.section, "toy-stopped-hint"));
  // Goes through the button and not the controller, so its wiring is tested too. The button must
  // still be there afterwards, so that the stop can be repeated.
  QTest::mouseClick(stop, Qt::LeftButton);
  r.settle();
  EXPECT_EQ(labelOf(r.section, "toy-stopped-hint"),
            "Stopped. Press Connect below to use your devices again.");
  EXPECT_TRUE(shown(r.section, "toy-section-stop-all"));
}

// "Stopped" only for toys that were: one that went before its stop got
// through is named, and the body says nothing retries it.
TEST(ToySettingsSection, AfterStopAllAToyWhoseStopDidNotGetThroughIsNamedNotStopped) {
  SectionRig r;
  r.add(toy("1", "Lantern"));
  r.open();
  r.run(r.controller->stopAll());
  // The order matters: the stop is asked for, its failure is reported, and then the device goes.
  // Although the fault says the back end retries, removal ends that, so the body must not say that
  // the app keeps trying.
  r.emit(toys::ToyFault{.error = toys::ToyError::ofKind(ToyErrorKind::timeout),
                        .deviceId = std::string("1"),
                        .command = toys::ToyCommandKind::stop,
                        .backendRetries = true});
  r.emit(toys::DeviceRemoved{"1"});
  ASSERT_TRUE(shown(r.section, "toy-stop-failed"));
  auto* alert = r.section->findChild<ToyAlert*>("toy-stop-failed");
  EXPECT_EQ(alert->title()->text(), "Stop not confirmed for Lantern.");
  EXPECT_EQ(alert->body()->text(),
            "It was disconnected before the stop reached it. If a haptic device keeps moving, "
            "switch it off by hand.");
  // The "Stopped" hint would contradict the alert above it, so it must stay away while a stop is
  // unconfirmed.
  EXPECT_FALSE(shown(r.section, "toy-stopped-hint"));
  saveGrab(r.window, "toy_section_stop_undelivered");
}

// A remembered device that is not listed has one Connect, which resumes
// control and connects it.
TEST(ToySettingsSection, ARememberedDeviceHasOneConnect) {
  SectionRig r;
  // Adding the device and then removing it leaves it remembered but not listed, which is the state
  // that gives the "toy-known-1" row.
  r.add(toy("1", "Lantern"));
  r.emit(toys::DeviceRemoved{"1"});
  r.open();
  ASSERT_TRUE(shown(r.section, "toy-known-1"));
  // findChildren also returns hidden widgets, so a count of one rules out a second Connect hidden
  // elsewhere in the section.
  const auto connects = r.section->findChildren<web::SettingsBtn*>("toy-connect-1");
  ASSERT_EQ(connects.size(), 1);
  EXPECT_EQ(connects[0]->accessibleName(), "Connect Lantern");
  // Control is halted first, so that the click has something to resume. The button found earlier
  // is used again and must survive the refresh that Stop All brings.
  r.run(r.controller->stopAll());
  QTest::mouseClick(connects[0], Qt::LeftButton);
  r.settle();
  EXPECT_FALSE(r.controller->halted());
}

TEST(ToySettingsSection, ScanResultsPairAndAConnectingOneCannot) {
  SectionRig r;
  r.add(toy("7", "Seven", ToyConnectionState::discovered));
  r.open();
  auto* pair = shown<web::SettingsBtn>(r.section, "toy-pair-7");
  ASSERT_NE(pair, nullptr);
  EXPECT_EQ(pair->accessibleName(), "Pair Seven");
  EXPECT_TRUE(pair->isEnabled());
  // Forgotten but still in the registry: offered again, and while it
  // connects its Pair is off.
  r.add(toy("8", "Eight"));
  // Removing the device forgets it, so its next appearance is offered for pairing and not shown as
  // a known one.
  r.run(r.controller->remove("8"));
  r.add(toy("8", "Eight", ToyConnectionState::connecting));
  auto* connecting = shown<web::SettingsBtn>(r.section, "toy-pair-8");
  ASSERT_NE(connecting, nullptr);
  EXPECT_FALSE(connecting->isEnabled());
}

// ---- Cards.

TEST(ToyCard, StateTextAndLinkLines) {
  using toys::ToyLinkInfo;
  using toys::ToyLinkState;
  const QColor green(0x62, 0xD9, 0x8B), greyBlue(0xB2, 0xC4, 0xDA), red(0xE0, 0x5B, 0x61),
      yellow(0xE5, 0xC4, 0x54);
  struct Case {
    ToyConnectionState state;
    bool enabled;
    int attempt;
    const char* text;
    QColor color;
  };
  // A connected device reads "On" in green when enabled and "Connected" in grey-blue when not. An
  // attempt of 3 with a maximum of 8 gives "Reconnecting 3/8"; attempt 0 leaves the numbers out.
  const std::vector<Case> states = {
      {ToyConnectionState::discovered, false, 0, "Found", greyBlue},
      {ToyConnectionState::connecting, true, 0, "Connecting", green},
      {ToyConnectionState::connected, true, 0, "On", green},
      {ToyConnectionState::connected, false, 0, "Connected", greyBlue},
      {ToyConnectionState::disconnected, true, 0, "Disconnected", red},
      {ToyConnectionState::reconnecting, true, 3, "Reconnecting 3/8", yellow},
      {ToyConnectionState::reconnecting, true, 0, "Reconnecting", yellow},
      {ToyConnectionState::failed, true, 0, "Connection failed", red},
  };
  for (const auto& c : states) {
    ToyLinkInfo link;
    link.attempt = c.attempt;
    link.maxAttempts = 8;
    // The link's own state is left at its default, so the label must come from the device's state,
    // the enabled flag and the attempt numbers.
    const ToyStateLabel label = toyStateLabel(toy("1", "T", c.state), c.enabled, link);
    EXPECT_EQ(label.text, c.text);
    EXPECT_EQ(label.color, c.color) << c.text;
  }

  auto link = [](ToyLinkState state, int attempt, std::optional<toys::ToyError> error) {
    ToyLinkInfo l;
    l.state = state;
    l.attempt = attempt;
    l.maxAttempts = 8;
    l.lastError = std::move(error);
    return l;
  };
  // Used when the link failed with no error recorded or with a plain lost connection. Another
  // error, such as a busy device, brings its own hint in place of this advice.
  const QString advice = "Switch the haptic device on and move closer, then press Retry.";
  const toys::ToyError busy = toys::ToyError::ofKind(ToyErrorKind::deviceBusy);
  struct Line {
    ToyLinkInfo info;
    // No value means that the card has no link line at all, as for a connected link.
    std::optional<QString> text;
    bool retry;
  };
  const std::vector<Line> lines = {
      {link(ToyLinkState::connected, 0, std::nullopt), std::nullopt, false},
      {link(ToyLinkState::reconnecting, 3, std::nullopt),
       "Connection lost. Reconnecting (attempt 3 of 8)...", false},
      {link(ToyLinkState::reconnecting, 0, std::nullopt), "Connection lost. Reconnecting...",
       false},
      {link(ToyLinkState::failed, 8, std::nullopt),
       "Could not reconnect after 8 attempts. " + advice, true},
      {link(ToyLinkState::failed, 8, toys::ToyError::ofKind(ToyErrorKind::connectionLost)),
       "Could not reconnect after 8 attempts. " + advice, true},
      {link(ToyLinkState::failed, 8, busy),
       "Could not reconnect after 8 attempts. " + QString::fromUtf8(busy.hint().data()), true},
      {link(ToyLinkState::stopped, 0, std::nullopt),
       "Reconnecting was cancelled. Press Retry to try again.", true},
  };
  for (const auto& l : lines) {
    const auto got = toyLinkLine(l.info);
    // Has to stop the test on a mismatch, since the expected text is dereferenced below once a
    // line was returned.
    ASSERT_EQ(got.has_value(), l.text.has_value());
    if (!got) continue;
    EXPECT_EQ(got->text, *l.text);
    EXPECT_EQ(got->retry, l.retry);
  }
}

TEST(ToyCard, ALostDeviceReconnectsAndGivesUpWithRetry) {
  SectionRig r;
  r.add(toy("1", "Lantern"));
  ASSERT_TRUE(r.controller->setEnabled("1", true));
  r.open();
  r.emit(toys::DeviceDisconnected{"1"});
  EXPECT_TRUE(labelOf(r.section, "toy-state").startsWith("Reconnecting"));
  EXPECT_TRUE(labelOf(r.section, "toy-link-1").startsWith("Connection lost. Reconnecting"));
  saveGrab(r.window, "toy_card_reconnecting");
  // Eight attempts with their jittered waits, then the give-up.
  for (int s = 0; s < 400 && labelOf(r.section, "toy-state") != "Connection failed"; ++s) {
    r.advance(1s);
  }
  EXPECT_EQ(labelOf(r.section, "toy-state"), "Connection failed");
  EXPECT_EQ(labelOf(r.section, "toy-link-1"),
            "Could not reconnect after 8 attempts. Switch the haptic device on and move closer, "
            "then press Retry.");
  auto* retry = shown<web::SettingsBtn>(r.section, "toy-retry-1");
  ASSERT_NE(retry, nullptr);
  EXPECT_EQ(retry->accessibleName(), "Retry connecting");
  // A failed device keeps its ordinary Connect beside the Retry of the link line, and the two have
  // different spoken names.
  auto* connect = shown<web::SettingsBtn>(r.section, "toy-connect-1");
  ASSERT_NE(connect, nullptr);
  EXPECT_EQ(connect->accessibleName(), "Connect Lantern");
  saveGrab(r.window, "toy_card_failed");
  QTest::mouseClick(retry, Qt::LeftButton);
  r.settle();
  EXPECT_TRUE(labelOf(r.section, "toy-state").startsWith("Reconnecting"));
}

TEST(ToyCard, TheNameTakesFortyCharactersAndIsSubmittedOnFocusLoss) {
  SectionRig r;
  r.add(toy("1", "Lantern"));
  r.open();
  r.window.activateWindow();
  // Focus changes are delivered to an active window, and the name is submitted on focus loss, so
  // the test cannot go on without it.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&r.window));
  auto* name = shown<QLineEdit>(r.section, "toy-name-1");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->text(), "Lantern");
  EXPECT_EQ(name->accessibleName(), "Haptic device name");
  name->setFocus();
  name->selectAll();
  QTest::keyClicks(name, QString(40, 'a'));
  QTest::keyClicks(name, "b");  // the 41st
  EXPECT_EQ(name->text(), QString(40, 'a'));
  // A rebuild while typing keeps the text.
  r.add(toy("2", "Other"));
  EXPECT_EQ(name->text(), QString(40, 'a'));
  // Moving the focus to the scan button ends the editing, and the controller must then hold the
  // forty characters.
  shown<QWidget>(r.section, "toy-scan")->setFocus();
  r.settle();
  EXPECT_EQ(r.controller->nameOfId("1"), std::string(40, 'a'));
  EXPECT_EQ(shown<web::SettingsBtn>(r.section, "toy-remove-1")->accessibleName(),
            "Forget device " + QString(40, 'a'));
}

TEST(ToyCard, TheSafePresetShowsAtOnceAndNotNowKeepsTheCap) {
  for (const bool use : {true, false}) {
    SCOPED_TRACE(use ? "use" : "not now");
    SectionRig r;
    r.add(toy("1", "Lantern"));
    r.open();
    ASSERT_TRUE(shown(r.section, "toy-safe-offer-1"));
    auto* cap = r.section->findChild<CapSlider*>("toy-cap-1");
    ASSERT_NE(cap, nullptr);
    EXPECT_EQ(cap->text()->text(), "Intensity cap: 50%");
    EXPECT_EQ(cap->slider()->accessibleName(), "Intensity cap 50%");
    if (use) saveGrab(r.window, "toy_card_safe_offer");
    QTest::mouseClick(
        shown<web::SettingsBtn>(r.section, use ? "toy-safe-use-1" : "toy-safe-skip-1"),
        Qt::LeftButton);
    r.settle();
    EXPECT_FALSE(shown(r.section, "toy-safe-offer-1"));
    // Using the preset raises the cap from 50% to 60%, and "not now" leaves 50%. Both answers take
    // the offer away, and the slider and the controller must agree.
    EXPECT_EQ(cap->text()->text(), use ? "Intensity cap: 60%" : "Intensity cap: 50%");
    EXPECT_DOUBLE_EQ(r.controller->capsFor("1").intensityCap, use ? 0.6 : 0.5);
  }
}

TEST(ToyCard, TheCapIsSetOnReleaseOnly) {
  SectionRig r;
  r.add(toy("1", "Lantern"));
  r.open();
  auto* cap = r.section->findChild<CapSlider*>("toy-cap-1");
  QSlider* slider = cap->slider();
  const int y = slider->height() / 2;
  // The press lands 4 pixels from the right end and the move goes one further, which brings the
  // slider to 100%. The button stays down, so the controller still has 0.5.
  QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(slider->width() - 4, y));
  QTest::mouseMove(slider, QPoint(slider->width() - 3, y));
  EXPECT_TRUE(cap->dragging());
  EXPECT_EQ(cap->text()->text(), "Intensity cap: 100%");
  EXPECT_DOUBLE_EQ(r.controller->capsFor("1").intensityCap, 0.5);
  // An outside change while dragging does not move the slider.
  r.controller->applySafePreset("1");
  r.settle();
  EXPECT_EQ(cap->text()->text(), "Intensity cap: 100%");
  QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(slider->width() - 3, y));
  r.settle();
  // The release submits the slider's value, so 1.0 wins over the 0.6 applied during the drag.
  EXPECT_DOUBLE_EQ(r.controller->capsFor("1").intensityCap, 1.0);
}

TEST(ToyCard, TestNeedsAnEnabledDeviceAndNoStop) {
  SectionRig r;
  r.add(toy("1", "Lantern"));
  r.open();
  auto* test = shown<web::SettingsBtn>(r.section, "toy-test-1");
  ASSERT_NE(test, nullptr);
  EXPECT_EQ(test->accessibleName(), "Test Lantern");
  // Being connected is not enough: the device must also be switched on, which happens below and
  // turns the button on.
  EXPECT_FALSE(test->isEnabled());
  EXPECT_EQ(labelOf(r.section, "toy-state"), "Connected");
  ASSERT_TRUE(r.controller->setEnabled("1", true));
  r.settle();
  EXPECT_TRUE(test->isEnabled());
  EXPECT_EQ(labelOf(r.section, "toy-state"), "On");
  // The stop must turn the test off as well, so that a press cannot start output after Stop All.
  r.run(r.controller->stopAll());
  r.settle();
  EXPECT_FALSE(test->isEnabled());
}

TEST(ToyCard, TheDemoDeviceShowsItsLevelWhileConnected) {
  SectionRig r;
  // This device belongs to the demo back end and not to the scripted one, so it is paired by its
  // id and not added through an event.
  r.run(r.controller->pair(toys::DemoDeviceBackend::kDemoId));
  ASSERT_TRUE(r.controller->setEnabled(toys::DemoDeviceBackend::kDemoId, true));
  r.open();
  ASSERT_TRUE(shown(r.section, "toy-demo-percent"));
  EXPECT_EQ(labelOf(r.section, "toy-demo-percent"), "Demo Test Device: 0%");
  QTest::mouseClick(shown<web::SettingsBtn>(r.section, "toy-test-demo-test-device"),
                    Qt::LeftButton);
  // 50 ms of virtual time bring the test's output up. The exact level is left open, and the check
  // asks just that it is no longer 0%.
  r.advance(50ms);
  EXPECT_NE(labelOf(r.section, "toy-demo-percent"), "Demo Test Device: 0%");
  saveGrab(r.window, "toy_section_devices");
  // Forgetting the device must take its level display away while the section stays open.
  r.run(r.controller->remove(toys::DemoDeviceBackend::kDemoId));
  EXPECT_FALSE(shown(r.section, "toy-demo-percent"));
}

}  // namespace
}  // namespace qv::toys_ui
