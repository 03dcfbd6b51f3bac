/*
 * Checks the cosmic, holo and ink drawing hooks by painting into a recording device and inspecting
 * the operations that come out, so the tests need no reference pictures. Each drawing test makes a
 * Canvas, calls one static hook with its painter, then takes the recorded list, which ends the
 * painter. Small predicates sort the operations into ellipse outlines and straight lines. Bursts
 * are built by burstAt with a fixed random source, and memory cards by CardFixture. Pose, fill and
 * palette functions return plain values and are compared directly, row by row.
 */
#include <gtest/gtest.h>

#include <QPainter>

#include <cmath>
#include <numbers>
#include <set>

#include "games_ui/stage/packs/hooks/cosmic_art.h"
#include "games_ui/stage/packs/hooks/holo_art.h"
#include "games_ui/stage/packs/hooks/ink_art.h"
#include "games_ui/stage/paint/qt_colour.h"
#include "games_ui/stage/paint/testing/recording_device.h"

namespace qv::stage {
namespace {

using testing::PaintOp;
using testing::RecordingDevice;

// Short form of the library constant for the angle rows of the particle test.
constexpr double kPi = std::numbers::pi;

// A painter over a recording device.
struct Canvas {
  // The device has to stay declared before the painter: members are built in order and destroyed
  // in reverse, so the painter always has a live device under it.
  RecordingDevice device{QSize(400, 400)};
  QPainter painter{&device};
  // Ends the painter before reading the device, so a test must do all its drawing first and take
  // the list last. That is why tests with several pictures make a new Canvas for each.
  std::vector<PaintOp> ops() {
    painter.end();
    return device.ops();
  }
};

// Masks off the alpha byte, so a part can be recognised by its palette colour whatever its opacity
// at that age.
bool rgbIs(const QColor& c, Argb argb) {
  return (c.rgba() & 0xFFFFFF) == (argb & 0xFFFFFF);
}

// The cast keeps the counts comparable with the plain int values in the test rows without
// signedness warnings.
int countIf(const std::vector<PaintOp>& ops, const std::function<bool(const PaintOp&)>& f) {
  return static_cast<int>(std::count_if(ops.begin(), ops.end(), f));
}

// Tells outlines apart by element count: a Qt ellipse is a move plus four cubics of three
// elements, 13 in all, while a line has 2. A stroked diamond of 5 elements would pass as well, so
// this predicate suits the cosmic and ink bursts but not the holo one.
bool isEllipseStroke(const PaintOp& o) {
  return o.strokes() && !o.fills() && o.path.elementCount() > 4;
}

// A move followed by one line. Fills are not ruled out here, unlike in isEllipseStroke.
bool isLine(const PaintOp& o) {
  return o.strokes() && o.path.elementCount() == 2;
}

// The rows fit a factor of piece / 48 held between 0.7 and 1.6: 24 gives 0.5 and is raised to 0.7,
// 120 gives 2.5 and is cut to 1.6. The stroke is 2 px times that factor.
TEST(CosmicTrail, WidthFollowsThePieceSizeWithinBounds) {
  const PackPalette& pal = PackPalette::of(LiquidStyle::cosmic);
  const std::pair<double, double> rows[] = {{24, 0.7}, {48, 1.0}, {120, 1.6}, {500, 1.6}};
  for (const auto& [piece, factor] : rows) {
    Canvas c;
    CosmicArt::trail(c.painter, {0, 0}, {10, 0}, 1, pal.good, pal, 0.5, piece);
    const auto ops = c.ops();
    ASSERT_EQ(ops.size(), 1u);  // no dot off every third point
    EXPECT_DOUBLE_EQ(ops[0].pen.widthF(), 2.0 * factor) << piece;
    EXPECT_EQ(ops[0].pen.color().rgba(),
              withAlpha(lerpArgb(pal.primary, pal.good, 0.5), 0.6 * 0.5 + 0.1));
  }
  Canvas c;
  // The same call with index 3 adds a filled dot after the line, so the line stays operation 0 and
  // the dot is operation 1.
  CosmicArt::trail(c.painter, {0, 0}, {10, 0}, 3, pal.good, pal, 0.5, 48);
  const auto ops = c.ops();
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_TRUE(ops[1].fills());
  EXPECT_EQ(ops[1].brush.color().rgba(), withAlpha(kWhite, 0.25));
}

// Builds a burst in the middle of the 400 px canvas with size 40. The default random source
// answers 0.5 for every key, which makes lifetimes and positions repeatable; a test that needs the
// longest lifetime passes a source answering 1.
LgBurst burstAt(
    LiquidStyle style, double age, bool lite, double intensity = 1,
    std::function<double(int)> rnd = [](int) { return 0.5; }) {
  LgBurst b;
  b.center = {200, 200};
  b.size = 40;
  b.age = age;
  b.palette = PackPalette::of(style);
  b.lite = lite;
  b.intensity = intensity;
  b.rnd = std::move(rnd);
  return b;
}

TEST(CosmicBurst, RingsRunInTheirWindowsAndSparksCountWithTheEffects) {
  const PackPalette& pal = PackPalette::of(LiquidStyle::cosmic);
  struct Row {
    double age;
    bool first, second;
  };
  // Both rings last 0.8 s and the second starts 0.12 s later, so it ends at 0.92. A ring is absent
  // at the exact moment it starts, as 0.0 and 0.12 show. The last two ages sit just either side of
  // 0.92, because 0.92 - 0.12 need not be exactly 0.8 in floating point.
  const Row rows[] = {{0.0, false, false},   {0.05, true, false},   {0.12, true, false},
                      {0.13, true, true},    {0.79, true, true},    {0.8, false, true},
                      {0.9199, false, true}, {0.9201, false, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.age);
    Canvas c;
    CosmicArt::burst(c.painter, burstAt(LiquidStyle::cosmic, r.age, false));
    const auto ops = c.ops();
    // The rings differ by colour, primary for the first and secondary for the second, so each can
    // be counted alone while both are on screen.
    EXPECT_EQ(countIf(ops,
                      [&](const PaintOp& o) {
                        return isEllipseStroke(o) && rgbIs(o.pen.color(), pal.primary);
                      }),
              r.first ? 1 : 0);
    EXPECT_EQ(countIf(ops,
                      [&](const PaintOp& o) {
                        return isEllipseStroke(o) && rgbIs(o.pen.color(), pal.secondary);
                      }),
              r.second ? 1 : 0);
  }
  EXPECT_EQ(CosmicArt::sparkCount(true, 1), 11);
  EXPECT_EQ(CosmicArt::sparkCount(false, 1), 20);
  for (const bool lite : {true, false}) {
    Canvas c;
    CosmicArt::burst(c.painter, burstAt(LiquidStyle::cosmic, 0.3, lite));
    // Every spark is drawn as two lines, hence 22 lines in lite mode and 40 in full.
    EXPECT_EQ(countIf(c.ops(), isLine), 2 * (lite ? 11 : 20));
  }
  // A spark lives 0.8 + 0.4 rnd seconds.
  Canvas c;
  // With the source at 1 the lifetime is 1.2 s, so all sparks are still there at 1.05 and gone at
  // 1.21. The default 0.5 would give 1.0 s and they would already have ended.
  CosmicArt::burst(c.painter,
                   burstAt(LiquidStyle::cosmic, 1.05, false, 1, [](int) { return 1.0; }));
  EXPECT_EQ(countIf(c.ops(), isLine), 2 * 20);
  Canvas gone;
  CosmicArt::burst(gone.painter,
                   burstAt(LiquidStyle::cosmic, 1.21, false, 1, [](int) { return 1.0; }));
  EXPECT_EQ(countIf(gone.ops(), isLine), 0);
}

// The pattern is 5 on and 4 off, a period of 9. A line of 12 therefore has dashes from 0 to 5 and
// from 9 to 12, the second cut by the end of the line.
TEST(HoloDashed, CutsEachContourIntoDashes) {
  const QPen pen(Qt::white, 1);
  struct Row {
    const char* what;
    QPainterPath path;
    std::vector<std::pair<QPointF, QPointF>> dashes;
  };
  QPainterPath shortLine, longLine, twoLines, corner, curve;
  shortLine.moveTo(0, 0);
  shortLine.lineTo(3, 0);
  longLine.moveTo(0, 0);
  longLine.lineTo(12, 0);
  twoLines = longLine;
  twoLines.moveTo(0, 10);
  twoLines.lineTo(4, 10);
  // A dash running round a corner goes on past it.
  corner.moveTo(0, 0);
  corner.lineTo(3, 0);
  corner.lineTo(3, 10);
  // In the corner row the path is 13 long. The first dash covers 3 across and 2 down and is
  // recorded as two pieces, the gap runs from length 5 to 9, which is y 2 to 6, and the next dash
  // fills the rest to y 10.
  const Row rows[] = {
      {"empty", QPainterPath(), {}},
      {"shorter than a dash", shortLine, {{{0, 0}, {3, 0}}}},
      {"cut at the end", longLine, {{{0, 0}, {5, 0}}, {{9, 0}, {12, 0}}}},
      // Each contour starts its own pattern.
      {"per contour", twoLines, {{{0, 0}, {5, 0}}, {{9, 0}, {12, 0}}, {{0, 10}, {4, 10}}}},
      {"round a corner", corner, {{{0, 0}, {3, 0}}, {{3, 0}, {3, 2}}, {{3, 6}, {3, 10}}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Canvas c;
    HoloArt::dashed(c.painter, r.path, pen);
    const auto ops = c.ops();
    // Must be an assertion that stops the test: the loop below indexes the expected dashes by the
    // number of operations.
    ASSERT_EQ(ops.size(), r.dashes.size());
    for (std::size_t i = 0; i < ops.size(); ++i) {
      const QPainterPath& p = ops[i].path;
      ASSERT_EQ(p.elementCount(), 2);
      EXPECT_EQ(QPointF(p.elementAt(0)), r.dashes[i].first) << i;
      EXPECT_EQ(QPointF(p.elementAt(1)), r.dashes[i].second) << i;
    }
  }
  // Curved outlines go through the contour measure, cut the same way.
  curve.addEllipse(QPointF(0, 0), 10, 10);
  Canvas c;
  HoloArt::dashed(c.painter, curve, pen);
  const auto ops = c.ops();
  // All dashes of a curved outline arrive as one path in a single stroke, while straight pieces
  // arrive as one operation each.
  ASSERT_EQ(ops.size(), 1u);
  // 2π × 10 ≈ 62.8: seven dashes, the last whole.
  int pieces = 0;
  // Each dash begins with its own move, so counting moves counts dashes. They start at lengths 0,
  // 9 and so on up to 54, and the last one ends at 59, short of 62.8.
  for (int i = 0; i < ops[0].path.elementCount(); ++i)
    pieces += ops[0].path.elementAt(i).isMoveTo();
  EXPECT_EQ(pieces, 7);
}

TEST(HoloTrail, OnlySegmentsEndingAtEvenPoints) {
  const PackPalette& pal = PackPalette::of(LiquidStyle::holo);
  Canvas c;
  const int n = 7;
  // Segment j runs from j - 1 to j, so the end x names the point index. Of the indices 1 to 6,
  // just 2, 4 and 6 leave a stroke.
  for (int j = 1; j < n; ++j)
    HoloArt::trail(c.painter, {j - 1.0, 0}, {double(j), 0}, j, pal.primary, pal, double(j) / n);
  const auto ops = c.ops();
  ASSERT_EQ(ops.size(), 3u);
  const double ends[] = {2, 4, 6};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_DOUBLE_EQ(ops[i].path.elementAt(1).x, ends[i]);
    EXPECT_EQ(ops[i].pen.capStyle(), Qt::FlatCap);
  }
}

TEST(HoloParticle, FliesInEightDirections) {
  const std::pair<double, double> rows[] = {
      {0.4, kPi / 4}, {0.3, 0}, {-0.4, -kPi / 4}, {3.0, kPi}, {2 * kPi - 0.1, 2 * kPi}};
  const Argb colours[4] = {kWhite, kWhite, kWhite, kWhite};
  for (const auto& [angle, flies] : rows) {
    Canvas c;
    HoloArt::particle(c.painter, {200, 200}, colours, 0, angle, 1, 40, 200, 0.3);
    const auto ops = c.ops();
    ASSERT_EQ(ops.size(), 1u);
    const QPointF d = ops[0].path.boundingRect().center() - QPointF(200, 200);
    // atan2 answers between -π and π, so the expected angle is folded into the same range: 2π
    // becomes 0 and π stays π.
    EXPECT_NEAR(std::atan2(d.y(), d.x()), std::remainder(flies, 2 * kPi), 1e-9) << angle;
  }
}

TEST(FamilyPoses, AtTheirTurningPoints) {
  struct Row {
    const char* what;
    LgPose pose;
    double sx, sy, dx, dy;
  };
  // The holo rows show two overlapping clocks: the width takes 0.14 s from the start, the height
  // takes 0.18 s from 0.06 on. At 0.14 the width is full and the height is 0.08 / 0.18 through its
  // easing; at 0.24 both are 1. The glitch row adds a sideways swing that fades over 0.3 s.
  const Row rows[] = {
      {"holo opens", HoloArt::pose(true, 0), 0.05, 0.05, 0, 0},
      {"holo wide", HoloArt::pose(true, 0.14), 1, lgOutCubic(0.08 / 0.18), 0, 0},
      {"holo open", HoloArt::pose(true, 0.24), 1, 1, 0, 0},
      {"holo glitch", HoloArt::pose(false, 0.1), lgOutCubic(0.1 / 0.14), lgOutCubic(0.04 / 0.18),
       4 * std::sin(4.0) * (1 - 0.1 / 0.3), 0},
      {"cosmic pops", CosmicArt::pose(true, 0.25), 0.9875, 0.9875, 0, 0},
      {"cosmic sinks", CosmicArt::pose(false, 0.8), 1 + 0.01 * std::sin(0.9),
       1 + 0.01 * std::sin(0.9), 0, 8},
      {"ink stamp", InkArt::pose(true, 0), 1.16, 1.16, 0, 0},
      {"ink pressed", InkArt::pose(false, 0.6), 1, 1, 0, 5},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_NEAR(r.pose.sx, r.sx, 1e-9);
    EXPECT_NEAR(r.pose.sy, r.sy, 1e-9);
    EXPECT_NEAR(r.pose.dx, r.dx, 1e-9);
    EXPECT_NEAR(r.pose.dy, r.dy, 1e-9);
  }
}

TEST(FamilyPieces, DefeatHurtAndJolt) {
  struct Row {
    const char* what;
    PiecePose pose, want;
  };
  // Fields a row leaves out keep the PiecePose defaults and are still compared, so an unexpected
  // shift or turn fails too. In the holo rows the height is 1 - t with a floor of 0.02: half way
  // gives 0.5, and the end gives 0.02 instead of 0.
  const Row rows[] = {
      {"holo sliver", HoloArt::defeat(1), {.sx = 1.12, .sy = 0.02}},
      {"holo half", HoloArt::defeat(0.5), {.sx = 1.06, .sy = 0.5}},
      {"holo kick", HoloArt::hurt(0, 1), {.dx = -5}},
      {"holo glitch step", HoloArt::jolt(0.2, 0.5, 1), {.dx = -3}},
      {"cosmic mine", CosmicArt::defeat(true, 1), {.dx = -14, .dy = -12, .sx = 0.65, .sy = 0.65}},
      {"cosmic theirs", CosmicArt::defeat(false, 1), {.dx = 14, .dy = -12, .sx = 0.65, .sy = 0.65}},
      {"ink sinks", InkArt::defeat(true, 1), {.dy = 10, .sx = 0.92, .sy = 0.92, .rotation = -0.05}},
      {"ink wobble", InkArt::hurt(0, 1, 1), {.dx = -4}},
      {"ink jolt", InkArt::jolt(1.0 / 6, 1, 1), {.rotation = 0.035}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_NEAR(r.pose.dx, r.want.dx, 1e-9);
    EXPECT_NEAR(r.pose.dy, r.want.dy, 1e-9);
    EXPECT_NEAR(r.pose.sx, r.want.sx, 1e-9);
    EXPECT_NEAR(r.pose.sy, r.want.sy, 1e-9);
    EXPECT_NEAR(r.pose.rotation, r.want.rotation, 1e-9);
  }
}

TEST(HoloBurst, EveryPartEndsOnItsOwnClock) {
  struct Row {
    double age;
    int diamonds, scans, sparks;
  };
  // Taken from the hook itself, so this test pins when the sparks end and not how many there are.
  const int n = HoloArt::sparkCount(false, 1);
  // The scan lines stop at 0.45 and the sparks at 0.7, while the diamonds leave one at a time:
  // three at 0.45, two at 0.55, one at 0.65 and none at 0.661.
  const Row rows[] = {{0.3, 3, 2, n},  {0.449, 3, 2, n}, {0.45, 3, 0, n},  {0.55, 2, 0, n},
                      {0.65, 1, 0, n}, {0.661, 0, 0, n}, {0.699, 0, 0, n}, {0.7, 0, 0, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.age);
    Canvas c;
    HoloArt::burst(c.painter, burstAt(LiquidStyle::holo, r.age, false));
    const auto ops = c.ops();
    // Dashes are at most 6 long, each diamond in a pen of its own; the scan
    // lines run wider than the wave; sparks are closed diamonds.
    std::set<double> diamondPens;
    int scans = 0;
    for (const PaintOp& o : ops) {
      if (!isLine(o)) continue;
      const double length = QLineF(o.path.elementAt(0), o.path.elementAt(1)).length();
      // The set counts distinct pen widths, so the many dashes of one diamond count once. Two
      // diamonds sharing a width would be counted as one.
      if (length <= 6 + 1e-9) diamondPens.insert(o.pen.widthF());
      if (length > 40) ++scans;
    }
    EXPECT_EQ(static_cast<int>(diamondPens.size()), r.diamonds);
    EXPECT_EQ(scans, r.scans);
    // A closed diamond is a move and four lines, the last one back to the start.
    EXPECT_EQ(countIf(ops, [](const PaintOp& o) { return o.path.elementCount() == 5; }), r.sparks);
  }
}

TEST(InkBurst, RingAndDropsEndAndEveryFifthDropIsRed) {
  const PackPalette& pal = PackPalette::of(LiquidStyle::ink);
  struct Row {
    double age;
    int rings, drops;
  };
  const int n = InkArt::dropCount(false, 1);
  // The ring ends at 0.5 and the drops at 0.75, both already absent at the exact end.
  const Row rows[] = {{0.2, 1, n}, {0.499, 1, n}, {0.5, 0, n}, {0.749, 0, n}, {0.75, 0, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.age);
    Canvas c;
    InkArt::burst(c.painter, burstAt(LiquidStyle::ink, r.age, false));
    const auto ops = c.ops();
    EXPECT_EQ(countIf(ops, isEllipseStroke), r.rings);
    EXPECT_EQ(countIf(ops, [](const PaintOp& o) { return o.fills(); }), r.drops);
  }
  Canvas c;
  InkArt::burst(c.painter, burstAt(LiquidStyle::ink, 0.3, false));
  const auto ops = c.ops();
  int drop = 0;
  for (const PaintOp& o : ops) {
    if (!o.fills()) continue;
    // Relies on the drops being recorded in index order. Drops 0, 5 and 10 of the 15 take the
    // secondary colour and the others the text colour.
    EXPECT_TRUE(rgbIs(o.brush.color(), drop % 5 == 0 ? pal.secondary : pal.text)) << drop;
    ++drop;
  }
  EXPECT_EQ(drop, 15);
}

// A memory card side as the card painter hands it over.
struct CardFixture {
  // Builds rect, centre and icon in member order, each from the one before. The card then holds
  // pointers to these members and callbacks that capture this, so the fixture has to stay where it
  // was built and outlive every use of the card.
  explicit CardFixture(double side, LiquidStyle style)
      : rect(10, 10, side, side * 1.2),
        centre(rect.center()),
        icon(centre.x() - 0.28 * side, centre.y() - 0.3 * side, 0.56 * side, 0.56 * side) {
    card.canvas = &canvas.painter;
    card.rect = &rect;
    card.centre = &centre;
    card.iconRect = &icon;
    card.side = std::min(rect.width(), rect.height());
    card.iconSide = 0.56 * card.side;
    card.palette = &PackPalette::of(style);
    // Draws nothing and counts the calls, so glyph drawing adds no operations to the list.
    card.icon = [this](const QRectF&, Argb, Argb, double) { ++icons; };
    // Sets up the painter for outlines: the hook's next drawing uses this pen with round ends and
    // no fill.
    card.line = [this](Argb c, double w, double a) {
      canvas.painter.setPen(QPen(qcolor(c, a), w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      canvas.painter.setBrush(Qt::NoBrush);
    };
  }
  Canvas canvas;
  QRectF rect;
  QPointF centre;
  QRectF icon;
  MemoryCardArt card;
  int icons = 0;
};

TEST(InkCardBack, TheEnsoNeverThinnerThanItsMinimum) {
  // The width is 0.035 of the card side with a floor of 2.6: side 200 gives 7.0, while 74 gives
  // 2.59 and is lifted to the floor.
  const std::pair<double, double> rows[] = {{20, 2.6}, {60, 2.6}, {74, 2.6}, {200, 7.0}};
  for (const auto& [side, width] : rows) {
    CardFixture f(side, LiquidStyle::ink);
    InkArt::back(f.card);
    const auto ops = f.canvas.ops();
    ASSERT_FALSE(ops.empty());
    // Reads operation 0, so the enso has to stay the first thing the back draws.
    EXPECT_NEAR(ops[0].pen.widthF(), width, 1e-9) << side;
  }
}

TEST(FamilyCards, FacesDrawTheirGlyphAndAccentsFromTheCardCentre) {
  const std::pair<const char*, std::function<void(const LgCard&)>> faces[] = {
      {"cosmic", [](const LgCard& c) { CosmicArt::face(c, kWhite, kWhite, *c.iconRect, 1); }},
      {"holo", [](const LgCard& c) { HoloArt::face(c, kWhite, kWhite, *c.iconRect, 1); }},
      {"ink", [](const LgCard& c) { InkArt::face(c, kWhite, kWhite, *c.iconRect, 1); }},
  };
  for (const auto& [name, face] : faces) {
    CardFixture f(100, LiquidStyle::cosmic);
    face(f.card);
    EXPECT_EQ(f.icons, 1) << name;
  }
  // The cosmic crosses stand off the card centre, not the glyph's.
  CardFixture f(100, LiquidStyle::cosmic);
  CosmicArt::face(f.card, kWhite, kWhite, f.icon, 1);
  const auto ops = f.canvas.ops();
  // At side 100 the card centre is (60, 70) but the icon centre is (60, 68), so the two origins
  // give different results: from the card centre the cross lies at (27, 104), from the icon it
  // would be at y 102.
  const QPointF want = f.centre + QPointF(-0.33, 0.34) * 100;
  // Both strokes of a cross share its centre, so one matching line is enough.
  const bool found = std::any_of(ops.begin(), ops.end(), [&](const PaintOp& o) {
    return isLine(o) && std::abs(o.path.boundingRect().center().x() - want.x()) < 1e-9 &&
           std::abs(o.path.boundingRect().center().y() - want.y()) < 1e-9;
  });
  EXPECT_TRUE(found);
}

TEST(FamilyCards, FillsAndPairs) {
  const PackPalette& c = PackPalette::of(LiquidStyle::cosmic);
  const PackPalette& h = PackPalette::of(LiquidStyle::holo);
  const PackPalette& i = PackPalette::of(LiquidStyle::ink);
  struct Row {
    const char* what;
    LgCardFill got, want;
  };
  // Each expected value lists fill, rim and top. The cosmic rows pass the same rim colour twice:
  // face up keeps it, face down replaces it with the palette's secondary. The ink cards have no
  // top colour at all.
  const Row rows[] = {
      {"cosmic up",
       CosmicArt::cardFill(c, true, 0xFF112233),
       {c.raised, 0xFF112233, lerpArgb(c.raised, c.primary, 0.1)}},
      {"cosmic down",
       CosmicArt::cardFill(c, false, 0xFF112233),
       {c.surface, c.secondary, lerpArgb(c.surface, c.primary, 0.22)}},
      {"holo down",
       HoloArt::cardFill(h, false, 0),
       {h.surface, h.primary, lerpArgb(h.surface, h.secondary, 0.1)}},
      {"ink down", InkArt::cardFill(i, false), {i.primary, withAlpha(i.text, 0.85), std::nullopt}},
      {"ink up", InkArt::cardFill(i, true), {i.raised, withAlpha(i.text, 0.85), std::nullopt}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(r.got.fill, r.want.fill);
    EXPECT_EQ(r.got.rim, r.want.rim);
    EXPECT_EQ(r.got.top, r.want.top);
  }
  // The pair is built from the first colour alone: a copy lightened toward white, then the colour
  // itself. The second colour passed in does not appear in the result.
  EXPECT_EQ(CosmicArt::pair({c.good, c.primary}),
            std::make_pair(lerpArgb(c.good, kWhite, 0.3), c.good));
  EXPECT_EQ(HoloArt::pair({h.bad, h.secondary}),
            std::make_pair(lerpArgb(h.bad, kWhite, 0.25), h.bad));
}

TEST(LgBurst, TakesTheWavesPaletteAndKeys) {
  const PackPalette& pal = PackPalette::of(LiquidStyle::holo);
  ArtWave wave;
  wave.cx = 3;
  wave.cy = 4;
  wave.size = 20;
  wave.ageSeconds = 0.25;
  wave.alphaScale = 0.65;
  wave.k = 1.45;
  wave.lite = true;
  // The wave carries its palette as a bare list, so the order here is the contract: colours are
  // matched by position, with secondary seventh and text last.
  wave.palette = {pal.background, pal.background2, pal.surface,   pal.raised,
                  pal.primary,    pal.onPrimary,   pal.secondary, pal.onSecondary,
                  pal.good,       pal.bad,         pal.text};
  wave.random = [](int k) { return k / 100.0; };
  // The fallback is a different style on purpose: if the wave's own colours were ignored, the
  // cosmic ones would show up in the checks below.
  const LgBurst b = LgBurst::of(wave, PackPalette::of(LiquidStyle::cosmic));
  EXPECT_EQ(b.center, QPointF(3, 4));
  EXPECT_EQ(b.palette.secondary, pal.secondary);
  EXPECT_EQ(b.palette.text, pal.text);
  EXPECT_DOUBLE_EQ(b.alpha, 0.65);
  EXPECT_DOUBLE_EQ(b.intensity, 1.45);
  EXPECT_TRUE(b.lite);
  EXPECT_DOUBLE_EQ(b.rnd(40), 0.4);
  // With an empty list there is nothing to match by position, and the palette given as second
  // argument is used.
  wave.palette.clear();
  EXPECT_EQ(LgBurst::of(wave, PackPalette::of(LiquidStyle::cosmic)).palette.primary,
            PackPalette::of(LiquidStyle::cosmic).primary);
}

}  // namespace
}  // namespace qv::stage
