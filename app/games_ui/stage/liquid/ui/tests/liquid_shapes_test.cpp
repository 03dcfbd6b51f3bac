/*
 * Checks the outlines and the painting of liquid surfaces without a window: shapes are examined as
 * QPainterPath geometry, painting as a recorded list of operations. lookOf takes the colours of a
 * style's palette, paintOps paints one surface with them into a RecordingDevice, and the tests
 * read order, pen, brush and clip from the resulting list. strokesOf and blackFills narrow that
 * list to lines and shadows. Tests index the list directly, so they depend on the painting order
 * of shadows, body, rim and what lies on top. The last test draws real pixels instead and compares
 * them with a stored image.
 */
#include <gtest/gtest.h>

#include <QPainter>
#include <cmath>

#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/liquid/ui/liquid_shapes.h"
#include "games_ui/stage/paint/contour_measure.h"
#include "games_ui/stage/paint/testing/golden.h"
#include "games_ui/stage/paint/testing/recording_device.h"

namespace qv::stage {
namespace {

using S = LiquidStyle;
using testing::PaintOp;
using testing::RecordingDevice;

// Fills in the colours alone, so the state flags keep their defaults and a test sets just those it
// is about.
LiquidLook lookOf(S style) {
  const PackPalette& p = PackPalette::of(style);
  return {
      .fill = p.raised, .rimColor = p.primary, .accent = p.secondary, .good = p.good, .bad = p.bad};
}

// Returns what reached the device, in paint order. The same fold value goes to liquidPath and to
// paintLiquid, since the first cuts the corner and the second draws the flap. The default rect has
// a short side of 60, from which expected widths follow.
std::vector<PaintOp> paintOps(S style, const LiquidLook& look, bool fill = true, bool fold = false,
                              QRectF rect = {10, 10, 120, 60}) {
  RecordingDevice device;
  {
    // The painter lives in an inner scope so that its destructor ends painting before the recorded
    // list is read.
    QPainter p(&device);
    const LiquidLang& lang = LiquidLang::of(style);
    paintLiquid(p, liquidPath(rect, lang, fold), rect, lang, look, fill, fold);
  }
  return device.ops();
}

// Keeps the paint order, so index 0 is the first stroke laid down, which in the state cases below
// is the rim.
std::vector<PaintOp> strokesOf(const std::vector<PaintOp>& ops) {
  std::vector<PaintOp> out;
  for (const auto& op : ops)
    if (op.strokes()) out.push_back(op);
  return out;
}

// QColor::rgb() reports the alpha as 0xFF whatever it really is, so a black shadow at 7 % opacity
// matches 0xFF000000 and is counted. A gradient body fails the test for a solid pattern.
int blackFills(const std::vector<PaintOp>& ops) {
  int n = 0;
  for (const auto& op : ops)
    if (op.fills() && op.brush.style() == Qt::SolidPattern && op.brush.color().rgb() == 0xFF000000)
      ++n;
  return n;
}

TEST(LiquidPath, CornersFollowTheShortSide) {
  // Glass on a 10 × 100 surface: the corner is 10 / 2.2, not 14.
  const QPainterPath glass = liquidPath(QRectF(0, 0, 10, 100), LiquidLang::of(S::glass));
  EXPECT_EQ(glass.elementCount(), 61);  // 4 × 15 points and the close
  // The outline starts on the left edge, where the top left corner ends, so the y of its first
  // point, about 4.55, is the corner size itself.
  EXPECT_NEAR(glass.elementAt(0).y, 10 / 2.2, 1e-9);
  EXPECT_NEAR(glass.elementAt(0).x, 0, 1e-9);
  EXPECT_EQ(glass.boundingRect(), QRectF(0, 0, 10, 100));
  // The neon octagon cuts 8 off each corner.
  const QPainterPath neon = liquidPath(QRectF(0, 0, 100, 50), LiquidLang::of(S::neon));
  // The points run clockwise from the end of the top left cut: 92 is 100 - 8 and 42 is 50 - 8. The
  // loop compares element by element, so the order counts as well.
  const QPointF want[] = {{8, 0}, {92, 0}, {100, 8}, {100, 42}, {92, 50}, {8, 50}, {0, 42}, {0, 8}};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(QPointF(neon.elementAt(i)), want[i]) << i;
  EXPECT_EQ(neon.fillRule(), Qt::WindingFill);
}

TEST(LiquidPath, SquashKeepsTheCentre) {
  const QRectF r(100, 100, 200, 100);
  const LiquidLang& candy = LiquidLang::of(S::candy);
  EXPECT_EQ(liquidPath(r, candy).boundingRect(), r);
  const QRectF s = liquidPath(r, candy, false, 1).boundingRect();
  // A squash of 1 adds 5 % to the width and takes 5 % off the height: 200 × 1.05 = 210 and 100 ×
  // 0.95 = 95.
  EXPECT_NEAR(s.width(), 210, 1e-9);
  EXPECT_NEAR(s.height(), 95, 1e-9);
  EXPECT_NEAR(s.center().x(), r.center().x(), 1e-9);
  EXPECT_NEAR(s.center().y(), r.center().y(), 1e-9);
  // A negative squash, as a release spring gives when it swings past zero, stretches the height
  // instead: 100 × 1.05 = 105.
  EXPECT_NEAR(liquidPath(r, candy, false, -1).boundingRect().height(), 105, 1e-9);
}

TEST(LiquidPath, OnlyTheFoldingLanguageCutsItsCorner) {
  const QRectF r(0, 0, 100, 60);
  const QPainterPath folded = liquidPath(r, LiquidLang::of(S::paper), true);
  // The fold replaces the top right corner with a cut of 10 px along both edges, from (90, 0) to
  // (100, 10).
  EXPECT_EQ(QPointF(folded.elementAt(1)), QPointF(90, 0));
  EXPECT_EQ(QPointF(folded.elementAt(2)), QPointF(100, 10));
  // On the kept side of the cut x - y is at most 90. Here it is 98, so the point has gone with the
  // corner, while the unfolded outline still holds a point close to it.
  EXPECT_FALSE(folded.contains(QPointF(99, 1)));
  EXPECT_TRUE(liquidPath(r, LiquidLang::of(S::paper)).contains(QPointF(99, 1.5)));
  // Ink is a squircle: fold changes nothing.
  EXPECT_EQ(liquidPath(r, LiquidLang::of(S::ink), true), liquidPath(r, LiquidLang::of(S::ink)));
}

TEST(LiquidPathTools, DashesAndInsets) {
  QPainterPath line;
  line.moveTo(0, 0);
  line.lineTo(12, 0);
  line.moveTo(0, 10);
  line.lineTo(3, 10);
  // The pattern is 5 on and 4 off. On 12 units that gives 0 to 5 and then 9 to 12, the second dash
  // being cut short by the end of the line. The pattern starts anew on the second contour.
  const QPainterPath d = dashedPath(line);
  const ContourMeasure m(d);
  ASSERT_EQ(m.contours().size(), 3u);
  EXPECT_EQ(m.contours()[0].points.front(), QPointF(0, 0));
  EXPECT_EQ(m.contours()[0].points.back(), QPointF(5, 0));
  EXPECT_EQ(m.contours()[1].points.front(), QPointF(9, 0));
  EXPECT_EQ(m.contours()[1].points.back(), QPointF(12, 0));
  EXPECT_EQ(m.contours()[2].length(), 3);  // a short contour is one dash

  QPainterPath box;
  box.addRect(0, 0, 100, 40);
  const QRectF rect(0, 0, 100, 40);
  EXPECT_EQ(insetPath(box, rect, 10).boundingRect(), QRectF(10, 10, 80, 20));
  // Deeper than half the rect: a fifth of the size, about the centre.
  EXPECT_EQ(insetPath(box, rect, 30).boundingRect(), QRectF(30, 16, 40, 8));
}

TEST(PaintLiquid, ShadowsBodyRimAndRing) {
  const auto ops = paintOps(S::neon, lookOf(S::neon));
  // Three shadows, the body, the rim, the inner ring.
  ASSERT_EQ(ops.size(), 6u);
  EXPECT_EQ(blackFills(ops), 3);
  // The tolerance leaves room for an alpha kept in 8 bits, where rounding shifts the value by up
  // to 1/510, about 0.002.
  EXPECT_NEAR(ops[0].brush.color().alphaF(), 0.07, 0.003);
  // The first shadow is the outline moved by (1.5, 3) from its place at (10, 10).
  EXPECT_EQ(ops[0].path.boundingRect(), QRectF(11.5, 13, 120, 60));
  EXPECT_EQ(ops[3].brush.style(), Qt::LinearGradientPattern);
  // The cast is valid for a linear gradient only, which the line before checks. The gradient runs
  // straight down the middle: x = 10 + 120 / 2 = 70, from the top edge at 10 to the bottom edge at
  // 70.
  const auto* body = static_cast<const QLinearGradient*>(ops[3].brush.gradient());
  EXPECT_EQ(body->start(), QPointF(70, 10));
  EXPECT_EQ(body->finalStop(), QPointF(70, 70));
  const auto& rim = ops[4];
  EXPECT_DOUBLE_EQ(rim.pen.widthF(), 1.0);
  EXPECT_EQ(rim.pen.capStyle(), Qt::FlatCap);
  EXPECT_EQ(rim.pen.joinStyle(), Qt::MiterJoin);
  EXPECT_NEAR(rim.pen.color().alphaF(), 0.85, 0.003);
  EXPECT_NEAR(ops[5].pen.color().alphaF(), 0.28, 0.003);
  // The body is 120 wide, so the ring has to lie well inside it rather than on top of the rim.
  EXPECT_LT(ops[5].path.boundingRect().width(), 120 - 7);
}

TEST(PaintLiquid, StatesPickRimColourWidthAndOpacity) {
  const PackPalette& neon = PackPalette::of(S::neon);
  // What one state should paint: alpha is the opacity of the rim, shadows the number of fills that
  // blackFills must find.
  struct Case {
    const char* name;
    S style;
    LiquidLook look;
    QRgb rim;
    double width, alpha;
    int shadows;
  };
  LiquidLook disabled = lookOf(S::neon), winLose = lookOf(S::neon), selected = lookOf(S::neon),
             stained = lookOf(S::stained), ink = lookOf(S::ink);
  disabled.disabled = true;
  // With both flags set the good colour is expected, which pins down that win ranks above lose.
  winLose.win = winLose.lose = true;
  selected.selected = true;
  stained.selected = true;
  ink.lose = true;
  // A plain rim has opacity 0.85; disabling multiplies that by 0.45, giving 0.3825, and drops the
  // shadows. Selected, winning and losing rims are opaque. The neon rim also grows from 1 to 2 px,
  // while the stained one stays at 2.4.
  const Case cases[] = {
      {"disabled", S::neon, disabled, neon.primary, 1.0, 0.85 * 0.45, 0},
      {"win and lose", S::neon, winLose, neon.good, 2.0, 1, 3},
      {"selected", S::neon, selected, neon.secondary, 2.0, 1, 3},
      {"stained keeps its width", S::stained, stained, PackPalette::of(S::stained).secondary, 2.4,
       1, 3},
      {"lose", S::ink, ink, PackPalette::of(S::ink).bad, 3.0, 1, 3},
      {"blueprint casts no shadow", S::blueprint, lookOf(S::blueprint),
       PackPalette::of(S::blueprint).primary, 1.0, 0.85, 0},
  };
  for (const auto& c : cases) {
    const auto ops = paintOps(c.style, c.look);
    const auto strokes = strokesOf(ops);
    ASSERT_FALSE(strokes.empty()) << c.name;
    // QColor::rgb() puts 0xFF in place of the alpha, so the palette colour is brought to the same
    // form. Opacity has its own check below.
    EXPECT_EQ(strokes[0].pen.color().rgb(), (c.rim & 0xFFFFFF) | 0xFF000000) << c.name;
    EXPECT_DOUBLE_EQ(strokes[0].pen.widthF(), c.width) << c.name;
    EXPECT_NEAR(strokes[0].pen.color().alphaF(), c.alpha, 0.003) << c.name;
    EXPECT_EQ(blackFills(ops), c.shadows) << c.name;
  }
}

TEST(PaintLiquid, FillOffSunsetGlossHaloAndFold) {
  // Neon without fill: the rim alone.
  const auto bare = paintOps(S::neon, lookOf(S::neon), false);
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_TRUE(bare[0].strokes());
  // Sunset: shadow and body, then its finish; no rim, ring or gloss here.
  EXPECT_TRUE(strokesOf(paintOps(S::sunset, lookOf(S::sunset))).empty());
  // Glass gloss is a gradient stroke clipped to the outline once it is
  // wide enough to reach it (0.05 of the short side); a thin one stays
  // inside on its own.
  const auto glass = paintOps(S::glass, lookOf(S::glass), true, false, QRectF(0, 0, 300, 100));
  ASSERT_FALSE(glass.empty());
  // The gloss is the last operation recorded, hence back(); the first one, a shadow or the body,
  // must not inherit its clip.
  EXPECT_TRUE(glass.back().clipped);
  EXPECT_EQ(glass.back().pen.brush().style(), Qt::LinearGradientPattern);
  EXPECT_DOUBLE_EQ(glass.back().pen.widthF(), 5);
  EXPECT_FALSE(glass.front().clipped);
  const auto thin = paintOps(S::glass, lookOf(S::glass));
  EXPECT_FALSE(thin.back().clipped);
  EXPECT_EQ(thin.back().pen.brush().style(), Qt::LinearGradientPattern);
  // The short side is 60 here, so the gloss is 0.05 × 60 = 3 wide.
  EXPECT_DOUBLE_EQ(thin.back().pen.widthF(), 3);
  // Half of the 3 px pen lies on either side of the path, so the stroke reaches 1.5 beyond the
  // path's box. A box that equals its own intersection with the surface rect lies wholly inside
  // it.
  EXPECT_TRUE(thin.back()
                  .devicePath()
                  .boundingRect()
                  .adjusted(-1.5, -1.5, 1.5, 1.5)
                  .intersected(QRectF(10, 10, 120, 60)) ==
              thin.back().devicePath().boundingRect().adjusted(-1.5, -1.5, 1.5, 1.5));
  // A detailed emphasised look gets a 5-wide halo.
  LiquidLook detail = lookOf(S::ink);
  detail.detail = detail.win = true;
  const auto halo = strokesOf(paintOps(S::ink, detail));
  // Stroke 0 is the rim and stroke 1 the halo, so the halo is painted after the rim.
  ASSERT_EQ(halo.size(), 2u);
  EXPECT_DOUBLE_EQ(halo[1].pen.widthF(), 5.0);
  EXPECT_NEAR(halo[1].pen.color().alphaF(), 0.12, 0.003);

  // The paper flap needs fold in paintLiquid too; ink never folds.
  auto flaps = [](const std::vector<PaintOp>& ops) {
    // A flap is recognised by its colour, black at alpha 0x22. Unlike rgb(), rgba() keeps the
    // alpha, so paper's shadow at 0x2E is not counted.
    int n = 0;
    for (const auto& op : ops)
      if (op.fills() && op.brush.color().rgba() == 0x22000000) ++n;
    return n;
  };
  EXPECT_EQ(flaps(paintOps(S::paper, lookOf(S::paper), true, true)), 1);
  EXPECT_EQ(flaps(paintOps(S::paper, lookOf(S::paper), true, false)), 0);
  // The flap does not depend on the fill: with the body switched off it is still drawn.
  EXPECT_EQ(flaps(paintOps(S::paper, lookOf(S::paper), false, true)), 1);
  EXPECT_EQ(flaps(paintOps(S::ink, lookOf(S::ink), true, true)), 0);
  // Paper's own shadow.
  const auto paper = paintOps(S::paper, lookOf(S::paper));
  EXPECT_EQ(paper[0].brush.color().rgba(), 0x2E000000u);
  EXPECT_EQ(paper[0].path.boundingRect().topLeft(), QPointF(11.5, 12.5));
}

// Every style in every state, drawn on the raster engine: drawn afresh,
// then again (the surfaces kept as pictures) and once more (laid down from
// them).
TEST(PaintLiquid, MatchesTheGoldenSheet) {
  // Seven states go across and one style to a row, so the sheet is 7 × 132 + 12 = 936 px wide.
  constexpr int kW = 120, kH = 60, kGap = 12;
  const auto sheet = [&] {
    return testing::renderImage(
        QSize(7 * (kW + kGap) + kGap, kLiquidStyleCount * (kH + kGap) + kGap), [&](QPainter& p) {
          for (int s = 0; s < kLiquidStyleCount; ++s) {
            // Styles are taken by number, which needs their values to run from 0 to
            // kLiquidStyleCount - 1 without holes.
            const S style = S(s);
            const PackPalette& pal = PackPalette::of(style);
            // The band of background reaches half a gap above and below its surfaces: row 0 covers
            // y 6 to 78 around surfaces at 12 to 72.
            p.fillRect(QRectF(0, kGap / 2 + s * (kH + kGap), 7 * (kW + kGap) + kGap, kH + kGap),
                       QColor::fromRgba(pal.background));
            for (int state = 0; state < 7; ++state) {
              LiquidLook look = lookOf(style);
              bool fill = true, fold = false;
              // State 0 matches no case and stays the plain look with fill and without fold.
              switch (state) {
                case 1:
                  look.selected = true;
                  break;
                case 2:
                  look.win = true;
                  break;
                case 3:
                  look.lose = true;
                  break;
                case 4:
                  look.disabled = true;
                  break;
                case 5:
                  fill = false;
                  break;
                case 6:
                  fold = true;
                  break;
              }
              const QRectF r(kGap + state * (kW + kGap), kGap + s * (kH + kGap), kW, kH);
              const LiquidLang& lang = LiquidLang::of(style);
              paintLiquid(p, liquidPath(r, lang, fold), r, lang, look, fill, fold);
            }
          }
        });
  };
  // Each pass calls sheet() anew and is held to the same golden image, so a kept picture must
  // match it just as a fresh drawing does. The order of the names follows what the earlier passes
  // leave behind.
  for (const char* pass : {"afresh", "kept", "laid down"}) {
    SCOPED_TRACE(pass);
    const auto result = testing::compareGolden(sheet(), QV_STAGE_GOLDENS, "liquid_surfaces");
    EXPECT_TRUE(result.ok) << result.message;
  }
}

}  // namespace
}  // namespace qv::stage
