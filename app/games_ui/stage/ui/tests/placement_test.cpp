/*
 * Checks what a landing piece sets off: a wave, a push of the stage, a moment in the graphics
 * router and a sound cue, and which of these are held back. The rig wires a StagePlacement to a
 * real director, router, push timeline and sounds on one virtual scheduler, so rules about time
 * can be tested to the millisecond: impacts joining within a frame, hit stops, and the quiet spell
 * before a winning strike. Cues are caught through a hook shared by the whole process, so with two
 * rigs alive the newer one hears them. Other tests cover mapping a nested view to stage
 * coordinates and the news given out about the ghost.
 */
#include "games_ui/stage/ui/stage_placement.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/virtual_scheduler.h"
#include "game_fx/flash_governor.h"
#include "games_ui/sounds/game_sounds.h"
#include "games_ui/stage/fx/stage_gfx.h"
#include "games_ui/stage/fx/testing/test_packs.h"
#include "games_ui/stage/model/placement_tune.h"
#include "games_ui/stage/style/style_director.h"
#include "games_ui/stage/ui/motion/motion_views.h"

namespace qv::stage {
namespace {

using namespace std::chrono_literals;

// A placement over a plain stage widget, with the cues it plays recorded.
struct PlacementRig {
  explicit PlacementRig(std::string pack = "neon", QSize size = {400, 300})
      : director("memory", std::move(pack), 5),
        gfx(director, StageGfxEnv{.scheduler = scheduler,
                                  .clock = scheduler.clock(),
                                  .flashes = &flashes,
                                  .flashTime = [] { return 0.0; },
                                  .afterFrame = {},
                                  .preloadPrograms = {},
                                  .loadDecisions = [] { return fx::FxDecisions{}; }}),
        push(&stage, scheduler, scheduler.clock()),
        sounds(system),
        placement(director, &gfx, &push, &sounds, &stage, scheduler, scheduler.clock()) {
    stage.resize(size);
    // The hook holds `this`, so it must not outlive the rig; the destructor clears it.
    games::GameSounds::setCueHook([this](games::GameCue cue, const std::vector<std::uint8_t>&) {
      cues.push_back(cue);
      return true;
    });
  }
  ~PlacementRig() { games::GameSounds::setCueHook({}); }

  // The order of the members matters: `gfx`, `push`, `sounds` and `placement` are built from
  // references or pointers to the ones above them, and are destroyed before those.
  testing::TestPacks packs;
  base::VirtualScheduler scheduler;
  fx::FlashGovernor flashes;
  QWidget stage;
  StyleDirector director;
  StageGfx gfx;
  PushTimeline push;
  games::SilentSystemSounds system;
  games::GameSounds sounds;
  StagePlacement placement;
  std::vector<games::GameCue> cues;
};

TEST(StagePlacement, BeatsAndLabelsByIntensity) {
  struct Case {
    PlacementIntensity level;
    const char* label;
    int hitStop;
  };
  const Case cases[] = {{PlacementIntensity::calm, "Calm", 22},
                        {PlacementIntensity::standard, "Standard", 28},
                        {PlacementIntensity::hero, "Hero", 32},
                        {PlacementIntensity::wild, "Wild", 40}};
  for (const Case& c : cases) {
    EXPECT_EQ(labelOf(c.level), c.label);
    // The pause grows with the intensity, from 22 ms at calm to 40 ms at wild.
    EXPECT_EQ(PlacementBeats::hitStopMs(c.level), c.hitStop);
  }
  EXPECT_EQ(PlacementBeats::kToImpactMs, 322);
}

TEST(StagePlacement, AHitStopFreezesUntilItsEndAndALaterOneReplacesIt) {
  PlacementRig rig;
  rig.scheduler.advance(1000ms);
  // With T = 1000 ms this one would end at T + 30; the shorter one set 5 ms later cuts it to T +
  // 15.
  rig.placement.hitStop(30);
  EXPECT_TRUE(rig.placement.frozen());
  rig.scheduler.advance(5ms);
  rig.placement.hitStop(10);  // ends at T + 15
  rig.scheduler.advance(9ms);
  // At T + 14 the stage is still held, and at T + 15 it is free, so the end itself is not part of
  // the stop.
  EXPECT_TRUE(rig.placement.frozen());
  rig.scheduler.advance(1ms);
  EXPECT_FALSE(rig.placement.frozen());
  // A wall clock set back does not hold the stage.
  rig.placement.hitStop(20);
  // The stop has to be measured on monotonic time: against the wall clock, its end would now lie
  // far ahead.
  rig.scheduler.clock().setWallMs(0);
  rig.scheduler.advance(20ms);
  EXPECT_FALSE(rig.placement.frozen());
}

TEST(StagePlacement, AnImpactWavesPushesCallsTheRouterAndSoundsAsItsStateAllows) {
  struct Case {
    const char* what;
    bool reduced;
    QSize size;
    bool audio;
    // What the impact is expected to start; the wave itself is checked in every case.
    bool pushes, graphics, cue;
  };
  const Case cases[] = {
      {"laid out", false, {400, 300}, true, true, true, true},
      {"reduced motion", true, {400, 300}, true, false, false, true},
      {"not laid out", false, {0, 0}, true, true, false, true},
      {"silent", false, {400, 300}, false, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlacementRig rig("neon", c.size);
    // Set before the impact, since that is when the placement decides what to hold back.
    if (c.reduced) rig.director.setReduceOverride(true);
    rig.placement.impact({100, 150}, true, true, 40, c.audio);
    // The wave is recorded even with reduced motion or without a size; only the other effects
    // depend on the state.
    ASSERT_EQ(rig.placement.fx().waves().size(), 1u);
    EXPECT_EQ(rig.placement.fx().waves()[0].centre, (StagePoint{100, 150}));
    EXPECT_DOUBLE_EQ(rig.placement.fx().waves()[0].size, 40);
    EXPECT_EQ(rig.push.running(), c.pushes);
    // The router plays the landed piece's moment (it stays silent when reduced).
    EXPECT_EQ(rig.gfx.seedCounter() > 0, c.graphics);
    EXPECT_EQ(rig.cues.size(), c.cue ? 1u : 0u);
  }
}

TEST(StagePlacement, ImpactsLandingTogetherMakeOneWaveAtTheirMeanAndOneMoment) {
  PlacementRig one;
  one.scheduler.advance(1000ms);
  one.placement.impact({100, 100}, true, true, 40);
  // The number of seeds that a single impact uses, as the measure for the group of nine below.
  const std::int64_t momentSeeds = one.gfx.seedCounter();

  PlacementRig rig;
  rig.scheduler.advance(1000ms);
  for (int i = 0; i < 9; ++i) {
    // A grid with x at 100, 160 and 220 and y at 100, 150 and 200, so the mean is (160, 150).
    rig.placement.impact({100.0 + 60 * (i % 3), 100.0 + 50 * (i / 3)}, true, true, 40);
  }
  ASSERT_EQ(rig.placement.fx().waves().size(), 1u);
  EXPECT_EQ(rig.placement.fx().waves()[0].centre, (StagePoint{160, 150}));
  EXPECT_DOUBLE_EQ(rig.placement.fx().waves()[0].size, 40);
  // The first impact makes the wave and the other eight are folded into it.
  EXPECT_EQ(rig.placement.coalesced(), 8);
  EXPECT_EQ(rig.gfx.seedCounter(), momentSeeds);
  EXPECT_EQ(rig.cues.size(), 1u);

  // Within the frame still joins; a frame after the first lands on its own.
  rig.scheduler.advance(15ms);
  rig.placement.impact({250, 150}, true, false, 40);
  EXPECT_EQ(rig.placement.fx().waves().size(), 1u);
  // The tenth impact shifts the mean: (9 * 160 + 250) / 10 = 169, while y stays at 150.
  EXPECT_EQ(rig.placement.fx().waves()[0].centre, (StagePoint{169, 150}));
  // Now 16 ms after the first impact but only 1 ms after the latest. The frame counts from the
  // first, so a steady stream of impacts cannot extend it.
  rig.scheduler.advance(1ms);
  rig.placement.impact({20, 30}, false, false, 40);
  ASSERT_EQ(rig.placement.fx().waves().size(), 2u);
  EXPECT_EQ(rig.placement.fx().waves()[1].centre, (StagePoint{20, 30}));
  EXPECT_GT(rig.gfx.seedCounter(), momentSeeds);
  EXPECT_EQ(rig.cues.size(), 2u);

  // A wave of its own in between starts the next impact afresh.
  rig.placement.wave({300, 40}, 30);
  // No time has passed since the impact at (20, 30), so this one would have joined it but for the
  // wave in between. Two waves, the separate one and this make four.
  rig.placement.impact({40, 40}, false, false, 40);
  EXPECT_EQ(rig.placement.fx().waves().size(), 4u);
}

// The cue depends on the pack: neon, blueprint and the handheld snap, candy and synthwave plop,
// glass and flat thud.
TEST(StagePlacement, TheImpactCueFollowsTheStyle) {
  const std::pair<const char*, games::GameCue> cases[] = {
      {"neon", games::GameCue::snap},
      {"blueprint", games::GameCue::snap},
      {"retro_handheld", games::GameCue::snap},
      {"candy", games::GameCue::plop},
      {"sunset_synthwave", games::GameCue::plop},
      {"glass", games::GameCue::thud},
      {"flat", games::GameCue::thud}};
  for (const auto& [pack, cue] : cases) {
    PlacementRig rig(pack);
    rig.placement.impact({10, 10}, false, false, 20);
    ASSERT_EQ(rig.cues.size(), 1u) << pack;
    EXPECT_EQ(rig.cues[0], cue) << pack;
  }
}

TEST(StagePlacement, ImpactAtMapsFromTheViewAndScalesTheCellButSkipsAViewNotLaidOut) {
  PlacementRig rig;
  QWidget zoom(&rig.stage);
  zoom.setGeometry(50, 20, 300, 260);
  // The transform applies to what lies inside `zoom`, not to the place of `zoom` on the stage.
  zoom.setProperty(kStageContentTransform, QTransform::fromScale(0.5, 0.5));
  QWidget cell(&zoom);
  cell.setGeometry(100, 100, 80, 80);
  rig.placement.impactAt(&cell, true, false, 80);
  ASSERT_EQ(rig.placement.fx().waves().size(), 1u);
  // (100 + 40, 100 + 40) at half scale, then the zoom's own place.
  EXPECT_EQ(rig.placement.fx().waves()[0].centre, (StagePoint{50 + 70, 20 + 70}));
  // The cell size shrinks with the view: 80 * 0.5 = 40.
  EXPECT_DOUBLE_EQ(rig.placement.fx().waves()[0].size, 40);
  EXPECT_EQ(rig.cues.size(), 1u);

  QWidget unlaid(&rig.stage);
  unlaid.resize(0, 0);
  // A view of size zero has no usable centre, so the whole impact is skipped: the counts of waves
  // and cues stay as they were and no push starts.
  rig.placement.impactAt(&unlaid, true, true, 80);
  EXPECT_EQ(rig.placement.fx().waves().size(), 1u);
  EXPECT_EQ(rig.cues.size(), 1u);
  EXPECT_FALSE(rig.push.running());
}

TEST(StagePlacement, GeometryOfBoxesInsideTheStage) {
  PlacementRig rig;
  QWidget zoom(&rig.stage);
  zoom.setGeometry(10, 10, 200, 200);
  QWidget box(&zoom);
  box.setGeometry(20, 30, 40, 50);
  EXPECT_DOUBLE_EQ(stageScaleOf(&box, &rig.stage), 1.0);
  zoom.setProperty(kStageContentTransform, QTransform::fromScale(0.5, 0.5));
  EXPECT_DOUBLE_EQ(stageScaleOf(&box, &rig.stage), 0.5);
  // The corner (20, 30) halves to (10, 15) and moves by the zoom's (10, 10) to (20, 25); the size
  // 40 by 50 halves to 20 by 25.
  EXPECT_EQ(stageRectOf(&box, &rig.stage), QRectF(20, 25, 20, 25));
  // The determinant is 1 * 1 - 1 * 1 = 0, and the scale falls back to 1.
  zoom.setProperty(kStageContentTransform, QTransform(1, 1, 1, 1, 0, 0));  // not invertible
  EXPECT_DOUBLE_EQ(stageScaleOf(&box, &rig.stage), 1.0);
  QWidget elsewhere;
  EXPECT_DOUBLE_EQ(stageScaleOf(&elsewhere, &rig.stage), 1.0);
  // A scale has a harmless default for a widget outside the stage, but a rectangle has none, so
  // this throws.
  EXPECT_THROW(stageRectOf(&elsewhere, &rig.stage), std::invalid_argument);

  // 200 / 400 and 150 / 300 are both one half. For a widget outside the stage the answer is
  // absent.
  EXPECT_EQ(rig.placement.fractionOf(&rig.stage, {200, 150}), QPointF(0.5, 0.5));
  EXPECT_FALSE(rig.placement.fractionOf(&elsewhere, {1, 1}));
  EXPECT_EQ(rig.placement.stageSize(), QSizeF(400, 300));
}

TEST(StagePlacement, WinCellsStrikeBetweenTheFarthestPairAfterAQuietSpell) {
  PlacementRig rig;
  rig.placement.winCell({100, 100});
  rig.scheduler.advance(40ms);
  rig.placement.winCell({300, 100});
  rig.scheduler.advance(40ms);
  rig.placement.winCell({200, 100});
  // Each cell restarts the wait of 120 ms. The last came at 80 ms, so nothing may happen at 199 ms
  // and the strike starts at 200 ms.
  rig.scheduler.advance(119ms);
  EXPECT_FALSE(rig.placement.fx().strikeFrom());
  rig.scheduler.advance(1ms);
  ASSERT_TRUE(rig.placement.fx().strikeFrom());
  EXPECT_EQ(*rig.placement.fx().strikeFrom(), (StagePoint{100, 100}));
  // The ends are the two cells farthest apart, not the first and the last reported: (200, 100)
  // came last but lies between them.
  EXPECT_EQ(*rig.placement.fx().strikeTo(), (StagePoint{300, 100}));
  EXPECT_EQ(rig.placement.fx().strikeStart(), 200);
  EXPECT_TRUE(rig.placement.pendingWins().empty());

  rig.scheduler.advance(200ms);
  rig.placement.winCell({50, 50});  // alone: no strike
  rig.scheduler.advance(120ms);
  // The start time is still that of the first strike, so the lone cell began no new one.
  EXPECT_EQ(rig.placement.fx().strikeStart(), 200);

  rig.director.setReduceOverride(true);
  rig.placement.winCell({0, 0});
  rig.placement.winCell({10, 10});
  rig.scheduler.advance(120ms);
  EXPECT_EQ(rig.placement.fx().strikeStart(), 200);
  // With reduced motion the cells are still collected and then dropped, so they cannot join a
  // later win.
  EXPECT_TRUE(rig.placement.pendingWins().empty());
}

TEST(StagePlacement, TheGhostIsAlwaysNewsWhenSetAndOnlyOnceWhenCleared) {
  PlacementRig rig;
  int heard = 0;
  auto sub = rig.placement.ghost().listen([&] { ++heard; });
  const Ghost a = rig.placement.setGhost(3, "X");
  const Ghost b = rig.placement.setGhost(3, "X");
  EXPECT_EQ(heard, 2);
  // Equal content still gives a distinct ghost, which is why the second call counts as news.
  EXPECT_NE(a, b);
  EXPECT_EQ(std::get<int>(b->cell), 3);
  rig.placement.clearGhost();
  rig.placement.clearGhost();
  // Two calls that set and one that cleared; the second clear found nothing to remove and stayed
  // silent.
  EXPECT_EQ(heard, 3);
  // A cell is named by a number or by a string, depending on the board, and both forms must come
  // through.
  rig.placement.setGhost(std::string("tgb-1-2"), "");
  EXPECT_EQ(std::get<std::string>(rig.placement.ghost().value()->cell), "tgb-1-2");
}

}  // namespace
}  // namespace qv::stage
