/*
 * Drives a whole stage view on virtual time and checks how pointer input, game events, settings
 * and frame times reach its parts. A flat stage turns events from the model's bus into particle
 * bursts; a polished one sends them to its graphics router, liquid and hero instead. The stage
 * clock ties much of this together, and quality, a software path, reduced motion and hit stops
 * slow or stop it. Some changes take effect only after the frame, so tests call drain() before
 * looking for them. Several tests count the scheduler's pending work to show that a quiet stage
 * lets the loop sleep.
 */
#include "games_ui/stage/ui/stage_view.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTest>

#include "base/ui/frame_ticker.h"
#include "games_ui/stage/ambient/ambient_drive.h"
#include "games_ui/stage/ambient/ui/ambient_layer.h"
#include "games_ui/stage/choreo/ui/choreo_layer.h"
#include "games_ui/stage/fx/motion_field.h"
#include "games_ui/stage/fx/stage_gfx.h"
#include "games_ui/stage/hero/hero_choreo.h"
#include "games_ui/stage/hero/ui/hero_layer.h"
#include "games_ui/stage/liquid/stage_liquid.h"
#include "games_ui/stage/liquid/ui/liquid_field.h"
#include "games_ui/stage/model/stage_source.h"
#include "games_ui/stage/particles/particle_controller.h"
#include "games_ui/stage/particles/ui/particle_layer.h"
#include "games_ui/stage/ui/game_stage.h"
#include "games_ui/stage/ui/motion/motion_views.h"
#include "games_ui/stage/ui/stage_placement.h"
#include "games_ui/stage/ui/tests/stage_rig.h"
#include "games_ui/stage/ui/variety.h"
#include "safety/ui/reduced_motion.h"

namespace qv::stage {
namespace {

using namespace std::chrono_literals;
using testing::StageRig;

// The origin of the newest burst: its particles sit where it was made
// until the particle layer steps them.
QPointF newestBurst(FxController& c) {
  // Needs at least one particle, so it is called only after a burst.
  const Particle& p = c.particles().back();
  return {p.x, p.y};
}

// Follows one tap through time: a match soon after it bursts at the tap, a win bursts in the
// middle whatever the tap, and a match long after it no longer uses the tap.
TEST(StageView, TheFlatStageBuildsNoPolishedLayerAndTurnsEventsIntoBurstsAtTheTapOrInTheMiddle) {
  StageRig rig("flat", "memory");
  StageView& v = *rig.view;
  EXPECT_FALSE(v.polished());
  EXPECT_EQ(v.underLayer(), nullptr);
  EXPECT_EQ(v.motionUnderLayer(), nullptr);
  EXPECT_EQ(v.motionOverLayer(), nullptr);
  EXPECT_EQ(v.gfxLock(), nullptr);
  EXPECT_EQ(v.placementLock(), nullptr);
  EXPECT_EQ(v.liquidLayer(), nullptr);
  EXPECT_NE(v.particleLayer(), nullptr);
  EXPECT_EQ(v.layers().size(), 3u);  // backdrop, board, particles
  EXPECT_FALSE(v.ticker().running());

  v.pointerDown({120, 90});  // flat: no pointer burst
  EXPECT_TRUE(v.particles().particles().empty());
  rig.model.bus().emitAt(StageEvent::match);  // memory: "bloom", within 1.5 s of the tap
  ASSERT_FALSE(v.particles().particles().empty());
  EXPECT_EQ(newestBurst(v.particles()), QPointF(120, 90));

  // The tap is now 1 s old, still inside its 1.5 s, so the win below ignores it by its own rule
  // and not because it has expired.
  rig.scheduler.advance(1000ms);
  rig.model.bus().emitAt(StageEvent::win);  // "fireworks": the middle region, whatever the tap
  const QPointF at = newestBurst(v.particles());
  // On a stage of 400 by 300 the region runs from 120 to 280 across and from 90 to 180 down.
  EXPECT_GE(at.x(), 400 * 0.3);
  EXPECT_LE(at.x(), 400 * 0.7);
  EXPECT_GE(at.y(), 300 * 0.3);
  EXPECT_LE(at.y(), 300 * 0.6);
  const std::size_t first = v.particles().particles().size();
  rig.scheduler.advance(449ms);
  // Counted just before the second burst is due, so the growth checked below must come from the
  // last millisecond.
  const std::size_t before = v.particles().particles().size();
  // 450 ms after the win.
  rig.scheduler.advance(1ms);  // the second fireworks
  ASSERT_GT(v.particles().particles().size(), before);
  EXPECT_DOUBLE_EQ(newestBurst(v.particles()).y(), 300 * 0.35);
  EXPECT_GT(first, 0u);

  rig.scheduler.advance(2s);  // an old tap: the middle again
  rig.model.bus().emitAt(StageEvent::match);
  EXPECT_NE(newestBurst(v.particles()), QPointF(120, 90));
}

TEST(StageView, APolishedStageBuildsItsLayersAndNeverBurstsThroughEventRouting) {
  StageRig rig("neon", "memory");
  StageView& v = *rig.view;
  EXPECT_TRUE(v.polished());
  // The places in the list are checked because they are the stacking order: the liquid lies over
  // the choreography, and the hero over the liquid.
  EXPECT_EQ(v.layers().size(), 11u);
  EXPECT_EQ(v.layers()[3], static_cast<QWidget*>(v.bodyLayer()));
  EXPECT_EQ(v.layers()[7], static_cast<QWidget*>(v.choreoLock()));
  EXPECT_EQ(v.layers()[8], static_cast<QWidget*>(v.liquidLayer()));
  EXPECT_EQ(v.layers()[9], static_cast<QWidget*>(v.heroLayer()));
  EXPECT_DOUBLE_EQ(v.liquidLayer()->intensity(), 0.85);
  EXPECT_TRUE(v.ticker().running());
  for (const StageEvent e : {StageEvent::match, StageEvent::win, StageEvent::miss}) {
    rig.model.bus().emitAt(e);
    rig.scheduler.advance(500ms);
  }
  // The flat stage bursts for match and win; here the same events must leave the particles empty.
  EXPECT_TRUE(v.particles().particles().empty());
  // Moments still lift the ambient drive, once per spell of stage clock.
  EXPECT_DOUBLE_EQ(v.ambient().boost, 0.7);
  // The pack's pointer effect is played by the graphics router instead.
  v.pointerDown({50, 50});
  EXPECT_TRUE(v.particles().particles().empty());
  EXPECT_TRUE(v.gfx().activeTouch());
  EXPECT_TRUE(v.liquid().controller().hasImpulses());  // the touch in the liquid
}

TEST(StageView, TheReactionCallbackActsOnlyAtTheCentreAndOnlyOnAPolishedStage) {
  struct Case {
    const char* what;
    const char* pack;
    ReactionKind kind;
    LiquidPoint at;
    int boards;
    bool acts;
  };
  // Kinds such as good act only at the exact centre, and 0.4 already counts as elsewhere, while a
  // streak acts anywhere. A board that runs its own impacts silences the opponent's move but not a
  // good one.
  const Case cases[] = {
      {"good at the centre", "neon", ReactionKind::good, {0.5, 0.5}, 0, true},
      {"good elsewhere", "neon", ReactionKind::good, {0.4, 0.5}, 0, false},
      {"a streak elsewhere", "neon", ReactionKind::streak1, {0.4, 0.5}, 0, true},
      {"opponent while a board runs impacts",
       "neon",
       ReactionKind::opponentMove,
       {0.5, 0.5},
       1,
       false},
      {"good while a board runs impacts", "neon", ReactionKind::good, {0.5, 0.5}, 1, true},
      {"flat", "flat", ReactionKind::good, {0.5, 0.5}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StageRig rig(c.pack, "memory");
    // A count shared by the whole process, which the rig does not put back, so each case resets it
    // by hand.
    PlacementBoards::active() = c.boards;
    // Building the view may already have used seeds, so the check is for growth and not for a
    // value above zero.
    const std::int64_t before = rig.view->gfx().seedCounter();
    rig.view->onKind(c.kind, c.at, false);
    EXPECT_EQ(rig.view->gfx().seedCounter() > before, c.acts);
    PlacementBoards::active() = 0;
  }
}

TEST(StageView, TheImpactCallbackWavesAtTheCentreOnlyWithoutABoardOfItsOwn) {
  struct Case {
    LiquidPoint at;
    int boards;
    bool waves;
  };
  for (const Case& c :
       {Case{{0.5, 0.5}, 0, true}, Case{{0.3, 0.5}, 0, false}, Case{{0.5, 0.5}, 1, false}}) {
    StageRig rig("neon");
    PlacementBoards::active() = c.boards;
    rig.view->onImpact(c.at, true, false);
    // Reset before the assertion below, which would leave the test early and let the count leak
    // into later tests.
    PlacementBoards::active() = 0;
    const auto& waves = rig.view->placement().fx().waves();
    ASSERT_EQ(waves.size(), c.waves ? 1u : 0u);
    if (c.waves) {
      // The middle of the stage: 0.5 * 400 and 0.5 * 300.
      EXPECT_EQ(waves[0].centre, (StagePoint{200, 150}));
      EXPECT_DOUBLE_EQ(waves[0].size, 50);
    }
  }
}

TEST(StageView, ReduceMotionRecentresTheParallaxFreezesTheClockAndStopsTheTrail) {
  StageRig rig("neon");
  StageView& v = *rig.view;
  rig.scheduler.advance(100ms);
  EXPECT_GT(v.clock().value(), 0);
  v.pointerHover({300, 75}, false);
  // The offset runs from -1 to 1 across the stage: 300 / 200 - 1 = 0.5 and 75 / 150 - 1 = -0.5.
  EXPECT_EQ(v.parallax().value(), (Offset{0.5, -0.5}));
  ASSERT_FALSE(v.particles().particles().empty());  // neon's pointer trail

  rig.settings.rm = true;  // the user's own reduce-motion switch
  // The settings are plain fields, so a change is heard only once notify() is called.
  rig.settings.notify();
  EXPECT_EQ(v.parallax().value(), (Offset{}));
  EXPECT_FALSE(v.ticker().running());
  const double frozen = v.clock().value();
  rig.scheduler.advance(1s);
  EXPECT_DOUBLE_EQ(v.clock().value(), frozen);
  const std::size_t particles = v.particles().particles().size();
  // With motion reduced a hover may neither move the parallax nor add to the trail.
  v.pointerHover({100, 200}, false);
  EXPECT_EQ(v.parallax().value(), (Offset{}));
  EXPECT_EQ(v.particles().particles().size(), particles);

  rig.settings.rm = false;  // the clock catches up in one step
  rig.settings.notify();
  rig.scheduler.advance(20ms);
  // 100 ms before the freeze, 1000 ms during it and 20 ms after it make 1.12 s. The clock follows
  // the time that has passed and does not add up its ticks.
  EXPECT_NEAR(v.clock().value(), 1.12, 0.02);
}

TEST(StageView, TrailBurstsComeAtMostOnceIn90MsAndTheClockHonoursTheHitStop) {
  StageRig rig("neon");
  StageView& v = *rig.view;
  v.pointerHover({10, 10}, false);
  EXPECT_EQ(v.lastTrailAt(), 0);
  // The last trail time is 0 here, which alone would not prove a burst, so the particles are
  // checked as well.
  EXPECT_FALSE(v.particles().particles().empty());
  rig.scheduler.advance(90ms);
  v.pointerHover({20, 10}, false);
  // At exactly 90 ms the hover is still too early; more than 90 ms must have passed, so the next
  // burst comes at 91 ms.
  EXPECT_EQ(v.lastTrailAt(), 0);
  rig.scheduler.advance(1ms);
  v.pointerHover({30, 10}, false);
  EXPECT_EQ(v.lastTrailAt(), 91);

  rig.scheduler.advance(100ms);
  // Set at 191 ms, so it ends at 391 ms. The clock is read at 341 ms, still held, and at 411 ms,
  // moving again.
  v.placement().hitStop(200);
  const double held = v.clock().value();
  rig.scheduler.advance(150ms);
  EXPECT_DOUBLE_EQ(v.clock().value(), held);
  rig.scheduler.advance(70ms);
  EXPECT_GT(v.clock().value(), held);
  // hold() stops the clock on its own: 90 ms of the 100 have passed at the check below.
  v.hold(100);
  const double quiet = v.clock().value();
  rig.scheduler.advance(90ms);
  EXPECT_DOUBLE_EQ(v.clock().value(), quiet);
}

// Both buses send the same event, so the only difference is which model the view listens to.
TEST(StageView, ANewModelResubscribesAndTheOldBusIsNoLongerHeard) {
  StageRig rig("flat", "memory");
  StageModel other(rig.scheduler.clock());
  rig.view->setModel(other);
  rig.model.bus().emitAt(StageEvent::match);
  // The stage is flat, where a match heard would have left particles.
  EXPECT_TRUE(rig.view->particles().particles().empty());
  other.bus().emitAt(StageEvent::match);
  EXPECT_FALSE(rig.view->particles().particles().empty());
  EXPECT_EQ(rig.view->scope().model(), &other);
}

TEST(StageView, AChangeOfTurnClearsTheGhostTrailAndPointerAfterTheFrame) {
  StageRig rig("neon");
  StageView& v = *rig.view;
  // Sets up all that a change of turn has to clear: a touch, the hover and the ghost.
  v.pointerDown({100, 100});
  v.placement().setGhost(4, "X");
  ASSERT_TRUE(v.gfx().activeTouch());
  ASSERT_TRUE(v.field().hover);
  rig.model.update({.round = 2});
  EXPECT_TRUE(v.gfx().activeTouch());  // not before the frame ends
  // Clearing is put off until the frame is over; draining runs that work without moving the clock.
  rig.drain();
  EXPECT_FALSE(v.gfx().activeTouch());
  EXPECT_EQ(v.placement().ghost().value(), nullptr);
  EXPECT_FALSE(v.field().hover);
  // The same key again changes nothing.
  v.placement().setGhost(1, "O");
  rig.model.update();
  // Drained here too, so that a wrong clear would have had its chance to run.
  rig.drain();
  EXPECT_NE(v.placement().ghost().value(), nullptr);
}

TEST(StageView, HitsReachTheMotionFieldAndTheScopeCarriesTheStage) {
  StageRig rig("neon");
  StageView& v = *rig.view;
  v.pointerDown({100, 150});
  rig.model.bus().emitAt(StageEvent::move);
  // The press as a share of the stage: 100 / 400 and 150 / 300.
  EXPECT_EQ(v.field().focus, (Offset{0.25, 0.5}));
  EXPECT_FALSE(v.heroOwns());

  // The cell sits inside the board, so the scope has to be found through its parents; a widget
  // with no stage above it gets null.
  StageScope* scope = StageScope::maybeOf(rig.board->cell);
  ASSERT_EQ(scope, &v.scope());
  EXPECT_EQ(scope->director(), &rig.director);
  EXPECT_EQ(scope->placement(), &v.placement());
  EXPECT_EQ(scope->clock(), &v.clock());
  EXPECT_EQ(scope->hero(), &v.hero());
  QWidget offStage;
  EXPECT_EQ(StageScope::maybeOf(&offStage), nullptr);
  int heard = 0;
  auto sub = scope->listen([&] { ++heard; });
  // The scope tells its listeners only when something it carries is replaced. Clock ticks and a
  // rebuild with the same parts are no news; a new model is.
  rig.scheduler.advance(200ms);  // only the clock moved
  rig.view->rebuild();
  EXPECT_EQ(heard, 0);
  StageModel other(rig.scheduler.clock());
  rig.view->setModel(other);
  EXPECT_EQ(heard, 1);
}

TEST(StageView, OneHeroChoreographerHearsPressesTicksWithTheViewAndHoldsTheStage) {
  StageRig rig("neon");
  StageView& v = *rig.view;
  HeroChoreo& hero = v.hero();
  EXPECT_EQ(&hero.director, &rig.director);
  EXPECT_EQ(hero.placement, &v.placement());
  v.rebuild();
  // Compares addresses: a rebuild must keep the same choreographer, or its plates and pointer
  // would be lost.
  EXPECT_EQ(&v.hero(), &hero);
  EXPECT_EQ(v.scope().hero(), &hero);

  QTest::mousePress(rig.board->cell, Qt::LeftButton, {}, QPoint(10, 20));
  QTest::mouseRelease(rig.board->cell, Qt::LeftButton, {}, QPoint(10, 20));
  // The cell lies at (100, 80), so the press at (10, 20) inside it is (110, 100) on the stage.
  EXPECT_EQ(hero.recentPointer(), QPointF(110, 100));

  // The hero's ticker runs on the stage's loop and stops with the view.
  hero.plates.push_back(HeroPlate{.at = {50, 50}, .start = 0, .size = 60});
  hero.kick();
  rig.scheduler.advance(160ms);
  const double running = hero.clock.value();
  EXPECT_GT(running, 0.1);
  // While the view is hidden the hero's clock must stand still, and it goes on from there when the
  // view is shown again.
  v.hide();
  rig.scheduler.advance(160ms);
  EXPECT_EQ(hero.clock.value(), running);
  v.show();
  rig.scheduler.advance(32ms);
  EXPECT_GT(hero.clock.value(), running);

  // The hit-stop callback holds the stage clock from now.
  const double stage = v.clock().value();
  // A stop of 60 ms: after 48 ms the clock has not moved, and after 80 ms it has.
  hero.onHitStop(base::Millis(60));
  rig.scheduler.advance(48ms);
  EXPECT_EQ(v.clock().value(), stage);
  rig.scheduler.advance(32ms);
  EXPECT_GT(v.clock().value(), stage);

  // The last plate gone, the hero's ticker arms nothing more.
  rig.scheduler.advance(2s);
  EXPECT_FALSE(hero.ticker->running());
  // The polished stage's own clock would keep a timer waiting, so the view has to go before the
  // count can reach zero.
  rig.view.reset();
  rig.drain();
  EXPECT_EQ(rig.scheduler.pendingCount(), 0u);
}

TEST(StageView, PointerEventsOnTheBoardReachTheStageWithoutBeingTaken) {
  StageRig rig("neon");
  QWidget* cell = rig.board->cell;
  // Sent to the cell itself and not to the view, as a real click on a board would be.
  QTest::mousePress(cell, Qt::LeftButton, {}, QPoint(10, 20));
  ASSERT_TRUE(rig.view->liquid().lastPointer());
  // 100 for the cell's place plus 10 inside it, as a share of the width of 400.
  EXPECT_DOUBLE_EQ(rig.view->liquid().lastPointer()->x, 110.0 / 400);
  EXPECT_TRUE(rig.view->gfx().activeTouch());
  QTest::mouseRelease(cell, Qt::LeftButton, {}, QPoint(10, 20));
  EXPECT_FALSE(rig.view->gfx().activeTouch());
  EXPECT_FALSE(rig.view->field().hover);
}

TEST(StageView, FramesReachTheQualityGovernorFromTickToPaint) {
  StageRig rig("neon");
  std::vector<FrameTiming> seen;
  auto sub = rig.view->frameTimings().listen(
      [&](std::span<const FrameTiming> b) { seen.insert(seen.end(), b.begin(), b.end()); });
  EXPECT_TRUE(rig.director.governor().attached());
  QImage image(rig.view->size(), QImage::Format_ARGB32_Premultiplied);
  rig.scheduler.advance(16ms);
  rig.view->render(&image);
  // One tick followed by one paint makes one timing, whose start is the tick's own time of 16 ms.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].startUs, 16000);
  rig.view->render(&image);  // no tick in between: no frame
  EXPECT_EQ(seen.size(), 1u);
}

// The loop's time, and on top of it the time every paint of the stage has
// taken: a top layer spends `paintUs` each time it is painted.
class PaintedClock final : public base::Clock {
 public:
  // Keeps a reference, so the loop's clock must outlive this one.
  explicit PaintedClock(const base::Clock& loop) : loop_(loop) {}
  // The milliseconds are derived from the microseconds, so time spent painting shows in all four
  // readings.
  std::int64_t nowMs() const noexcept override { return nowUs() / 1000; }
  std::int64_t monotonicMs() const noexcept override { return monotonicUs() / 1000; }
  std::int64_t nowUs() const noexcept override { return loop_.nowUs() + spentUs; }
  std::int64_t monotonicUs() const noexcept override { return loop_.monotonicUs() + spentUs; }

  // What one paint of the top layer costs; a test sets it before it runs its frames.
  std::int64_t paintUs = 0;
  // The sum of all paints so far. It only grows, so the clock never runs backwards.
  std::int64_t spentUs = 0;

 private:
  const base::Clock& loop_;
};

class SlowLayer final : public QWidget {
 public:
  explicit SlowLayer(PaintedClock& clock) : clock_(clock) {}

 protected:
  // Paints nothing. It moves the clock on in the middle of the stage's paint, so the frame ends
  // later than it began.
  void paintEvent(QPaintEvent*) override { clock_.spentUs += clock_.paintUs; }

 private:
  PaintedClock& clock_;
};

// Frames the stage view itself times, each painted 25 ms after its tick,
// step the governor down as the slow frames mount: a software path's
// stage falls to lite after 90 of them and stops its clock after 90 more;
// frames of 20 ms keep it where it is.
TEST(StageView, SlowPaintsStepTheStageDownThroughItsOwnFrameTimes) {
  StageRig rig("neon");
  rig.view.reset();  // the governor follows one view's frames
  PaintedClock clock(rig.scheduler.clock());
  // The view reads this hook while it is being built. The hook is cleared right after, because it
  // refers to a clock that lives only in this test.
  StageView::topLayerBuilder() = [&clock](StageView&) { return new SlowLayer(clock); };
  const StageEnv loop = rig.env();
  StageEnv env{.scheduler = loop.scheduler,
               .clock = clock,
               .programs = loop.programs,
               .liquidShader = loop.liquidShader,
               .flashes = loop.flashes,
               .flashTime = loop.flashTime,
               .settings = loop.settings,
               .loadDecisions = loop.loadDecisions,
               .seed = loop.seed,
               .softwarePath = true};
  rig.view = std::make_unique<StageView>(rig.director, rig.model, new testing::TestBoard, env);
  StageView::topLayerBuilder() = nullptr;
  rig.view->resize(400, 300);
  rig.view->show();
  rig.drain();
  QImage image(rig.view->size(), QImage::Format_ARGB32_Premultiplied);
  std::vector<FrameTiming> seen;
  auto timings = rig.view->frameTimings().listen(
      [&](std::span<const FrameTiming> b) { seen.insert(seen.end(), b.begin(), b.end()); });
  const auto frames = [&](int count, std::chrono::microseconds paint) {
    clock.paintUs = paint.count();
    for (int i = 0; i < count; ++i) {
      // One step is exactly one tick, and the paint after it closes the frame. The period is read
      // again each time because a lower quality makes it longer.
      rig.scheduler.advance(StageView::tickPeriod(rig.director.quality(), true));
      rig.view->render(&image);
    }
  };
  // More frames than a step down needs, so staying at full shows that 20 ms is accepted, not that
  // too few frames were seen.
  frames(120, 20ms);
  ASSERT_EQ(seen.size(), 120u);
  // Nothing but the top layer moves the clock between tick and paint, so the frame takes exactly
  // what that layer spent.
  EXPECT_EQ(seen.back().endUs - seen.back().startUs, 20'000);
  EXPECT_EQ(rig.director.quality(), StageQuality::full);
  // As many frames as one step needs; the same number again takes the stage from lite to minimal.
  frames(QualityGovernor::kBalance, 25ms);
  EXPECT_EQ(rig.director.quality(), StageQuality::lite);
  frames(QualityGovernor::kBalance, 25ms);
  EXPECT_EQ(rig.director.quality(), StageQuality::minimal);
  int ticks = 0;
  auto sub = rig.view->clock().listen([&] { ++ticks; });
  // At minimal the clock must not tick at all, even over two seconds.
  rig.scheduler.advance(2s);
  EXPECT_EQ(ticks, 0);
}

// The stage clock ticks at the rate of the effects level: a software path
// (no GPU behind the stage) at a few frames a second, lite at half that,
// minimal not at all; slow frames reported to the governor step it down.
TEST(StageView, TheClockTicksAtTheRateItsQualityAndPathAllow) {
  const auto ticksInASecond = [](StageRig& rig) {
    int ticks = 0;
    // The listener refers to the count above, so both end together with this call.
    auto sub = rig.view->clock().listen([&] { ++ticks; });
    rig.scheduler.advance(1s);
    return ticks;
  };
  const auto slowFrames = [](StageRig& rig) {
    // Each timing starts at 0 and ends at 25,000 microseconds, so every frame took 25 ms. One
    // batch of them makes one step down.
    std::vector<FrameTiming> slow(QualityGovernor::kBalance, FrameTiming{0, 25'000});
    rig.director.governor().onTimings(slow);
    rig.drain();
  };
  struct Case {
    const char* name;
    bool software;
    int full, lite;
  };
  // A period of 16 ms fits 62 times into a second. Lite runs at about half the full rate on either
  // path, which gives 30 and 2.
  const Case cases[] = {{"a GPU path", false, 62, 30}, {"a software path", true, 5, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StageRig rig("neon");
    StageEnv env = rig.env();
    env.softwarePath = c.software;
    rig.view = std::make_unique<StageView>(rig.director, rig.model, new testing::TestBoard, env);
    rig.view->resize(400, 300);
    rig.view->show();
    rig.drain();
    // A tolerance of one tick covers where the first one falls within the second.
    EXPECT_NEAR(ticksInASecond(rig), c.full, 1);
    slowFrames(rig);
    ASSERT_EQ(rig.director.quality(), StageQuality::lite);
    EXPECT_NEAR(ticksInASecond(rig), c.lite, 1);
    slowFrames(rig);
    ASSERT_EQ(rig.director.quality(), StageQuality::minimal);
    EXPECT_EQ(ticksInASecond(rig), 0);
  }
}

// A turn that runs out passes the turn: what that sets going ends, and
// the polished stage goes back to its clock alone (the liquid layer drew
// nothing and ticked at 60 a second for ever after).
TEST(StageView, ATurnChangeLeavesOnlyTheStageClockRunning) {
  StageRig rig("neon");
  StageEnv env = rig.env();
  env.softwarePath = true;
  rig.view = std::make_unique<StageView>(rig.director, rig.model, new testing::TestBoard, env);
  rig.view->resize(400, 300);
  rig.view->show();
  // Lets the entrance finish, so that the count below is that of a stage at rest.
  rig.scheduler.advance(2s);
  rig.drain();
  // Not zero, because a polished stage keeps its clock going; the count afterwards is measured
  // against this.
  const std::size_t idle = rig.scheduler.pendingCount();
  ASSERT_NE(rig.view->liquidLayer(), nullptr);

  // The order of a turn that runs out: the warning, the end, the model's new turn, then the start.
  rig.model.bus().emitAt(StageEvent::timeoutWarning);
  rig.model.bus().emitAt(StageEvent::turnEnd);
  rig.model.update({.myTurn = true});
  rig.model.bus().emitAt(StageEvent::turnStart);
  rig.scheduler.advance(100ms);
  rig.drain();
  // Makes sure that the change really stirred the liquid; otherwise finding it at rest later would
  // prove nothing.
  EXPECT_TRUE(rig.view->liquid().controller().hasImpulses()) << "the change shows";
  // Long enough for the impulses to die away, after which the liquid has to stop by itself.
  rig.scheduler.advance(6s);
  rig.drain();

  EXPECT_FALSE(rig.view->liquidLayer()->ticker().running());
  EXPECT_LE(rig.scheduler.pendingCount(), idle);
  int ticks = 0, liquidSteps = 0;
  auto sub = rig.view->clock().listen([&] { ++ticks; });
  auto count = rig.view->liquid().controller().listen([&] { ++liquidSteps; });
  rig.scheduler.advance(2s);
  // A software path ticks about 5 times a second, so 10 times in the two seconds.
  EXPECT_NEAR(ticks, 10, 1);
  EXPECT_EQ(liquidSteps, 0);
}

TEST(StageView, AnIdleStageArmsNoTimers) {
  for (const char* pack : {"flat", "neon"}) {
    SCOPED_TRACE(pack);
    StageRig rig(pack);
    // The polished stage's clock runs as long as motion is allowed, so it can only fall idle with
    // motion reduced.
    if (std::string(pack) == "neon") {
      rig.settings.rm = true;
      rig.settings.notify();
    }
    rig.scheduler.advance(2s);  // the entrance ends
    rig.drain();
    EXPECT_EQ(rig.scheduler.pendingCount(), 0u);
  }
}

// A fixed session the game stage follows.
class FakeSource final : public StageSource {
 public:
  bool stageFinished() const override { return false; }
  bool stagePlaying() const override { return true; }
  games::Json stageTimerView() const override { return games::Json::object(); }
  std::optional<std::string> stageSessionId() const override { return "s1"; }
  games::Json stageGameView() const override { return games::Json::object(); }
  std::string stagePeerName() const override { return "Peer"; }
  // The same name as the stage's own id below, so the turn is this player's.
  std::optional<std::string> stageTurnHolder() const override { return "me"; }
  std::string stageSelfId() const override { return "me"; }
  std::optional<std::string> stageWinner() const override { return std::nullopt; }
  StageEventBus& stageBus() override { return bus; }
  games::GameSounds* stageSounds() override { return nullptr; }
  base::Subscription listenStage(std::function<void()> fn) override {
    return changed.subscribe(std::move(fn));
  }
  std::optional<std::string> stageGameId() const override { return "tictactoe"; }
  std::string stagePackId() const override { return pack; }
  std::int64_t stageStyleSeed() const override { return 11; }
  // Ends up as `pinned` on the director.
  bool stagePackFixed() const override { return true; }

  // Changing this does nothing until `changed` is emitted, which is when the stage reads its
  // source again.
  std::string pack = "neon";
  StageEventBus bus;
  base::Broadcast<> changed;
};

TEST(GameStage, FollowsTheSessionAndThePlatformsReduceMotion) {
  testing::TestPacks packs;
  base::VirtualScheduler scheduler;
  fx::FlashGovernor flashes;
  fx::FxPrograms programs(
      scheduler, [] { return std::make_shared<base::MemoryAssetBundle>(); },
      [] { return static_cast<gfx::Device*>(nullptr); }, [](std::string_view) {});
  StyleSettings settings;
  FakeSource source;
  safety_ui::FixedMotionPreference motion(false);
  // The stage is built from the source alone; game, pack and seed below come from it and not from
  // arguments.
  GameStage stage(source, new QWidget, motion,
                  StageEnv{.scheduler = scheduler,
                           .clock = scheduler.clock(),
                           .programs = &programs,
                           .flashes = &flashes,
                           .flashTime = [] { return 0.0; },
                           .settings = &settings,
                           .loadDecisions = [] { return fx::FxDecisions{}; },
                           .seed = 1});
  stage.resize(320, 200);
  stage.show();
  EXPECT_EQ(stage.director().gameId(), std::optional<std::string>("tictactoe"));
  EXPECT_EQ(stage.director().packId(), "neon");
  EXPECT_EQ(stage.director().seed(), 11);
  EXPECT_TRUE(stage.director().pinned);
  EXPECT_TRUE(stage.view().polished());
  EXPECT_FALSE(stage.director().reducedMotion());

  // Takes effect inside the call: the ticker has stopped before the next line, without any time
  // passing.
  motion.setReduced(true);
  EXPECT_TRUE(stage.director().reducedMotion());
  EXPECT_FALSE(stage.view().ticker().running());
  motion.setReduced(false);
  EXPECT_TRUE(stage.view().ticker().running());

  // Even a pinned pack follows the session when the session itself names another, here going from
  // a polished stage to a flat one.
  source.pack = "flat";
  source.changed.emit();
  EXPECT_FALSE(stage.view().polished());
  EXPECT_EQ(stage.view().underLayer(), nullptr);
}

}  // namespace
}  // namespace qv::stage

namespace qv::stage {
namespace {

QImage renderStage(StageView& view) {
  QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
  // A new image holds undefined pixels, and the view need not cover all of them.
  image.fill(Qt::black);
  view.render(&image);
  return image;
}

// The flat stage mid-burst, and a polished one with its field, a wave, the
// strike and a touch.
TEST(StageView, Screens) {
  // Saving does not create folders, so this one must exist first.
  QDir().mkpath(QV_SCREENS_DIR);
  {
    StageRig rig("flat", "memory", 5, {640, 360});
    // Gives the match below a recent tap to burst at.
    rig.view->pointerDown({200, 180});
    rig.model.bus().emitAt(StageEvent::match);
    rig.scheduler.advance(1000ms);
    rig.model.bus().emitAt(StageEvent::win);
    rig.scheduler.advance(300ms);
    EXPECT_TRUE(
        renderStage(*rig.view).save(QStringLiteral(QV_SCREENS_DIR "/stage-flat-burst.png")));
  }
  {
    StageRig rig("neon", "tictactoe", 5, {640, 360});
    rig.model.update({.myTurn = true});
    // Past the entrance, so the picture shows the stage itself.
    rig.scheduler.advance(1500ms);
    rig.view->pointerDown({240, 160});
    rig.view->placement().impact({240, 160}, true, false, 60, false);
    rig.view->placement().winCell({120, 300});
    // Two cells are needed for a strike, which starts after 120 ms of quiet. With the 400 ms below
    // it is 280 ms old in the picture.
    rig.view->placement().winCell({520, 60});
    rig.model.bus().emitAt(StageEvent::move);
    rig.scheduler.advance(400ms);
    rig.drain();
    EXPECT_TRUE(renderStage(*rig.view).save(QStringLiteral(QV_SCREENS_DIR "/stage-neon.png")));
  }
}

TEST(StageView, ACalmBackdropFollowsTheStageInPlaceAndKeepsItsScene) {
  StageRig rig("candy");
  // Replaced after the rig has built its first view, so only backgrounds made from here on are
  // calm ones.
  testing::TestLiquidPack::backgroundHook() = [](QWidget* parent, const StageBuildCtx& ctx,
                                                 LiquidStyle style) -> QWidget* {
    return new CalmBackdrop(ctx, style, parent);
  };
  rig.director.setPack("glass");  // a new pack builds its background
  auto* calm = dynamic_cast<CalmBackdrop*>(rig.view->backdropLayer()->background());
  // The cast gives null for any other kind of background, and the lines below use the pointer.
  ASSERT_NE(calm, nullptr);
  // The same object, not a copy, so the backdrop sees each change of the stage's drive.
  EXPECT_EQ(&calm->drive(), &rig.view->ambient());
  rig.model.update({.phase = StagePhase::finished, .outcome = StageOutcome::win});
  rig.settings.rm = true;
  rig.settings.notify();
  // Neither the finished game nor the reduced motion may replace the widget or build its scene
  // again; one build is the one from setPack().
  EXPECT_EQ(rig.view->backdropLayer()->background(), calm);
  EXPECT_EQ(calm->sceneBuilds(), 1);
  testing::TestLiquidPack::backgroundHook() = nullptr;
}

}  // namespace
}  // namespace qv::stage
