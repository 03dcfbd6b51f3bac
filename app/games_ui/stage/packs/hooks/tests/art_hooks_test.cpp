/*
 * Checks the pack art hooks in three states: no art installed, an art that overrides a hook, and
 * an art that leaves it unanswered. The tests ask through artFor or the art:: functions and
 * compare the geometry that comes back. Installed packs are shared state, so the fixture clears
 * them after each test.
 */
#include <gtest/gtest.h>

#include <QPainter>
#include <memory>

#include "games_ui/stage/packs/hooks/art_hooks.h"
#include "games_ui/stage/style/style_packs.h"

namespace qv::stage {
namespace {

class HooksTest : public ::testing::Test {
 protected:
  // Runs even when an ASSERT ends a test early, so a pack installed by one test can't answer the
  // hooks in the next.
  void TearDown() override { StylePacks::resetForTest(); }
};

TEST_F(HooksTest, InterimPathsAreTheRoundedOutlineAndTheDiamond) {
  const QRectF r(10, 10, 100, 40);
  for (const QPainterPath& p :
       {art::retroPath(r, 4), art::origamiPath(r, 6), art::stainedLancetPath(r, 9)}) {
    EXPECT_EQ(p.boundingRect(), r);
    EXPECT_EQ(p.fillRule(), Qt::WindingFill);
    EXPECT_TRUE(p.contains(QPointF(60, 30)));
    // At radius 4 the corner arc is centred on (14, 14), and this point lies about 5.4 px from it.
    EXPECT_FALSE(p.contains(QPointF(10.2, 10.2)));  // the corner is rounded off
  }
  const QPainterPath d = art::holoDiamond(QPointF(50, 50), 10);
  ASSERT_EQ(d.elementCount(), 5);
  EXPECT_EQ(QPointF(d.elementAt(0)), QPointF(50, 40));
  EXPECT_EQ(QPointF(d.elementAt(1)), QPointF(60, 50));
  EXPECT_EQ(QPointF(d.elementAt(2)), QPointF(50, 60));
  EXPECT_EQ(QPointF(d.elementAt(3)), QPointF(40, 50));
}

TEST_F(HooksTest, InterimDrawsNothingAndPosesRest) {
  const PackArt& a = artFor(LiquidStyle::clay);
  EXPECT_EQ(a.pose(false, 0.2), LgPose{});
  EXPECT_EQ(a.blueprintPose(false, 0.1), BlueprintPose{});
  EXPECT_EQ(a.origamiPlateOpen(0.05), 1);
  EXPECT_EQ(a.retroShake(0.1), 0);
  QPainterPath glyph;
  EXPECT_FALSE(a.blueprintGlyphPath(glyph, HeroGlyph::crown));
}

TEST_F(HooksTest, InstalledArtWinsAndGapsFallBackToTheInterim) {
  struct Stepped : InterimArt {
    bool retroPath(QPainterPath& out, const QRectF& rect, double) const override {
      out = QPainterPath();
      out.addRect(rect.adjusted(1, 1, -1, -1));
      return true;
    }
  };
  struct Retro : CatalogPack {
    Retro() : CatalogPack("retro_handheld") {}
    std::optional<LiquidSpec> liquid() const override {
      LiquidSpec s;
      s.style = LiquidStyle::retro;
      return s;
    }
    std::vector<Argb> fxColors() const override { return {}; }
  };
  ASSERT_TRUE(StylePacks::install(std::make_unique<Retro>(), std::make_unique<Stepped>()));
  EXPECT_EQ(art::retroPath(QRectF(0, 0, 10, 10), 4).boundingRect(), QRectF(1, 1, 8, 8));
  // A pack art that answers false for a path hook still gets an outline.
  struct Silent : PackArt {};
  // Drops Stepped first, so the next result can come from Silent or the fallback alone.
  StylePacks::resetForTest();
  ASSERT_TRUE(StylePacks::install(std::make_unique<Retro>(), std::make_unique<Silent>()));
  EXPECT_EQ(art::retroPath(QRectF(0, 0, 10, 10), 4).boundingRect(), QRectF(0, 0, 10, 10));
}

TEST_F(HooksTest, ClayDashesEachContour) {
  QPainterPath line;
  line.moveTo(0, 0);
  line.lineTo(20, 0);
  // A third dash would start at 20, where the line ends, so two move and line pairs remain.
  const QPainterPath dashed = art::clayDashed(line, 6, 4);
  // [0, 6], [10, 16]
  ASSERT_EQ(dashed.elementCount(), 4);
  EXPECT_EQ(QPointF(dashed.elementAt(2)), QPointF(10, 0));
  EXPECT_EQ(QPointF(dashed.elementAt(3)), QPointF(16, 0));
}

}  // namespace
}  // namespace qv::stage
