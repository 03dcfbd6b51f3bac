// The intensity circle and the simple controls over a recording target on
// virtual time, driven by QTest pointer and key events.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QLabel>
#include <QSlider>
#include <QTest>

#include <string>
#include <vector>

#include "base/virtual_scheduler.h"
#include "toys_ui/session/toy_control_session.h"
#include "toys_ui/ui/tests/toy_ui_rig.h"
#include "toys_ui/ui/toy_controls.h"
#include "toys_ui/ui/toy_intensity_circle.h"
#include "toys_ui/ui/toy_simple_controls.h"

namespace qv::toys_ui {
namespace {

using testing::saveGrab;
using namespace std::chrono_literals;

// What the controls asked of the target, one line per call.
class RecordingTarget final : public SimpleHapticTarget {
 public:
  // Tests clear this and then call refresh() on the controls to play a call in which nobody can be
  // driven.
  bool can = true;
  std::vector<std::string> log;
  bool canDrive() const override { return can; }
  void drive(std::optional<double> level) override {
    // std::to_string writes six decimals and the first four characters keep two of them, cut and
    // not rounded: 0.5 becomes "0.500000" and is logged as "0.50". An absent level is logged as
    // "none", which keeps it apart from a level of 0.
    log.push_back("drive " + (level ? std::to_string(*level).substr(0, 4) : "none"));
  }
  void releaseManual() override { log.push_back("release"); }
  void startPattern(ToyPatternKind kind, double speed, double level) override {
    log.push_back("pattern " + std::string(toys::nameOf(kind)) + " " +
                  std::to_string(speed).substr(0, 4) + " " + std::to_string(level).substr(0, 4));
  }
  void stopPattern() override { log.push_back("stop pattern"); }
  void zero() override { log.push_back("zero"); }
  // Hands over the log and leaves it empty, so each expectation sees only the calls made since the
  // previous take().
  std::vector<std::string> take() { return std::exchange(log, {}); }
};

// Handling one event can post another, for example a layout request, so a single pass may not be
// enough. Virtual time stands still here: timers on the scheduler need advance().
void settle() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// One circle of H 240, D 76 (knob text 18), in a shown window.
struct CircleRig {
  // With springBack the circle acts as Hold and fades to 0 after it is let go; without it the
  // circle acts as Set level and stays where it was put. The callbacks capture this, so a rig must
  // stay where it was built.
  explicit CircleRig(bool springBack = true) {
    ToyIntensityCircle::Options o;
    o.springBack = springBack;
    o.trackHeight = 240;
    o.knobDiameter = 76;
    o.onLevel = [this](double v) { levels.push_back(v); };
    o.onRelease = [this] { ++releases; };
    circle = new ToyIntensityCircle(scheduler, scheduler.clock(), o, &window);
    circle->move(10, 10);
    window.resize(200, 300);
    window.show();
    settle();
    circle->setFocus();
  }
  // Read afresh for each gesture, because the knob's centre moves with the level.
  QPoint knob() const { return circle->knobCentre().toPoint(); }
  void key(Qt::Key k) { QTest::keyClick(circle, k); }

  // Declared before the window so that it is destroyed after it: the window owns the circle, and
  // the circle was built over this scheduler.
  base::VirtualScheduler scheduler;
  QWidget window;
  ToyIntensityCircle* circle = nullptr;
  std::vector<double> levels;
  int releases = 0;
};

TEST(ToyIntensityCircle, AGrabCounts16UnitsOutsideTheKnobButNot17) {
  struct Case {
    const char* name;
    QPoint offset;  // from the knob's centre
    bool grabs;
  };
  // The radius is 38, so the last point that grabs lies 54 from the centre and the first that does
  // not lies 55 away.
  const double r = 76 / 2.0;
  const std::vector<Case> cases = {
      {"16 right of the edge", QPoint(int(r) + 16, 0), true},
      {"17 right of the edge", QPoint(int(r) + 17, 0), false},
      {"16 above the edge", QPoint(0, -int(r) - 16), true},
      {"17 above the edge", QPoint(0, -int(r) - 17), false},
  };
  // Each case gets its own rig, so a grab or a moved knob cannot leak into the next one.
  for (const auto& c : cases) {
    CircleRig rig;
    QTest::mousePress(rig.circle, Qt::LeftButton, {}, rig.knob() + c.offset);
    EXPECT_EQ(rig.circle->grabbing(), c.grabs) << c.name;
    QTest::mouseRelease(rig.circle, Qt::LeftButton, {}, rig.knob() + c.offset);
  }
}

TEST(ToyIntensityCircle, HoldDraggedToTheTopSendsOneAndFadesToZeroThenReleases) {
  CircleRig rig;
  const QPoint start = rig.knob();
  QTest::mousePress(rig.circle, Qt::LeftButton, {}, start);
  // The knob can travel only 240 - 76 = 164, so a drag of 300 overshoots and the level must clamp
  // to 1. The centre then stops at 38, half a knob below the top edge.
  QTest::mouseMove(rig.circle, QPoint(start.x(), start.y() - 300));
  EXPECT_DOUBLE_EQ(rig.levels.back(), 1.0);
  EXPECT_EQ(rig.circle->knobText(), "100%");
  EXPECT_NEAR(rig.circle->knobCentre().y(), 38, 0.01);  // the knob at the top
  QTest::mouseRelease(rig.circle, Qt::LeftButton, {}, QPoint(start.x(), start.y() - 300));
  ASSERT_TRUE(rig.circle->fading());
  // Drops the rising levels of the drag, which would break the check below that the fade only
  // falls.
  rig.levels.clear();
  rig.scheduler.advance(300ms);
  ASSERT_FALSE(rig.levels.empty());
  // Falling, and by the ease-out already well below the half at half time.
  EXPECT_TRUE(std::is_sorted(rig.levels.rbegin(), rig.levels.rend()));
  // At the middle the curve has covered about 0.68 of the way, so about 0.32 of the level is left.
  // A straight fade would still be at 0.5 and fail here.
  EXPECT_LT(rig.levels.back(), 0.4);
  // Letting go of the mouse is not yet the release: onRelease waits until the fade has reached 0.
  EXPECT_EQ(rig.releases, 0);
  rig.scheduler.advance(300ms);
  EXPECT_DOUBLE_EQ(rig.levels.back(), 0.0);
  EXPECT_EQ(rig.releases, 1);
  EXPECT_FALSE(rig.circle->fading());
  EXPECT_EQ(rig.circle->knobText(), "0%");
}

TEST(ToyIntensityCircle, TheFadeFollowsTheEaseOutCurve) {
  const QEasingCurve curve = ToyIntensityCircle::fadeCurve();
  EXPECT_EQ(curve.type(), QEasingCurve::BezierSpline);
  EXPECT_NEAR(curve.valueForProgress(0.0), 0.0, 1e-6);
  EXPECT_NEAR(curve.valueForProgress(1.0), 1.0, 1e-6);
  // (0, 0, 0.58, 1) rises fast: more than the straight line at the middle.
  EXPECT_GT(curve.valueForProgress(0.5), 0.65);
}

TEST(ToyIntensityCircle, SetLevelKeepsWhatIsLetGoAndReleasesOnlyAtZero) {
  CircleRig rig(false);
  const QPoint start = rig.knob();
  QTest::mousePress(rig.circle, Qt::LeftButton, {}, start);
  // 40 % is 0.6 of the travel (240 - 76) above the bottom.
  QTest::mouseMove(rig.circle, QPoint(start.x(), start.y() - int(std::lround(0.4 * 164))));
  // 0.4 * 164 is 65.6, rounded to 66 pixels, and 66 / 164 is 0.402, shown as 40%. Letting go at
  // the knob's new centre adds no further movement.
  QTest::mouseRelease(rig.circle, Qt::LeftButton, {}, rig.knob());
  EXPECT_EQ(rig.circle->knobText(), "40%");
  const auto sent = rig.levels.size();
  // Well beyond the time Hold needs to fade, so a fade started by mistake would show up as extra
  // levels.
  rig.scheduler.advance(2000ms);
  EXPECT_EQ(rig.levels.size(), sent);  // nothing further
  EXPECT_EQ(rig.releases, 0);
  const QPoint at = rig.knob();
  QTest::mousePress(rig.circle, Qt::LeftButton, {}, at);
  // 400 down is more than the whole travel, so the level clamps to exactly 0, the one value at
  // which Set level releases.
  QTest::mouseMove(rig.circle, QPoint(at.x(), at.y() + 400));
  QTest::mouseRelease(rig.circle, Qt::LeftButton, {}, QPoint(at.x(), at.y() + 400));
  EXPECT_DOUBLE_EQ(rig.levels.back(), 0.0);
  EXPECT_EQ(rig.releases, 1);
}

TEST(ToyIntensityCircle, KeysStepTheLevelAndHoldFadesASecondAfterTheLastKey) {
  CircleRig rig;
  // Three steps of 5% give the 15% expected below.
  for (int i = 0; i < 3; ++i) rig.key(Qt::Key_Up);
  EXPECT_EQ(rig.circle->knobText(), "15%");
  // 999 ms and then 1 ms test both sides of the one second wait, which runs from the last key.
  rig.scheduler.advance(999ms);
  EXPECT_FALSE(rig.circle->fading());
  rig.scheduler.advance(1ms);
  EXPECT_TRUE(rig.circle->fading());
  // Longer than the fade, which the drag test sees finished after 600 ms.
  rig.scheduler.advance(700ms);
  EXPECT_EQ(rig.circle->knobText(), "0%");
  EXPECT_EQ(rig.releases, 1);

  // The key table, in Set level (no spring back).
  struct Case {
    Qt::Key key;
    const char* after;  // from 50 %
  };
  const std::vector<Case> cases = {{Qt::Key_Up, "55%"},     {Qt::Key_Right, "55%"},
                                   {Qt::Key_Down, "45%"},   {Qt::Key_Left, "45%"},
                                   {Qt::Key_PageUp, "70%"}, {Qt::Key_PageDown, "30%"},
                                   {Qt::Key_Home, "0%"},    {Qt::Key_Escape, "0%"},
                                   {Qt::Key_End, "100%"},   {Qt::Key_A, "50%"}};
  for (const auto& c : cases) {
    CircleRig set(false);
    // End gives 100% and ten steps of 5% down lead to 50%, so every case starts from the same
    // level without a pointer drag.
    set.key(Qt::Key_End);
    for (int i = 0; i < 10; ++i) set.key(Qt::Key_Down);
    ASSERT_EQ(set.circle->knobText(), "50%");
    // Only a release caused by the key under test may count.
    set.releases = 0;
    set.key(c.key);
    EXPECT_EQ(set.circle->knobText(), c.after) << c.after;
    // In Set level, reaching 0 by a key releases at once.
    EXPECT_EQ(set.releases, std::string(c.after) == "0%" ? 1 : 0) << c.after;
  }
}

// Taking 0.05 from 1.0 twenty times in floating point can leave a tiny remainder. The level would
// then show as 0% without being 0, and the release that depends on reaching 0 would not come.
TEST(ToyIntensityCircle, StepsDownToExactlyZero) {
  CircleRig rig(false);
  rig.key(Qt::Key_End);
  for (int i = 0; i < 20; ++i) rig.key(Qt::Key_Down);
  EXPECT_DOUBLE_EQ(rig.circle->level(), 0.0);
  EXPECT_EQ(rig.releases, 1);
}

TEST(ToyIntensityCircle, DisabledItIgnoresInputAndDropsToZeroQuietly) {
  CircleRig rig;
  rig.key(Qt::Key_End);
  rig.levels.clear();
  // The End key left a level of 100% and a fade due a second later. Disabling must drop both: the
  // level goes to 0 without a call to onLevel, and no timer stays behind that could send levels
  // afterwards.
  rig.circle->setDriveEnabled(false);
  EXPECT_EQ(rig.circle->knobText(), "0%");
  EXPECT_TRUE(rig.levels.empty());
  EXPECT_FALSE(rig.circle->fadeTimerPending());
  // QTest delivers these events straight to the circle, so they test its own refusal of input and
  // not merely its lack of focus.
  rig.key(Qt::Key_Up);
  QTest::mousePress(rig.circle, Qt::LeftButton, {}, rig.knob());
  EXPECT_FALSE(rig.circle->grabbing());
  EXPECT_TRUE(rig.levels.empty());
  EXPECT_EQ(rig.circle->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(rig.circle->cursor().shape(), Qt::ForbiddenCursor);
  ASSERT_NE(rig.circle->graphicsEffect(), nullptr);  // drawn at half opacity
}

// Works through the accessibility interface alone, the way assistive technology would. Set level
// is used so that no fade can change the value between two actions.
TEST(ToyIntensityCircle, IsASliderWithIncreaseAndDecreaseActions) {
  CircleRig rig(false);
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(rig.circle);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->role(), QAccessible::Slider);
  EXPECT_EQ(a->text(QAccessible::Name), "Intensity");
  EXPECT_EQ(a->text(QAccessible::Value), "0%");
  QAccessibleActionInterface* actions = a->actionInterface();
  ASSERT_NE(actions, nullptr);
  EXPECT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::increaseAction()));
  EXPECT_EQ(actions->localizedActionDescription(QAccessibleActionInterface::increaseAction()),
            "5%");
  // Two actions of 5% each, the step that the action's description announces, give the 10% read
  // back.
  actions->doAction(QAccessibleActionInterface::increaseAction());
  actions->doAction(QAccessibleActionInterface::increaseAction());
  EXPECT_EQ(a->text(QAccessible::Value), "10%");
  EXPECT_EQ(actions->localizedActionDescription(QAccessibleActionInterface::decreaseAction()),
            "5%");
}

// ---- The control block.

struct ControlsRig {
  ControlsRig() {
    controls = new ToySimpleControls(target, {scheduler, scheduler.clock()}, &window);
    // A space of 700 by 400 gives the stacked arrangement, the starting point of the layout test.
    controls->setSpace(QSize(700, 400), true);
    controls->refresh();
    testing::themeWindow(window);
    window.resize(760, 460);
    window.show();
    settle();
  }
  base::VirtualScheduler scheduler;
  // Shared with the controls, so a test can still read the log after the controls are gone.
  std::shared_ptr<RecordingTarget> target = std::make_shared<RecordingTarget>();
  QWidget window;
  ToySimpleControls* controls = nullptr;
};

TEST(ToySimpleControls, StartsInHoldAndAModeChangeZeroesFirst) {
  ControlsRig r;
  EXPECT_EQ(r.controls->mode(), SimpleControlMode::dragManual);
  EXPECT_TRUE(r.controls->modeChip(SimpleControlMode::dragManual)->selected());
  ASSERT_NE(r.controls->circle(), nullptr);
  EXPECT_EQ(r.controls->circle()->objectName(), "toy-simple-circle-dragManual");
  // Leaving Hold must zero the target even though nothing was driven yet. Pattern mode has no
  // circle, so circle() is null until a manual mode returns, and a pointer kept from before must
  // not be used.
  QTest::mouseClick(r.controls->modeChip(SimpleControlMode::pattern), Qt::LeftButton);
  EXPECT_EQ(r.target->take(), std::vector<std::string>{"zero"});
  EXPECT_EQ(r.controls->circle(), nullptr);
  // Pattern to Hold: zeroed before the new circle, which starts at 0 %.
  QTest::mouseClick(r.controls->modeChip(SimpleControlMode::dragManual), Qt::LeftButton);
  EXPECT_EQ(r.target->take(), std::vector<std::string>{"zero"});
  ASSERT_NE(r.controls->circle(), nullptr);
  EXPECT_EQ(r.controls->circle()->knobText(), "0%");
  // The same mode again does nothing.
  QTest::mouseClick(r.controls->modeChip(SimpleControlMode::dragManual), Qt::LeftButton);
  EXPECT_TRUE(r.target->take().empty());
}

TEST(ToySimpleControls, AChipAppliesAtOnceAndTheSliderOnlyOnRelease) {
  ControlsRig r;
  QTest::mouseClick(r.controls->modeChip(SimpleControlMode::pattern), Qt::LeftButton);
  settle();
  // Discards the zero sent by the mode change, so the next take() shows the chip's call alone.
  r.target->take();
  EXPECT_EQ(r.controls->patternSlider()->isVisibleTo(&r.window), false);  // kind off
  QTest::mouseClick(r.controls->patternChip(ToyPatternKind::sine), Qt::LeftButton);
  // The first number is the speed and the second the level; both start at one half.
  EXPECT_EQ(r.target->take(), std::vector<std::string>{"pattern sine 0.50 0.50"});
  settle();
  PinkSlider* slider = r.controls->patternSlider();
  ASSERT_TRUE(slider->isVisibleTo(&r.window));
  EXPECT_EQ(slider->valueLabel()->text(), "50%");
  saveGrab(r.window, "toy_controls_pattern");
  QSlider* track = slider->slider();
  const int y = track->height() / 2;
  // The press lands on the handle, which sits in the middle at 50%, and the drag ends 8 pixels
  // inside the right edge, where the value is already 100%.
  QTest::mousePress(track, Qt::LeftButton, {}, QPoint(track->width() / 2, y));
  QTest::mouseMove(track, QPoint(track->width() - 8, y));
  // During the drag the label follows but the target hears nothing; the release then sends one
  // call with the final level and the unchanged speed.
  EXPECT_TRUE(r.target->take().empty());
  EXPECT_EQ(slider->valueLabel()->text(), "100%");
  QTest::mouseRelease(track, Qt::LeftButton, {}, QPoint(track->width() - 8, y));
  EXPECT_EQ(r.target->take(), std::vector<std::string>{"pattern sine 0.50 1.00"});
  // Off stops it everywhere.
  QTest::mouseClick(r.controls->patternChip(ToyPatternKind::off), Qt::LeftButton);
  EXPECT_EQ(r.target->take(), std::vector<std::string>{"pattern off 0.50 1.00"});
}

TEST(ToySimpleControls, WithoutADrivablePeerOnlyTheModeChipsReact) {
  ControlsRig r;
  QTest::mouseClick(r.controls->modeChip(SimpleControlMode::pattern), Qt::LeftButton);
  QTest::mouseClick(r.controls->patternChip(ToyPatternKind::pulse), Qt::LeftButton);
  // Empties the log of the mode change and the started pulse, so anything found later was sent
  // after driving became impossible.
  r.target->take();
  r.target->can = false;
  r.controls->refresh();
  settle();
  // The running kind falls back to off without sending anything.
  EXPECT_EQ(r.controls->patternKind(), ToyPatternKind::off);
  EXPECT_TRUE(r.target->take().empty());
  QTest::mouseClick(r.controls->patternChip(ToyPatternKind::sine), Qt::LeftButton);
  EXPECT_TRUE(r.target->take().empty());
  EXPECT_FALSE(r.controls->patternChip(ToyPatternKind::sine)->isEnabled());
  // Changing the mode must still work, but the circle it builds has to come up disabled.
  QTest::mouseClick(r.controls->modeChip(SimpleControlMode::setManual), Qt::LeftButton);
  EXPECT_EQ(r.controls->mode(), SimpleControlMode::setManual);
  ToyIntensityCircle* circle = r.controls->circle();
  ASSERT_NE(circle, nullptr);
  EXPECT_FALSE(circle->driveEnabled());
  // Drops whatever the mode change itself sent, leaving only the effect of the key and the press
  // to check.
  r.target->take();
  circle->setFocus();
  QTest::keyClick(circle, Qt::Key_Up);
  QTest::mousePress(circle, Qt::LeftButton, {}, circle->knobCentre().toPoint());
  EXPECT_TRUE(r.target->take().empty());
}

// The controls have no parent here, so the test decides when they go. The zero has to outlive
// them, and it needs the target alive when it finally runs.
TEST(ToySimpleControls, GoingAwaySchedulesAZeroAfterTheCurrentEvent) {
  base::VirtualScheduler scheduler;
  auto target = std::make_shared<RecordingTarget>();
  auto* controls = new ToySimpleControls(target, {scheduler, scheduler.clock()});
  delete controls;
  // Nothing may be sent from within the destructor itself.
  EXPECT_TRUE(target->log.empty());
  // Running the event loop is enough to bring the zero; the virtual scheduler is never advanced
  // here.
  settle();
  EXPECT_EQ(target->log, std::vector<std::string>{"zero"});
}

TEST(ToySimpleControls, LowSpaceSetsTheSurfaceBesideTheChips) {
  ControlsRig r;
  EXPECT_EQ(r.controls->arrangement(), ToySimpleControls::Arrangement::stacked);
  // At a height of 300 instead of 400 the surface moves beside the chips and takes the full 300.
  r.controls->setSpace(QSize(700, 300), true);
  EXPECT_EQ(r.controls->arrangement(), ToySimpleControls::Arrangement::sideBySide);
  EXPECT_DOUBLE_EQ(r.controls->surfaceHeight(), 300);
  r.controls->setSpace(QSize(280, 300), false);  // too narrow to sit side by side
  EXPECT_EQ(r.controls->arrangement(), ToySimpleControls::Arrangement::stacked);
  // A negative height stands for no limit, and the surface then falls back to a height of 240 with
  // a knob of 76.
  r.controls->setSpace(QSize(700, -1), true);
  EXPECT_EQ(r.controls->arrangement(), ToySimpleControls::Arrangement::unbounded);
  EXPECT_DOUBLE_EQ(r.controls->surfaceHeight(), 240);
  EXPECT_DOUBLE_EQ(r.controls->circle()->knobDiameter(), 76);
}

}  // namespace
}  // namespace qv::toys_ui
