// The call dock over real stacks (a feature host, the toys module and its
// controller over the demo back end) on virtual time; Stop All and the
// badges over a controller alone.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QTest>

#include "feature_api/ui/call_dock_insets.h"
#include "toys_ui/controller/tests/controller_rig.h"
#include "toys_ui/module/tests/toy_stack_rig.h"
#include "toys_ui/ui/tests/toy_ui_rig.h"
#include "toys_ui/ui/toy_badges.h"
#include "toys_ui/ui/toy_call_dock.h"
#include "toys_ui/ui/toy_controls.h"
#include "toys_ui/ui/toy_intensity_circle.h"

namespace qv::toys_ui {
namespace {

using feature::ActivityKind;
using testing::saveGrab;
using testing::settleUi;
using testing::shown;
using testing::Stack;
using testing::StackRig;
using namespace std::chrono_literals;

// Alice's dock in a 900 × 600 window over the stacks of Alice and Bob.
struct DockRig {
  // The window is themed once here, before a dock is made in it, so later docks open inside an
  // already themed window.
  DockRig() { testing::themeWindow(window); }
  // Makes a new dock on each call and does not delete the one before, so two can live in the
  // window at once. The scheduler and its clock keep the dock on virtual time, and the shared
  // memory is what links one dock to the next.
  ToyCallDock* open(bool visible = true) {
    dock = new ToyCallDock(alice().module->currentSession(), alice().controller(), visible,
                           {r.scheduler, r.scheduler.clock()}, memory, &window);
    dock->setGeometry(0, 0, 900, 600);
    window.resize(900, 600);
    window.show();
    settleUi();
    return dock;
  }
  Stack& alice() { return r[0]; }
  Stack& bob() { return r[1]; }
  // Call this after Bob has joined a call, since it goes straight through his session. The 300 ms
  // of virtual time let his permission reach Alice's side before the widgets are settled.
  void allowFromBob() {
    bob().pairDemo(r.scheduler);
    bob().session()->setAllowHapticControl(true);
    r.advance(300ms);
    settleUi();
  }

  // Members are destroyed in reverse order, so the window and the docks it owns go before the
  // stacks whose controllers they refer to. Keep the stacks declared first.
  StackRig r;
  QWidget window;
  // One memory is handed to each dock that open() makes; the rebuild test relies on this to find
  // the same body in the second dock.
  std::shared_ptr<ToyDockMemory> memory = std::make_shared<ToyDockMemory>();
  // The dock opened last. The window owns it as its parent, so this pointer does not delete it,
  // and a second open() overwrites it.
  ToyCallDock* dock = nullptr;
};

TEST(ToyCallDock, ShowsWhatTheCallAndTheDevicesAllow) {
  // With nothing there is no body at all, switchOnly has the allow switch without the intensity
  // circle, and controls has both.
  enum class Shows { nothing, switchOnly, controls };
  struct Case {
    const char* name;
    // Runs after the dock is open, so the dock has to follow a change of call or device and not
    // just read the state it was made in.
    std::function<void(DockRig&)> setUp;
    Shows shows;
  };
  const std::vector<Case> cases = {
      {"between calls, a device connected", [](DockRig& d) { d.alice().pairDemo(d.r.scheduler); },
       Shows::nothing},
      {"a live room, a device connected",
       [](DockRig& d) {
         // The same connected device as in the friendsCall case further down; the live kind alone
         // is what keeps the dock empty here.
         d.alice().pairDemo(d.r.scheduler);
         d.r.join(ActivityKind::live, "bob");
       },
       Shows::nothing},
      {"a call, no device and nobody allowing",
       [](DockRig& d) { d.r.join(ActivityKind::friendsCall); }, Shows::nothing},
      {"a call with a connected device",
       [](DockRig& d) {
         d.alice().pairDemo(d.r.scheduler);
         d.r.join(ActivityKind::friendsCall);
       },
       Shows::switchOnly},
      {"a call, no device, a peer allowing",
       [](DockRig& d) {
         // The join has to come first, because allowFromBob() needs Bob's session. Alice pairs
         // nothing, so the controls appear through Bob's permission alone.
         d.r.join(ActivityKind::friendsCall);
         d.allowFromBob();
       },
       Shows::controls},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh rig for each case keeps pairings, calls and permissions from leaking into the next
    // one.
    DockRig d;
    d.open();
    c.setUp(d);
    settleUi();
    ToySimpleCallBody* body = d.dock->body();
    EXPECT_EQ(body != nullptr, c.shows != Shows::nothing);
    EXPECT_EQ(d.dock->meter()->isVisibleTo(d.dock), c.shows != Shows::nothing);
    // An empty dock has no children worth checking, and the checks below would go through a null
    // body.
    if (!body) continue;
    EXPECT_TRUE(shown(d.dock, "toy-simple-allow"));
    EXPECT_FALSE(shown(d.dock, "toy-dock-connect-row"));
    EXPECT_EQ(shown(d.dock, "toy-simple-circle-dragManual") != nullptr, c.shows == Shows::controls);
    // The inset is read through a static accessor and not through the dock, so it checks what the
    // dock publishes to code that has no pointer to it.
    EXPECT_EQ(feature::ui::CallDockInsets::hapticLaneShown().value(), c.shows == Shows::controls);
    // Placed below the 84 top margin, 12 in; the meter along the bottom.
    EXPECT_EQ(body->pos(), QPoint(12, 84));
    // The dock is 600 high and the meter 8, so the meter's top is 600 - 8 = 592, and it spans the
    // full 900 width.
    EXPECT_EQ(d.dock->meter()->geometry(), QRect(0, 592, 900, 8));
    saveGrab(d.window, c.shows == Shows::controls ? "toy_dock_controls" : "toy_dock_switch_only");
  }
}

TEST(ToyCallDock, HiddenByTheHostItKeepsItsBody) {
  DockRig d;
  d.alice().pairDemo(d.r.scheduler);
  d.r.join(ActivityKind::friendsCall);
  // Device and call are in place before the dock is made, so the body must come from the state
  // found at construction. Passing false hides the content without leaving the body unbuilt.
  d.open(false);
  ASSERT_NE(d.dock->body(), nullptr);
  EXPECT_FALSE(d.dock->showsContent());
  EXPECT_FALSE(d.dock->meter()->isVisibleTo(d.dock));
}

TEST(ToyCallDock, TheSwitchAllowsControlAndReportsItsBottom) {
  DockRig d;
  d.alice().pairDemo(d.r.scheduler);
  d.r.join(ActivityKind::friendsCall);
  d.open();
  auto* toggle = shown<ToyHapticToggle>(d.dock, "toy-simple-allow");
  ASSERT_NE(toggle, nullptr);
  EXPECT_EQ(toggle->accessibleName(), "Allow Haptic Control");
  EXPECT_FALSE(toggle->isChecked());
  // The inner switch takes no keyboard focus, so Tab does not stop on it besides the toggle that
  // carries the accessible name.
  EXPECT_EQ(toggle->switchWidget()->focusPolicy(), Qt::NoFocus);
  // No position is given, so the click lands in the middle of the whole toggle and not necessarily
  // on the inner switch.
  QTest::mouseClick(toggle, Qt::LeftButton);
  EXPECT_TRUE(d.alice().session()->allowHapticControl());
  settleUi();
  EXPECT_TRUE(toggle->isChecked());
  // A screen reader's toggle switches it off again.
  toggle->toggle();
  EXPECT_FALSE(d.alice().session()->allowHapticControl());
  // The body starts at 84, so the published bottom edge must lie below that, and less than 60
  // further down: between 84 and 144.
  const double bottom = feature::ui::CallDockInsets::hapticSwitchBottom().value();
  EXPECT_GT(bottom, 84);
  EXPECT_LT(bottom, 84 + 60);
}

// Bob drives, Alice's remote control follows through a rebuilt dock.
TEST(ToyCallDock, TheBodyAndItsModeOutliveARebuildOfTheDock) {
  DockRig d;
  d.r.join(ActivityKind::friendsCall);
  d.allowFromBob();
  d.open();
  ToySimpleCallBody* body = d.dock->body();
  ASSERT_NE(body, nullptr);
  ASSERT_NE(body->controls(), nullptr);
  // Pattern is not the mode a new block starts in, so finding it again later proves that the block
  // was kept and not built anew.
  body->controls()->setMode(SimpleControlMode::pattern);
  // The dock layer makes a new dock and drops the old one later.
  ToyCallDock* old = d.dock;
  // open() overwrites the rig's pointer, which is why the old dock was saved first. Both docks now
  // exist side by side.
  d.open();
  // The pointer itself must match: the body moves to the new dock, and the old one lets go of it.
  // Otherwise deleting the old dock would take the body along.
  EXPECT_EQ(d.dock->body(), body);
  EXPECT_EQ(old->body(), nullptr);
  delete old;
  settleUi();
  ASSERT_NE(d.dock->body(), nullptr);
  EXPECT_EQ(d.dock->body()->controls()->mode(), SimpleControlMode::pattern);
  // Nobody allows any more (and Alice has no device): the dock empties.
  d.bob().session()->setAllowHapticControl(false);
  d.r.advance(300ms);
  settleUi();
  EXPECT_EQ(d.dock->body(), nullptr);
  // Allowed again, a new block starts in Hold.
  d.bob().session()->setAllowHapticControl(true);
  d.r.advance(1100ms);
  settleUi();
  ASSERT_NE(d.dock->body(), nullptr);
  ASSERT_NE(d.dock->body()->controls(), nullptr);
  // Once the dock has emptied, the mode is not carried over: pattern was set before, yet the new
  // block is back in dragManual.
  EXPECT_EQ(d.dock->body()->controls()->mode(), SimpleControlMode::dragManual);
}

TEST(ToyCallDock, TheMeterFollowsTheLevelAloneAndClampsIt) {
  DockRig d;
  d.alice().pairDemo(d.r.scheduler);
  d.r.join(ActivityKind::friendsCall);
  d.open();
  ToySimpleCallBody* body = d.dock->body();
  ASSERT_NE(body, nullptr);
  ToyOutputMeter* meter = d.dock->meter();
  // The interface is fetched once and its text read after each change, so the spoken value has to
  // come from the meter's current level.
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(meter);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->text(QAccessible::Name), "Haptic output level");
  // Taken before the level changes and compared after the last one, so a single body refresh in
  // between fails the test.
  const int refreshes = body->refreshes();
  struct Case {
    double level;
    double shown;
    const char* spoken;
  };
  // 1.2 is cut to 1.0 and -0.1 is raised to 0.0. 0.426 stays exact in the meter, while its spoken
  // form rounds 42.6 to 43 percent. Neighbouring cases differ after clamping, so a repaint is due
  // each time.
  for (const Case& c : {Case{1.2, 1.0, "100 percent"}, Case{-0.1, 0.0, "0 percent"},
                        Case{0.426, 0.426, "43 percent"}}) {
    const int paints = meter->paints();
    d.alice().controller().demoOutputLevelValue().set(c.level);
    settleUi();
    EXPECT_DOUBLE_EQ(meter->shownLevel(), c.shown) << c.level;
    EXPECT_EQ(a->text(QAccessible::Value), c.spoken);
    EXPECT_GT(meter->paints(), paints) << "repainted";
  }
  EXPECT_EQ(body->refreshes(), refreshes) << "nothing rebuilt";
}

TEST(ToyCallDock, TheReconnectRowConnectsAndKeepsTheNote) {
  DockRig d;
  d.alice().pairDemo(d.r.scheduler);
  d.alice().inner->emit(toys::DeviceAdded{
      toys::testing::testToy("t1", {toys::ToyFeatureKind::vibrate},
                             toys::ToyConnectionState::disconnected, "", "Lantern")});
  d.r.join(ActivityKind::friendsCall);
  d.open();
  // The listed but disconnected Lantern brings up this row; with just the connected demo device,
  // in the first test, it was absent.
  ASSERT_TRUE(shown(d.dock, "toy-dock-connect-row"));
  EXPECT_EQ(shown<QLabel>(d.dock, "toy-dock-not-connected")->accessibleName(),
            "Lantern: not connected");
  auto* connect = shown<web::SettingsBtn>(d.dock, "toy-dock-connect");
  ASSERT_NE(connect, nullptr);
  EXPECT_EQ(connect->text(), "Connect");
  EXPECT_FALSE(shown(d.dock, "toy-dock-connect-note"));
  QTest::mouseClick(connect, Qt::LeftButton);
  // The stacks' tasks run first, then the widgets, so the button is read after the controller has
  // taken up the connect.
  d.r.settle();
  settleUi();
  EXPECT_EQ(connect->text(), "Connecting...");
  EXPECT_FALSE(connect->isEnabled());
  // Not found within the wait: the note stays under the row.
  d.r.advance(ToyController::kConnectWait);
  settleUi();
  EXPECT_EQ(connect->text(), "Connect");
  EXPECT_TRUE(connect->isEnabled());
  EXPECT_TRUE(testing::labelOf(d.dock, "toy-dock-connect-note").startsWith("Not found."));
}

// ---- Stop All and the badges, over a controller alone.

TEST(ToyStopAllButton, TextsFollowTheStopState) {
  using testing::Rig;
  struct Case {
    const char* name;
    std::function<void(Rig&)> setUp;
    const char* label;
    const char* tip;
    const char* spoken;
  };
  const std::vector<Case> cases = {
      {"ready", [](Rig&) {}, "Stop All", "Emergency stop: stops and disconnects all haptic devices",
       "Stop all haptic devices"},
      {"after Stop All", [](Rig& r) { r.run(r.controller->stopAll()); }, "Stopped",
       "Emergency stop: stops and disconnects all haptic devices", "Stop all haptic devices"},
      {"a stop not confirmed",
       [](Rig& r) {
         // The fault names no device, just the stop command, and the button then offers another
         // press.
         r.inner->emit(
             toys::ToyFault{.error = toys::ToyError::ofKind(toys::ToyErrorKind::writeFailed),
                            .command = toys::ToyCommandKind::stop});
       },
       "Stop failed", "A stop was not confirmed. Still trying. Press again.",
       "Stop all haptic devices. A stop was not confirmed."},
      {"the engine stopped with output on",
       [](Rig& r) {
         // With a device listed when the engine goes, the button must ask for the power to be cut
         // by hand and must not claim "Stopped".
         r.add(Rig::toy("1"));
         r.inner->emit(toys::BackendCrashed{toys::HapticoreFailure("engine stopped")});
       },
       "Stop FAILED \u2013 power off the device",
       "The haptic device engine stopped, so the stop could not be confirmed. Power off the "
       "device by hand.",
       "Stop failed. Power off the haptic device by hand."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    ASSERT_TRUE(r.controller->ensureStarted());
    // Made before the case's events, so its texts must follow the controller's changes.
    ToyStopAllButton button(*r.controller);
    c.setUp(r);
    r.settle();
    EXPECT_EQ(button.objectName(), "toy-stop-all");
    EXPECT_EQ(button.label(), QString::fromUtf8(c.label));
    // The tip is compared as rich text made from plain text, in which markup characters are
    // escaped.
    EXPECT_EQ(button.toolTip(), Qt::convertFromPlainText(QString::fromUtf8(c.tip)));
    EXPECT_EQ(button.accessibleName(), QString::fromUtf8(c.spoken));
    // The button stays enabled in these four states, also after a finished stop and after a crash,
    // so it can be pressed again.
    EXPECT_TRUE(button.isEnabled());
  }
}

TEST(ToyStatusBadge, ThreeDevicesOneActive) {
  auto entry = [](std::string name, bool connected, bool enabled, std::optional<double> battery,
                  toys::ToyLinkStatus state) {
    toys::ToyStatusEntry e;
    // Assignment runs right to left: the argument is moved into the name, and the id then gets a
    // copy of it.
    e.id = e.name = std::move(name);
    e.connected = connected;
    e.enabled = enabled;
    e.battery = battery;
    e.state = state;
    return e;
  };
  ToyStatusBadge badge;
  badge.setEntries(
      {entry("A", true, true, 0.42, toys::ToyLinkStatus::connected),
       entry("B", true, false, 0.80, toys::ToyLinkStatus::connected),
       entry("<b>C</b>", false, false, std::nullopt, toys::ToyLinkStatus::reconnecting)});
  EXPECT_EQ(badge.statusWord(), "active");
  EXPECT_EQ(badge.statusColor(), QColor(0x62, 0xD9, 0x8B));
  // 0.42 gives 42%, the charge of A, the one device that is on. An average with B would read 61%.
  EXPECT_EQ(badge.batteryText(), "42%");
  // The count takes in the reconnecting device as well as the two connected ones. With a single
  // entry it is empty, as checked below.
  EXPECT_EQ(badge.countText(), " x3");
  EXPECT_EQ(badge.accessibleName(), "Haptic device active, battery 42%");
  // A peer's names are shown as the text they are.
  EXPECT_EQ(badge.toolTip(),
            Qt::convertFromPlainText(
                "A: on, battery 42%\nB: connected, battery 80%\n<b>C</b>: reconnecting"));

  struct Case {
    std::vector<toys::ToyStatusEntry> entries;
    const char* word;
  };
  const std::vector<Case> words = {
      {{entry("A", true, false, std::nullopt, toys::ToyLinkStatus::connected)}, "connected"},
      {{entry("A", false, false, std::nullopt, toys::ToyLinkStatus::reconnecting)}, "reconnecting"},
      {{entry("A", false, false, std::nullopt, toys::ToyLinkStatus::failed)}, "connection failed"},
      {{entry("A", false, false, std::nullopt, toys::ToyLinkStatus::disconnected)}, "disconnected"},
  };
  for (const auto& c : words) {
    // The same badge is used again, so the new entries must replace the earlier ones; were they
    // added, the count would not be empty.
    badge.setEntries(c.entries);
    EXPECT_EQ(badge.statusWord(), c.word);
    EXPECT_EQ(badge.countText(), "");
  }
}

TEST(ParticipantToyBadge, APeerWithoutStatusShowsNothing) {
  testing::Rig r;
  // Made before any status for bob has arrived. Its size is zero then, so it takes no room beside
  // the participant.
  ParticipantToyBadge badge(*r.controller, {"bob", "Bob", false, false});
  EXPECT_EQ(badge.badge()->statusWord(), "");
  EXPECT_EQ(badge.badge()->size(), QSize(0, 0));
  toys::ToyStatusEntry e;
  e.id = e.name = "toy";
  e.connected = true;
  e.state = toys::ToyLinkStatus::connected;
  // The id must match the participant's, "bob". The entry is not set as enabled, so the word is
  // "connected" and not "active".
  r.controller->applyPeerStatus("bob", {e});
  EXPECT_EQ(badge.badge()->statusWord(), "connected");
  r.controller->clearPeer("bob");
  EXPECT_EQ(badge.badge()->statusWord(), "");
}

}  // namespace
}  // namespace qv::toys_ui
