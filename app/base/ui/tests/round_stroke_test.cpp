// The round-joined stroke of straight segments is the outline
// QPainterPathStroker builds, element for element: closed outlines of many
// short sides (the stage's squircles), sharp and reflex corners, sides
// shorter than the pen, repeated points, open polylines with round caps;
// and with curves, offset as the stroker offsets them: circles thin and
// wide, arcs with their caps, curves mixed with lines, tight curls.
#include "base/ui/round_stroke.h"

#include <gtest/gtest.h>

#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPen>

#include <cmath>
#include <functional>
#include <vector>

namespace qv::ui {
namespace {

// Builds the outline into a path as the stroker's callbacks do.
class PathSink final : public OutlineSink {
 public:
  // Each call goes straight to QPainterPath, so its own rules apply: a line to the current point
  // adds no element, and a move right after a move replaces it.
  void moveTo(QPointF p) override { path.moveTo(p); }
  void lineTo(QPointF p) override { path.lineTo(p); }
  void cubicTo(QPointF c1, QPointF c2, QPointF end) override { path.cubicTo(c1, c2, end); }
  QPainterPath path;
};

// Returns 61 points: 15 for each corner arc, then the first again. Each arc follows |x/k|^3.2 +
// |y/k|^3.2 = 1, since 0.625 is 2/3.2, around a centre set in by k from the box of half-side
// `half`. The straight sides are just the steps from one arc's last point to the next arc's first.
std::vector<QPointF> squircle(QPointF centre, double k, double half) {
  std::vector<QPointF> out;
  const double quarter = std::acos(-1.0) / 2;
  // The order must match the angles below: corner 0 sweeps from pi to 3pi/2, where cosine and sine
  // are both negative, so it belongs to (-1, -1).
  const QPointF corners[4] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  for (int c = 0; c < 4; ++c) {
    const QPointF at = centre + (half - k) * corners[c];
    for (int i = 0; i < 15; ++i) {
      const double th = (c + 2) * quarter + i * quarter / 14;
      const double x = std::cos(th), y = std::sin(th);
      // The power is taken of the absolute value because a negative base with a fractional
      // exponent gives NaN; copysign then puts the quadrant back.
      out.emplace_back(at.x() + std::copysign(k * std::pow(std::abs(x), 0.625), x),
                       at.y() + std::copysign(k * std::pow(std::abs(y), 0.625), y));
    }
  }
  // A copy, not a recomputed point, so the last point equals the first exactly and the outline
  // counts as closed.
  out.push_back(out.front());
  return out;
}

// Element for element, to within rounding.
void expectSameOutline(const QPainterPath& ours, const QPainterPath& expected) {
  // A fatal failure here leaves just this helper, before elementAt could be asked for an index the
  // shorter path lacks; the calling loop goes on to its next case.
  ASSERT_EQ(ours.elementCount(), expected.elementCount());
  for (int i = 0; i < expected.elementCount(); ++i) {
    const QPainterPath::Element a = ours.elementAt(i), e = expected.elementAt(i);
    ASSERT_EQ(a.type, e.type) << "element " << i;
    EXPECT_NEAR(a.x, e.x, 1e-9) << "element " << i;
    EXPECT_NEAR(a.y, e.y, 1e-9) << "element " << i;
  }
}

// A closed outline is one whose last point repeats its first; nothing else in the case marks it.
struct Case {
  const char* name;
  std::vector<QPointF> points;
  double width;
};

TEST(RoundStroke, GivesTheStrokersOutline) {
  const std::vector<Case> cases = {
      {"squircle, thin", squircle({320.3, 240.7}, 30, 65), 2.2},
      {"squircle, wide glow", squircle({100, 80}, 18, 40), 12},
      {"squircle, tiny", squircle({10.5, 10.5}, 3, 5), 3},
      {"closed triangle", {{0, 0}, {50, 5}, {20, 40}, {0, 0}}, 4},
      {"closed star with reflex corners",
       {{50, 0},
        {61, 35},
        {98, 35},
        {68, 57},
        {79, 91},
        {50, 70},
        {21, 91},
        {32, 57},
        {2, 35},
        {39, 35},
        {50, 0}},
       5},
      {"closed, sides shorter than the pen", {{0, 0}, {3, 0}, {3, 2}, {0, 2}, {0, 0}}, 6},
      {"closed with a repeated point", {{0, 0}, {40, 0}, {40, 0}, {40, 30}, {0, 0}}, 3},
      {"open zigzag", {{0, 0}, {30, 20}, {60, 0}, {90, 25}, {95, 24}}, 4},
      {"open turning back", {{0, 0}, {40, 0}, {10, 1}}, 3},
      {"open single segment", {{5, 5}, {45, 25}}, 2},
      {"open, one point twice", {{5, 5}, {5, 5}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QPainterPath path;
    path.moveTo(c.points.front());
    for (std::size_t i = 1; i < c.points.size(); ++i) path.lineTo(c.points[i]);
    const QPainterPath expected =
        QPainterPathStroker(QPen(Qt::black, c.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin))
            .createStroke(path);
    // The points as the path keeps them (it drops a line to where it is).
    std::vector<QPointF> kept;
    // For the closed case with (40, 0) given twice, five points go in and four are kept. The case
    // of one point twice keeps a single point.
    for (int i = 0; i < path.elementCount(); ++i) kept.emplace_back(path.elementAt(i));
    PathSink sink;
    RoundStroke(sink).subpath(kept.data(), static_cast<int>(kept.size()), c.width);
    // Qt also calls a path empty when it holds a lone move, so element counts could differ here
    // although neither side draws anything.
    if (expected.isEmpty()) {
      EXPECT_TRUE(sink.path.isEmpty());
      continue;
    }
    expectSameOutline(sink.path, expected);
  }
}

// The stroker's outline of a path, and ours of each of its subpaths.
void expectStrokersOutline(const QPainterPath& path, double width) {
  const QPainterPath expected =
      QPainterPathStroker(QPen(Qt::black, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin))
          .createStroke(path);
  PathSink sink;
  // One stroke object serves all the subpaths in turn, so state left over from one would show up
  // in the outline of the next.
  RoundStroke stroke(sink);
  // Each pass hands over the half-open range from one move up to the next. An ellipse is a move
  // and four curves of three elements each, so two rings give 0 to 13 and 13 to 26.
  for (int i = 0, n = path.elementCount(); i < n;) {
    int end = i + 1;
    while (end < n && !path.elementAt(end).isMoveTo()) ++end;
    stroke.elements(path, i, end, width);
    i = end;
  }
  expectSameOutline(sink.path, expected);
}

TEST(RoundStroke, OffsetsCurvesAsTheStrokerDoes) {
  struct Curved {
    const char* name;
    // std::function lets the lambdas that capture `box` and those that capture nothing share one
    // table.
    std::function<void(QPainterPath&)> build;
    double width;
  };
  const QRectF box(40.3, 30.7, 160, 160);
  const std::vector<Curved> cases = {
      {"ring", [](QPainterPath& p) { p.addEllipse(QPointF(200.5, 120.25), 80, 80); }, 1.5},
      {"wide ring on a small circle", [](QPainterPath& p) { p.addEllipse(QPointF(20, 20), 6, 6); },
       4.3},
      {"pen wider than the circle", [](QPainterPath& p) { p.addEllipse(QPointF(20, 20), 2, 2); },
       6},
      {"huge ring", [](QPainterPath& p) { p.addEllipse(QPointF(640, 360), 420, 420); }, 0.9},
      {"ellipse", [](QPainterPath& p) { p.addEllipse(QPointF(100, 60), 90, 20); }, 3},
      {"open arc, most of a turn",
       [&](QPainterPath& p) {
         // Starting on the arc itself keeps arcTo from first drawing a line to it from the origin.
         // The sweep of -310.2 degrees leaves a gap of 49.8 between the two caps.
         p.arcMoveTo(box, 61.4);
         p.arcTo(box, 61.4, -310.2);
       },
       2.55},
      {"short arc",
       [&](QPainterPath& p) {
         p.arcMoveTo(box, 10);
         p.arcTo(box, 10, 25);
       },
       3},
      {"curve then lines",
       [](QPainterPath& p) {
         p.moveTo(10, 10);
         p.cubicTo(60, 0, 80, 50, 120, 40);
         p.lineTo(130, 90);
         p.lineTo(20, 80);
       },
       5},
      {"closed with a curve and a corner",
       [](QPainterPath& p) {
         p.moveTo(10, 10);
         p.lineTo(90, 10);
         // The curve ends exactly on the starting point, so the subpath is closed without a
         // closing line.
         p.cubicTo(120, 40, 60, 90, 10, 10);
       },
       4},
      {"tight curl",
       [](QPainterPath& p) {
         p.moveTo(50, 50);
         // The control points lie within about 2.3 units of the start while half the pen is 4, so
         // the offset is larger than the curve's own bends.
         p.cubicTo(52, 49, 52, 51, 50.4, 50.2);
       },
       8},
      {"s-curve",
       [](QPainterPath& p) {
         p.moveTo(0, 0);
         p.cubicTo(100, 0, -50, 100, 60, 100);
       },
       12},
      {"s-curve, very wide pen",
       [](QPainterPath& p) {
         p.moveTo(0, 0);
         p.cubicTo(100, 0, -50, 100, 60, 100);
       },
       40},
      // Joins next to curves: the inside of a turn between a curve's last
      // leg and the next tangent, and a corner within 0.01° of a right
      // angle, which the stroker takes round.
      {"closed curves turning inward",
       [](QPainterPath& p) {
         p.moveTo(112.63750107134381, 123.22496645057177);
         p.cubicTo(133.41182627726798, 144.11191471196233, 1.1470122256141344, 185.12869736365022,
                   163.23353631959634, 138.18623921841581);
         p.cubicTo(162.74649524955294, 79.788961217948568, 196.2937478711699, 93.89767472517741,
                   0.44284307848033183, 184.54992208628752);
         p.cubicTo(94.863313674528797, 62.195984091913594, 186.9359030867513, 24.309693811690948,
                   39.094991133122434, 121.74051681284124);
         // The last curve stops short of the start, so closing adds a straight line, and with it a
         // join between a curve and a line at both ends.
         p.closeSubpath();
       },
       25.395232738083088},
      {"lines and a curve, a corner near a right angle",
       [](QPainterPath& p) {
         p.moveTo(78.207965785506957, 166.77324608898343);
         p.lineTo(183.69561908822203, 178.84473890935703);
         p.lineTo(72.232711088936625, 163.0656172742444);
         p.cubicTo(142.30753088641538, 172.9633983934657, 141.53317286549589, 193.0496412663197,
                   23.699736941481355, 110.39594604272797);
         p.closeSubpath();
       },
       28.308547128207707},
      {"two rings",
       [](QPainterPath& p) {
         p.addEllipse(QPointF(50, 50), 30, 30);
         // The second ellipse begins with its own move, which makes this a path of two subpaths
         // and sends the loop in expectStrokersOutline round twice.
         p.addEllipse(QPointF(150, 50), 10, 10);
       },
       2},
  };
  for (const Curved& c : cases) {
    // The checks fail inside shared helpers, whose line is the same for every case; the trace adds
    // the case's name to the message.
    SCOPED_TRACE(c.name);
    QPainterPath path;
    c.build(path);
    expectStrokersOutline(path, c.width);
  }
}

}  // namespace
}  // namespace qv::ui
