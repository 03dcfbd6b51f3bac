/*
 * Checks burst limits, particle counts, random ranges, motion and recipe tuning without real time
 * or a window. Controller tests build a rig, move its virtual clock by hand and read the live
 * particles back. Stepping takes its own time argument, so the motion test never touches the
 * clock.
 */
#include <gtest/gtest.h>

#include <vector>

#include "base/virtual_clock.h"
#include "games_ui/stage/particles/fx_recipe.h"
#include "games_ui/stage/particles/particle_controller.h"

namespace qv::stage {
namespace {

using std::chrono::milliseconds;

const std::vector<Argb> kColours = {0xFFFF0000, 0xFF00FF00};

// The clock and quality are declared before fx, which refers to both, so they exist first and are
// destroyed last. The fixed seed 7 makes the draws repeatable. recipe() takes stock names only,
// since it dereferences the lookup result.
struct Rig {
  base::VirtualClock clock;
  StageQuality quality = StageQuality::full;
  FxController fx{[this] { return quality; }, clock, 7};
  const FxRecipe& recipe(const char* name) { return *FxRecipes::byName(name); }
};

TEST(ParticleBursts, SpacingAndPerSecondLimit) {
  struct Case {
    int maxBursts;
    std::vector<int> atMs;
    std::vector<bool> accepted;
  };
  // A gap of exactly 300 ms passes. With a limit of 2, a third burst at 600 still sees both
  // earlier ones, whereas at 1001 the cutoff is 1 and the burst at 0 has dropped out.
  const std::vector<Case> cases = {
      {2, {0, 299}, {true, false}},
      {2, {0, 300}, {true, true}},
      {2, {0, 300, 600}, {true, true, false}},
      {2, {0, 300, 1001}, {true, true, true}},
      {1, {0, 700}, {true, false}},
      {5, {0, 300, 600, 900}, {true, true, true, false}},  // never above 3
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.fx.maxBursts = c.maxBursts;
    int last = 0;
    for (std::size_t i = 0; i < c.atMs.size(); ++i) {
      rig.clock.advance(milliseconds(c.atMs[i] - last));
      last = c.atMs[i];
      EXPECT_EQ(rig.fx.burst(rig.recipe("ripple"), 1, 1, kColours), c.accepted[i])
          << c.maxBursts << " at " << c.atMs[i];
    }
  }
}

// The wall clock goes back an hour while monotonic time moves on 300 ms. Measured by wall time the
// gap would be negative, below the minimum, and the second burst would be refused.
TEST(ParticleBursts, WallClockSetBackDoesNotBlockBursts) {
  Rig rig;
  ASSERT_TRUE(rig.fx.burst(rig.recipe("ripple"), 0, 0, kColours));
  rig.clock.setWallMs(rig.clock.nowMs() - 3'600'000);
  rig.clock.advance(milliseconds(300));
  EXPECT_TRUE(rig.fx.burst(rig.recipe("ripple"), 0, 0, kColours));
}

TEST(ParticleBursts, CountsPerQualityReducedMotionAndCap) {
  struct Case {
    const char* recipe;
    StageQuality quality;
    bool reduced;
    std::size_t particles;
    FxShape shape;
  };
  // Reduced motion swaps confetti for the single ring of ripple, but leaves bubbles at 14 because
  // its shape is a ring already.
  const std::vector<Case> cases = {
      {"ripple", StageQuality::minimal, false, 1, FxShape::ring},
      {"fireworks", StageQuality::minimal, false, 9, FxShape::star},
      {"fireworks", StageQuality::lite, false, 22, FxShape::star},
      {"confetti", StageQuality::full, true, 1, FxShape::ring},
      {"bubbles", StageQuality::full, true, 14, FxShape::ring},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.quality = c.quality;
    rig.fx.reduced = c.reduced;
    ASSERT_TRUE(rig.fx.burst(rig.recipe(c.recipe), 5, 5, kColours));
    ASSERT_EQ(rig.fx.particles().size(), c.particles) << c.recipe;
    EXPECT_EQ(rig.fx.particles().front().shape, c.shape) << c.recipe;
  }

  Rig rig;
  rig.fx.maxBursts = 3;
  // 600 is exactly the particle cap at full quality: the first burst fills it and the second finds
  // no room.
  const FxRecipe big = rig.recipe("fireworks").copyWith({.count = 600});
  ASSERT_TRUE(rig.fx.burst(big, 0, 0, kColours));
  EXPECT_EQ(rig.fx.particles().size(), 600u);
  rig.clock.advance(milliseconds(300));
  EXPECT_TRUE(rig.fx.burst(big, 0, 0, kColours));  // counted, adds none
  EXPECT_EQ(rig.fx.particles().size(), 600u);
  rig.clock.advance(milliseconds(300));
  // If the colourless burst were recorded, the next one, at the same instant, would fail the 300
  // ms gap.
  EXPECT_FALSE(rig.fx.burst(big, 0, 0, {}));  // not counted either
  EXPECT_TRUE(rig.fx.burst(big, 0, 0, kColours));
}

// Embers have a life of 1200 and a size of 3, so draws fall in 840 to 1440 ms and 2.1 to 3.9.
// Their angles run from -π to 0, where the sine is never positive.
TEST(ParticleBursts, DrawsWithinTheRecipeRanges) {
  Rig rig;
  const FxRecipe& r = rig.recipe("embers");
  ASSERT_TRUE(rig.fx.burst(r, 10, 20, kColours));
  for (const auto& p : rig.fx.particles()) {
    EXPECT_EQ(p.x, 10);
    EXPECT_GE(p.life, r.life * 0.7);
    EXPECT_LT(p.life, r.life * 1.2);
    EXPECT_GE(p.size, r.size * 0.7);
    EXPECT_LT(p.size, r.size * 1.3);
    EXPECT_LE(p.vy, 0.0);  // a fan of π around up
    EXPECT_TRUE(p.colour == kColours[0] || p.colour == kColours[1]);
  }
}

TEST(ParticleStep, MovesAgesAndRemoves) {
  Rig rig;
  int heard = 0;
  auto sub = rig.fx.listen([&] { ++heard; });
  rig.fx.step(0.016);
  EXPECT_EQ(heard, 0);  // nothing live: no work, no notification
  const FxRecipe one = rig.recipe("ripple");
  ASSERT_TRUE(rig.fx.burst(one, 0, 0, kColours));
  // The burst has notified too, so the count restarts before the step.
  heard = 0;
  const double size0 = rig.fx.particles()[0].size;
  rig.fx.step(0.05);
  EXPECT_EQ(heard, 1);
  EXPECT_NEAR(rig.fx.particles()[0].size, size0 + 120 * 0.05, 1e-9);
  EXPECT_NEAR(rig.fx.particles()[0].age, 50, 1e-9);
  // With the first step this makes 2050 ms, well past the longest ripple life of 800 × 1.2 = 960
  // ms.
  for (int i = 0; i < 40; ++i) rig.fx.step(0.05);
  EXPECT_TRUE(rig.fx.particles().empty());

  // Gravity and drag: vy = (vy + g·dt)·(1 − drag·dt).
  Rig fall;
  // Zero speed leaves gravity as the only source of motion: 13 × 0.925 = 12.025 after one step.
  const FxRecipe still = fall.recipe("slag").copyWith({.count = 1, .speed = 0.0});
  ASSERT_TRUE(fall.fx.burst(still, 0, 0, kColours));
  fall.fx.step(0.05);
  EXPECT_NEAR(fall.fx.particles()[0].vy, 260 * 0.05 * (1 - 1.5 * 0.05), 1e-9);
}

TEST(ParticleRecipes, LookupCopyAndTune) {
  EXPECT_EQ(FxRecipes::all().size(), 22u);
  EXPECT_EQ(FxRecipes::byName("nope"), nullptr);
  EXPECT_FALSE(StageFxCtx{true}.tune("nope"));
  EXPECT_EQ(StageFxCtx{true}.tune("confetti", {.count = 2})->count, 81);
  EXPECT_EQ(StageFxCtx{false}.tune("confetti", {.count = 2})->count, 60);
  EXPECT_EQ(StageFxCtx{false}.tune("ripple", {.count = 0.1})->count, 1);
  const auto slow = StageFxCtx{false}.tune("bloom", {.life = 0.5, .shape = FxShape::pixel});
  EXPECT_EQ(slow->life, 500);
  EXPECT_EQ(slow->shape, FxShape::pixel);
  EXPECT_EQ(slow->spread, FxRecipes::byName("bloom")->spread);
  // Default factors without full effects have to give back the stock recipe unchanged.
  EXPECT_EQ(*StageFxCtx{false}.tune("ink"), *FxRecipes::byName("ink"));
}

}  // namespace
}  // namespace qv::stage
