/*
 * Drives a motion field on a hand-set stage clock and checks what it records from pointers, hits
 * and the stage model. Tests move the clock with `at` and then call the field, since recorded
 * times and age limits are measured on that clock. The flash governor and the shared placement
 * level act as gates in front of a hit, and the level also scales the strength.
 */
#include "games_ui/stage/fx/motion_field.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/virtual_clock.h"
#include "game_fx/flash_governor.h"
#include "games_ui/stage/model/placement_tune.h"
#include "games_ui/stage/model/stage_model.h"

namespace qv::stage {
namespace {

// The field is wired to the clock, parallax, wall clock and governor beside it, so it is declared
// last: built after them and destroyed first.
struct FieldRig {
  FieldRig() { field.configure(LiquidStyle::neon, StageQuality::full, false, 7); }
  // The level is shared by the whole process; a test that left it at calm would change the next
  // one.
  ~FieldRig() { PlacementTune::level().set(PlacementIntensity::hero); }
  // Moves the stage clock to `t` seconds and lets a painter advance.
  void at(double t) {
    clock.set(t);
    field.advance();
  }
  base::VirtualClock wall;
  base::ValueNotifier<double> clock{0.0};
  base::ValueNotifier<Offset> parallax{};
  fx::FlashGovernor flashes;
  MotionField field{clock, parallax, wall, &flashes};
};

// A press 2 s old still beats a newer move; at 3 s it has lapsed and a move 1 s old takes over. A
// move counts at 1.49 s but not at 2 s, and with no origin left the hit isn't recorded at all.
TEST(MotionField, HitOriginsFollowThePressThenTheLastPointerWithinTheirWindows) {
  struct Case {
    const char* what;
    double pressAt;  // < 0: no press
    double moveAt;   // the last pointer move
    double hitAt;
    std::optional<Offset> focus;  // none: not recorded
  };
  const Offset press{0.2, 0.3}, move{0.7, 0.6};
  const Case cases[] = {
      {"2 s after a press", 1.0, 1.5, 3.0, press},
      {"3 s after a press, 1 s after a move", 1.0, 3.0, 4.0, move},
      {"2 s after a move, no press", -1, 1.0, 3.0, std::nullopt},
      {"just inside the pointer window", -1, 1.0, 2.49, move},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FieldRig rig;
    if (c.pressAt >= 0) {
      rig.at(c.pressAt);
      rig.field.pointer(press, true);
      rig.field.pointer(std::nullopt);
    }
    rig.at(c.moveAt);
    rig.field.pointer(move, false);
    rig.at(c.hitAt);
    rig.field.onHit({StageEvent::move, false});
    if (c.focus) {
      EXPECT_EQ(rig.field.focus, *c.focus);
      EXPECT_DOUBLE_EQ(rig.field.lastHitAt, c.hitAt);
    } else {
      EXPECT_DOUBLE_EQ(rig.field.lastHitAt, -10);
    }
  }
}

TEST(MotionField, OnlyLocalHitsOfTheActingEventsWhileTheLightsAreOnMoveTheFocusSpacedApart) {
  FieldRig rig;
  rig.at(1.0);
  // This press gives the hits below a valid origin, so a refusal can only come from the gate under
  // test.
  rig.field.pointer(Offset{0.4, 0.4}, true);
  rig.field.onHit({StageEvent::move, true});   // remote
  rig.field.onHit({StageEvent::miss, false});  // not an acting event
  EXPECT_DOUBLE_EQ(rig.field.lastHitAt, -10);

  rig.flashes.enabled = false;
  rig.field.onHit({StageEvent::hit, false});
  EXPECT_DOUBLE_EQ(rig.field.lastHitAt, -10);
  rig.flashes.enabled = true;
  PlacementTune::level().set(PlacementIntensity::calm);
  rig.field.onHit({StageEvent::hit, false});
  EXPECT_DOUBLE_EQ(rig.field.lastHitAt, -10);
  PlacementTune::level().set(PlacementIntensity::hero);

  rig.field.onHit({StageEvent::match, false});
  EXPECT_DOUBLE_EQ(rig.field.lastHitAt, 1.0);
  rig.at(1.2);
  rig.field.pointer(Offset{0.9, 0.9}, false);
  rig.field.onHit({StageEvent::combo, false});  // 0.2 s later: held
  EXPECT_DOUBLE_EQ(rig.field.lastHitAt, 1.0);
  EXPECT_EQ(rig.field.focus, (Offset{0.4, 0.4}));
  // 0.34 s after the accepted hit but only 0.14 s after the held one. As 0.2 s was too short
  // above, a held hit can't have restarted the spacing.
  rig.at(1.34);
  rig.field.onHit({StageEvent::milestone, false});
  EXPECT_DOUBLE_EQ(rig.field.lastHitAt, 1.34);
}

TEST(MotionField, SyncLightsTheTurnAndTakesTheOutcomeOver) {
  FieldRig rig;
  base::VirtualClock modelClock;
  StageModel model(modelClock);
  rig.at(2.0);
  model.myTurn = true;
  rig.field.sync(model);
  EXPECT_TRUE(rig.field.turnLit);
  EXPECT_DOUBLE_EQ(rig.field.turnAt, 2.0);
  rig.at(3.0);
  model.myTurn = false;
  model.openTurn = true;  // both may act: lit, and no pulse
  rig.field.sync(model);
  EXPECT_TRUE(rig.field.turnLit);
  EXPECT_DOUBLE_EQ(rig.field.turnAt, 2.0);

  model.phase = StagePhase::finished;
  model.outcome = StageOutcome::win;
  rig.at(4.0);
  rig.field.sync(model);
  EXPECT_FALSE(rig.field.turnLit);
  EXPECT_EQ(rig.field.outcome, StageOutcome::win);
  EXPECT_DOUBLE_EQ(rig.field.outcomeAt, 4.0);
  model.phase = StagePhase::playing;
  rig.field.sync(model);
  EXPECT_EQ(rig.field.outcome, StageOutcome::none);
}

TEST(MotionField, AdvanceStepsAtMostATenthAndNeverBackAndTheHoverEndsAfterItsHold) {
  FieldRig rig;
  base::VirtualClock modelClock;
  StageModel model(modelClock);
  model.myTurn = true;
  rig.field.sync(model);
  rig.at(5.0);  // a 5 s jump counts as 0.1 s
  // The step of 0.1 s times a rate of 3.2 gives the exponent 0.32, a level of about 0.274; the
  // full 5 s would have brought it almost to 1.
  EXPECT_NEAR(rig.field.turnLevel, 1 - std::exp(-0.32), 1e-12);
  const double level = rig.field.turnLevel;
  rig.at(4.0);  // backwards: no step
  EXPECT_DOUBLE_EQ(rig.field.turnLevel, level);
  EXPECT_DOUBLE_EQ(rig.field.now, 4.0);

  rig.field.pointer(Offset{0.5, 0.5});
  rig.at(5.15);
  EXPECT_TRUE(rig.field.hover);
  // The pointer came at 4.0, so the hover holds at 1.15 s and is over at 1.25 s, while the last
  // pointer stays known.
  rig.at(5.25);
  EXPECT_FALSE(rig.field.hover);
  EXPECT_TRUE(rig.field.lastPointer);
}

TEST(MotionField, StrengthAndMoteLayouts) {
  FieldRig rig;
  EXPECT_DOUBLE_EQ(rig.field.strength(), 1.0);
  rig.field.quality = StageQuality::lite;
  EXPECT_DOUBLE_EQ(rig.field.strength(), 0.62);
  PlacementTune::level().set(PlacementIntensity::calm);
  // Quality and level multiply: 0.62 * 0.7 = 0.434.
  EXPECT_DOUBLE_EQ(rig.field.strength(), 0.62 * 0.7);

  const auto a = moteLayout(LiquidStyle::glass, 42);
  const auto b = moteLayout(LiquidStyle::glass, 42);
  ASSERT_EQ(a.size(), 18u);
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].x0, b[i].x0);
    EXPECT_EQ(a[i].phase, b[i].phase);
    EXPECT_GE(a[i].depth, 0.5);
    EXPECT_LT(a[i].depth, 1.5);
    EXPECT_GE(a[i].speed, 0.6);
    EXPECT_LT(a[i].speed, 1.4);
  }
  EXPECT_NE(moteLayout(LiquidStyle::glass, 43)[0].x0, a[0].x0);
  EXPECT_EQ(moteLayout(LiquidStyle::cosmic, 1).size(), 40u);
}

}  // namespace
}  // namespace qv::stage
