/*
 * Checks the trails mark by mark. record() runs TrailPainter on a device that keeps each paint
 * operation, so a test can compare colours, alphas, widths and places with the formulas for a
 * style. Styles that draw through their pack's art are checked by the calls a RecordedStyle
 * receives instead. In the sums, j is a point's index and t is j divided by the number of points.
 */
#include "games_ui/stage/choreo/ui/trail_painter.h"

#include <gtest/gtest.h>

#include "games_ui/stage/hero/testing/recording_art.h"
#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/paint/testing/recording_device.h"

namespace qv::stage {
namespace {

using testing::PaintOp;
using testing::RecordedStyle;
using testing::RecordingDevice;

// The points lie 10 pixels apart on one level line, from x = 20 on, so each mark can be told by
// its x alone.
std::vector<QPointF> line(int n) {
  std::vector<QPointF> points;
  for (int i = 0; i < n; ++i) points.emplace_back(20 + 10 * i, 100);
  return points;
}

std::vector<PaintOp> record(std::optional<LiquidStyle> style, const std::vector<FlightTrail>& f,
                            bool withPalette = true) {
  const FlightTrailList flights(f);
  RecordingDevice device({400, 300});
  QPainter p(&device);
  // The palette stays null without a style or on request, which are two of the cases where nothing
  // may be drawn.
  const PackPalette* palette = style && withPalette ? &PackPalette::of(*style) : nullptr;
  TrailPainter(flights, style, palette).paint(p, QSizeF(400, 300));
  // The painter is ended before the operations are read, so painting is complete by then.
  p.end();
  return device.ops();
}

TEST(TrailPainter, DrawsNothingBelowTwoPointsOnPaperOrWithoutStyleOrPalette) {
  const auto points = line(12);
  // A trail of one point has no earlier point to join, so it counts as no trail.
  const std::vector<FlightTrail> one{{{40, 40}, ChoreoRole::mine, std::span(points).first(1)}};
  const std::vector<FlightTrail> none{{{40, 40}, ChoreoRole::mine, {}}};
  const std::vector<FlightTrail> full{{{40, 40}, ChoreoRole::mine, points}};
  EXPECT_TRUE(record(LiquidStyle::glass, one).empty());
  EXPECT_TRUE(record(LiquidStyle::glass, none).empty());
  EXPECT_TRUE(record(LiquidStyle::paper, full).empty());
  EXPECT_TRUE(record(std::nullopt, full).empty());
  EXPECT_TRUE(record(LiquidStyle::glass, full, false).empty());
  // The same trail on glass: one disc per point after the first.
  EXPECT_EQ(record(LiquidStyle::glass, full).size(), 11u);
}

TEST(TrailPainter, RoleColoursAndNewerMarksOverOlder) {
  const PackPalette& pal = PackPalette::of(LiquidStyle::glass);
  const auto points = line(4);
  const std::pair<ChoreoRole, Argb> roles[] = {{ChoreoRole::mine, pal.primary},
                                               {ChoreoRole::good, pal.good},
                                               {ChoreoRole::bad, pal.bad},
                                               {ChoreoRole::opponent, pal.secondary}};
  for (const auto& [role, colour] : roles) {
    const auto ops = record(LiquidStyle::glass, {{{50, 30}, role, points}});
    ASSERT_EQ(ops.size(), 3u);
    double lastRadius = 0;
    for (std::size_t j = 1; j <= 3; ++j) {
      const PaintOp& op = ops[j - 1];
      // Four points give t = 0.25, 0.5 and 0.75. The last disc then has alpha 0.1 + 0.32 * 0.75 =
      // 0.34 and radius 0.16 * 30 * 0.75 = 3.6.
      const double t = j / 4.0;
      EXPECT_EQ(op.brush.color().rgb(), QColor::fromRgba(colour).rgb());
      EXPECT_NEAR(op.brush.color().alphaF(), 0.1 + 0.32 * t, 0.005);
      const QRectF r = op.path.boundingRect();
      EXPECT_NEAR(r.width() / 2, 0.16 * 30 * t, 1e-6);  // m = the smaller side
      EXPECT_NEAR(r.center().x(), points[j].x(), 1e-6);
      EXPECT_GT(r.width() / 2, lastRadius);  // the newest, widest mark comes last
      lastRadius = r.width() / 2;
    }
  }
}

TEST(TrailPainter, BlueprintDashesEverySecondSegment) {
  const auto points = line(12);
  const auto ops = record(LiquidStyle::blueprint, {{{40, 40}, ChoreoRole::good, points}});
  ASSERT_EQ(ops.size(), 5u);  // j = 2, 4, 6, 8, 10
  for (std::size_t k = 0; k < ops.size(); ++k) {
    // Operation k belongs to the even point 2(k + 1), since odd ones draw nothing. The last, j =
    // 10, has alpha 0.2 + 0.6 * 10 / 12 = 0.7.
    const std::size_t j = 2 * (k + 1);
    EXPECT_EQ(ops[k].pen.widthF(), 1.2);
    EXPECT_EQ(ops[k].pen.capStyle(), Qt::FlatCap);
    EXPECT_NEAR(ops[k].pen.color().alphaF(), 0.2 + 0.6 * j / 12.0, 0.005);
    EXPECT_EQ(ops[k].path.elementAt(0), points[j - 1]);
  }
}

TEST(TrailPainter, TheNeonWidthFollowsThePieceBetween33And77Pixels) {
  const auto points = line(2);  // one segment, t = 1/2
  struct Case {
    double side;
    double factor;
  };
  // The factor is the smaller side over 48, held between 0.7 and 1.6: 33.6 and 76.8 sit exactly on
  // the limits, 20 and 120 lie beyond them. At t = 1/2 the width is 2.2 times the factor, so 1.54
  // to 3.52 pixels.
  const Case cases[] = {{20, 0.7}, {33.6, 0.7}, {48, 1.0}, {76.8, 1.6}, {120, 1.6}};
  const PackPalette& pal = PackPalette::of(LiquidStyle::neon);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.side);
    const auto ops = record(LiquidStyle::neon, {{{c.side, 200}, ChoreoRole::mine, points}});
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_NEAR(ops[0].pen.widthF(), (1 + 2.4 * 0.5) * c.factor, 1e-9);
    EXPECT_EQ(ops[0].pen.capStyle(), Qt::FlatCap);
    const QColor mixed = QColor::fromRgba(lerpArgb(pal.secondary, pal.primary, 0.5));
    EXPECT_EQ(ops[0].pen.color().rgb(), mixed.rgb());
    EXPECT_NEAR(ops[0].pen.color().alphaF(), 0.15 + 0.75 * 0.5, 0.005);
  }
}

TEST(TrailPainter, CosmicHoloAndRetroMarksGoThroughTheirPacks) {
  const auto points = line(5);
  for (const LiquidStyle style : {LiquidStyle::cosmic, LiquidStyle::holo}) {
    SCOPED_TRACE(std::string(nameOf(style)));
    testing::TestPacks packs;
    // The recorder must exist before record() runs, as the painter looks up the style's art while
    // it paints.
    RecordedStyle art(style);
    record(style, {{{60, 44}, ChoreoRole::bad, points}});
    const auto calls = art.named("trail");
    ASSERT_EQ(calls.size(), 4u);
    for (std::size_t j = 1; j <= 4; ++j) {
      const auto& c = *calls[j - 1];
      // The arguments come in the order index, t, smaller side, then x and y of the earlier point;
      // the mark itself is placed at the newer one.
      EXPECT_EQ(c.args[0], double(j));
      EXPECT_DOUBLE_EQ(c.args[1], j / 5.0);
      EXPECT_EQ(c.args[2], 44);
      EXPECT_EQ(QPointF(c.args[3], c.args[4]), points[j - 1]);
      EXPECT_EQ(c.at, points[j]);
      EXPECT_EQ(c.colour, PackPalette::of(style).bad);
    }
  }
  // The two sides lie on either side of the limit: at 40 a bit is 6 wide, at 39 it is 4.
  for (const double side : {40.0, 39.0}) {
    testing::TestPacks packs;
    RecordedStyle art(LiquidStyle::retro);
    record(LiquidStyle::retro, {{{side, 90}, ChoreoRole::mine, points}});
    const auto bits = art.named("retroBit");
    ASSERT_EQ(bits.size(), 4u);
    EXPECT_EQ(bits[0]->args[1], side >= 40 ? 6 : 4);
    // The last of five points has t = 4/5, so its alpha is 0.25 + 0.56 = 0.81.
    EXPECT_NEAR(bits[3]->args[0], 0.25 + 0.7 * 0.8, 1e-12);
    EXPECT_EQ(bits[3]->at, points[4]);
  }
}

TEST(TrailPainter, OrigamiLaysHoloDiamondsAndSunsetAlternatesItsOvals) {
  const auto points = line(3);
  const auto origami = record(LiquidStyle::origami, {{{40, 40}, ChoreoRole::mine, points}});
  ASSERT_EQ(origami.size(), 2u);
  // Half the diamond's width at the last of three points: 2.8 * (2/3 + 1/2), about 3.27 pixels.
  const double r = 0.07 * 40 * (2 / 3.0 + 0.5);
  const QRectF box = origami[1].path.boundingRect();
  EXPECT_NEAR(box.width(), 2 * r, 1e-9);
  EXPECT_EQ(box.center(), points[2]);

  const PackPalette& pal = PackPalette::of(LiquidStyle::sunset);
  const auto sunset = record(LiquidStyle::sunset, {{{40, 40}, ChoreoRole::good, points}});
  ASSERT_EQ(sunset.size(), 2u);
  EXPECT_EQ(sunset[0].brush.color().rgb(), QColor::fromRgba(pal.secondary).rgb());  // odd j
  EXPECT_EQ(sunset[1].brush.color().rgb(), QColor::fromRgba(pal.good).rgb());
  // The last oval is 12 * 2/3 = 8 pixels wide.
  EXPECT_NEAR(sunset[1].path.boundingRect().width(), 0.3 * 40 * 2 / 3.0, 1e-6);
}

}  // namespace
}  // namespace qv::stage
