// Two application stacks with the toy screens, joined on virtual time: Bob
// holds the intensity circle in his dock and Alice's demo device follows;
// a live room's member answers the disclosure dialog.
#include <gtest/gtest.h>

#include <QTest>
#include <QVBoxLayout>

#include "base/ui/navigator.h"
#include "base/ui/overlay.h"
#include "feature_api/ui/feature_host_slots.h"
#include "toys_ui/module/tests/toy_stack_rig.h"
#include "toys_ui/ui/live_disclosure_modal.h"
#include "toys_ui/ui/tests/toy_ui_rig.h"
#include "toys_ui/ui/toy_call_dock.h"
#include "toys_ui/ui/toy_intensity_circle.h"
#include "toys_ui/ui/toy_widget_screens.h"

namespace qv::toys_ui {
namespace {

using feature::ActivityKind;
using testing::saveGrab;
using testing::settleUi;
using testing::shown;
using testing::Stack;
using testing::StackRig;
using namespace std::chrono_literals;

// The screens take their timers and their clock from the rig's virtual scheduler, so r.advance()
// moves the dock's animation together with both stacks and no test waits in real time.
StackRig::Screens withScreens() {
  return [](base::VirtualScheduler& s) {
    return std::make_shared<ToyWidgetScreens>(ToyUiTiming{s, s.clock()});
  };
}

TEST(ToyScreensTwoStacks, BobHoldsTheCircleAndAlicesDemoDeviceFollows) {
  StackRig r({"alice", "bob"}, withScreens());
  Stack& alice = r[0];
  Stack& bob = r[1];
  alice.pairDemo(r.scheduler);
  r.join(ActivityKind::friendsCall);
  alice.session()->setAllowHapticControl(true);
  // Lets the join and Alice's permission take effect on virtual time before Bob's dock is built;
  // the circle must already be drivable when it is first checked.
  r.advance(300ms);

  // Bob's dock as his host builds it.
  QWidget window;
  testing::themeWindow(window);
  window.resize(900, 600);
  const auto docks = feature::ui::buildCallDocks(*bob.host, &window, true, 0, 0);
  ASSERT_EQ(docks.size(), 1u);
  QWidget* dock = docks[0];
  EXPECT_EQ(dock->objectName(), "dock-toys-control-dock");
  dock->setGeometry(window.rect());
  window.show();
  settleUi();
  auto* circle = shown<ToyIntensityCircle>(dock, "toy-simple-circle-dragManual");
  ASSERT_NE(circle, nullptr);
  ASSERT_TRUE(circle->driveEnabled());

  // Declared before the listener that writes into it, so the listener goes first at the end of the
  // test.
  std::vector<double> aliceLevels;
  auto follow = alice.controller().demoLevelValue().listen(
      [&] { aliceLevels.push_back(alice.controller().demoLevel()); });
  // Read once, before the press: the move and the release are both measured from where the knob
  // stood at rest.
  const QPoint knob = circle->knobCentre().toPoint();
  QTest::mousePress(circle, Qt::LeftButton, {}, knob);
  // 400 pixels up is meant to reach the end of the travel, so the knob reads 100% while Alice's
  // cap still holds her device at 0.5.
  QTest::mouseMove(circle, QPoint(knob.x(), knob.y() - 400));
  r.advance(ToyModule::kPumpEvery * 3);
  settleUi();
  EXPECT_EQ(circle->knobText(), "100%");
  // Alice's own cap (50 % by default) holds.
  EXPECT_DOUBLE_EQ(alice.controller().demoLevel(), 0.5);
  saveGrab(window, "toy_two_stacks_bob_holds");
  // Let go: the circle fades and Alice's device follows it down to rest.
  QTest::mouseRelease(circle, Qt::LeftButton, {}, QPoint(knob.x(), knob.y() - 400));
  r.advance(1000ms);
  settleUi();
  EXPECT_EQ(circle->knobText(), "0%");
  EXPECT_DOUBLE_EQ(alice.controller().demoLevel(), 0.0);
  // A device that jumped to 0.5 and straight back to 0 would leave only two readings; a third
  // shows steps between.
  ASSERT_GE(aliceLevels.size(), 3u);
  EXPECT_GT(*std::max_element(aliceLevels.begin(), aliceLevels.end()), 0.4);
  // On the way down it passed levels between.
  EXPECT_TRUE(std::any_of(aliceLevels.begin(), aliceLevels.end(),
                          [](double v) { return v > 0.01 && v < 0.45; }));
  // Deleted while the window and both stacks still exist. A deleted QWidget leaves its parent's
  // child list, so the window does not delete it a second time.
  for (QWidget* d : docks) delete d;
}

// A live room's member shares control through the disclosure dialog on the
// host's overlay.
struct LiveMember {
  LiveMember() : r({"host", "member"}, withScreens()) {
    testing::themeWindow(window);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    navigator = new ui::Navigator;
    layout->addWidget(navigator);
    navigator->push(std::make_unique<ui::Route>("home", ui::Route::Kind::page,
                                                [](QWidget*) { return new QWidget; }));
    // The provider captures this and asks the navigator for its overlay at each call, so the rig
    // must stay where it was built for as long as the member's host may open a dialog.
    member().host->setOverlayContextProvider(
        [this]() -> QWidget* { return &navigator->overlay(); });
    window.resize(800, 600);
    window.show();
    settleUi();
    r.join(ActivityKind::live, "host");
  }
  Stack& member() { return r[1]; }
  // Starts the request and returns with the dialog open: the coroutine stays suspended until the
  // dialog is answered or removed, and only then sets done. It needs a current session, so the
  // join in the constructor comes first.
  void share() {
    done = false;
    // The rig is passed as a parameter, not captured: parameters are copied into the coroutine's
    // frame, while captures would die with this local lambda when share() returns.
    auto run = [](LiveMember* self) -> QCoro::Task<> {
      co_await self->member().module->setShareToyControl(
          self->member().module->currentSession().value(), true);
      self->done = true;
    };
    run(this);
    settleUi();
  }
  QWidget* page() const { return window.findChild<QWidget*>("web-modal-page"); }

  // Declared before the window, so destroyed after it: the navigator and any open dialog go while
  // the stacks still live.
  StackRig r;
  QWidget window;
  ui::Navigator* navigator = nullptr;
  bool done = false;
};

TEST(LiveDisclosure, ABackdropTapIsIgnoredAndShareConsents) {
  LiveMember m;
  m.share();
  auto* dialog = shown(&m.window, "toy-live-disclosure");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->accessibleName(), "Haptic device control in this room");
  EXPECT_LE(m.window.findChild<QWidget*>("web-modal")->width(), 480);
  saveGrab(m.window, "toy_live_disclosure");
  ASSERT_NE(m.page(), nullptr);
  // The page's corner is backdrop, outside the dialog. A tap there must neither close the dialog
  // nor resume the waiting request, so done stays false.
  QTest::mouseClick(m.page(), Qt::LeftButton, {}, QPoint(3, 3));
  settleUi();
  EXPECT_TRUE(shown(&m.window, "toy-live-disclosure"));
  EXPECT_FALSE(m.done);
  auto* consent = shown<QAbstractButton>(&m.window, "toy-disclosure-consent");
  ASSERT_NE(consent, nullptr);
  EXPECT_EQ(consent->accessibleName(), "Share haptic device control");
  EXPECT_EQ(shown<QAbstractButton>(&m.window, "toy-disclosure-without")->accessibleName(),
            "Keep it off");
  consent->click();
  settleUi();
  ASSERT_TRUE(m.done);
  ToyControlSession* session = m.member().session();
  EXPECT_TRUE(session->consentGiven());
  // Without sensors: this dialog never offers them.
  EXPECT_FALSE(session->liveSensorsShared());
}

TEST(LiveDisclosure, ClosedWithoutAnAnswerOrKeptOffNothingIsShared) {
  for (const bool remove : {true, false}) {
    SCOPED_TRACE(remove ? "removed" : "kept off");
    // A fresh rig each round, so consent or a session from one round cannot colour the next.
    LiveMember m;
    m.share();
    ASSERT_TRUE(shown(&m.window, "toy-live-disclosure"));
    if (remove) {
      // The dialog's route lies on top of the home page, so this takes away the dialog without any
      // button being pressed.
      m.navigator->remove(*m.navigator->top());
    } else {
      shown<QAbstractButton>(&m.window, "toy-disclosure-without")->click();
    }
    settleUi();
    ASSERT_TRUE(m.done);
    EXPECT_FALSE(m.member().session()->consentGiven());
  }
}

TEST(LiveDisclosure, RemovedByTheApplicationTheChoiceIsCancel) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* navigator = new ui::Navigator;
  layout->addWidget(navigator);
  navigator->push(std::make_unique<ui::Route>("home", ui::Route::Kind::page,
                                              [](QWidget*) { return new QWidget; }));
  window.show();
  settleUi();
  // Starts empty, so the final check also fails if the coroutine never resumed, not only if it
  // gave another choice.
  std::optional<LiveDisclosureChoice> choice;
  auto ask = [](QWidget* at, std::optional<LiveDisclosureChoice>* out) -> QCoro::Task<> {
    *out = co_await showLiveDisclosure(at);
  };
  ask(navigator->top()->view(), &choice);
  settleUi();
  navigator->remove(*navigator->top());
  settleUi();
  EXPECT_EQ(choice, LiveDisclosureChoice::cancel);
}

}  // namespace
}  // namespace qv::toys_ui
