/*
 * Checks how the liquid stage turns touches and style settings into impulses, blob motion and
 * packed floats. The controller tests set its clock by hand through step(), which ages impulses,
 * moves the blobs and uses up their kicks, then read its public vectors. Results therefore depend
 * on what was stepped before and after each add. The StageLiquid tests go one level up, feeding
 * that controller from a director and pointer events, with a style pack in a global registry that
 * the fixture fills and resets around each test.
 */
#include <gtest/gtest.h>

#include <memory>

#include "base/virtual_clock.h"
#include "games_ui/stage/liquid/liquid_inputs.h"
#include "games_ui/stage/liquid/stage_liquid.h"
#include "games_ui/stage/style/style_director.h"
#include "games_ui/stage/style/style_packs.h"

namespace qv::stage {
namespace {

constexpr LiquidPoint kCentre{0.5, 0.5};

// Without full effects the strength and the threshold are both scaled by 0.75, so the same raw
// strengths count as strong in either mode. What differs is the allowance: two per second against
// three. An impulse over it is still added, lowered to 0.5.
TEST(LiquidController, CapsStrongImpulsesPerSecondOfLiquidClock) {
  struct Case {
    bool full;
    double strength;
    ImpulseKind kind;
    std::vector<double> want;  // kept strengths of five quick adds
  } cases[] = {
      // 0.7 × 0.75 = 0.525 is above 0.6 × 0.75: two per second, then 0.5.
      {false, 0.7, ImpulseKind::ring, {0.525, 0.525, 0.5, 0.5, 0.5}},
      {true, 0.7, ImpulseKind::ring, {0.7, 0.7, 0.7, 0.5, 0.5}},
      // 0.6 is not above 0.6: never strong.
      {true, 0.6, ImpulseKind::bump, {0.6, 0.6, 0.6, 0.6, 0.6}},
      // Trails are never counted.
      {true, 0.9, ImpulseKind::trail, {0.9, 0.9, 0.9, 0.9, 0.9}},
  };
  for (const auto& c : cases) {
    LiquidController lc;
    lc.fullEffects = c.full;
    for (int i = 0; i < 5; ++i) {
      lc.step(0.1 * i);
      ASSERT_TRUE(lc.addImpulse(kCentre, 0xFFFFFFFF, c.strength, c.kind));
    }
    ASSERT_EQ(lc.impulses.size(), 5u);
    for (int i = 0; i < 5; ++i)
      EXPECT_NEAR(lc.impulses[i].strength, c.want[i], 1e-12) << c.strength << " #" << i;
  }
  // More than a second later the cap is free again.
  LiquidController lc;
  lc.addImpulse(kCentre, 0, 0.7);
  lc.addImpulse(kCentre, 0, 0.7);
  lc.addImpulse(kCentre, 0, 0.7);
  lc.step(1.01);
  lc.addImpulse(kCentre, 0, 0.7);
  EXPECT_DOUBLE_EQ(lc.impulses.back().strength, 0.525);
  // One entry means the two times recorded at 0 s were dropped once the window had passed.
  EXPECT_EQ(lc.strongTimes.size(), 1u);
}

TEST(LiquidController, KeepsEightNewestAndRefusesUnderReducedMotion) {
  LiquidController lc;
  int notified = 0;
  auto sub = lc.listen([&] { ++notified; });
  // The colour carries the index, which shows what was evicted: after nine adds colour 0 is gone
  // and 1 to 8 remain, oldest first. The add that evicts still notifies once.
  for (int i = 0; i < 9; ++i) lc.addImpulse({i / 10.0, 0}, Argb(i), 0.1);
  ASSERT_EQ(lc.impulses.size(), 8u);
  EXPECT_EQ(lc.impulses.front().color, 1u);
  EXPECT_EQ(lc.impulses.back().color, 8u);
  EXPECT_EQ(notified, 9);

  LiquidController still;
  still.reduced = true;
  EXPECT_FALSE(still.addImpulse(kCentre, 0, 0.7));
  EXPECT_TRUE(still.impulses.empty());
}

TEST(LiquidController, KicksBlobsAwayExceptForTrails) {
  LiquidController lc;
  lc.fullEffects = true;
  lc.blobs = {{1.0, 0.5, 0.1}, {0.5, 0.0, 0.1}};
  lc.addImpulse(kCentre, 0, 0.5, ImpulseKind::ring);
  lc.addImpulse(kCentre, 0, 0.5, ImpulseKind::bump);
  lc.addImpulse(kCentre, 0, 0.5, ImpulseKind::trail);
  // Ring and bump each push both blobs, in order of impulse and then blob, so index 2 is the bump
  // on blob 0. The trail adds none.
  ASSERT_EQ(lc.kicks.size(), 4u);
  // The push fades with distance: d = 0.52 and m = 0.04 / 0.77, about 0.052, so the ring pushes
  // blob 0 by about 0.05 and the bump by 1.4 times that. The extra 0.02 keeps the division finite
  // for a blob right at the impulse.
  const double d = 0.5 + 0.02, m = 0.5 * 0.08 / (d + 0.25);
  EXPECT_EQ(lc.kicks[0].blob, 0);
  EXPECT_NEAR(lc.kicks[0].dx, 0.5 / d * m, 1e-12);
  EXPECT_NEAR(lc.kicks[0].dy, 0, 1e-12);
  EXPECT_NEAR(lc.kicks[1].dy, -0.5 / d * m, 1e-12);
  EXPECT_NEAR(lc.kicks[2].dx, 0.5 / d * m * 1.4, 1e-12);
}

TEST(LiquidController, StepDropsSpentImpulsesAndStillClears) {
  LiquidController lc;
  lc.addImpulse(kCentre, 0, 0.3);
  lc.step(1.0);
  lc.addImpulse(kCentre, 0, 0.3);
  // The first impulse is now 2.41 s old and is gone; the second, at 1.41 s, stays.
  lc.step(2.41);
  EXPECT_EQ(lc.impulses.size(), 1u);
  lc.still();
  EXPECT_FALSE(lc.hasImpulses());
  EXPECT_EQ(lc.time, 0);
}

TEST(LiquidController, BlobsByQualityFromTheirHashAndSpringsThatStepAtMostATenth) {
  // Goldens from a separate implementation on unbounded integers.
  EXPECT_DOUBLE_EQ(LiquidController::blobHash(0, 0, 0), 8181 / 10007.0);
  EXPECT_DOUBLE_EQ(LiquidController::blobHash(0, 0x5BD1, 17), 6169 / 10007.0);
  EXPECT_DOUBLE_EQ(LiquidController::blobHash(42, 0x2A2A, 41), 7364 / 10007.0);
  // A negative argument must still give a non-negative remainder, here 2226.
  EXPECT_DOUBLE_EQ(LiquidController::blobHash(-7, 0x7777, 66), 2226 / 10007.0);

  struct Case {
    int count;
    StageQuality quality;
    std::size_t blobs;
  };
  // Quality is set after configure(), so the count is settled in step(): six blobs become three on
  // lite and two on minimal, and twenty stop at eight, the number of blob slots in the packed
  // inputs.
  for (const Case c : {Case{6, StageQuality::full, 6}, Case{6, StageQuality::lite, 3},
                       Case{6, StageQuality::minimal, 2}, Case{20, StageQuality::full, 8}}) {
    LiquidController lc;
    lc.configure(c.count, 9, 0.16, 1.0);
    lc.quality = c.quality;
    lc.step(0.5);
    EXPECT_EQ(lc.blobs.size(), c.blobs) << c.count;
  }

  LiquidController lc;
  lc.configure(6, 3, 0.16, 1.0);
  lc.step(1.0);
  lc.kicks.push_back({0, 0.01, 0});
  lc.step(6.0);  // a 5 s jump: one step of 0.1 s
  // The kick becomes velocity first, 0.01 × 18 = 0.18, then the spring acts for 0.1 s with the
  // offset still 0: 0.18 − 1.26 × 0.1 = 0.054. The offset follows from the new velocity, 0.0054.
  // Slot 0 holds the x offset and slot 2 the x velocity. Unclipped, a 5 s step would make so stiff
  // a spring diverge.
  const double vx = 0.01 * 18 + (-90 * 0.0 - 7 * 0.01 * 18) * 0.1;
  EXPECT_NEAR(lc.springs[0][2], vx, 1e-12);
  EXPECT_NEAR(lc.springs[0][0], vx * 0.1, 1e-12);
  EXPECT_TRUE(lc.kicks.empty());
  const auto springs = lc.springs;
  lc.step(5.0);  // earlier: no step at all
  EXPECT_EQ(lc.springs, springs);
  EXPECT_DOUBLE_EQ(lc.time, 5.0);
  // Still: clock 0, nothing live, the blobs at their layout.
  lc.addImpulse({0.5, 0.5}, 0, 0.5);
  lc.still();
  EXPECT_EQ(lc.time, 0);
  EXPECT_FALSE(lc.hasImpulses());
  EXPECT_EQ(lc.blobs.size(), 6u);
}

TEST(ToneColor, FromTheFirstAndLastEffectColours) {
  // Two different colours tell first from last: accent takes the first, soft the last. Good and
  // bad start from fixed colours and lean towards the first, or towards white when the list is
  // empty.
  const std::vector<Argb> none, some{0xFF0000FF, 0xFF00FF00};
  struct Case {
    ReactionTone tone;
    const std::vector<Argb>* colours;
    Argb want;
  } cases[] = {
      {ReactionTone::accent, &none, kWhite},
      {ReactionTone::soft, &none, kWhite},
      {ReactionTone::good, &none, lerpArgb(0xFF6CF0A0, kWhite, 0.25)},
      {ReactionTone::bad, &none, lerpArgb(0xFFFF6A5A, kWhite, 0.2)},
      {ReactionTone::accent, &some, 0xFF0000FF},
      {ReactionTone::soft, &some, 0xFF00FF00},
      {ReactionTone::good, &some, lerpArgb(0xFF6CF0A0, 0xFF0000FF, 0.25)},
  };
  for (const auto& c : cases) EXPECT_EQ(toneColor(c.tone, *c.colours), c.want) << int(c.tone);
}

// The layout is 12 header floats, three RGBA colours, then eight blobs, eight impulses and eight
// impulse colours of four floats each, starting at 24, 56 and 88. Values are known by position
// alone.
TEST(LiquidInputs, PacksTheProgramsHundredAndTwentyNumbers) {
  LiquidController lc;
  lc.step(3.0);
  lc.addImpulse({0.1, 0.2}, 0xFFFF8000, 0.4, ImpulseKind::trail);
  lc.step(3.5);
  lc.blobs = {{0.25, 0.75, 0.16}};
  LiquidSpec spec{.style = LiquidStyle::clay, .a = 0xFFFF0000, .b = 0xFF00FF00, .c = 0xFF0000FF};
  LiquidInputs in;
  // Starting from −1 shows that unused slots are really written as 0.
  in.fill(-1);
  packLiquidInputs(lc, spec, 640, 360, 0.85, in);
  const float head[] = {640, 360, 3.5, 2 /* paper */, 1, 0.85f, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 12; ++i) EXPECT_FLOAT_EQ(in[i], head[i]) << i;
  const float colours[] = {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1};
  for (int i = 0; i < 12; ++i) EXPECT_FLOAT_EQ(in[12 + i], colours[i]) << i;
  EXPECT_FLOAT_EQ(in[24], 0.25f);
  EXPECT_FLOAT_EQ(in[26], 0.16f);
  EXPECT_FLOAT_EQ(in[27], 0);
  EXPECT_FLOAT_EQ(in[28], 0);  // an empty blob slot
  EXPECT_FLOAT_EQ(in[56], 0.1f);
  EXPECT_FLOAT_EQ(in[58], 0.5f);  // age
  EXPECT_FLOAT_EQ(in[59], 0.4f * 0.75f);
  EXPECT_FLOAT_EQ(in[88], 1);
  EXPECT_NEAR(in[89], 128 / 255.0, 1e-6);
  EXPECT_FLOAT_EQ(in[91], 1);  // trail
  for (int i = 92; i < 120; ++i) EXPECT_EQ(in[i], 0) << i;
  EXPECT_EQ(liquidStyleNumber(LiquidStyle::sunset), 1);
  EXPECT_EQ(liquidStyleNumber(LiquidStyle::origami), 12);
}

class StageLiquidTest : public ::testing::Test {
 protected:
  struct Pack : CatalogPack {
    explicit Pack(std::vector<Argb> fx) : CatalogPack("neon"), fx_(std::move(fx)) {}
    std::optional<LiquidSpec> liquid() const override {
      // SyncsFromTheDirector expects these numbers back as four blobs, radius 0.2 and speed 1.5.
      return LiquidSpec{.style = LiquidStyle::neon, .n = 4, .x = 0.2, .y = 1.5};
    }
    std::vector<Argb> fxColors() const override { return fx_; }
    std::vector<Argb> fx_;
  };
  void SetUp() override {
    StylePacks::install(std::make_unique<Pack>(std::vector<Argb>{0xFF112233, 0xFF445566}));
  }
  void TearDown() override { StylePacks::resetForTest(); }

  // Returning a prvalue builds the object in place, so it need not be movable. Callbacks are empty
  // and time comes from the fixture's clock.
  StageLiquid make(StyleDirector& d) { return StageLiquid(d, {}, {}, {}, {}, nullptr, clock); }
  base::VirtualClock clock;
};

TEST_F(StageLiquidTest, SyncsFromTheDirector) {
  StyleDirector d(std::nullopt, "neon", 77, true);
  StageLiquid liquid = make(d);
  d.setQualityOverride(StageQuality::lite);
  // The controller holds values taken over by sync(), so an override is followed by another call.
  // Full effects survive lite quality but not reduced motion.
  liquid.sync();
  const LiquidController& c = liquid.controller();
  EXPECT_EQ(c.quality, StageQuality::lite);
  EXPECT_TRUE(c.fullEffects);
  EXPECT_FALSE(c.reduced);
  EXPECT_EQ(c.blobCount, 4);
  EXPECT_EQ(c.seed, 77);
  EXPECT_EQ(c.blobRadius, 0.2);
  EXPECT_EQ(c.speed, 1.5);
  d.setReduceOverride(true);
  liquid.sync();
  EXPECT_TRUE(liquid.controller().reduced);
  EXPECT_FALSE(liquid.controller().fullEffects);
}

TEST_F(StageLiquidTest, TouchesLandAsFractionsWithTheirTones) {
  StyleDirector d(std::nullopt, "neon", 1);
  StageLiquid liquid = make(d);
  liquid.pointerDown({30, 40});  // before the first layout
  EXPECT_EQ(liquid.lastPointer(), (LiquidPoint{0.5, 0.5}));
  liquid.setSize(200, 100);
  // 250 / 200 = 1.25 is clamped to 1, and 25 / 100 gives 0.25.
  liquid.pointerUp({250, 25});
  const auto& im = liquid.controller().impulses;
  ASSERT_EQ(im.size(), 2u);
  EXPECT_EQ(im[0].kind, ImpulseKind::ring);
  EXPECT_DOUBLE_EQ(im[0].strength, 0.525);
  EXPECT_EQ(im[0].color, 0xFF112233u);
  EXPECT_EQ(im[1].kind, ImpulseKind::bump);
  EXPECT_EQ(im[1].pos, (LiquidPoint{1.0, 0.25}));
  EXPECT_DOUBLE_EQ(im[1].strength, 0.45);
  EXPECT_EQ(liquid.lastPointer(), (LiquidPoint{0.5, 0.5}));  // up leaves it
}

TEST_F(StageLiquidTest, TrailsNeedAButtonAGapAndMoreThanMinimal) {
  StyleDirector d(std::nullopt, "neon", 1);
  StageLiquid liquid = make(d);
  liquid.setSize(100, 100);
  auto trails = [&] {
    int n = 0;
    for (const auto& i : liquid.controller().impulses) n += i.kind == ImpulseKind::trail;
    return n;
  };
  liquid.pointerMove({10, 10, false});
  EXPECT_EQ(trails(), 0);
  liquid.pointerMove({20, 10, true});
  EXPECT_EQ(trails(), 1);
  EXPECT_EQ(liquid.controller().impulses.back().color, 0xFF445566u);
  clock.advance(std::chrono::milliseconds(45));
  liquid.pointerMove({30, 10, true});
  EXPECT_EQ(trails(), 1);  // 45 ms is not more than 45
  clock.advance(std::chrono::milliseconds(1));
  // Now 46 ms after the last trail: the move refused at 45 ms did not restart the gap.
  liquid.pointerMove({40, 10, true});
  EXPECT_EQ(trails(), 2);
  // A wall clock set back does not hold trails off.
  clock.setWallMs(1'000);
  clock.advance(std::chrono::milliseconds(46));
  liquid.pointerMove({50, 10, true});
  EXPECT_EQ(trails(), 3);

  // Minimal quality stops the trail, yet the pointer's place and time are still recorded.
  d.setQualityOverride(StageQuality::minimal);
  clock.advance(std::chrono::milliseconds(100));
  liquid.pointerMove({60, 50, true});
  EXPECT_EQ(trails(), 3);
  EXPECT_EQ(liquid.lastPointer(), (LiquidPoint{0.6, 0.5}));
  EXPECT_EQ(liquid.lastPointerAt(), clock.monotonicMs());
}

TEST_F(StageLiquidTest, EmptyEffectColoursGiveWhite) {
  StylePacks::resetForTest();
  StylePacks::install(std::make_unique<Pack>(std::vector<Argb>{}));
  StyleDirector d(std::nullopt, "neon", 1);
  StageLiquid liquid = make(d);
  EXPECT_EQ(liquid.tone(ReactionTone::accent), kWhite);
  EXPECT_EQ(liquid.tone(ReactionTone::soft), kWhite);
  EXPECT_EQ(liquid.tone(ReactionTone::bad), lerpArgb(0xFFFF6A5A, kWhite, 0.2));
}

TEST_F(StageLiquidTest, FlatPackHasNoSpecAndKeepsTheConfiguration) {
  StyleDirector d(std::nullopt, "flat", 5);
  StageLiquid liquid = make(d);
  EXPECT_FALSE(liquid.spec().has_value());
  liquid.sync();
  // With no spec, sync() leaves the controller at its initial six blobs and seed 0; the director's
  // seed 5 is not passed on.
  EXPECT_EQ(liquid.controller().blobCount, 6);
  EXPECT_EQ(liquid.controller().seed, 0);
  liquid.dispose();
}

}  // namespace
}  // namespace qv::stage
