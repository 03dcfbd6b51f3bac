/*
 * Builds the board's symbols from a few path primitives and hands them out by name. Small builder
 * functions sort their shapes into fills, lines, details and holes, and a table ties each name to
 * its builder. A lookup tries the cache, then the table, then falls back to the shared default, so
 * a builder runs on the first request for its name. Angles are kept in radians growing clockwise
 * on screen and are negated only where they enter Qt's arc calls.
 */
#include "games_ui/stage/cards_art/glyph.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <unordered_map>

#include "games_ui/stage/cards_art/art_common.h"
#include "games_ui/stage/paint/contour_measure.h"
#include "games_ui/stage/paint/qt_colour.h"

namespace qv::stage {

using namespace cards;

namespace {

double degrees(double radians) {
  return radians * 180 / kPi;
}

// A clockwise (on screen) arc of radius r from the current point to `to`,
// the smaller of the two.
void arcToPoint(QPainterPath& p, QPointF to, double r) {
  // Starts from the path's current point, so the path must already have been moved to where the
  // arc begins.
  const QPointF from = p.currentPosition();
  const QPointF chord = to - from;
  const double len = std::hypot(chord.x(), chord.y());
  if (len <= 0) return;
  const double half = len / 2;
  // No circle with a radius under half the chord can pass through both ends. Raising r also keeps
  // the square root below from going negative through rounding, as it could when r is exactly half
  // the chord.
  r = std::max(r, half);
  const QPointF u = chord / len;
  // The chord turned a quarter clockwise on screen. Putting the centre on this side makes the
  // clockwise arc the shorter one. In drop(), going from (.8, .64) to (.2, .64) with r = .3 puts
  // the centre at (.5, .64), and the arc dips to y = .94.
  const QPointF normal(-u.y(), u.x());
  const QPointF centre = (from + to) / 2 + normal * std::sqrt(r * r - half * half);
  const double a0 = std::atan2(from.y() - centre.y(), from.x() - centre.x());
  const double a1 = std::atan2(to.y() - centre.y(), to.x() - centre.x());
  // The difference of two atan2 results can be zero or negative; adding a full turn keeps the
  // direction clockwise.
  double sweep = a1 - a0;
  while (sweep <= 0) sweep += 2 * kPi;
  const QRectF box(centre.x() - r, centre.y() - r, 2 * r, 2 * r);
  p.arcTo(box, -degrees(a0), -degrees(sweep));
}

// Lets a builder write a curved outline inline: the start point is set first, then the callback
// appends segments and closes the path itself.
QPainterPath curve(QPointF start, const std::function<void(QPainterPath&)>& steps) {
  QPainterPath p = windingPath();
  p.moveTo(start);
  steps(p);
  return p;
}

using glyphs::arc;
using glyphs::circle;
using glyphs::line;
using glyphs::oval;
using glyphs::poly;
using glyphs::rect;
using P = QPointF;

Glyph heart() {
  Glyph g;
  g.fills.push_back(curve({.5, .85}, [](QPainterPath& p) {
    p.cubicTo({.05, .55}, {.1, .15}, {.3, .15});
    p.cubicTo({.42, .15}, {.5, .25}, {.5, .32});
    p.cubicTo({.5, .25}, {.58, .15}, {.7, .15});
    p.cubicTo({.9, .15}, {.95, .55}, {.5, .85});
    p.closeSubpath();
  }));
  // Angles past pi lie above the centre because y points down; this arc covers 198 to 252 degrees,
  // the upper left.
  g.details.push_back(arc(.5, .42, .5, .4, 1.1 * kPi, 0.3 * kPi));
  return g;
}

Glyph star() {
  Glyph g;
  QPainterPath p = windingPath();
  for (int i = 0; i < 10; ++i) {
    // Ten vertices 36 degrees apart, starting straight up at (.5, .1), alternate between radius
    // .42 and .18 to give five points.
    const double th = i * kPi / 5 - kPi / 2;
    const double r = i % 2 == 0 ? 0.42 : 0.18;
    const QPointF pt(0.5 + r * std::cos(th), 0.52 + r * std::sin(th));
    if (i == 0)
      p.moveTo(pt);
    else
      p.lineTo(pt);
  }
  p.closeSubpath();
  g.fills.push_back(p);
  g.details.push_back(line({.5, .52}, {.5, .1}));
  g.details.push_back(line({.5, .52}, {.85, .42}));
  return g;
}

// The disc (c1, r1) less the disc (c2, r2), built from the two arcs that
// bound it: Qt's path subtraction flattens curves at its own fixed
// tolerance, far too coarse in a unit box.
QPainterPath discLess(QPointF c1, double r1, QPointF c2, double r2) {
  const QPointF between = c2 - c1;
  const double d = std::hypot(between.x(), between.y());
  // The arc construction needs two crossings. Discs that are apart, nested, touching or concentric
  // go to Qt's subtraction instead, which also keeps d = 0 out of the divisions below.
  if (!(d > std::abs(r1 - r2)) || !(d < r1 + r2)) {
    QPainterPath p = circle(c1.x(), c1.y(), r1).subtracted(circle(c2.x(), c2.y(), r2));
    p.setFillRule(Qt::WindingFill);
    return p;
  }
  // The two crossings, seen from each centre.
  const double toward = std::atan2(between.y(), between.x());
  // Law of cosines: half the angle between the crossings as seen from c1. The clamp absorbs
  // rounding that would push acos outside its domain. For the moon, d is about .161, half1 about
  // 55.6 degrees and half2 about 98.1.
  const double half1 = std::acos(std::clamp((r1 * r1 - r2 * r2 + d * d) / (2 * d * r1), -1.0, 1.0));
  const double half2 = std::acos(std::clamp((r2 * r2 - r1 * r1 + d * d) / (2 * d * r2), -1.0, 1.0));
  const QRectF outer(c1.x() - r1, c1.y() - r1, 2 * r1, 2 * r1);
  const QRectF inner(c2.x() - r2, c2.y() - r2, 2 * r2, 2 * r2);
  QPainterPath p = windingPath();
  // The outer arc runs round the far side, away from the second disc; the
  // inner one comes back along the second circle's near side.
  p.arcMoveTo(outer, -degrees(toward + half1));
  // For the moon this sweeps 248.8 degrees clockwise and ends at the crossing at toward - half1.
  p.arcTo(outer, -degrees(toward + half1), -degrees(2 * kPi - 2 * half1));
  // That same crossing seen from c2 is at toward + pi + half2, so the arcs join without a gap. The
  // positive sweep runs counter-clockwise, 196.2 degrees for the moon, back to the start.
  p.arcTo(inner, -degrees(toward + kPi + half2), degrees(2 * half2));
  p.closeSubpath();
  return p;
}

Glyph moon() {
  Glyph g;
  g.fills.push_back(discLess({.5, .5}, .36, {.64, .42}, .3));
  g.holes.push_back(circle(.3, .5, .03));
  return g;
}

Glyph sun() {
  Glyph g;
  g.fills.push_back(circle(.5, .5, .2));
  for (int i = 0; i < 8; ++i) {
    const double th = i * kPi / 4;
    // Rays run from .3 to .44 while the disc ends at .2, leaving a gap of .1 before stroke width.
    g.lines.push_back(line({0.5 + 0.3 * std::cos(th), 0.5 + 0.3 * std::sin(th)},
                           {0.5 + 0.44 * std::cos(th), 0.5 + 0.44 * std::sin(th)}));
  }
  g.details.push_back(arc(.5, .5, .22, .22, kPi, 0.6 * kPi));
  return g;
}

Glyph leaf() {
  Glyph g;
  g.fills.push_back(curve({.15, .85}, [](QPainterPath& p) {
    p.cubicTo({.1, .3}, {.5, .1}, {.88, .12});
    p.cubicTo({.9, .55}, {.6, .88}, {.15, .85});
    p.closeSubpath();
  }));
  g.details.push_back(line({.18, .82}, {.6, .4}));
  g.details.push_back(line({.4, .62}, {.4, .42}));
  g.details.push_back(line({.5, .52}, {.7, .52}));
  return g;
}

Glyph flame() {
  Glyph g;
  g.fills.push_back(curve({.5, .08}, [](QPainterPath& p) {
    p.cubicTo({.55, .35}, {.85, .45}, {.8, .68});
    p.cubicTo({.76, .88}, {.6, .92}, {.5, .92});
    p.cubicTo({.3, .92}, {.18, .8}, {.2, .62});
    p.cubicTo({.22, .5}, {.32, .45}, {.36, .3});
    p.cubicTo({.44, .35}, {.46, .2}, {.5, .08});
    p.closeSubpath();
  }));
  g.holes.push_back(circle(.5, .72, .1));
  return g;
}

Glyph drop() {
  Glyph g;
  g.fills.push_back(curve({.5, .08}, [](QPainterPath& p) {
    p.cubicTo({.55, .3}, {.8, .45}, {.8, .64});
    // Closes the bottom with a half circle: the chord is .6 wide, twice the radius.
    arcToPoint(p, {.2, .64}, .3);
    p.cubicTo({.2, .45}, {.45, .3}, {.5, .08});
    p.closeSubpath();
  }));
  g.details.push_back(arc(.5, .62, .38, .38, 0.55 * kPi, 0.35 * kPi));
  return g;
}

Glyph cloud() {
  Glyph g;
  // Overlapping pieces in one path, left unmerged: the non-zero rule fills
  // their union.
  QPainterPath p = windingPath();
  p.addPath(oval(.35, .55, .4, .4));
  p.addPath(oval(.55, .42, .48, .48));
  p.addPath(oval(.72, .58, .36, .36));
  p.addRoundedRect(QRectF(QPointF(.2, .55), QPointF(.85, .76)), .1, .1);
  g.fills.push_back(p);
  g.details.push_back(arc(.55, .45, .3, .26, 1.05 * kPi, 0.5 * kPi));
  return g;
}

Glyph bolt() {
  Glyph g;
  g.fills.push_back(poly({{.58, .06}, {.22, .55}, {.46, .55}, {.4, .94}, {.78, .42}, {.54, .42}}));
  g.details.push_back(line({.52, .2}, {.34, .5}));
  return g;
}

// Made of lines only, so its silhouette() is an empty path, as is the anchor's; code working from
// the silhouette must allow for that.
Glyph key() {
  Glyph g;
  g.lines.push_back(circle(.3, .5, .2));
  g.lines.push_back(line({.5, .5}, {.9, .5}));
  g.lines.push_back(line({.78, .5}, {.78, .65}));
  g.lines.push_back(line({.64, .5}, {.64, .62}));
  return g;
}

Glyph bell() {
  Glyph g;
  g.fills.push_back(curve({.2, .7}, [](QPainterPath& p) {
    p.cubicTo({.3, .6}, {.28, .4}, {.3, .35});
    p.cubicTo({.34, .12}, {.66, .12}, {.7, .35});
    p.cubicTo({.72, .4}, {.7, .6}, {.8, .7});
    p.closeSubpath();
  }));
  g.fills.push_back(circle(.5, .8, .08));
  g.details.push_back(line({.2, .7}, {.8, .7}));
  return g;
}

Glyph gem() {
  Glyph g;
  g.fills.push_back(poly({{.25, .2}, {.75, .2}, {.92, .42}, {.5, .9}, {.08, .42}}));
  g.details.push_back(line({.08, .42}, {.92, .42}));
  g.details.push_back(line({.35, .2}, {.5, .9}));
  g.details.push_back(line({.65, .2}, {.5, .9}));
  return g;
}

Glyph crown() {
  Glyph g;
  g.fills.push_back(poly({{.1, .75}, {.1, .3}, {.3, .5}, {.5, .2}, {.7, .5}, {.9, .3}, {.9, .75}}));
  g.lines.push_back(line({.1, .86}, {.9, .86}));
  g.holes.push_back(circle(.5, .6, .05));
  return g;
}

Glyph anchor() {
  Glyph g;
  g.lines.push_back(circle(.5, .2, .08));
  g.lines.push_back(line({.5, .28}, {.5, .85}));
  g.lines.push_back(line({.32, .4}, {.68, .4}));
  // Starts 0.1 radians below the right end and stops 0.1 short of the left, so the lower arc is
  // symmetric.
  g.lines.push_back(arc(.5, .6, .7, .6, 0.1, kPi - 0.2));
  return g;
}

Glyph flag() {
  Glyph g;
  g.fills.push_back(poly({{.25, .12}, {.85, .3}, {.25, .52}}));
  g.lines.push_back(line({.25, .92}, {.25, .1}));
  g.details.push_back(line({.3, .26}, {.62, .32}));
  return g;
}

Glyph note() {
  Glyph g;
  g.fills.push_back(oval(.32, .75, .3, .22));
  g.fills.push_back(poly({{.44, .12}, {.8, .3}, {.8, .45}, {.44, .3}}));
  g.lines.push_back(line({.44, .72}, {.44, .15}));
  return g;
}

Glyph paw() {
  Glyph g;
  g.fills.push_back(oval(.5, .68, .46, .36));
  for (const QPointF toe : {P(.22, .45), P(.4, .28), P(.6, .28), P(.78, .45)})
    g.fills.push_back(oval(toe.x(), toe.y(), .16, .22));
  return g;
}

Glyph flower() {
  Glyph g;
  for (int i = 0; i < 6; ++i)
    g.fills.push_back(
        circle(0.5 + 0.25 * std::cos(i * kPi / 3), 0.5 + 0.25 * std::sin(i * kPi / 3), 0.15));
  g.holes.push_back(circle(.5, .5, .12));
  return g;
}

Glyph cup() {
  Glyph g;
  g.fills.push_back(poly({{.2, .3}, {.7, .3}, {.64, .78}, {.26, .78}}));
  // Sweeps from the top through the right side to the bottom, forming the handle.
  g.lines.push_back(arc(.72, .5, .26, .26, -0.5 * kPi, kPi));
  g.lines.push_back(line({.15, .88}, {.75, .88}));
  g.details.push_back(line({.28, .42}, {.64, .42}));
  return g;
}

Glyph gift() {
  Glyph g;
  g.fills.push_back(rect(.15, .4, .85, .88));
  g.fills.push_back(rect(.1, .28, .9, .42));
  g.details.push_back(line({.5, .28}, {.5, .88}));
  g.details.push_back(line({.5, .28}, {.32, .12}));
  g.details.push_back(line({.5, .28}, {.68, .12}));
  return g;
}

Glyph house() {
  Glyph g;
  g.fills.push_back(poly({{.08, .5}, {.5, .12}, {.92, .5}}));
  g.fills.push_back(rect(.2, .5, .8, .88));
  g.holes.push_back(rect(.43, .62, .58, .88));
  return g;
}

Glyph boat() {
  Glyph g;
  g.fills.push_back(poly({{.1, .65}, {.9, .65}, {.75, .85}, {.25, .85}}));
  g.fills.push_back(poly({{.54, .15}, {.84, .55}, {.54, .55}}));
  g.lines.push_back(line({.5, .62}, {.5, .12}));
  return g;
}

Glyph eye() {
  Glyph g;
  g.fills.push_back(curve({.06, .5}, [](QPainterPath& p) {
    p.quadTo({.5, .1}, {.94, .5});
    p.quadTo({.5, .9}, {.06, .5});
    p.closeSubpath();
  }));
  g.holes.push_back(circle(.5, .5, .15));
  return g;
}

Glyph smile() {
  Glyph g;
  g.fills.push_back(circle(.5, .5, .4));
  g.details.push_back(arc(.5, .55, .4, .3, 0.3, kPi - 0.6));
  g.holes.push_back(circle(.36, .42, .05));
  g.holes.push_back(circle(.64, .42, .05));
  return g;
}

Glyph question() {
  Glyph g;
  g.fills.push_back(circle(.5, .84, .07));
  g.lines.push_back(curve({.3, .32}, [](QPainterPath& p) {
    p.cubicTo({.3, .12}, {.7, .12}, {.7, .32});
    p.cubicTo({.7, .5}, {.5, .5}, {.5, .66});
  }));
  return g;
}

// A name and the function that builds its glyph. A new builder becomes reachable only through a
// row in the table, and with a repeated name the first row wins.
struct Entry {
  std::string_view name;
  Glyph (*build)();
};

constexpr Entry kTable[] = {
    {"heart", heart}, {"star", star}, {"moon", moon},     {"sun", sun},       {"leaf", leaf},
    {"flame", flame}, {"drop", drop}, {"cloud", cloud},   {"bolt", bolt},     {"key", key},
    {"bell", bell},   {"gem", gem},   {"crown", crown},   {"anchor", anchor}, {"flag", flag},
    {"note", note},   {"paw", paw},   {"flower", flower}, {"cup", cup},       {"gift", gift},
    {"house", house}, {"boat", boat}, {"eye", eye},       {"smile", smile},   {"?", question},
};

}  // namespace

namespace glyphs {

QPainterPath rect(double left, double top, double right, double bottom) {
  QPainterPath p = windingPath();
  p.addRect(QRectF(QPointF(left, top), QPointF(right, bottom)));
  return p;
}

QPainterPath oval(double cx, double cy, double w, double h) {
  QPainterPath p = windingPath();
  p.addEllipse(QRectF(cx - w / 2, cy - h / 2, w, h));
  return p;
}

QPainterPath circle(double cx, double cy, double r) {
  return oval(cx, cy, 2 * r, 2 * r);
}

// An open path with no area, meant for stroking.
QPainterPath line(QPointF a, QPointF b) {
  QPainterPath p = windingPath();
  p.moveTo(a);
  p.lineTo(b);
  return p;
}

QPainterPath poly(std::initializer_list<QPointF> points) {
  QPainterPath p = windingPath();
  bool first = true;
  for (const QPointF& pt : points) {
    if (first)
      p.moveTo(pt);
    else
      p.lineTo(pt);
    first = false;
  }
  p.closeSubpath();
  return p;
}

QPainterPath arc(double cx, double cy, double w, double h, double start, double sweep) {
  // Qt's angles are degrees counter-clockwise on screen.
  QPainterPath p = windingPath();
  const QRectF box(cx - w / 2, cy - h / 2, w, h);
  // Moves to the arc's first point beforehand; arcTo() alone would draw a straight line to it from
  // the path's origin.
  p.arcMoveTo(box, -degrees(start));
  p.arcTo(box, -degrees(start), -degrees(sweep));
  return p;
}

}  // namespace glyphs

// Measures bare geometry: stroke widths, details and holes don't count. The key gives (0.1, 0.3)
// to (0.9, 0.7), from its ring and shaft.
QRectF Glyph::bounds() const {
  double l = 0, t = 0, r = 0, b = 0;
  bool any = false;
  for (const auto* list : {&fills, &lines}) {
    for (const QPainterPath& p : *list) {
      const QRectF box = p.boundingRect();
      // The first box replaces the zeros outright; merging with them would stretch every result to
      // the origin.
      if (!any) {
        l = box.left(), t = box.top(), r = box.right(), b = box.bottom();
        any = true;
      } else {
        l = std::min(l, box.left()), t = std::min(t, box.top());
        r = std::max(r, box.right()), b = std::max(b, box.bottom());
      }
    }
  }
  if (!any) return QRectF(QPointF(0.1, 0.1), QPointF(0.9, 0.9));
  return QRectF(QPointF(l, t), QPointF(r, b));
}

QPainterPath Glyph::silhouette() const {
  QPainterPath p = windingPath();
  // Lines are left out, and overlapping fills stay separate contours that are not merged.
  for (const QPainterPath& f : fills) p.addPath(f);
  return p;
}

const Glyph& defaultGlyph() {
  static const Glyph ring = [] {
    Glyph g;
    g.lines.push_back(circle(.5, .5, .3));
    return g;
  }();
  return ring;
}

// Returned references stay valid as the cache grows, since an unordered_map doesn't move its
// elements on rehash. Unknown names are never inserted, so each such call scans the table again.
const Glyph& glyphOf(std::string_view name) {
  // Painters ask on every paint, so a known name is one hash lookup.
  static std::unordered_map<std::string, Glyph, NameHash, std::equal_to<>> cache;
  if (const auto it = cache.find(name); it != cache.end()) return it->second;
  for (const Entry& e : kTable)
    if (e.name == name) return cache.emplace(std::string(name), e.build()).first->second;
  return defaultGlyph();
}

// The views point at the table's string literals, so they stay valid for the life of the process.
const std::vector<std::string_view>& glyphNames() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const Entry& e : kTable) out.push_back(e.name);
    return out;
  }();
  return names;
}

// A step that is zero, negative or NaN gives no points, and contours without length are skipped.
// Points from successive contours follow each other with no marker between them.
std::vector<QPointF> samplePath(const QPainterPath& path, double step) {
  std::vector<QPointF> out;
  if (!(step > 0)) return out;
  // Flattened finely against the step, so lengths hold to well under one.
  const ContourMeasure m(path, std::max(step * 0.01, 1e-5));
  for (std::size_t i = 0; i < m.contours().size(); ++i) {
    const double length = m.contours()[i].length();
    if (!(length > 0)) continue;
    // Rounding up keeps the spacing at or below step: length 1 with step 0.3 gives four points at
    // 0, .25, .5 and .75. Leaving out the end avoids a repeated point on closed contours.
    const int n = std::max(static_cast<int>(std::ceil(length / step)), 2);
    for (int k = 0; k < n; ++k) out.push_back(m.pointAt(i, k * length / n));
  }
  return out;
}

}  // namespace qv::stage
