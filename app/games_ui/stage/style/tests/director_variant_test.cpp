/*
 * Tests that a style director merges caller flags, synced settings, temporary overrides and the
 * frame governor into one set of readings, and that style variants stay within their ranges.
 * Director cases build an object, change it through its setters and read back the result, with a
 * listener counting which changes notify. Variant cases sweep many seeds or check the colour
 * matrix arithmetic directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "games_ui/stage/style/style_director.h"
#include "games_ui/stage/style/style_settings.h"
#include "games_ui/stage/style/style_variant.h"

namespace qv::stage {
namespace {

TEST(StyleDirector, FlagTable) {
  struct Case {
    bool full;
    bool system;
    std::optional<bool> reduce;
    bool fullRead;
    int flashes;
  };
  // Reduced motion, from the system or the override, beats the full flag and caps flashes at 1.
  // Without it the cap is 3 with full effects and 2 without, as rows four and three show.
  const std::vector<Case> cases = {
      {true, true, std::nullopt, false, 1},   {true, false, true, false, 1},
      {false, false, std::nullopt, false, 2}, {true, false, std::nullopt, true, 3},
      {false, true, std::nullopt, false, 1},  {true, false, false, true, 3},
  };
  for (const auto& c : cases) {
    StyleDirector d("memory", "flat", 1);
    d.update(c.full, "flat", c.system, 1);
    d.setReduceOverride(c.reduce);
    EXPECT_EQ(d.fullEffects(), c.fullRead);
    EXPECT_EQ(d.maxFlashesPerSecond(), c.flashes);
  }
}

TEST(StyleDirector, SettingsOverridesAndNotifications) {
  StyleDirector d("memory", "nope", 1);
  EXPECT_EQ(d.packId(), "flat");
  int heard = 0;
  auto sub = d.listen([&] { ++heard; });
  StyleSettings s;
  s.full = true;
  s.rm = true;
  s.quality = StageQuality::minimal;
  s.turn = TurnVariant::ring;
  d.syncSettings(s);
  d.update(true, "flat", false, 2);
  // Neither syncSettings nor update notifies, though both changed what the director reports; the
  // count starts from the explicit setters below.
  EXPECT_EQ(heard, 0);
  EXPECT_TRUE(d.reducedMotion());
  EXPECT_EQ(d.quality(), StageQuality::minimal);
  EXPECT_EQ(d.turnVariant(), TurnVariant::ring);

  // With followSettings off the same settings are ignored, so both readings stay at their
  // defaults.
  StyleDirector lab("memory", "flat", 1);
  lab.followSettings = false;
  lab.syncSettings(s);
  EXPECT_FALSE(lab.reducedMotion());
  EXPECT_EQ(lab.quality(), StageQuality::full);

  d.toggleExtra(TurnExtra::pulse);
  EXPECT_EQ(d.extras(), std::set<TurnExtra>{TurnExtra::pulse});
  d.toggleExtra(TurnExtra::pulse);
  EXPECT_TRUE(d.extras().empty());
  d.setPack("glass");  // drops the turn and extras overrides
  EXPECT_FALSE(d.turnOverride());
  EXPECT_FALSE(d.extrasOverride());
  EXPECT_EQ(d.turnVariant(), TurnVariant::classic);
  // Two toggles and one setPack make three notifications.
  EXPECT_EQ(heard, 3);

  // The governor steps the level; the override still wins while set.
  std::vector<FrameTiming> slow(90, FrameTiming{0, 30'000});
  // Ninety frames of 30 ms are just enough for one step down, from full to lite, and the director
  // passes the governor's notification on to its own listener.
  d.governor().onTimings(slow);
  EXPECT_EQ(heard, 4);
  EXPECT_EQ(d.quality(), StageQuality::minimal);
  d.setQualityOverride(std::nullopt);
  EXPECT_EQ(d.quality(), StageQuality::lite);
}

TEST(StyleDirector, RecipesAndCachedVariant) {
  StyleDirector d("maze", "flat", 5);
  EXPECT_FALSE(d.recipeFor(StageEvent::move));
  EXPECT_EQ(d.recipeFor(StageEvent::milestone), "embers");
  EXPECT_EQ(d.recipeFor(StageEvent::reveal), "bloom");
  EXPECT_EQ(d.recipeFor(StageEvent::win), "fireworks");
  const StyleVariant* first = &d.variant();
  EXPECT_EQ(&d.variant(), first);
  // The variant comes back by reference to a cached object, so a copy is needed to compare across
  // seed changes. Going 5, 6, 5 must rebuild an equal variant.
  const StyleVariant copy = *first;
  d.update(false, "flat", false, 6);
  EXPECT_FALSE(d.variant() == copy);
  d.update(false, "flat", false, 5);
  EXPECT_TRUE(d.variant() == copy);
  d.pinned = true;
  EXPECT_EQ(d.variant().hue, 0);
  EXPECT_FALSE(d.variant().mirror);
  EXPECT_EQ(d.variant().scale, 1);
}

TEST(StyleVariant, RangesFlavoursAndLightPacks) {
  // Passing true for the light pack must keep the three ambients named below out, whatever the
  // seed.
  for (std::int64_t seed = 0; seed < 400; ++seed) {
    const auto v = StyleVariant::of(false, "rhythm", true, "retro_handheld", seed);
    ASSERT_GE(v.hue, -28);
    ASSERT_LE(v.hue, 28);
    ASSERT_GE(v.scale, 1);
    ASSERT_LT(v.scale, 1.16);
    ASSERT_TRUE(v.entrance == StageEntrance::zoom || v.entrance == StageEntrance::drop);
    ASSERT_NE(v.ambient.value_or(""), "starfield");
    ASSERT_NE(v.ambient.value_or(""), "nebulaDrift");
    ASSERT_NE(v.ambient.value_or(""), "auroraVeil");
    // The entrance lasts 560 ms plus zero to four steps of 80 ms, so 880 is the longest.
    ASSERT_TRUE(v.entranceMs >= 560 && v.entranceMs <= 880 && v.entranceMs % 80 == 0);
    ASSERT_GE(v.ambientLevel, 0.2);
    ASSERT_LT(v.ambientLevel, 0.32);
    const auto cook = StyleVariant::of(false, "cook", false, "neon", seed);
    ASSERT_TRUE(cook.entrance == StageEntrance::zoom || cook.entrance == StageEntrance::drop);
  }
  EXPECT_EQ(StyleVariant::of(false, "x", false, "neon", 3),
            StyleVariant::of(false, "x", false, "neon", 3));
  EXPECT_EQ(GameFlavor::of("nosuch").entrances.size(), 3u);
  EXPECT_EQ(GameFlavor::of("rhythm").rings.front(), "runeRing");
}

TEST(StyleVariant, HueMatrix) {
  StyleVariant v;
  v.hue = 0;
  const auto id = v.hueMatrix();
  const std::array<double, 20> identity = {1, 0, 0, 0, 0, 0, 1, 0, 0, 0,
                                           0, 0, 1, 0, 0, 0, 0, 0, 1, 0};
  for (int i = 0; i < 20; ++i) EXPECT_NEAR(id[i], identity[i], 1e-3) << i;
  v.hue = 180;
  const auto m = v.hueMatrix();
  // At 180 degrees the cosine is -1 and the sine 0, which leaves 0.213 - 0.787 = -0.574.
  EXPECT_NEAR(m[0], 0.213 - 0.787, 1e-9);
  // Rows of a hue rotation keep grey grey: each colour row sums to 1.
  v.hue = 23;
  const auto r = v.hueMatrix();
  // Each row has five entries, so row 1 starts at index 5; its alpha and offset columns are left
  // out of the sum.
  for (int row = 0; row < 3; ++row)
    EXPECT_NEAR(r[row * 5] + r[row * 5 + 1] + r[row * 5 + 2], 1, 1e-9);
}

}  // namespace
}  // namespace qv::stage
