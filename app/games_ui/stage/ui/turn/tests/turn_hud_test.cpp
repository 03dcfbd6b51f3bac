/*
 * Checks the turn HUD on a test stage: which mode it picks, what it says to the eye and to a
 * screen reader, and how it moves. HudRig puts a HUD with a trailing button over the board; the
 * tests change the model or the settings, notify, drain pending work and read the HUD back.
 * Advancing the scheduler moves countdowns, fades and breathing by exact amounts. Several tests
 * also save a picture of the HUD, taken after the board's entrance has played.
 */
#include "games_ui/stage/ui/turn/turn_hud.h"

#include "games_ui/stage/liquid/ui/liquid_duel_hud.h"
#include "games_ui/stage/liquid/ui/liquid_progress.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QDir>
#include <QImage>
#include <QPushButton>

#include "games_ui/stage/ui/tests/stage_rig.h"

namespace qv::stage {
namespace {

using namespace std::chrono_literals;

// A stage tall enough not to be compact, with the HUD over its board.
struct HudRig {
  explicit HudRig(std::string pack = "flat", QSize size = {480, 520})
      : rig(std::move(pack), "tictactoe", 5, size) {
    // The button is stored in its field and handed to the HUD in one step. The HUD has no stage
    // yet at this point; it finds one when it gets the board as its parent on the next line.
    hud = new TurnHud(trailing = new QPushButton("Leave"));
    hud->setParent(rig.board);
    hud->setGeometry(10, 10, size.width() - 20, 90);
    hud->show();
    rig.drain();
  }
  void turn(bool mine) {
    rig.model.update({.myTurn = mine});
    rig.drain();
  }
  void save(const QString& name) {
    QDir().mkpath(QStringLiteral(QV_SCREENS_DIR "/stage"));
    // The area is cut out of the whole view rather than grabbed from the HUD alone, so the picture
    // includes the stage behind it.
    const QRect area(hud->mapTo(rig.view.get(), QPoint(0, 0)), hud->size());
    EXPECT_TRUE(rig.view->grab(area).toImage().save(QStringLiteral(QV_SCREENS_DIR "/stage/") +
                                                    name + QStringLiteral(".png")));
  }
  testing::StageRig rig;
  QPushButton* trailing;
  TurnHud* hud;
};

QString accessibleName(QWidget* w) {
  // Asking the accessibility interface, not the widget's property, gives the name a screen reader
  // would get.
  QAccessibleInterface* i = QAccessible::queryAccessibleInterface(w);
  return i != nullptr ? i->text(QAccessible::Name) : QString();
}

TEST(TurnHud, SecondsLeftRoundUp) {
  struct Case {
    std::int64_t ms;
    int secs;
  };
  // Any started second counts in full: 1 ms reads 1 and 2001 ms reads 3, while exactly 3000 ms
  // stays 3. Zero and negative times read 0.
  for (const Case c : {Case{2001, 3}, Case{3000, 3}, Case{0, 0}, Case{1, 1}, Case{-5, 0}}) {
    EXPECT_EQ(turnSecs(c.ms), c.secs) << c.ms;
  }
}

TEST(TurnHud, AWindowBelow460IsCompact) {
  QWidget window;
  window.resize(300, 459);
  EXPECT_TRUE(compactHud(&window));
  // The bound itself is no longer compact: 459 is below 460, 460 is not. The width of 300 plays no
  // part.
  window.resize(300, 460);
  EXPECT_FALSE(compactHud(&window));
  EXPECT_FALSE(compactHud(nullptr));
}

TEST(TurnHud, TheVariantFollowsTheDirectorAndTheDuelIsPanelsOnTheFlatPack) {
  struct Case {
    TurnVariant variant;
    TurnHud::Mode mode;
    const char* grab;
  };
  // The last row has no picture name, since on the flat pack the duel falls back to the panels
  // already saved above.
  const Case cases[] = {
      {TurnVariant::classic, TurnHud::Mode::classic, "turn_hud_classic"},
      {TurnVariant::banner, TurnHud::Mode::banner, "turn_hud_banner"},
      {TurnVariant::panels, TurnHud::Mode::panels, "turn_hud_panels"},
      {TurnVariant::bars, TurnHud::Mode::bars, "turn_hud_bars"},
      {TurnVariant::ring, TurnHud::Mode::ring, "turn_hud_ring"},
      {TurnVariant::duel, TurnHud::Mode::panels, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.grab != nullptr ? c.grab : "duel");
    HudRig h;
    h.rig.model.peerName = "Robin";
    h.rig.model.setTimer(7400, true, true, 15000);
    h.rig.settings.turn = c.variant;
    // The settings fields are written directly, so the notify is what makes the stage take up the
    // new variant.
    h.rig.settings.notify();
    h.turn(true);
    EXPECT_EQ(h.hud->mode(), c.mode);
    EXPECT_FALSE(h.trailing->isVisible());  // only compact mode carries the actions
    EXPECT_EQ(h.hud->turnText(), "YOUR TURN");
    EXPECT_EQ(accessibleName(h.hud), "YOUR TURN");
    h.rig.scheduler.advance(800ms);
    if (c.grab != nullptr) h.save(c.grab);
    h.turn(false);
    EXPECT_EQ(h.hud->turnText(), "ROBIN'S TURN");
    h.rig.scheduler.advance(800ms);
    if (c.grab != nullptr) h.save(QString(c.grab) + "_theirs");
  }
}

TEST(TurnHud, HiddenWhenFinishedOrOpenAndOnlyTheActionsRemainWhenCompact) {
  HudRig tall;
  tall.rig.model.update({.phase = StagePhase::finished});
  tall.rig.drain();
  EXPECT_EQ(tall.hud->mode(), TurnHud::Mode::hidden);
  EXPECT_FALSE(tall.hud->isVisible());
  tall.rig.model.update({.phase = StagePhase::playing});
  // The phase is back to playing here, so the open turn alone has to keep the HUD hidden.
  tall.rig.model.openTurn = true;
  tall.rig.model.notify();
  EXPECT_EQ(tall.hud->mode(), TurnHud::Mode::hidden);

  // At 300 pixels the window is below the compact bound, and the button then shares the row with
  // the bar.
  HudRig shortWindow("glass", {480, 300});
  shortWindow.rig.model.setTimer(2500, true, true, 10000);
  shortWindow.turn(true);
  EXPECT_EQ(shortWindow.hud->mode(), TurnHud::Mode::compact);
  EXPECT_TRUE(shortWindow.trailing->isVisible());
  shortWindow.rig.scheduler.advance(800ms);
  shortWindow.save("turn_hud_compact_glass");
  shortWindow.rig.model.update({.phase = StagePhase::finished});
  shortWindow.rig.drain();
  EXPECT_EQ(shortWindow.hud->mode(), TurnHud::Mode::trailingOnly);
  EXPECT_TRUE(shortWindow.trailing->isVisible());
  // Back in play and out again: the actions survive every change of mode.
  shortWindow.rig.model.update({.phase = StagePhase::playing});
  shortWindow.rig.drain();
  EXPECT_EQ(shortWindow.hud->mode(), TurnHud::Mode::compact);
  shortWindow.rig.model.update({.phase = StagePhase::finished});
  shortWindow.rig.drain();
  // This carries out the pending deleteLater calls of the old rows. A button still parented to
  // such a row would be destroyed with it, so the pointer check below would fail.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_EQ(shortWindow.hud->trailing(), shortWindow.trailing);
  EXPECT_TRUE(shortWindow.trailing->isVisible());
}

TEST(TurnHud, ACompactBarOnTheFlatPack) {
  HudRig h("flat", {480, 300});
  // The clock is paused with a timer present, so the seconds are drawn but do not change before
  // the picture is taken.
  h.rig.model.setTimer(9000, false, true, 10000);
  h.turn(true);
  ASSERT_EQ(h.hud->mode(), TurnHud::Mode::compact);
  ASSERT_NE(h.hud->display(), nullptr);
  EXPECT_TRUE(h.hud->display()->isVisible());
  // The bar shares its row with the button and must still get most of the room, not shrink to its
  // text.
  EXPECT_GT(h.hud->display()->width(), 100);
  h.rig.scheduler.advance(800ms);  // the board's entrance
  h.save("turn_hud_compact_flat");
}

TEST(TurnHud, DimsDuringATurnShiftUnlessMotionIsReduced) {
  for (const bool reduced : {false, true}) {
    SCOPED_TRACE(reduced);
    HudRig h;
    if (reduced) {
      h.rig.settings.rm = true;
      h.rig.settings.notify();
    }
    h.turn(true);
    h.rig.model.turnShift().set(true);
    // After 60 ms the fade is under way, and after 160 ms it has reached its end. The strict
    // bounds at the first stop prove that the opacity moves in steps and does not jump.
    h.rig.scheduler.advance(60ms);
    if (!reduced) {
      EXPECT_GT(h.hud->opacity(), 0.1);
      EXPECT_LT(h.hud->opacity(), 1);
    }
    h.rig.scheduler.advance(100ms);
    // With reduced motion the target stays at 1, so the HUD is not dimmed at all.
    EXPECT_DOUBLE_EQ(h.hud->opacity(), reduced ? 1.0 : TurnHud::kDimmed);
    h.rig.model.turnShift().set(false);
    h.rig.scheduler.advance(200ms);
    EXPECT_DOUBLE_EQ(h.hud->opacity(), 1.0);
  }
}

TEST(TurnHud, TicksTenTimesASecondOnlyWhileTheTimerRuns) {
  HudRig h;
  h.rig.model.setTimer(8000, true, true, 10000);
  h.turn(true);
  ASSERT_NE(h.hud->display(), nullptr);
  EXPECT_TRUE(h.hud->display()->ticking());
  // The count is compared as a difference, so ticks from the setup do not matter. Ten in one
  // second means one every 100 ms.
  const int before = h.hud->display()->ticks();
  h.rig.scheduler.advance(1s);
  EXPECT_EQ(h.hud->display()->ticks() - before, 10);
  h.rig.model.setTimer(5000, false, true, 10000);  // paused: seconds shown, still
  h.rig.model.notify();
  EXPECT_FALSE(h.hud->display()->ticking());
}

TEST(TurnHud, BarsBreatheBetween85PercentAndFullWithoutATimer) {
  for (const bool reduced : {false, true}) {
    HudRig h;
    if (reduced) {
      h.rig.settings.rm = true;
      h.rig.settings.notify();
    }
    h.rig.settings.turn = TurnVariant::bars;
    h.rig.settings.notify();
    h.turn(true);
    ASSERT_EQ(h.hud->mode(), TurnHud::Mode::bars);
    h.rig.scheduler.advance(900ms);
    // Without a timer the value is 0.85 plus 0.15 times the breath. Reduced motion leaves the
    // breath at 0, which gives exactly 0.85; a value above 0.9 needs a breath of more than a
    // third.
    const double v = h.hud->display()->barValue();
    if (reduced) {
      EXPECT_DOUBLE_EQ(v, 0.85);
    } else {
      EXPECT_GT(v, 0.9);
      EXPECT_LE(v, 1.0);
    }
    EXPECT_EQ(h.hud->display()->breathing(), !reduced);
    // A running clock's bars show its time: the 60-a-second breath stops
    // (it repainted the display for nothing) and comes back without one.
    h.rig.model.setTimer(10000, true, true, 10000);
    h.rig.model.notify();
    EXPECT_FALSE(h.hud->display()->breathing());
    h.rig.model.setTimer(0, false, false, 0);
    h.rig.model.notify();
    EXPECT_EQ(h.hud->display()->breathing(), !reduced);
  }
}

TEST(TurnHud, LivesHeartsTable) {
  struct Case {
    int lives, max, hearts, filled;
    const char* name;
  };
  // Up to five lives are drawn one by one, so 3 of 8 gives five hearts with three filled. Seven
  // lives collapse to one heart with a number beside it, and -1 is read as 0.
  const Case cases[] = {
      {0, 3, 3, 0, "Lives left: 0 of 3"},
      {3, 8, 5, 3, "Lives left: 3 of 8"},
      {7, 9, 1, 1, "Lives left: 7 of 9"},
      {-1, 3, 3, 0, "Lives left: 0 of 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LivesHearts hearts(c.lives, c.max, false, Qt::AlignLeft);
    EXPECT_EQ(hearts.hearts(), c.hearts);
    EXPECT_EQ(hearts.filled(), c.filled);
    EXPECT_EQ(accessibleName(&hearts), c.name);
  }
  HudRig h;
  h.rig.model.lives = 2;
  h.rig.model.maxLives = 3;
  h.turn(true);
  ASSERT_NE(h.hud->lives(0), nullptr);
  ASSERT_NE(h.hud->lives(1), nullptr);
  // Both halves of the row show the same lives, so the second one is as good a witness as the
  // first.
  EXPECT_EQ(h.hud->lives(1)->filled(), 2);
  h.save("turn_hud_lives");
}

TEST(TurnHud, OnALiquidPackTheDuelIsTheLiquidDuelDisplayAndTheBarsAreLiquidBars) {
  HudRig h("glass");
  h.rig.model.peerName = "Robin";
  // A paused clock keeps 6 of 10 seconds through the advances below, so the texts and the 0.6 of
  // the bar stay exact.
  h.rig.model.setTimer(6000, false, true, 10000);
  h.rig.settings.turn = TurnVariant::duel;
  h.rig.settings.notify();
  h.turn(false);
  EXPECT_EQ(h.hud->mode(), TurnHud::Mode::duel);
  ASSERT_NE(h.hud->duel(), nullptr);
  // The duel replaces the painted display, so at most one of the two pointers is set.
  EXPECT_EQ(h.hud->display(), nullptr);
  EXPECT_EQ(h.hud->duel()->plateState(1).label, "Robin  ROBIN'S TURN");
  EXPECT_EQ(h.hud->duel()->seconds(), "6");
  h.rig.scheduler.advance(800ms);
  h.save("turn_hud_duel_glass");

  h.rig.settings.turn = TurnVariant::bars;
  h.rig.settings.notify();
  h.turn(true);
  ASSERT_EQ(h.hud->mode(), TurnHud::Mode::bars);
  EXPECT_EQ(h.hud->duel(), nullptr);
  ASSERT_NE(h.hud->display()->bar(0), nullptr);
  EXPECT_TRUE(h.hud->display()->bar(0)->isVisible());
  EXPECT_TRUE(h.hud->display()->bar(0)->liquid());
  EXPECT_NEAR(h.hud->display()->bar(0)->value(), 0.6, 1e-9);
  // It is my turn, so the peer's bar is the idle one and stays full.
  EXPECT_EQ(h.hud->display()->bar(1)->value(), 1);
  h.rig.scheduler.advance(800ms);
  h.save("turn_hud_bars_glass");

  HudRig flat;
  flat.rig.settings.turn = TurnVariant::bars;
  flat.rig.settings.notify();
  flat.turn(true);
  EXPECT_FALSE(flat.hud->display()->bar(0)->isVisible());  // painted bars off the liquid look
}

// Each display says the seconds it draws; the duel's sit under the round
// as an element of their own, not as part of its title.
TEST(TurnHud, EveryDisplayReadsTheSecondsLeftAsTheyRunDown) {
  struct Case {
    const char* pack;
    TurnVariant variant;
    TurnHud::Mode mode;
  };
  for (const Case c : {Case{"flat", TurnVariant::classic, TurnHud::Mode::classic},
                       Case{"flat", TurnVariant::banner, TurnHud::Mode::banner},
                       Case{"flat", TurnVariant::panels, TurnHud::Mode::panels},
                       Case{"flat", TurnVariant::bars, TurnHud::Mode::bars},
                       Case{"flat", TurnVariant::ring, TurnHud::Mode::ring},
                       Case{"glass", TurnVariant::duel, TurnHud::Mode::duel}}) {
    HudRig h(c.pack);
    h.rig.settings.turn = c.variant;
    h.rig.settings.notify();
    h.rig.model.setTimer(6000, true, true, 10000);
    h.turn(true);
    ASSERT_EQ(h.hud->mode(), c.mode) << c.pack;
    // The duel carries its seconds as the name of a node of their own, the other displays as the
    // description of the display itself.
    const auto said = [&] {
      if (h.hud->duel() != nullptr) return accessibleName(h.hud->duel()->secondsNode());
      QAccessibleInterface* i = QAccessible::queryAccessibleInterface(h.hud->display());
      return i != nullptr ? i->text(QAccessible::Description) : QString();
    };
    EXPECT_EQ(said(), "6 seconds left") << static_cast<int>(c.mode);
    // 6000 ms less 2000 ms leaves exactly 4 seconds. No notify is sent, so the displays must
    // follow the clock themselves.
    h.rig.scheduler.advance(2000ms);
    h.rig.drain();
    EXPECT_EQ(said(), "4 seconds left") << static_cast<int>(c.mode);
    if (h.hud->duel() != nullptr) {
      QWidget* centre = h.hud->duel()->secondsNode()->parentWidget();
      // The centre's name holds the round alone, so the seconds are not read out twice.
      EXPECT_EQ(accessibleName(centre), "ROUND 1");
      EXPECT_GT(h.hud->duel()->secondsNode()->height(), 10);
    }
    h.rig.model.setTimer(0, false, false, 0);
    h.rig.model.notify();
    h.rig.drain();
    // The painted displays clear their description when the timer goes; the duel may put a phrase
    // in its place.
    EXPECT_TRUE(said().isEmpty() || said() == "No time limit") << static_cast<int>(c.mode);
  }
}

}  // namespace
}  // namespace qv::stage
