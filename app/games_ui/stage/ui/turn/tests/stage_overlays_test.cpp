/*
 * These tests drive the overlays by emitting stage events on the model's bus and advancing the
 * rig's scheduler by hand, so each duration is checked to the millisecond without waiting. They
 * read the results from the overlays' accessors and from the model's intro and turn-shift flags.
 * Most build an overlay directly over a rig's view, while the last one lets the view build its own
 * through the installed layer builder. A few also save screenshots on the way.
 */
#include "games_ui/stage/ui/turn/stage_overlays.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QDir>
#include <QPushButton>
#include <QTest>

#include "base/ui/hit_audit.h"

#include "games_ui/stage/ui/tests/stage_rig.h"

namespace qv::stage {
namespace {

using namespace std::chrono_literals;

struct OverlayRig {
  explicit OverlayRig(std::string pack = "flat", QSize size = {480, 520})
      : rig(std::move(pack), "tictactoe", 5, size) {
    overlays = std::make_unique<StageOverlays>(rig.view->scope(), rig.scheduler,
                                               rig.scheduler.clock(), rig.view.get());
    overlays->setGeometry(rig.view->rect());
    overlays->show();
    overlays->raise();
  }
  // Toggling would switch off an extra that is already on, so it is done only when the extra is
  // absent.
  void extra(TurnExtra e) {
    if (!rig.director.extras().contains(e)) rig.director.toggleExtra(e);
  }
  void emit(StageEvent e) { rig.model.bus().emitAt(e); }
  void save(const QString& name) {
    overlays->raise();
    QDir().mkpath(QStringLiteral(QV_SCREENS_DIR "/stage"));
    EXPECT_TRUE(rig.view->grab().toImage().save(QStringLiteral(QV_SCREENS_DIR "/stage/") + name +
                                                QStringLiteral(".png")));
  }
  // Declared before the overlays so that it is destroyed after them: they hold references to its
  // scope and scheduler, and the view is their parent.
  testing::StageRig rig;
  std::unique_ptr<StageOverlays> overlays;
};

TEST(StageOverlays, TheIntroCountsDownAndATapSkipsIt) {
  struct Case {
    bool reduced;
    std::vector<std::string> steps;
    std::chrono::milliseconds step;
  };
  // Reduced motion drops the round title and the digits and shortens each step, so the intro lasts
  // 2 × 600 = 1200 ms instead of 6 × 750 = 4500 ms.
  const Case cases[] = {
      {false, {"ROUND 2", "READY?", "3", "2", "1", "GO!"}, 750ms},
      {true, {"READY?", "GO!"}, 600ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reduced);
    OverlayRig o;
    if (c.reduced) {
      // Changed and announced before the round starts, so that the intro begins with reduced
      // motion already in force.
      o.rig.settings.rm = true;
      o.rig.settings.notify();
    }
    o.extra(TurnExtra::intro);
    o.rig.model.round = 2;
    o.emit(StageEvent::roundStart);
    EXPECT_TRUE(o.rig.model.intro().value());
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      seen.push_back(o.overlays->introText().value_or("-"));
      // The second step is split into two halves of 375 ms to take the picture in its middle. The
      // halves add up to one full step, so the later samples stay aligned.
      if (i == 1 && !c.reduced) {
        o.rig.scheduler.advance(c.step / 2);
        o.save("stage_intro");
        o.rig.scheduler.advance(c.step - c.step / 2);
        continue;
      }
      o.rig.scheduler.advance(c.step);
    }
    EXPECT_EQ(seen, c.steps);
    EXPECT_FALSE(o.overlays->introText().has_value());
    EXPECT_FALSE(o.rig.model.intro().value());
  }
  OverlayRig o;
  o.extra(TurnExtra::intro);
  o.emit(StageEvent::roundStart);
  ASSERT_NE(o.overlays->introVeil(), nullptr);
  QAccessibleInterface* i = QAccessible::queryAccessibleInterface(o.overlays->introVeil());
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(i->text(QAccessible::Name), "Tap to skip");
  EXPECT_TRUE(i->state().modal);
  // The click is sent straight to the overlay widget; which widget a press on the screen would
  // reach is checked by the next test.
  QTest::mouseClick(o.overlays.get(), Qt::LeftButton, {}, QPoint(50, 50));
  EXPECT_FALSE(o.overlays->introText().has_value());
  EXPECT_FALSE(o.rig.model.intro().value());
}

// While the intro shows it takes every press over the board on purpose:
// the press audit reads it as a barrier, not as a cover over each control,
// and a press there lands on it; once it has gone a press reaches the
// control.
TEST(StageOverlays, TheIntroIsAPressBarrierOnlyWhileItShows) {
  OverlayRig o;
  auto* cell = new QPushButton(QStringLiteral("Cell"), o.rig.board);
  cell->setGeometry(40, 120, 120, 60);
  cell->show();
  o.overlays->raise();
  o.extra(TurnExtra::intro);
  QWidget* window = o.overlays->window();
  const QPoint centre = cell->mapTo(window, cell->rect().center());
  // Before the intro, the overlay lies over the button yet must not count as covering it.
  EXPECT_TRUE(ui::coveredControls(window).empty());
  o.emit(StageEvent::roundStart);
  o.overlays->raise();  // the view's own top layer, as the stage keeps it
  ASSERT_NE(o.overlays->introVeil(), nullptr);
  EXPECT_EQ(window->childAt(centre), o.overlays->introVeil())
      << "a press lands on the intro, not on " << ui::describeWidget(window->childAt(centre)).toStdString();
  for (const ui::CoveredControl& c : ui::coveredControls(window)) {
    ADD_FAILURE() << ui::describeWidget(c.control).toStdString() << " covered by "
                  << ui::describeWidget(c.cover).toStdString();
  }
  // Six steps of 750 ms are the longest intro, so it is over after 4500 ms.
  o.rig.scheduler.advance(6 * StageOverlays::kStep);
  // Deferred deletions wait for the event loop, which this test doesn't run, so they are flushed
  // by hand before looking at what lies under the point.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(o.overlays->introVeil(), nullptr);
  EXPECT_EQ(window->childAt(centre), cell);
  EXPECT_TRUE(ui::coveredControls(window).empty());
}

TEST(StageOverlays, WithoutTheIntroExtraARoundStartClearsTheFlag) {
  OverlayRig o;
  // Set beforehand to prove that the event lowers the flag rather than just leaving it alone.
  o.rig.model.intro().set(true);
  o.emit(StageEvent::roundStart);
  EXPECT_FALSE(o.rig.model.intro().value());
  EXPECT_FALSE(o.overlays->introText().has_value());
}

// The transitions start at 0 and 400 ms; the event at 200 ms falls inside the 350 ms gap and is
// dropped. The second one lasts its own 750 ms, so the flag must still be up at 1149 ms, past the
// 750 ms at which the first would have ended, and down at 1150 ms.
TEST(StageOverlays, TurnTransitionsOnTheFlatPackAreHeldApartBy350ms) {
  OverlayRig o;
  o.rig.model.myTurn = true;
  o.emit(StageEvent::turnEnd);
  EXPECT_EQ(o.overlays->transitions(), 1);
  EXPECT_TRUE(o.rig.model.turnShift().value());
  ASSERT_TRUE(o.overlays->turnSpec().has_value());
  EXPECT_EQ(o.overlays->turnSpec()->text, "YOUR TURN");
  o.rig.scheduler.advance(200ms);
  o.emit(StageEvent::turnStart);
  EXPECT_EQ(o.overlays->transitions(), 1);
  o.rig.scheduler.advance(200ms);  // 400 ms after the first
  o.emit(StageEvent::turnStart);
  EXPECT_EQ(o.overlays->transitions(), 2);
  o.rig.scheduler.advance(749ms);
  EXPECT_TRUE(o.rig.model.turnShift().value());
  o.rig.scheduler.advance(1ms);
  EXPECT_FALSE(o.rig.model.turnShift().value());
  EXPECT_FALSE(o.overlays->turnSpec().has_value());
}

TEST(StageOverlays, NoTransitionWithALiquidPackAnIntroOrAFinishBanner) {
  OverlayRig liquid("neon");
  liquid.emit(StageEvent::turnStart);
  EXPECT_EQ(liquid.overlays->transitions(), 0);
  EXPECT_FALSE(liquid.rig.model.turnShift().value());

  OverlayRig o;
  o.extra(TurnExtra::intro);
  o.extra(TurnExtra::finisher);
  o.emit(StageEvent::roundStart);
  o.emit(StageEvent::turnStart);
  EXPECT_EQ(o.overlays->transitions(), 0);
  // Longer than the 4500 ms intro, so from here only the finish banner can hold the transition
  // back. The counter never having moved covers both situations.
  o.rig.scheduler.advance(5s);
  o.emit(StageEvent::win);
  o.emit(StageEvent::turnStart);
  EXPECT_EQ(o.overlays->transitions(), 0);
}

TEST(StageOverlays, FinishBannersByWinStyleForTwoAndAHalfSeconds) {
  struct Case {
    const char* pack;
    StageEvent event;
    const char* text;
    StageBannerKind kind;
    const char* grab;
  };
  const Case cases[] = {
      {"neon", StageEvent::win, "K.O.", StageBannerKind::win, "stage_finish_liquid"},
      {"flat", StageEvent::win, "YOU WIN", StageBannerKind::win, "stage_finish_flat"},
      {"neon", StageEvent::lose, "GOOD GAME", StageBannerKind::lose, nullptr},
      {"flat", StageEvent::draw, "DRAW", StageBannerKind::draw, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    OverlayRig o(c.pack);
    o.emit(c.event);
    // The same event is sent twice, first without the extra, to show that the extra alone makes
    // the difference.
    EXPECT_FALSE(o.overlays->finishText().has_value());  // not without the extra
    o.extra(TurnExtra::finisher);
    o.emit(c.event);
    ASSERT_TRUE(o.overlays->finishText().has_value());
    EXPECT_EQ(*o.overlays->finishText(), c.text);
    EXPECT_EQ(o.overlays->finishKind(), c.kind);
    o.rig.scheduler.advance(800ms);
    if (c.grab != nullptr) o.save(c.grab);
    // With the 800 ms above this reaches 2399 ms, one short of the 2400 ms the banner stays; the
    // last millisecond removes it.
    o.rig.scheduler.advance(1599ms);
    EXPECT_TRUE(o.overlays->finishText().has_value());
    o.rig.scheduler.advance(1ms);
    EXPECT_FALSE(o.overlays->finishText().has_value());
  }
}

TEST(StageOverlays, ACompactStageSetsTheFinishInTheBottomRightCorner) {
  OverlayRig o("flat", {480, 300});
  o.extra(TurnExtra::finisher);
  o.emit(StageEvent::win);
  const QRectF box = o.overlays->finishBox();
  // The stage is 480 by 300, so a card in the middle would have its centre at exactly (240, 150)
  // and fail both strict comparisons.
  EXPECT_GT(box.center().x(), 240);
  EXPECT_GT(box.center().y(), 150);
  EXPECT_LT(box.height(), 60);
  o.rig.scheduler.advance(800ms);
  o.save("stage_finish_compact");
}

TEST(StageOverlays, ReleaseClearsTheFlagsItSet) {
  OverlayRig o;
  o.extra(TurnExtra::intro);
  // The transition has to come first, since a showing intro would suppress it. After 400 ms it
  // still has 350 ms to run, so both flags are up together when the overlays are destroyed.
  o.emit(StageEvent::turnStart);
  o.rig.scheduler.advance(400ms);
  o.emit(StageEvent::roundStart);
  EXPECT_TRUE(o.rig.model.intro().value());
  EXPECT_TRUE(o.rig.model.turnShift().value());
  // Only the overlays go; the model belongs to the rig and outlives them, so its flags can still
  // be read.
  o.overlays.reset();
  EXPECT_FALSE(o.rig.model.intro().value());
  EXPECT_FALSE(o.rig.model.turnShift().value());
}

}  // namespace
}  // namespace qv::stage

namespace qv::stage {
namespace {

TEST(StageOverlays, TheStageViewStacksThemOnTopWithItsTurnCues) {
  // Must run before the rig is made, because the view takes its top layer from the installed
  // builder.
  installStageTurnLayer();
  {
    testing::StageRig rig("flat", "tictactoe", 5, {480, 520});
    auto* top = dynamic_cast<StageOverlays*>(rig.view->topLayer());
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(rig.view->layers().back(), top);
    EXPECT_NE(top->cues(), nullptr);
    // At rest the layer lets presses through to the board beneath it.
    EXPECT_TRUE(top->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(top->geometry(), rig.view->rect());
  }
  // The builder is shared by all views in the process, so it is emptied to keep the layer out of
  // rigs made by later tests.
  StageView::topLayerBuilder() = {};
}

}  // namespace
}  // namespace qv::stage
