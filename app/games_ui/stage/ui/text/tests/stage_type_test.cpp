#include "games_ui/stage/ui/text/stage_type.h"

#include <gtest/gtest.h>

namespace qv::stage {
namespace {

TEST(StageType, LetterSpacingAndWeightFollowTheStylesTable) {
  struct Case {
    LiquidStyle style;
    double spacingAt40;
    int weight;  // as the font carries it
    const char* family;
  };
  const Case cases[] = {
      {LiquidStyle::blueprint, 3.2, 400, "GameBlueprint"},
      {LiquidStyle::neon, 1.6, 700, "GameNeon"},
      {LiquidStyle::paper, 0.4, 400, "GamePaper"},
      {LiquidStyle::retro, 0.4, 700, "GameRetro"},
      {LiquidStyle::glass, 0.8, 600, "GameGlass"},
      // "wght" 600 stands in for the weight.
      {LiquidStyle::stained, 0.4, 600, "GameStained"},
      {LiquidStyle::origami, 0.4, 600, "GameOrigami"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(nameOf(c.style)));
    const DisplayType t = StageType::display(c.style, kWhite, 40);
    EXPECT_NEAR(t.letterSpacing, c.spacingAt40, 1e-9);
    ASSERT_TRUE(t.height);
    EXPECT_DOUBLE_EQ(*t.height, 1.05);
    EXPECT_DOUBLE_EQ(t.lineHeight(), 42);
    const QFont f = t.font();
    EXPECT_EQ(f.family(), QString::fromLatin1(c.family));
    EXPECT_EQ(f.weight(), c.weight);
    EXPECT_EQ(f.pixelSize(), 40);
    EXPECT_NEAR(f.letterSpacing(), c.spacingAt40, 1 / 64.0);  // Qt keeps 1/64 px
    // A reference size keeps the spacing in proportion.
    EXPECT_NEAR(t.font(100).letterSpacing(), c.spacingAt40 * 2.5, 1 / 64.0);
  }
  EXPECT_EQ(StageType::family(std::nullopt), std::nullopt);
  EXPECT_EQ(StageType::family(LiquidStyle::sunset), "GameSunset");
}

TEST(StageType, OnlyNeonAndThePlainStyleTakeItalics) {
  EXPECT_FALSE(StageType::display(LiquidStyle::holo, kWhite, 20, true).italic);
  EXPECT_TRUE(StageType::display(LiquidStyle::neon, kWhite, 20, true).italic);
  const DisplayType plain = StageType::display(std::nullopt, 0xFF102030, 20, true);
  EXPECT_TRUE(plain.italic);
  EXPECT_EQ(plain.weight, 900);
  EXPECT_EQ(plain.colour, 0xFF102030u);
  EXPECT_FALSE(plain.family);
  EXPECT_FALSE(plain.height);
  EXPECT_EQ(plain.letterSpacing, 0);
}

}  // namespace
}  // namespace qv::stage
