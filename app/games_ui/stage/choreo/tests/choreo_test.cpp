/*
 * Runs flights, impacts and reactions on virtual time, so that timings are checked to the frame
 * without waiting. A Rig joins a recording stage, a director and a clock; a test calls its
 * choreography, moves time on, then reads the stage's log and the host's flights. Flights move
 * only when frames() or stepFlights() steps them, while advancing the scheduler alone is enough
 * for timers such as a delayed `onLand` or the end of a hold. The later tests check board
 * ownership and reaction poses without a stage.
 */
#include "games_ui/stage/choreo/stage_choreo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "games_ui/stage/choreo/choreo_cue.h"
#include "games_ui/stage/choreo/choreo_owner.h"
#include "games_ui/stage/choreo/testing/recording_stage.h"
#include "games_ui/stage/fx/testing/test_packs.h"
#include "games_ui/stage/model/placement_tune.h"
#include "games_ui/stage/style/style_director.h"

namespace qv::stage {
namespace {

using namespace std::chrono_literals;
using testing::RecordingStage;
using Sounds = std::vector<std::string>;

// One stage with all it needs. `scheduler` is declared before `stage`, which keeps a reference to
// it. The placement level is shared by the process, so it is set to hero at the start and put back
// at the end; otherwise a test that lowers it would change the hit-stops of the next one.
struct Rig {
  explicit Rig(std::string pack = "neon") : director("tictactoe", std::move(pack), 5) {
    // Makes the host live; without a layer fly() would take the path for reduced motion and add no
    // flight.
    stage.choreoHost().attachLayer();
    PlacementTune::level().set(PlacementIntensity::hero);
  }
  ~Rig() { PlacementTune::level().set(PlacementIntensity::hero); }
  // Reads the optional unchecked, so it is only for packs with a liquid look; the flat pack's test
  // calls make() itself until it has changed the pack.
  StageChoreo choreo() { return *StageChoreo::make(stage, director); }
  // Frames of 16 ms, the clock moving with them, for `ms`.
  void frames(double ms) {
    // Rounds up to whole frames: 600 ms runs 38 of them, which is 608 ms. The clock moves before
    // the step, so a frame that reaches the end of a hold already moves the flights.
    for (double t = 0; t < ms; t += 16) {
      scheduler.advance(16ms);
      stepFlights(stage, director, 16);
    }
  }
  ChoreoHost& host() { return stage.choreoHost(); }

  testing::TestPacks packs;
  base::VirtualScheduler scheduler;
  RecordingStage stage{scheduler};
  StyleDirector director;
};

TEST(ChoreoSig, TheTableHasARowPerStyleAndOneForNone) {
  EXPECT_EQ(ChoreoSig::of(LiquidStyle::retro).hitStopMs, 66);
  EXPECT_EQ(ChoreoSig::of(LiquidStyle::retro).curve.steps, 4);
  EXPECT_EQ(ChoreoSig::of(LiquidStyle::paper).trail, 0);
  EXPECT_EQ(ChoreoSig::of(LiquidStyle::cosmic).arc, 0.38);
  EXPECT_EQ(ChoreoSig::of(LiquidStyle::origami).reactMs, 240);
  EXPECT_EQ(ChoreoSig::of(LiquidStyle::stained).reactMs, 700);
  // Without a style there is still a row to read, so callers need no check of their own.
  const ChoreoSig& none = ChoreoSig::of(std::nullopt);
  EXPECT_EQ(none.windUpMs, 70);
  EXPECT_EQ(none.travelMs, 300);
  EXPECT_EQ(none.reactMs, 320);
}

TEST(StageChoreo, NoneOnTheFlatPack) {
  Rig rig("flat");
  EXPECT_FALSE(StageChoreo::make(rig.stage, rig.director));
  // The same director changes pack, which shows that make() reads the pack anew at each call.
  rig.director.setPack("glass");
  ASSERT_TRUE(StageChoreo::make(rig.stage, rig.director));
  EXPECT_EQ(StageChoreo::make(rig.stage, rig.director)->style(), LiquidStyle::glass);
  EXPECT_EQ(rig.choreo().opponentSide(), QPointF(0.92 * 800, 0.04 * 600));
}

TEST(StageChoreo, QuietFlightsLandWithoutSoundOrImpactButRunOnLand) {
  Rig rig;
  int landed = 0;
  rig.choreo().fly(nullptr, {100, 100}, {50, 50}, {400, 100},
                   {.onLand = [&] { ++landed; }, .quiet = true});
  // Well past the 440 ms that a neon flight takes with its settle.
  rig.frames(600);
  EXPECT_EQ(landed, 1);
  EXPECT_TRUE(rig.stage.log.sounds.empty());
  EXPECT_TRUE(rig.stage.log.impacts.empty());
  EXPECT_FALSE(rig.host().busy());
}

TEST(StageChoreo, AFlightLandsItsImpactAndIsGoneAfterItsSettle) {
  Rig rig;
  int landed = 0;
  rig.choreo().fly(nullptr, {100, 100}, {50, 50}, {400, 100},
                   {.cell = 70, .onLand = [&] { ++landed; }});
  // The whoosh is logged before any frame has run.
  EXPECT_EQ(rig.stage.log.sounds, Sounds{"whoosh"});
  ChoreoHost& h = rig.host();
  // neon: 60 + 240 ms to land, 140 ms to settle.
  rig.frames(288);
  // 18 frames make 288 ms, still short of the 300 ms at which it lands.
  EXPECT_EQ(landed, 0);
  // The 19th frame reaches 304 ms and crosses the landing.
  rig.frames(16);
  EXPECT_EQ(landed, 1);
  ASSERT_EQ(rig.stage.log.impacts.size(), 1u);
  EXPECT_EQ(rig.stage.log.impacts[0].at, QPointF(400, 100));
  EXPECT_EQ(rig.stage.log.impacts[0].cell, 70);
  // The choreography plays the snap itself; with `audio` set the stage would be asked for a second
  // landing sound.
  EXPECT_FALSE(rig.stage.log.impacts[0].audio);
  EXPECT_EQ(rig.stage.log.sounds, (Sounds{"whoosh", "snap"}));
  // A landed flight stays in the host while it settles, but its trail is dropped at once.
  ASSERT_TRUE(h.busy());
  EXPECT_TRUE(h.flights[0].trail.empty());
  // 304 + 160 = 464 ms, past the end of the settle at 440 ms.
  rig.frames(160);
  EXPECT_FALSE(h.busy());
  EXPECT_EQ(landed, 1);
}

// Each case flies from (100, 100) with its own rig, and its check steps the frames itself, so that
// it can look at the flight on the way. The checks use at(0), which throws if the flight is
// already gone.
TEST(StageChoreo, FlightEdgeCases) {
  struct Case {
    const char* name;
    std::string pack;
    QPointF to;
    FlyOptions options;
    std::function<void(Rig&)> check;
  };
  const Case cases[] = {
      {"a delay keeps it hidden at its origin whatever fast is; fast then halves the flight",
       "neon", {400, 100}, {.delayMs = 120, .fast = 2},
       [](Rig& rig) {
         // Seven frames, which leave 8 ms of the 120 ms delay.
         rig.frames(112);
         const Flight& f = rig.host().flights.at(0);
         EXPECT_EQ(f.opacity, 0);
         EXPECT_EQ(f.position, QPointF(100, 100));
         EXPECT_EQ(f.elapsed, 0);
         rig.frames(16);  // the delay is used up
         rig.frames(16);
         // One frame of 16 ms at double speed. The 8 ms by which the frame before overran the
         // delay are not added to the flight.
         EXPECT_EQ(rig.host().flights.at(0).elapsed, 32);
         // 300 ms of flight at double speed: landed 160 ms after the delay.
         rig.frames(144);
         EXPECT_TRUE(rig.host().flights.at(0).landed);
         // Five frames add 160 to the 320 already elapsed, and 480 is past the 440 at which the
         // settle ends.
         rig.frames(80);  // the 140 ms settle halved
         EXPECT_FALSE(rig.host().busy());
       }},
      {"paper keeps no trail", "paper", {400, 100}, {},
       [](Rig& rig) {
         rig.frames(200);
         EXPECT_TRUE(rig.host().flights.at(0).trail.empty());
       }},
      {"cosmic keeps at most eight trail points", "cosmic", {400, 100}, {},
       [](Rig& rig) {
         rig.frames(400);
         const Flight& f = rig.host().flights.at(0);
         // Makes sure the flight is still on its way, as a landing would have emptied the trail.
         ASSERT_FALSE(f.landed);
         EXPECT_EQ(f.trail.size(), 8u);
         // The newest point is at the back.
         EXPECT_EQ(f.trail.back(), f.position);
       }},
      {"a flight under one pixel has no arc and no tilt", "cosmic", {100.5, 100}, {},
       [](Rig& rig) {
         rig.frames(400);
         const Flight& f = rig.host().flights.at(0);
         EXPECT_NEAR(f.position.y(), 100, 1e-9);
         EXPECT_EQ(f.rotation, 0);
       }},
      {"the opponent's pieces arc to the other side", "cosmic", {400, 100},
       {.role = ChoreoRole::opponent},
       [](Rig& rig) {
         rig.frames(400);
         // Travelling +x, the normal is +y: the opponent bends to −y.
         EXPECT_LT(rig.host().flights.at(0).position.y(), 100 - 20);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.pack);
    rig.choreo().fly(nullptr, {100, 100}, {50, 50}, c.to, c.options);
    c.check(rig);
  }
}

// Poses a flight directly, without host or frames, by setting `elapsed` by hand.
TEST(StageChoreo, MotionSettlesWithADampedWobble) {
  Flight f;
  f.sig = ChoreoSig::of(LiquidStyle::candy);
  f.from = {0, 0};
  f.to = {100, 0};
  // 50 ms after the landing, which is the t = 0.05 s below.
  f.elapsed = f.sig.windUpMs + f.sig.travelMs + 50;
  poseFlight(f);
  const double t = 0.05;
  // About 0.519, so the piece is some 1.094 wide and 0.865 high at this moment, with an opacity
  // near 0.643.
  const double w = std::exp(-3.6 * t) * std::cos(18 * t);
  EXPECT_NEAR(f.squash.x(), 1 + 0.7 * 0.26 * w, 1e-12);
  EXPECT_NEAR(f.squash.y(), 1 - 0.26 * w, 1e-12);
  EXPECT_NEAR(f.opacity, 1 - t / 0.14, 1e-12);
  // Wind-up of a squashy style shrinks and widens.
  f.elapsed = f.sig.windUpMs / 2.0;
  poseFlight(f);
  EXPECT_NEAR(f.squash.x(), 1.025, 1e-12);
  EXPECT_LT(f.scale, 1);
}

// The cue is heard at the call while `onLand` keeps its delay, so the two are checked apart. The
// clock is moved without frames, as there is no flight to step.
TEST(StageChoreo, UnderReducedMotionNothingFliesButOnLandAndTheLandingCueCome) {
  Rig rig;
  rig.director.setReduceOverride(true);
  int landed = 0;
  rig.choreo().fly(nullptr, {100, 100}, {50, 50}, {400, 100},
                   {.delayMs = 120, .onLand = [&] { ++landed; }});
  EXPECT_FALSE(rig.host().busy());
  EXPECT_EQ(rig.stage.log.sounds, Sounds{"snap"});
  // One millisecond short of the delay, to pin its end exactly.
  rig.scheduler.advance(119ms);
  EXPECT_EQ(landed, 0);
  rig.scheduler.advance(1ms);
  EXPECT_EQ(landed, 1);
  // A timer that has run is no longer counted by the host.
  EXPECT_EQ(rig.host().pendingTimers(), 0u);
  EXPECT_TRUE(rig.stage.log.impacts.empty());
}

// Each case makes one impact and looks twice: at once for the sounds, hold and pushes, then after
// the hold for the effects. `impactsAtOnce` is therefore 0 both where a hold delays the wave and
// where there is none at all. A `mine` impact has a wave but no stage effect, hence its empty
// `kinds`.
TEST(StageChoreo, ImpactEdgeCases) {
  struct Case {
    const char* name;
    std::string pack;
    PlacementIntensity level;
    ChoreoRole role;
    bool strong;
    bool refuseFlash;
    Sounds sounds;
    std::vector<std::int64_t> hitStops;
    int impactsAtOnce;
    std::vector<ReactionKind> kinds;
    int pushes;
  };
  const Case cases[] = {
      {"bad and strong is a reject that pushes", "neon", PlacementIntensity::hero,
       ChoreoRole::bad, true, false, {"thud"}, {}, 0, {ReactionKind::bad}, 1},
      {"a refused flash plays the landing cue and shows nothing", "neon",
       PlacementIntensity::hero, ChoreoRole::good, true, true, {"snap"}, {}, 0, {}, 0},
      {"a strong good impact chimes", "neon", PlacementIntensity::hero, ChoreoRole::good, true,
       false, {"chime"}, {40}, 0, {ReactionKind::good}, 0},
      {"retro holds the stage 60 ms", "retro_handheld", PlacementIntensity::hero,
       ChoreoRole::mine, true, false, {"snap"}, {60}, 0, {}, 0},
      {"holo at calm has no hit-stop and shows at once", "holo", PlacementIntensity::calm,
       ChoreoRole::opponent, true, false, {"snap"}, {}, 1, {ReactionKind::opponentMove}, 0},
      {"a gentle landing shows at once", "glass", PlacementIntensity::hero, ChoreoRole::mine,
       false, false, {"thud"}, {}, 1, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.pack);
    PlacementTune::level().set(c.level);
    // With the limiter switched off, the soft flash is refused.
    if (c.refuseFlash) rig.stage.flashes.enabled = false;
    rig.choreo().impact({200, 300}, c.role, c.strong, 60);
    EXPECT_EQ(rig.stage.log.sounds, c.sounds);
    EXPECT_EQ(rig.stage.log.hitStops, c.hitStops);
    EXPECT_EQ(static_cast<int>(rig.stage.log.impacts.size()), c.impactsAtOnce);
    EXPECT_EQ(rig.stage.log.pushes, c.pushes);
    // Longer than the longest hold of 60 ms, so delayed effects have come by now.
    rig.scheduler.advance(100ms);
    std::vector<ReactionKind> kinds;
    for (const auto& k : rig.stage.log.kinds) {
      kinds.push_back(k.kind);
      // The impact at (200, 300) in fractions of the 800 × 600 stage.
      EXPECT_EQ(k.at, QPointF(0.25, 0.5));
    }
    EXPECT_EQ(kinds, c.kinds);
    if (!c.hitStops.empty()) {
      ASSERT_EQ(rig.stage.log.impacts.size(), 1u);  // after the hold
      // Only a big impact has a hold, and a big one also asks for the push.
      EXPECT_TRUE(rig.stage.log.impacts[0].push);
    }
  }
}

// The counts 0 and 7 lie outside the three streak kinds and fall to the nearest one.
TEST(StageChoreo, AStreakClampsItsCount) {
  for (const auto& [count, kind] : {std::pair{0, ReactionKind::streak1},
                                    std::pair{2, ReactionKind::streak2},
                                    std::pair{7, ReactionKind::streak3}}) {
    SCOPED_TRACE(count);
    // A new rig for each count brings a new flash limiter, so one streak's flash cannot refuse the
    // next.
    Rig rig;
    rig.choreo().streak({400, 300}, count);
    EXPECT_EQ(rig.stage.log.sounds, Sounds{"chime"});
    ASSERT_EQ(rig.stage.log.kinds.size(), 1u);
    EXPECT_EQ(rig.stage.log.kinds[0].kind, kind);
  }
}

TEST(StageChoreo, FrozenFlightsHoldStillAndResumeWhereTheyWere) {
  Rig rig;
  rig.choreo().fly(nullptr, {100, 100}, {50, 50}, {400, 100});
  rig.frames(160);
  const QPointF at = rig.host().flights.at(0).position;
  const double elapsed = rig.host().flights.at(0).elapsed;
  // Asked of the stage directly at 160 ms, so it is frozen until 260.
  rig.stage.hitStop(100);
  // Six frames reach 256 ms, the last ones inside the hold.
  rig.frames(96);
  EXPECT_EQ(rig.host().flights.at(0).position, at);
  EXPECT_EQ(rig.host().flights.at(0).elapsed, elapsed);
  // At 272 ms the stage is free, and the flight gains just this frame: the time spent frozen is
  // not made up.
  rig.frames(16);
  EXPECT_EQ(rig.host().flights.at(0).elapsed, elapsed + 16);
  // A stalled frame moves a flight 50 ms at most.
  stepFlights(rig.stage, rig.director, 400);
  // The 16 ms of the frame before plus the capped 50.
  EXPECT_EQ(rig.host().flights.at(0).elapsed, elapsed + 66);
}

TEST(StageChoreo, AClosedHostIsSilentAndReopensWithANewLayer) {
  Rig rig;
  // Closes the host, as the layer does when it is destroyed.
  rig.host().detachLayer();  // the stage view went
  ASSERT_TRUE(rig.host().closed());
  rig.choreo().celebrate({100, 100});
  rig.choreo().reject({100, 100});
  rig.choreo().streak({100, 100}, 3);
  rig.choreo().opponentRing({100, 100});
  EXPECT_TRUE(rig.stage.log.sounds.empty());
  EXPECT_TRUE(rig.stage.log.kinds.empty());
  // With no layer to step it, a flight lands as under reduced motion.
  int landed = 0;
  // This flight is not quiet, so even on a closed host it plays the landing cue at the call.
  rig.choreo().fly(nullptr, {0, 0}, {40, 40}, {100, 0}, {.delayMs = 30, .onLand = [&] {
                                                            ++landed;
                                                          }});
  EXPECT_FALSE(rig.host().busy());
  rig.scheduler.advance(30ms);
  EXPECT_EQ(landed, 1);
  // Drops that cue, so that the chime below is the only sound left to compare.
  rig.stage.log.sounds.clear();
  rig.host().attachLayer();
  EXPECT_FALSE(rig.host().closed());
  rig.choreo().celebrate({100, 100});
  EXPECT_EQ(rig.stage.log.sounds, Sounds{"chime"});
  EXPECT_EQ(rig.stage.log.kinds.size(), 1u);
}

// Closes the host in the middle of the 60 ms hold. The chime was played before the hold and stays
// in the log, while the delayed wave finds the host closed and shows nothing.
TEST(StageChoreo, ImpactVisualsAfterAHoldAreDroppedOnceTheHostCloses) {
  Rig rig("retro_handheld");
  rig.choreo().impact({200, 300}, ChoreoRole::good, true, 60);
  rig.host().detachLayer();
  rig.scheduler.advance(100ms);
  EXPECT_TRUE(rig.stage.log.impacts.empty());
  EXPECT_EQ(rig.stage.log.sounds, Sounds{"chime"});
}

// A board claims the stage of the director it is attached to, and the claim ends with the
// ChoreoOwned object.
TEST(ChoreoOwner, CountsBoardsPerStage) {
  testing::TestPacks packs;
  StyleDirector a("memory", "neon", 1), b("memory", "neon", 2), flat("memory", "flat", 3);
  {
    ChoreoOwned board(&a);
    EXPECT_TRUE(ChoreoOwner::owns(a));
    EXPECT_FALSE(ChoreoOwner::owns(b));  // the showcase's board does not silence another stage
    ChoreoOwned flatBoard(&flat);
    // On the flat pack an attached board does not make the stage owned.
    EXPECT_FALSE(ChoreoOwner::owns(flat));
    // Attaching to another director moves the claim: the old stage loses it in the same call.
    board.attach(&b);
    EXPECT_FALSE(ChoreoOwner::owns(a));
    EXPECT_TRUE(ChoreoOwner::owns(b));
  }
  // Both boards went out of scope above, so the count is back to zero.
  EXPECT_EQ(ChoreoOwner::ownedViews(b), 0);
}

// Samples a pop at 100 points and counts the different heights in the set: a stepped motion
// repeats a few values, a smooth one gives many.
TEST(ChoreoReactPose, RetroPopsInSixStepsAndOthersWobbleSmoothly) {
  std::set<double> retro, neon;
  for (int i = 0; i < 100; ++i) {
    const double v = i / 100.0;
    retro.insert(reactPose(LiquidStyle::retro, ChoreoMove::pop, v, 1).sy);
    neon.insert(reactPose(LiquidStyle::neon, ChoreoMove::pop, v, 1).sy);
  }
  EXPECT_EQ(retro.size(), 6u);
  EXPECT_GT(neon.size(), 50u);
  // A pop starts at its full squash: (squash + 0.08) × gain.
  EXPECT_DOUBLE_EQ(reactPose(LiquidStyle::neon, ChoreoMove::pop, 0, 2).sy, 1 + 0.18 * 2);
}

// Samples the jolt at points on either side of its steps: it jumps from 7 to -7 with nothing in
// between, and has come to rest by 0.8.
TEST(ChoreoReactPose, PaperAndBlueprintJoltInStepsAndEndAtRest) {
  for (const LiquidStyle style : {LiquidStyle::paper, LiquidStyle::blueprint}) {
    SCOPED_TRACE(static_cast<int>(style));
    EXPECT_EQ(reactPose(style, ChoreoMove::jolt, 0.1, 1).dx, 7);
    EXPECT_EQ(reactPose(style, ChoreoMove::jolt, 0.3, 1).dx, -7);
    EXPECT_EQ(reactPose(style, ChoreoMove::jolt, 0.6, 2).dx, 7);  // no decay, only the gain
    EXPECT_EQ(reactPose(style, ChoreoMove::jolt, 0.8, 1), PiecePose{});
  }
  // Styles whose jolt is their pack's art rest until that art is installed.
  EXPECT_EQ(reactPose(LiquidStyle::ink, ChoreoMove::jolt, 0.3, 1), PiecePose{});
  // Halfway through, the pulse has widened the piece by 8 percent.
  EXPECT_NEAR(reactPose(LiquidStyle::neon, ChoreoMove::pulse, 0.5, 1).sx, 1.08, 1e-12);
  // A jolt lasts as long as the style's own reactMs, 700 for stained, while a pulse of the same
  // style has a different length.
  EXPECT_EQ(reactMsOf(ChoreoMove::jolt, LiquidStyle::stained), 700);
  EXPECT_EQ(reactMsOf(ChoreoMove::pulse, LiquidStyle::stained), 520);
}

}  // namespace
}  // namespace qv::stage
