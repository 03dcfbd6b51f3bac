/*
 * These tests pin down cue recipes, palette role lookup and the settings that limit flashes, by
 * calling the public functions and comparing plain values. Recipes and catalogue entries come from
 * process-wide tables, while palettes and settings are built afresh in each test. The cue tests
 * need an order of their own: a name is checked as free before it is registered.
 */
#include <gtest/gtest.h>

#include "game_fx/fx_catalog.h"
#include "game_fx/fx_cues.h"
#include "game_fx/fx_palette.h"

namespace qv::fx {
namespace {

// The count is held to 1 to 5 sparks on top of the ripple: 9 gives 1 + 5 = 6 steps, the same as 5,
// and 0 still gives 1 + 1 = 2.
TEST(FxCues, ComboHoldsOneRippleAndOneSparkPerCountUpToFive) {
  const FxCueRecipe combo = FxCues::recipe("combo");
  ASSERT_TRUE(combo);
  EXPECT_EQ(combo(9).size(), 6u);
  EXPECT_EQ(combo(5).size(), 6u);
  const std::vector<FxCueStep> one = combo(0);
  ASSERT_EQ(one.size(), 2u);
  EXPECT_EQ(one[0].effect, "touchRipple");
  EXPECT_EQ(one[0].intensity, 0.7);
  EXPECT_FALSE(one[0].size);
  const FxCueStep& spark = one[1];
  EXPECT_EQ(spark.effect, "sparkBurst");
  // Values that may come from arithmetic are compared with a few rounding steps of tolerance,
  // while the plain ones above must match exactly.
  EXPECT_DOUBLE_EQ(spark.delay, 0.06);
  EXPECT_EQ(spark.offsetX, 0);
  EXPECT_EQ(spark.offsetY, 0);
  EXPECT_DOUBLE_EQ(spark.intensity, 0.68);
  EXPECT_DOUBLE_EQ(*spark.size, 0.11);

  // Sparks alternate sides and climb: odd steps to the right.
  const std::vector<FxCueStep> three = combo(3);
  // Entry 0 is the ripple, so entry 2 is spark 1 and entry 3 is spark 2. The sideways offset grows
  // with the spark number, from 0.06 to 0.12, as its sign flips.
  EXPECT_DOUBLE_EQ(three[2].offsetX, 0.06);
  EXPECT_DOUBLE_EQ(three[3].offsetX, -0.12);
  EXPECT_DOUBLE_EQ(three[3].offsetY, -0.06);
  EXPECT_DOUBLE_EQ(three[3].delay, 0.86);
  EXPECT_EQ(three[3].index, 2);
}

TEST(FxCues, TheBuiltInRecipesIgnoreTheCountAndRegisteringReplaces) {
  for (const char* name : {"tap", "pop", "win"}) {
    const FxCueRecipe r = FxCues::recipe(name);
    ASSERT_TRUE(r) << name;
    EXPECT_EQ(r(1).size(), r(4).size()) << name;
  }
  const std::vector<FxCueStep> win = FxCues::recipe("win")(1);
  ASSERT_EQ(win.size(), 4u);
  EXPECT_EQ(win[2].offsetX, -0.2);
  EXPECT_EQ(win[3].index, 2);

  // Registration goes through static calls and is not undone here, so the name must be unused in
  // this process until now.
  EXPECT_FALSE(FxCues::has("probe"));
  FxCues::registerRecipe("probe", [](int) { return std::vector<FxCueStep>(1); });
  // The first recipe gives one step whatever the count, so asking for 3 and getting 3 shows that
  // the second took its place.
  FxCues::registerRecipe("probe", [](int n) { return std::vector<FxCueStep>(n); });
  EXPECT_EQ(FxCues::recipe("probe")(3).size(), 3u);
}

TEST(FxPalette, PicksRolesByNameUnlessTheEffectNamesItsOwn) {
  const FxPalette p = FxPalette::moonlit();
  EXPECT_EQ(p.core(), 0xFF8FE8FFu);
  EXPECT_EQ(p.ink(), 0xFF0E0C24u);
  EXPECT_EQ(p.primaryFor("motes"), p.accent());
  EXPECT_EQ(p.secondaryFor("smoke"), p.shade());
  EXPECT_EQ(p.secondaryFor("nova"), p.spark());
  EXPECT_EQ(p.primaryFor("vortex"), p.glow());
  EXPECT_EQ(p.primaryFor("el_steam"), p.spark());  // from the elemental table
  EXPECT_EQ(p.secondaryFor("el_smokeplume"), p.shade());
  EXPECT_EQ(p.primaryFor("unheard-of"), p.core());
  EXPECT_EQ(p.secondaryFor("unheard-of"), p.glow());
  const FxDescriptor& glass = *FxCatalog::byName("glass");
  EXPECT_EQ(p.primaryFor("glass", glass.roles), p.spark());
  // By name alone the primary colour of this effect is the accent, as checked above, so getting
  // ink shows that an explicit pair wins over the name.
  EXPECT_EQ(p.primaryFor("motes", FxRolePair{FxRole::ink, FxRole::shade}), p.ink());
  EXPECT_EQ(p.secondaryFor("motes", FxRolePair{FxRole::ink, FxRole::shade}), p.shade());
}

TEST(FxSettings, FlashCapFollowsMotionCalmAndTheUsersChoice) {
  struct Case {
    bool reduceMotion, limitFlashes, allowStrong, calm;
    double cap;
  };
  // Allowing strong flashes lifts the 0.55 limit to 1, but reduced motion or calm forces 0
  // whatever the other flags say.
  const Case cases[] = {
      {false, true, false, false, 0.55}, {false, false, false, false, 1},
      {false, true, true, false, 1},     {true, false, true, false, 0},
      {false, false, true, true, 0},     {true, true, false, false, 0},
  };
  for (const Case& c : cases) {
    FxSettings s;
    s.reduceMotion = c.reduceMotion;
    s.limitFlashes = c.limitFlashes;
    s.allowStrongFlashes = c.allowStrong;
    s.calm = c.calm;
    EXPECT_EQ(s.flashCap(), c.cap) << c.reduceMotion << c.limitFlashes << c.allowStrong << c.calm;
  }
}

TEST(FxSettings, ComparesAllFieldsAndThePaletteByValue) {
  const FxSettings defaults;
  EXPECT_EQ(defaults.quality, FxQuality::high);
  EXPECT_TRUE(defaults.limitFlashes);
  EXPECT_EQ(defaults.palette.name, "moonlit");
  EXPECT_EQ(defaults, FxSettings{});
  FxSettings recoloured;
  // One changed entry with the name left alone must be enough to differ, and the next case changes
  // the name with the colours left alone.
  recoloured.palette.colours[3] = 0xFF000000;
  EXPECT_NE(defaults, recoloured);
  FxSettings renamed;
  renamed.palette.name = "dusk";
  EXPECT_NE(defaults, renamed);
  FxSettings light;
  light.light = true;
  EXPECT_NE(defaults, light);
}

}  // namespace
}  // namespace qv::fx
