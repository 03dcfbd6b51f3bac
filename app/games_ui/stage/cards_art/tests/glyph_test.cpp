#include <gtest/gtest.h>

#include <QLineF>
#include <cmath>

#include "games_ui/stage/cards_art/glyph.h"

namespace qv::stage {
namespace {

constexpr double kPi = 3.14159265358979323846;

void expectRect(const QRectF& r, double l, double t, double rt, double b) {
  EXPECT_NEAR(r.left(), l, 1e-6);
  EXPECT_NEAR(r.top(), t, 1e-6);
  EXPECT_NEAR(r.right(), rt, 1e-6);
  EXPECT_NEAR(r.bottom(), b, 1e-6);
}

TEST(GlyphTable, BuildsEachNameOnceAndSharesTheDefault) {
  EXPECT_EQ(&glyphOf("heart"), &glyphOf("heart"));
  ASSERT_EQ(glyphNames().size(), 25u);
  EXPECT_EQ(glyphNames().back(), "?");
  for (std::string_view name : glyphNames()) {
    SCOPED_TRACE(std::string(name));
    const Glyph& g = glyphOf(name);
    EXPECT_NE(&g, &defaultGlyph());
    EXPECT_FALSE(g.fills.empty() && g.lines.empty());
  }
  for (std::string_view other : {"Heart", "", "dragon", "heart "}) {
    SCOPED_TRACE(std::string(other));
    const Glyph& g = glyphOf(other);
    EXPECT_EQ(&g, &defaultGlyph());
    EXPECT_TRUE(g.fills.empty());
    EXPECT_TRUE(g.details.empty());
    EXPECT_TRUE(g.holes.empty());
    ASSERT_EQ(g.lines.size(), 1u);
    expectRect(g.bounds(), 0.2, 0.2, 0.8, 0.8);
  }
}

TEST(GlyphTable, BoundsCountFillsAndLinesOnly) {
  // The sun's rays reach 0.06 … 0.94; its detail arc does not count.
  expectRect(glyphOf("sun").bounds(), 0.06, 0.06, 0.94, 0.94);
  // The smile's mouth and eyes do not count.
  expectRect(glyphOf("smile").bounds(), 0.1, 0.1, 0.9, 0.9);
  // The key is lines only: ring 0.1 … 0.5 across, shaft to 0.9, bit to 0.65.
  const Glyph& key = glyphOf("key");
  EXPECT_TRUE(key.fills.empty());
  EXPECT_TRUE(key.silhouette().isEmpty());
  expectRect(key.bounds(), 0.1, 0.3, 0.9, 0.7);
  const Glyph& anchor = glyphOf("anchor");
  EXPECT_TRUE(anchor.silhouette().isEmpty());
  // Ring top 0.12; the arc's lowest point is 0.6 + 0.3.
  EXPECT_NEAR(anchor.bounds().top(), 0.12, 1e-6);
  EXPECT_NEAR(anchor.bounds().bottom(), 0.9, 1e-6);
  // A glyph with neither fills nor lines.
  Glyph bare;
  bare.holes.push_back(glyphs::circle(0.5, 0.5, 0.1));
  expectRect(bare.bounds(), 0.1, 0.1, 0.9, 0.9);
  // The star's first point is its top tip.
  const QPainterPath& star = glyphOf("star").fills.at(0);
  EXPECT_NEAR(star.elementAt(0).x, 0.5, 1e-9);
  EXPECT_NEAR(star.elementAt(0).y, 0.10, 1e-9);
}

TEST(GlyphTable, CompoundShapesFillAsTheTableSays) {
  // The moon is one crescent: the bite is cut away, not drawn.
  const Glyph& moon = glyphOf("moon");
  ASSERT_EQ(moon.fills.size(), 1u);
  EXPECT_TRUE(moon.fills[0].contains(QPointF(0.2, 0.5)));
  EXPECT_FALSE(moon.fills[0].contains(QPointF(0.64, 0.42)));
  EXPECT_FALSE(moon.fills[0].contains(QPointF(0.7, 0.6)));
  // Its edge follows both circles exactly: every point of the outline lies
  // on one of them, and it keeps its curves.
  const QPainterPath& crescent = moon.fills[0];
  for (const QPointF p : samplePath(crescent, 0.01)) {
    const double outer = std::abs(QLineF(p, {0.5, 0.5}).length() - 0.36);
    const double inner = std::abs(QLineF(p, {0.64, 0.42}).length() - 0.3);
    EXPECT_LT(std::min(outer, inner), 1e-3) << p.x() << "," << p.y();
  }
  int curves = 0;
  for (int i = 0; i < crescent.elementCount(); ++i) curves += crescent.elementAt(i).isCurveTo();
  EXPECT_GE(curves, 4);
  // The cloud's pieces overlap in one path and fill as their union.
  const Glyph& cloud = glyphOf("cloud");
  ASSERT_EQ(cloud.fills.size(), 1u);
  for (const QPointF p : {QPointF(0.45, 0.5), QPointF(0.5, 0.62), QPointF(0.65, 0.6),
                          QPointF(0.3, 0.7), QPointF(0.8, 0.7)})
    EXPECT_TRUE(cloud.fills[0].contains(p)) << p.x() << "," << p.y();
  EXPECT_EQ(cloud.fills[0].fillRule(), Qt::WindingFill);
  // The flower's petals and the paw's toes are separate paths.
  EXPECT_EQ(glyphOf("flower").fills.size(), 6u);
  EXPECT_EQ(glyphOf("paw").fills.size(), 5u);
  EXPECT_EQ(glyphOf("sun").lines.size(), 8u);
  // The silhouette holds every fill.
  const QPainterPath bell = glyphOf("bell").silhouette();
  EXPECT_TRUE(bell.contains(QPointF(0.5, 0.8)));  // the clapper
  EXPECT_TRUE(bell.contains(QPointF(0.5, 0.4)));
}

// Angles run clockwise on screen: from +x toward +y.
TEST(GlyphTable, ArcsSweepClockwiseOnScreen) {
  const auto midpoint = [](const QPainterPath& p) { return p.pointAtPercent(0.5); };
  // The smile's mouth sags below its centre.
  const QPointF mouth = midpoint(glyphOf("smile").details.at(0));
  EXPECT_NEAR(mouth.x(), 0.5, 1e-3);
  EXPECT_NEAR(mouth.y(), 0.55 + 0.15, 1e-3);
  // The heart's highlight sits upper left: angle 1.25π.
  const QPointF shine = midpoint(glyphOf("heart").details.at(0));
  EXPECT_NEAR(shine.x(), 0.5 + 0.25 * std::cos(1.25 * kPi), 1e-3);
  EXPECT_NEAR(shine.y(), 0.42 + 0.2 * std::sin(1.25 * kPi), 1e-3);
  // The cup's handle bulges right, from its top to its bottom.
  const QPainterPath& handle = glyphOf("cup").lines.at(0);
  EXPECT_NEAR(handle.elementAt(0).y, 0.37, 1e-6);
  EXPECT_NEAR(midpoint(handle).x(), 0.85, 1e-3);
  // The drop's bottom arc passes through (0.5, 0.94).
  const QRectF drop = glyphOf("drop").bounds();
  EXPECT_NEAR(drop.bottom(), 0.94, 1e-6);
  EXPECT_TRUE(glyphOf("drop").fills[0].contains(QPointF(0.5, 0.9)));
  // The arc primitive on its own: a quarter from 0 ends at the bottom.
  const QPainterPath quarter = glyphs::arc(0.5, 0.5, 0.4, 0.4, 0, kPi / 2);
  EXPECT_NEAR(quarter.elementAt(0).x, 0.7, 1e-9);
  const QPointF end = quarter.currentPosition();
  EXPECT_NEAR(end.x(), 0.5, 1e-9);
  EXPECT_NEAR(end.y(), 0.7, 1e-9);
}

TEST(SamplePath, SpacesPointsEvenlyAlongEachContour) {
  // A ring of radius 0.3 is 0.6π long: ⌈1.885 / 0.2⌉ = 10 points.
  const std::vector<QPointF> ring = samplePath(glyphs::circle(0.5, 0.5, 0.3), 0.2);
  ASSERT_EQ(ring.size(), 10u);
  for (std::size_t i = 0; i < ring.size(); ++i) {
    EXPECT_NEAR(QLineF(ring[i], QPointF(0.5, 0.5)).length(), 0.3, 1e-3);
    const double gap = QLineF(ring[i], ring[(i + 1) % ring.size()]).length();
    EXPECT_NEAR(gap, 2 * 0.3 * std::sin(kPi / 10), 1e-3) << i;
  }
  // A contour far shorter than the step still gives two points; an empty
  // one gives none; contours follow one another in path order.
  QPainterPath p = glyphs::line({0.1, 0.1}, {0.1, 0.1001});
  p.moveTo(0.4, 0.4);  // no length
  p.addPath(glyphs::line({0, 0.5}, {0.5, 0.5}));
  const std::vector<QPointF> pts = samplePath(p, 0.2);
  ASSERT_EQ(pts.size(), 5u);
  EXPECT_EQ(pts[0], QPointF(0.1, 0.1));
  EXPECT_NEAR(pts[1].y(), 0.10005, 1e-9);
  // 0.5 long: three points, the end not taken.
  EXPECT_NEAR(pts[2].x(), 0, 1e-9);
  EXPECT_NEAR(pts[3].x(), 0.5 / 3, 1e-9);
  EXPECT_NEAR(pts[4].x(), 1.0 / 3, 1e-9);
  EXPECT_TRUE(samplePath(QPainterPath(), 0.2).empty());
}

}  // namespace
}  // namespace qv::stage
