/*
 * Follows hits from onHit through the delay to the sounds, reactions, holds and plates they leave
 * behind. Hits are sent at one virtual moment and the scheduler is then advanced, which runs the
 * deferred steps in order. The recording stage logs what reaches the stage, and `holds` collects
 * the freezes. These tests do not step the ticker, so plates and charges stay in their lists until
 * a test clears them.
 */
#include <QWidget>

#include <gtest/gtest.h>

#include "games_ui/stage/hero/hero_choreo.h"
#include "games_ui/stage/hero/hero_profiles.h"
#include "games_ui/stage/hero/tests/hero_rig.h"
#include "games_ui/stage/model/placement_tune.h"

namespace qv::stage {
namespace {

using namespace std::chrono_literals;
using E = StageEvent;
using testing::HeroRig;
using Sounds = std::vector<std::string>;

// Takes the game first and the pack second, the reverse of HeroRig. The placement level is shared
// by all tests in the process, so it is set on entry and put back on exit, even after a test has
// switched to calm.
struct Staging : HeroRig {
  explicit Staging(std::string game = "trivia", std::string pack = "neon")
      : HeroRig(std::move(pack), std::move(game)) {
    PlacementTune::level().set(PlacementIntensity::hero);
    scheduler.advance(10'000ms);
  }
  ~Staging() { PlacementTune::level().set(PlacementIntensity::hero); }
  void hit(E e, bool remote = false) { choreo.onHit({e, remote}); }
  // The ms after which the first plate appears; -1 for none within 1 s.
  int plateAfter() {
    // Looks before it advances, and the zero-delay steps add no time, so the result equals the
    // beat's own delay. It needs an empty plate list to start with.
    for (int ms = 0; ms <= 1000; ++ms) {
      if (!choreo.plates.empty()) return ms;
      scheduler.advance(1ms);
    }
    return -1;
  }
};

// The cook row lists nothing itself, so its win and lose beats show what withEnds adds. q36 opts
// out of the lose beat, and memory has no row at all.
TEST(HeroProfiles, TheTablesRecurringAndOddBeats) {
  EXPECT_EQ(HeroProfiles::of("trivia", E::hit)->delayMs, 240);
  EXPECT_EQ(HeroProfiles::of("wyr", E::reveal)->yieldTo, E::combo);
  EXPECT_TRUE(HeroProfiles::of("rhythm", E::miss)->silent);
  EXPECT_FALSE(HeroProfiles::of("rhythm", E::hit)->plate);
  EXPECT_EQ(HeroProfiles::of("cook", E::win)->glyph, HeroGlyph::crown);
  EXPECT_EQ(HeroProfiles::of("cook", E::lose)->intensity, 0.45);
  EXPECT_FALSE(HeroProfiles::of("q36", E::lose));
  EXPECT_FALSE(HeroProfiles::of("memory", E::hit));
}

// A first hit makes the streak 1, so no 60 ms are added. The whoosh belongs to the charge and the
// snap to the landing in neon, whose hold at full strength is 56 ms.
TEST(HeroStaging, ACorrectTriviaAnswerLandsItsCheckAfter240Ms) {
  Staging rig;
  rig.hit(E::hit);
  EXPECT_EQ(rig.plateAfter(), 240);
  const HeroPlate& p = rig.choreo.plates.at(0);
  EXPECT_EQ(p.beat.glyph, HeroGlyph::check);
  EXPECT_EQ(p.at, QPointF(400, 270));  // no anchors, no press: mid-stage, 45 % down
  EXPECT_FALSE(p.big);                 // intensity 0.85 < 0.9 and streak 1: not crowned
  EXPECT_EQ(rig.stage.log.sounds, (Sounds{"whoosh", "snap"}));
  ASSERT_EQ(rig.stage.log.kinds.size(), 1u);
  EXPECT_EQ(rig.stage.log.kinds[0].kind, ReactionKind::streak1);
  EXPECT_EQ(rig.holds, std::vector<std::int64_t>{56});
  // The charge is still listed because the animation clock has not moved.
  EXPECT_EQ(rig.choreo.charges.size(), 1u);
  EXPECT_EQ(rig.choreo.pendingTimers(), 0u);
}

// The streak reaches 3 before the delay is worked out, so it is 240 + 60 = 300 ms.
TEST(HeroStaging, TheThirdCorrectAnswerChimesWithAStreakOf3After300Ms) {
  Staging rig;
  for (int i = 0; i < 2; ++i) {
    rig.hit(E::hit);
    rig.scheduler.advance(2000ms);
  }
  // Earlier plates would make plateAfter return 0 at once.
  rig.choreo.plates.clear();
  rig.stage.log = {};
  rig.hit(E::hit);
  EXPECT_EQ(rig.plateAfter(), 300);
  EXPECT_TRUE(rig.choreo.plates.at(0).big);
  EXPECT_EQ(rig.choreo.plates.at(0).streak, 3);
  EXPECT_EQ(rig.stage.log.sounds, (Sounds{"whoosh", "snap", "chime"}));
  EXPECT_EQ(rig.stage.log.kinds.at(0).kind, ReactionKind::streak3);
}

// The reveal waits for a zero-delay timer, so a combo or hit sent before the scheduler advances is
// already recorded when it checks. On its own the reveal goes ahead with its usual delay.
TEST(HeroStaging, YieldingBeatsGiveWayInTheSameTurn) {
  struct Case {
    const char* game;
    std::vector<E> hits;
    std::vector<HeroGlyph> glyphs;
  };
  const Case cases[] = {
      {"wyr", {E::reveal, E::combo}, {HeroGlyph::heart}},
      {"wyr", {E::reveal}, {HeroGlyph::bubble}},
      {"pictionary", {E::reveal}, {HeroGlyph::brush}},
      {"pictionary", {E::reveal, E::hit}, {HeroGlyph::check}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.game) + " " + std::to_string(c.hits.size()));
    Staging rig(c.game);
    for (const E e : c.hits) rig.hit(e);
    rig.scheduler.advance(1000ms);
    std::vector<HeroGlyph> glyphs;
    for (const HeroPlate& p : rig.choreo.plates) glyphs.push_back(p.beat.glyph);
    EXPECT_EQ(glyphs, c.glyphs);
  }
  Staging alone("pictionary");
  alone.hit(E::reveal);
  EXPECT_EQ(alone.plateAfter(), 260);
}

// Counting happens inside onHit, so the streak is right before any timer has run. The miss resets
// it but adds no third plate.
TEST(HeroStaging, RhythmMissesOnlyCountAndHitsHaveNoPlateToShowWhenReduced) {
  Staging rig("rhythm");
  rig.hit(E::hit);
  rig.hit(E::hit);
  EXPECT_EQ(rig.choreo.streak, 2);
  rig.hit(E::miss);
  EXPECT_EQ(rig.choreo.streak, 0);
  rig.scheduler.advance(100ms);
  ASSERT_EQ(rig.choreo.plates.size(), 2u);  // the two hits, drawn as rings only
  EXPECT_FALSE(rig.choreo.plates[0].beat.plate);
  EXPECT_TRUE(rig.choreo.charges.empty());

  // Reduced motion keeps plates only for beats that have one: the hit vanishes, the combo stays
  // without flash, crown or impact.
  Staging reduced("rhythm");
  reduced.director.setReduceOverride(true);
  reduced.hit(E::hit);
  reduced.scheduler.advance(100ms);
  EXPECT_TRUE(reduced.choreo.plates.empty());
  reduced.hit(E::combo);
  reduced.scheduler.advance(100ms);
  ASSERT_EQ(reduced.choreo.plates.size(), 1u);
  EXPECT_FALSE(reduced.choreo.plates[0].flash);
  EXPECT_FALSE(reduced.choreo.plates[0].big);
  EXPECT_TRUE(reduced.stage.log.impacts.empty());
}

// A k below 0.6 turns off both the hold and the push. The impact itself still comes, since it
// depends on the beat's intensity of 0.85.
TEST(HeroStaging, AtCalmDelaysShrinkAndNothingHoldsOrPushes) {
  Staging rig;
  PlacementTune::level().set(PlacementIntensity::calm);
  rig.hit(E::hit);
  EXPECT_EQ(rig.plateAfter(), 144);  // 240 × 0.6
  EXPECT_TRUE(rig.holds.empty());
  EXPECT_EQ(rig.choreo.freeze, 0);
  ASSERT_EQ(rig.stage.log.impacts.size(), 1u);
  EXPECT_FALSE(rig.stage.log.impacts[0].push);
}

// The partner's hits leave the local streak at 0, so four of them in a row do not chime. A win
// chimes and is crowned because of its event, whoever caused it.
TEST(HeroStaging, RemoteHitsNeverStreakButAWinStillChimes) {
  Staging rig;
  for (int i = 0; i < 4; ++i) {
    rig.hit(E::hit, true);
    rig.scheduler.advance(2000ms);
  }
  EXPECT_EQ(rig.choreo.streak, 0);
  for (const auto& s : rig.stage.log.sounds) EXPECT_NE(s, "chime");
  rig.hit(E::win, true);
  rig.scheduler.advance(100ms);
  EXPECT_EQ(rig.stage.log.sounds.back(), "chime");
  EXPECT_TRUE(rig.choreo.plates.back().big);
  EXPECT_TRUE(rig.choreo.plates.back().remote);
}

// Adds one source at a time, from the weakest to the strongest, and checks that each takes over
// from the one before.
TEST(HeroStaging, TheSpotPrefersAnchorsThenAFreshPressThenMidStage) {
  Staging rig;
  QWidget stage;
  stage.resize(800, 600);
  QWidget answer(&stage), prompt(&stage);
  answer.setGeometry(100, 400, 400, 60);  // wide: 90 px in from its right edge
  prompt.setGeometry(300, 50, 100, 40);
  rig.stage.stage = &stage;
  const HeroBeat good = *HeroProfiles::of("trivia", E::hit);
  const HeroBeat bad = *HeroProfiles::of("trivia", E::miss);
  const StageHit local{E::hit, false};
  const QSizeF size(800, 600);
  EXPECT_EQ(rig.choreo.spotFor(local, good, size), QPointF(400, 270));
  rig.choreo.notePointer({5, 590});
  // The press at 5, 590 moves to 0.08 × 800 = 64 and 0.9 × 600 = 540.
  EXPECT_EQ(rig.choreo.spotFor(local, good, size), QPointF(64, 540));  // clamped
  // A remote hit ignores the local press and falls back to mid-stage.
  EXPECT_EQ(rig.choreo.spotFor({E::hit, true}, good, size), QPointF(400, 270));
  rig.choreo.anchor("prompt", &prompt);
  // A narrow box: 35 % of its width in from its right edge.
  EXPECT_EQ(rig.choreo.spotFor(local, good, size), QPointF(365, 70));
  rig.choreo.anchor("correct", &answer);
  // The box ends at 500, less 90 gives 410; its middle is at 400 + 30 = 430.
  EXPECT_EQ(rig.choreo.spotFor(local, good, size), QPointF(410, 430));
  // A bad beat asks for "wrong", not "correct", so it still ends up at the prompt.
  EXPECT_EQ(rig.choreo.spotFor(local, bad, size), QPointF(365, 70));
  rig.choreo.unanchor("correct", &answer);
  EXPECT_EQ(rig.choreo.spotFor(local, good, size), QPointF(365, 70));
}

// roundStart has no beat, hence is not owned, yet it must clear the streak. Ownership needs both a
// profile and a style: memory lacks the first, the flat pack the second.
TEST(HeroStaging, ARoundStartResetsTheStreakAndGamesWithoutAProfileOwnNothing) {
  Staging rig;
  rig.hit(E::hit);
  rig.hit(E::hit);
  EXPECT_EQ(rig.choreo.streak, 2);
  rig.hit(E::roundStart);
  EXPECT_EQ(rig.choreo.streak, 0);
  EXPECT_TRUE(rig.choreo.owns(E::hit));
  EXPECT_FALSE(rig.choreo.owns(E::roundStart));

  Staging memory("memory");
  for (const E e : {E::hit, E::miss, E::win, E::move}) EXPECT_FALSE(memory.choreo.owns(e));
  Staging flat("trivia", "flat");
  EXPECT_FALSE(flat.choreo.owns(E::hit));
}

// The streak is counted before the size is looked at, so a hidden stage does not lose count. The
// whoosh is not heard either, as no charge starts.
TEST(HeroStaging, AZeroSizeStageStagesNothingButStillCounts) {
  Staging rig;
  rig.stage.setSize({0, 0});
  rig.hit(E::hit);
  rig.scheduler.advance(1000ms);
  EXPECT_EQ(rig.choreo.streak, 1);
  EXPECT_TRUE(rig.choreo.plates.empty());
  EXPECT_TRUE(rig.stage.log.sounds.empty());
}

// Disposal has to stop the whole chain of timers, wherever it has got to.
TEST(HeroStaging, DisposalWithABeatPendingStagesNothing) {
  for (const int at : {0, 100}) {  // before the frame step, and during the charge
    SCOPED_TRACE(at);
    Staging rig;
    rig.hit(E::hit);
    rig.scheduler.advance(std::chrono::milliseconds(at));
    rig.choreo.dispose();
    // Cleared after disposal, because by 100 ms the charge has already made its whoosh.
    rig.stage.log = {};
    rig.scheduler.advance(1000ms);
    EXPECT_TRUE(rig.choreo.plates.empty());
    EXPECT_TRUE(rig.stage.log.sounds.empty());
    EXPECT_TRUE(rig.stage.log.impacts.empty());
  }
  // Covers the extra timer in which a yielding beat waits, before any staging has begun.
  Staging yielded("wyr");
  yielded.hit(E::reveal);
  yielded.choreo.dispose();
  yielded.scheduler.advance(1000ms);
  EXPECT_TRUE(yielded.choreo.plates.empty());
}

// At k = 1 the factor is 1 and the base shows through. Glass is not listed and gets the default of
// 34. Results are rounded to the nearest millisecond.
TEST(HeroStaging, HitStopsByStyleScaleWithTheStrength) {
  EXPECT_EQ(HeroChoreo::hitStopMs(LiquidStyle::paper, 1.0), 78);
  EXPECT_EQ(HeroChoreo::hitStopMs(LiquidStyle::glass, 1.0), 34);
  EXPECT_EQ(HeroChoreo::hitStopMs(LiquidStyle::neon, 0.75), 50);  // 56 × 0.9 = 50.4
  EXPECT_EQ(HeroChoreo::hitStopMs(LiquidStyle::holo, 1.45), 35);  // 30 × 1.18 = 35.4
}

}  // namespace
}  // namespace qv::stage
