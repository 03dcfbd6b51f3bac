/*
 * Tests the blueprint style by painting into a recording device and reading back the strokes,
 * fills, pens and paths, so no pixels are compared. The first tests call the drawing functions
 * directly with fixed times and sizes and check the stepped, grid-snapped geometry they produce.
 * The last test works from the other side: it installs a logging art that forwards to the real
 * one, runs the stage's painters, and checks that the listed hooks were reached and that the
 * drawing ones left operations behind.
 */
#include "games_ui/stage/packs/hooks/blueprint_art.h"

#include <gtest/gtest.h>

#include <QLineF>

#include <cmath>
#include <map>
#include <numbers>
#include <set>
#include <string>

#include "base/virtual_scheduler.h"
#include "games_ui/stage/fx/placement_fx.h"
#include "games_ui/stage/hero/tests/hero_rig.h"
#include "games_ui/stage/hero/ui/hero_painter.h"
#include "games_ui/stage/liquid/liquid_lang.h"
#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/liquid/ui/liquid_shapes.h"
#include "games_ui/stage/memory_cards/ui/memory_card_painter.h"
#include "games_ui/stage/paint/contour_measure.h"
#include "games_ui/stage/paint/testing/recording_device.h"
#include "games_ui/stage/ui/pieces/mark_painter.h"
#include "games_ui/stage/ui/placement_fx_painter.h"

namespace qv::stage {
namespace {

using testing::PaintOp;
using testing::RecordingDevice;

constexpr double kPi = std::numbers::pi;
const PackPalette& kPal = PackPalette::of(LiquidStyle::blueprint);

// The painter is ended before the operations are read, and they are returned by value because the
// device dies with this call. The canvas is 400 × 300, so the tests centre their shapes near (200,
// 150).
std::vector<PaintOp> draw(const std::function<void(QPainter&)>& paint) {
  RecordingDevice device({400, 300});
  QPainter p(&device);
  paint(p);
  p.end();
  return device.ops();
}

int alphaOf(const PaintOp& op) {
  return op.pen.color().alpha();
}
// Expected opacities go through the same 8-bit scale as a pen's alpha, so they compare as
// integers: 0.55 × 255 = 140.25 gives 140.
int byte(double alpha) {
  return static_cast<int>(std::lround(std::clamp(alpha, 0.0, 1.0) * 255));
}
// The line segments (move, line) of a stroked path.
std::vector<std::pair<QPointF, QPointF>> segments(const QPainterPath& path) {
  std::vector<std::pair<QPointF, QPointF>> out;
  for (int i = 1; i < path.elementCount(); ++i) {
    // A move starts a new contour and yields no segment, so the gap between two strokes is never
    // counted as a line. Curve elements are skipped too.
    if (path.elementAt(i).isLineTo()) out.emplace_back(path.elementAt(i - 1), path.elementAt(i));
  }
  return out;
}
// A registration cross without a gap spans 2 × size both ways.
bool isCross(const PaintOp& op, double size) {
  // The size tells one kind of cross from other strokes in the same recording: size 2.5 matches a
  // 5 px box, size 4 an 8 px box.
  const QRectF b = op.path.boundingRect();
  return op.strokes() && op.path.elementCount() == 8 && std::abs(b.width() - 2 * size) < 1e-9 &&
         std::abs(b.height() - 2 * size) < 1e-9;
}

TEST(BlueprintPrimitives, DimensionLineGrowsFromItsMiddleAndGetsItsEndsOnlyWhenDone) {
  struct Case {
    const char* name;
    double length;  // along x, from 100
    double p;
    std::size_t segments;
  };
  // The ends need both a progress of at least 0.98 and a span of at least three heads. With a head
  // of 5 px that is 15 px, so 14.5 px stays a bare line even at full progress. Seven segments are
  // the line itself plus two arms and a bar at either end.
  const Case cases[] = {
      {"growing", 100, 0.5, 1},
      {"just below done", 100, 0.979, 1},
      {"done", 100, 0.98, 7},
      {"a span of 2.9 heads", 14.5, 1, 1},
      {"a span of three heads", 15, 1, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QPointF a(100, 50), b(100 + c.length, 50);
    const auto ops = draw(
        [&](QPainter& p) { blueprint::dimensionLine(p, a, b, kPal.primary, 1.5, 0.55, 5, c.p); });
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].pen.widthF(), 1.5);
    EXPECT_EQ(alphaOf(ops[0]), byte(0.55));
    const auto segs = segments(ops[0].path);
    ASSERT_EQ(segs.size(), c.segments);
    const double mid = 100 + c.length / 2;
    // The line grows both ways from its middle: at progress 0.5 it runs from 125 to 175. At 0.98
    // it starts at 101, still 1 px short of a, while the arms below already start at a itself.
    EXPECT_NEAR(segs[0].first.x(), mid - c.length / 2 * c.p, 1e-9);
    EXPECT_NEAR(segs[0].second.x(), mid + c.length / 2 * c.p, 1e-9);
    if (c.segments == 7) {
      // At a: the arms run back into the span, so the head points out.
      EXPECT_EQ(segs[1].first, a);
      EXPECT_NEAR(segs[1].second.x(), a.x() + 4, 1e-9);
      EXPECT_NEAR(std::abs(segs[1].second.y() - a.y()), 4, 1e-9);
      // The end bar at a runs a head's length up and down.
      EXPECT_NEAR(segs[3].first.x(), a.x(), 1e-9);
      EXPECT_NEAR(std::abs(segs[3].first.y() - segs[3].second.y()), 10, 1e-9);
      // At b the arms run back the other way.
      EXPECT_NEAR(segs[4].second.x(), b.x() - 4, 1e-9);
    }
  }
}

// The last case separates this from rounding halves to even: 0.3125 / 0.125 = 2.5 must go to 3,
// giving 0.375, not 0.25. The negative case rules out adding a half and flooring: −1.5 must go to
// −2, giving −16, not −8. The inputs on a half are exact in binary, so plain equality holds.
TEST(BlueprintPrimitives, SnapToRoundsHalvesAwayFromZero) {
  EXPECT_EQ(blueprint::snapTo(28, 8), 32);
  EXPECT_EQ(blueprint::snapTo(27.9, 8), 24);
  EXPECT_EQ(blueprint::snapTo(-12, 8), -16);
  EXPECT_EQ(blueprint::snapTo(0.3125, 0.125), 0.375);
}

TEST(BlueprintHooks, PlatePopsInFourStepsAndOnlyABadBeatShakes) {
  struct Case {
    double t;
    double scale;
    double badDx;
  };
  // The scale falls from 1.22 in units of 0.055 and reaches 1 at 0.16 s. The steps are not evenly
  // timed: at 0.06 s three of the four are already taken. The shake fades linearly over 0.3 s and
  // changes sign each 0.05 s, so 0.06 s gives −4 × 0.8 = −3.2.
  const Case cases[] = {
      {0, 1.22, 4},
      {0.02, 1.165, 4 * (1 - 0.02 / 0.3)},
      {0.06, 1.055, -4 * (1 - 0.06 / 0.3)},  // the second 0.05 s step flips
      {0.159, 1.055, -4 * (1 - 0.159 / 0.3)},
      {0.16, 1, -4 * (1 - 0.16 / 0.3)},
      {0.26, 1, -4 * (1 - 0.26 / 0.3)},
      {0.3, 1, 0},
      {0.5, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    const BlueprintPose bad = blueprintPose(false, c.t);
    const BlueprintPose good = blueprintPose(true, c.t);
    EXPECT_NEAR(bad.scale, c.scale, 1e-12);
    EXPECT_NEAR(bad.dx, c.badDx, 1e-12);
    // Exact equality, because the pop must not depend on the outcome of the beat; the sideways
    // shake alone does.
    EXPECT_EQ(good.scale, bad.scale);
    EXPECT_EQ(good.dx, 0);
  }
}

TEST(BlueprintHooks, ChargeShrinksInEightPixelStepsAndNeverBelowSixteen) {
  struct Case {
    double size;
    double side;
  };
  // The side is the size snapped to 8 px, then held at 16 or more. 100 / 8 = 12.5 rounds up to 13
  // steps, 104 px; 19.9 gives two steps, 16 px; 6 would snap to 8 and is raised to 16.
  for (const Case c : {Case{100, 104}, Case{27.9, 24}, Case{20, 24}, Case{19.9, 16}, Case{6, 16}}) {
    SCOPED_TRACE(c.size);
    const auto ops = draw([&](QPainter& p) {
      paintBlueprintCharge(p, {200, 150}, kPal.good, c.size, 0.5, 1, 1);
    });
    ASSERT_EQ(ops.size(), 2u);  // the outline, then the ticks
    EXPECT_EQ(ops[0].path.boundingRect(),
              QRectF(200 - c.side / 2, 150 - c.side / 2, c.side, c.side));
    EXPECT_EQ(ops[0].pen.widthF(), 2);  // width × (1 + progress)
  }
}

TEST(BlueprintHooks, OMarkIsOpenUntilItsLastThousandth) {
  const QPointF c(50, 50);
  const QPainterPath open = blueprintMarkPath('O', c, 30, 0.998);
  const QPainterPath closed = blueprintMarkPath('O', c, 30, 0.999);
  // Eight corners: the open outline ends at the eighth, the closed one
  // runs back to the first.
  const QPointF first(50 - 30 + 0.42 * 30, 20), last(20, 20 + 0.42 * 30);
  // Must stop the test on failure, since the lines below index into the path.
  ASSERT_GE(open.elementCount(), 8);
  EXPECT_EQ(QPointF(open.elementAt(0)), first);
  EXPECT_LT(QLineF(QPointF(open.elementAt(open.elementCount() - 1)), last).length(), 1e-3);
  ASSERT_EQ(closed.elementCount(), 9);
  EXPECT_EQ(QPointF(closed.elementAt(8)), first);
  // Half way: short of the outline's end.
  const QPainterPath half = blueprintMarkPath('O', c, 30, 0.5);
  EXPECT_GT(QLineF(QPointF(half.elementAt(half.elementCount() - 1)), last).length(), 10);
  // An X draws its second stroke only once its first is well on.
  EXPECT_EQ(segments(blueprintMarkPath('X', c, 30, 0.4)).size(), 1u);
  EXPECT_EQ(segments(blueprintMarkPath('X', c, 30, 1)).size(), 2u);
}

TEST(BlueprintHooks, MarkTrailSkipsTheCellTheMarkIsIn) {
  // A 100 px cell, k = 1, flying in from the right: the grid step is
  // 12.5 px. At entry 0.5 the mark sits one step out; the trail's first
  // two points fall on that same step and are left out.
  const auto ops = draw([](QPainter& p) {
    paintBlueprintMark(p, {100, 100}, kPal.primary, 'X', 0, 0.5, 1, 0);
  });
  // A set, because the test asks which trail points were drawn, not in what order.
  std::set<int> alphas;
  for (const PaintOp& op : ops) {
    if (isCross(op, 2.5)) {
      alphas.insert(alphaOf(op));
      EXPECT_NE(op.path.boundingRect().center(), QPointF(62.5, 50));
    }
  }
  std::set<int> want;
  // Trail points fade with their index i by (1 − i / 6) × 0.3, so i = 3 has opacity 0.15, alpha
  // 38. The missing alphas of i = 1 and 2, 64 and 51, show that these points were skipped.
  for (int i = 3; i <= 5; ++i) want.insert(byte((1 - i / 6.0) * 0.3));
  EXPECT_EQ(alphas, want);
}

TEST(BlueprintHooks, MarkLocksOnAfterLandingInThreeSteps) {
  struct Case {
    double settle;
    double frame;  // side of the lock-on frame, in cells
  };
  // The frame closes from 1.125 cells to 0.9 in three steps of 0.075. It holds its size between
  // steps, which is why settle 0 and 0.05 expect the same 112.5 px on this 100 px cell.
  for (const Case c :
       {Case{0, 1.125}, Case{0.05, 1.125}, Case{0.12, 1.05}, Case{0.25, 0.975}, Case{0.5, 0.9}}) {
    SCOPED_TRACE(c.settle);
    const auto ops = draw([&](QPainter& p) {
      paintBlueprintMark(p, {100, 100}, kPal.primary, 'O', c.settle, 1, 1, 1.2);
    });
    bool found = false;
    for (const PaintOp& op : ops) {
      // The frame is recognised by its 1 px pen together with its width, since the mark is
      // recorded in the same list.
      if (op.pen.widthF() == 1 && std::abs(op.path.boundingRect().width() - 100 * c.frame) < 1e-9)
        found = true;
    }
    EXPECT_TRUE(found);
  }
  // Settled: the mark alone.
  EXPECT_EQ(draw([](QPainter& p) {
              paintBlueprintMark(p, {100, 100}, kPal.primary, 'O', 1, 1, 1, 1.2);
            }).size(),
            1u);
}

TEST(BlueprintHooks, WaveRaysAreFourWithoutFullEffectsAtTheirOpacity) {
  struct Case {
    bool lite;
    double alpha;
    int rays;
  };
  for (const Case c : {Case{true, 0.65, 4}, Case{false, 1, 8}}) {
    SCOPED_TRACE(c.lite);
    // The rays fade over 0.45 s, so at 0.1 s j is about 0.22. Full effects then give 0.85 × 0.78,
    // alpha 169, and the lite case, scaled by 0.65, gives 110.
    const double age = 0.1, j = age / 0.45;
    const auto ops = draw([&](QPainter& p) {
      paintBlueprintWave(p, {200, 150}, kPal, c.lite, 80, age, c.alpha, 1);
    });
    int rays = 0;
    for (const PaintOp& op : ops) {
      // Rays are counted by their alpha, as the wave may record other strokes besides them.
      if (alphaOf(op) == byte(0.85 * (1 - j) * c.alpha)) ++rays;
    }
    EXPECT_EQ(rays, c.rays);
  }
  // Past every part's life nothing is drawn.
  EXPECT_TRUE(draw([](QPainter& p) {
                paintBlueprintWave(p, {200, 150}, kPal, false, 80, 0.5, 1, 1);
              }).empty());
}

TEST(BlueprintHooks, SurfaceDetailHatchesDisabledAndLosingAndTicksEmphasised) {
  struct Case {
    const char* name;
    LiquidLook look;
    bool emphasised;
    double alpha;
    std::vector<int> strokes;  // pen alphas in order
  };
  // The hatch has opacity 0.22 and the ticks 0.9, both scaled by the last argument: a disabled
  // surface at 0.45 gives 0.099, alpha 25. A losing, emphasised surface gets both, the hatch
  // first.
  const Case cases[] = {
      {"plain", {}, false, 1, {}},
      {"disabled", {.disabled = true}, false, 0.45, {byte(0.22 * 0.45)}},
      {"lose", {.lose = true}, true, 1, {byte(0.22), byte(0.9)}},
      {"selected", {.selected = true}, true, 1, {byte(0.9)}},
  };
  const QRectF rect(20, 20, 120, 60);
  const QPainterPath path = blueprint::outline(rect);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto ops = draw([&](QPainter& p) {
      paintBlueprintDetail(p, path, rect, c.look, kPal.primary, c.emphasised, c.alpha);
    });
    std::vector<int> alphas;
    for (const PaintOp& op : ops) alphas.push_back(alphaOf(op));
    EXPECT_EQ(alphas, c.strokes);
    if (!ops.empty() && c.look.disabled) {
      // The clip is essential: the hatch lines run past the rectangle, and the first one touches
      // it at its top left corner alone.
      EXPECT_TRUE(ops[0].clipped);
      // 45° lines at the pitch max((w + h) / 56, 7) = 7, from x0 = −h.
      const auto segs = segments(ops[0].path);
      // The lines start 7 px apart from −60, and the last below 120 is at 115, which makes 26.
      EXPECT_EQ(segs.size(), 26u);  // −60, −53, … below 120
      EXPECT_EQ(segs[0].first, QPointF(-40, 80));
      EXPECT_EQ(segs[0].second, QPointF(20, 20));
    }
  }
}

TEST(BlueprintHooks, ParticlesTravelOnEightDirectionsOnAFourPixelGrid) {
  const QPointF c(200, 150);
  // The angles lie between the eight directions. 1.0 must turn to π/4 and 2.9 to π, while 5.9 must
  // wrap round to 0.
  for (const double angle : {0.3, 1.0, 2.9, 4.0, 5.9}) {
    SCOPED_TRACE(angle);
    const auto ops = draw([&](QPainter& p) {
      paintBlueprintParticle(p, c, kPal.primary, 1, angle, 233, 0.4, 80, 0.6);
    });
    ASSERT_EQ(ops.size(), 1u);
    const auto segs = segments(ops[0].path);
    ASSERT_EQ(segs.size(), 1u);
    const QPointF d = segs[0].first - c;
    const double r = std::hypot(d.x(), d.y());
    // The start of the dash, not its middle, sits on the grid: its distance from the centre is a
    // multiple of 4 px.
    EXPECT_NEAR(r / 4, std::round(r / 4), 1e-9);
    const double dir = std::atan2(d.y(), d.x());
    EXPECT_NEAR(std::remainder(dir, kPi / 4), 0, 1e-9);
    // The remainder takes out whole turns. For 5.9 the direction is 0 and the plain difference
    // −5.9, but the true gap is about 0.383, just inside π/8, about 0.393.
    EXPECT_NEAR(std::remainder(dir - angle, 2 * kPi), 0, kPi / 8 + 1e-9);
    // Dashes shorten from 10 px to 6 px: at 0.4, 8.4 px.
    EXPECT_NEAR(QLineF(segs[0].first, segs[0].second).length(), 8.4, 1e-9);
  }
  // Every third is a cross.
  const auto cross =
      draw([&](QPainter& p) { paintBlueprintParticle(p, c, kPal.primary, 3, 0, 0, 0, 80, 1); });
  ASSERT_EQ(cross.size(), 1u);
  EXPECT_TRUE(isCross(cross[0], 4));
  EXPECT_EQ(cross[0].path.boundingRect().center(), QPointF(260, 150));
}

TEST(BlueprintHooks, GlyphsAreTheirOutlinesWithinTheUnitBox) {
  struct Case {
    HeroGlyph glyph;
    int contours;
    bool closed;  // the first contour
  };
  const Case cases[] = {
      {HeroGlyph::check, 1, false}, {HeroGlyph::cross, 2, false}, {HeroGlyph::spark, 8, false},
      {HeroGlyph::heart, 1, true},  {HeroGlyph::bubble, 1, true}, {HeroGlyph::quill, 5, false},
      {HeroGlyph::pad, 3, true},    {HeroGlyph::crown, 1, true},  {HeroGlyph::brush, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.glyph));
    const QPainterPath p = blueprintGlyphPath(c.glyph);
    const ContourMeasure m(p);
    // Contours are counted as separate pen strokes, so a cross has two and a spark eight. The
    // assert also guards the access to the first contour below.
    ASSERT_EQ(static_cast<int>(m.contours().size()), c.contours);
    EXPECT_EQ(m.contours()[0].closed, c.closed);
    EXPECT_TRUE(QRectF(-0.73, -0.73, 1.46, 1.46).contains(p.boundingRect()));
  }
}

TEST(BlueprintHooks, PlateCalloutDrawsItsLeaderThenItsTag) {
  struct Case {
    double reveal;
    std::size_t ops;  // dimension line, leader, tag fill and rim
  };
  // The parts come in turn: at 0.5 there is the dimension line, by 0.8 the leader has joined it,
  // and the tag's fill and rim wait for exactly 1, as 0.999 still gives two operations.
  for (const Case c : {Case{0.5, 1}, Case{0.8, 2}, Case{0.999, 2}, Case{1, 4}}) {
    SCOPED_TRACE(c.reveal);
    const auto ops = draw([&](QPainter& p) {
      paintBlueprintPlateDetail(p, {200, 150}, kPal.good, 100, 100, 1, c.reveal);
    });
    ASSERT_EQ(ops.size(), c.ops);
    if (c.ops == 4) {
      // The plate is 100 px wide around x = 200, so its right edge is 250. The sum below comes to
      // 284, the middle of the tag, whose left edge is therefore 278.
      EXPECT_TRUE(ops[2].fills());
      // The 12 px tag beside the leader's end (250 − 2 + 14 + 16 + 6).
      EXPECT_EQ(ops[2].path.boundingRect(), QRectF(278, 206, 12, 12));
    }
  }
}

// ---- Each hook as its painter reaches it under the blueprint style.

struct Reached {
  std::map<std::string, int> drawn;  // hook → ops it drew
};

// Forwards its hooks to a real BlueprintArt and notes the call, so the painters behave as they
// would with the real art. A hook not overridden here falls to PackArt and is not logged.
class LoggedArt final : public PackArt {
 public:
  explicit LoggedArt(Reached& out) : out_(out) {}

  bool paintMark(QPainter& c, double side, Argb colour, char mark, double settle, double fall,
                 double k, double angle) const override {
    return log(c, "paintMark",
               [&] { return art_.paintMark(c, side, colour, mark, settle, fall, k, angle); });
  }
  bool markPath(QPainterPath& out, char mark, const QPointF& centre, double radius,
                double progress) const override {
    // Adding 0 still creates the entry, which records that the hook was reached although it draws
    // nothing itself.
    out_.drawn["markPath"] += 0;
    return art_.markPath(out, mark, centre, radius, progress);
  }
  bool wave(QPainter& c, const ArtWave& w) const override {
    return log(c, "wave", [&] { return art_.wave(c, w); });
  }
  void paintBlueprintDetail(QPainter& c, const QPainterPath& path, const QRectF& rect,
                            const LiquidLook& look, Argb rim, bool emphasised,
                            double dim) const override {
    log(c, "paintBlueprintDetail", [&] {
      art_.paintBlueprintDetail(c, path, rect, look, rim, emphasised, dim);
      return true;
    });
  }
  BlueprintPose blueprintPose(bool good, double age) const override {
    out_.drawn["blueprintPose"] += 0;
    return art_.blueprintPose(good, age);
  }
  void paintBlueprintPlateDetail(QPainter& c, const QPointF& centre, Argb colour, double w,
                                 double h, double opacity, double progress) const override {
    log(c, "paintBlueprintPlateDetail", [&] {
      art_.paintBlueprintPlateDetail(c, centre, colour, w, h, opacity, progress);
      return true;
    });
  }
  bool blueprintGlyphPath(QPainterPath& out, HeroGlyph glyph) const override {
    out_.drawn["blueprintGlyphPath"] += 0;
    return art_.blueprintGlyphPath(out, glyph);
  }
  void paintBlueprintParticle(QPainter& c, const HeroParticle& particle,
                              Argb colour) const override {
    log(c, "paintBlueprintParticle", [&] {
      art_.paintBlueprintParticle(c, particle, colour);
      return true;
    });
  }
  void charge(QPainter& c, const HeroChargeArt& charge) const override {
    log(c, "charge", [&] {
      art_.charge(c, charge);
      return true;
    });
  }
  bool cardFace(const MemoryCardArt& card) const override {
    return log(*card.canvas, "cardFace", [&] { return art_.cardFace(card); });
  }
  void cardBack(const MemoryCardArt& card) const override {
    log(*card.canvas, "cardBack", [&] {
      art_.cardBack(card);
      return true;
    });
  }

 private:
  // Runs the hook once and adds the number of operations the device gained meanwhile. If the
  // painter is not on a RecordingDevice the cast gives null and 0 is added, so the call still
  // counts as reached. The hook's own result is passed on, since painters may act on it.
  template <class F>
  bool log(QPainter& canvas, const std::string& hook, F&& f) const {
    auto* device = dynamic_cast<RecordingDevice*>(canvas.device());
    const std::size_t before = device != nullptr ? device->ops().size() : 0;
    const bool result = f();
    out_.drawn[hook] += static_cast<int>((device != nullptr ? device->ops().size() : 0) - before);
    return result;
  }
  // The hooks are const, yet they may write through this reference. The Reached it names must
  // outlive any call to the art.
  Reached& out_;
  BlueprintArt art_;
};

TEST(BlueprintHooks, EveryHookIsReachedFromItsPainterAndDraws) {
  testing::HeroRig rig("blueprint");  // test packs for every liquid id
  Reached reached;
  // Comes after the rig, which installs packs of its own, so that the logging art is the one the
  // painters find for blueprint.
  StylePacks::install(
      std::make_unique<testing::TestLiquidPack>("blueprint", LiquidStyle::blueprint),
      std::make_unique<LoggedArt>(reached));
  const LiquidLang& lang = LiquidLang::of(LiquidStyle::blueprint);

  draw([&](QPainter& p) {
    const QRectF r(20, 20, 120, 60);
    // A plain look would draw no detail, as the surface test shows; disabled makes the hook leave
    // its hatch.
    LiquidLook look{.fill = kPal.raised, .rimColor = kPal.primary, .disabled = true};
    paintLiquid(p, liquidPath(r, lang), r, lang, look);
  });
  {
    HeroPlate plate = rig.plate(0, false);
    plate.beat.plate = true;
    plate.beat.glyph = HeroGlyph::cross;
    rig.choreo.plates.push_back(plate);
    rig.choreo.charges.push_back({.at = {100, 100}, .start = 0, .duration = 0.4, .size = 70});
    // The charge runs from 0 to 0.4 s, so at 0.35 s it is still under way and its hook has
    // something to draw.
    rig.choreo.clock.set(0.35);
    draw([&](QPainter& p) { HeroPainter(rig.choreo).paint(p, QSizeF(400, 300)); });
  }
  // The mark is painted with and without reduced, because the list at the end asks for both
  // paintMark and markPath.
  for (const bool reduced : {false, true}) {
    MarkInputs in;
    in.u = 0.3;
    in.mark = "X";
    in.palette = &kPal;
    in.style = LiquidStyle::blueprint;
    in.reduced = reduced;
    draw([&](QPainter& p) { MarkPainter(in).paint(p, QSizeF(100, 100)); });
  }
  {
    base::VirtualScheduler scheduler;
    PlacementFx fx(scheduler.clock());
    fx.wave({200, 150}, {200, 150}, 80);
    // Virtual time puts the wave at an age of 0.1 s, well inside the 0.45 s its rays last, without
    // any real waiting.
    scheduler.advance(std::chrono::milliseconds(100));
    draw([&](QPainter& p) {
      PlacementFxPainter(fx, LiquidStyle::blueprint, false, false).paint(p, QSizeF(400, 300));
    });
  }
  // The back and the front of a card go through different hooks, so both sides are painted.
  for (const bool front : {false, true}) {
    const MemoryCardPainter card = MemoryCardPainter::of(LiquidStyle::blueprint, front, "heart",
                                                         MemoryCardState::up, 0, true, 1);
    draw([&](QPainter& p) { card.paint(p, QSizeF(100, 130)); });
  }

  // These hooks return a path or a pose and leave the drawing to their caller, so their count
  // stays 0 and their presence in the map is the whole check.
  const std::set<std::string> silent = {"markPath", "blueprintPose", "blueprintGlyphPath"};
  for (const char* hook : {"paintBlueprintDetail", "blueprintPose", "paintBlueprintParticle",
                           "paintBlueprintPlateDetail", "blueprintGlyphPath", "charge", "paintMark",
                           "markPath", "wave", "cardBack", "cardFace"}) {
    SCOPED_TRACE(hook);
    // Has to come before the lookup below, because operator[] would itself create a missing entry.
    ASSERT_TRUE(reached.drawn.count(hook));
    if (!silent.count(hook)) {
      EXPECT_GT(reached.drawn[hook], 0);
    }
  }
}

}  // namespace
}  // namespace qv::stage
