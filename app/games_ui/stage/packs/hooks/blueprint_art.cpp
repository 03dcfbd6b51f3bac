/*
 * Draws the blueprint style out of thin strokes: crosses, dimension lines, traced outlines and
 * hatching. The free functions do the painting from plain numbers, and the BlueprintArt hooks at
 * the end unpack the painters' structs, check their pointers and forward to them. Nothing is
 * remembered between calls; animation comes wholly from the progress, age or settle values passed
 * in. Many positions and sizes are snapped to a grid or to steps, so motion goes in jumps rather
 * than smoothly.
 */
#include "games_ui/stage/packs/hooks/blueprint_art.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <numbers>
#include <tuple>
#include <utility>

#include "games_ui/stage/liquid/liquid_lang.h"
#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/liquid/ui/liquid_shapes.h"
#include "games_ui/stage/paint/contour_measure.h"
#include "games_ui/stage/paint/qt_colour.h"

namespace qv::stage {

namespace {

constexpr double kPi = std::numbers::pi;

double clamp01(double v) {
  return std::clamp(v, 0.0, 1.0);
}

void strokePath(QPainter& canvas, const QPainterPath& path, const QPen& pen) {
  canvas.setPen(pen);
  canvas.setBrush(Qt::NoBrush);
  canvas.drawPath(path);
}

// Antialiased drawing within a saved state.
class Drawing {
 public:
  // Pen, brush, clip and transform changes made while this object lives are undone when its scope
  // ends, so helpers can be called in sequence without leaking state into the caller's painter.
  explicit Drawing(QPainter& canvas) : canvas_(canvas) {
    canvas_.save();
    canvas_.setRenderHint(QPainter::Antialiasing, true);
  }
  ~Drawing() { canvas_.restore(); }
  // A copy would restore the painter a second time, unbalancing the save stack.
  Drawing(const Drawing&) = delete;
  Drawing& operator=(const Drawing&) = delete;

 private:
  QPainter& canvas_;
};

QRectF squareAround(QPointF c, double side) {
  return {c.x() - side / 2, c.y() - side / 2, side, side};
}

// Each contour cut to `fraction` of its length.
QPainterPath traced(const QPainterPath& path, double fraction) {
  // A full fraction returns the path as it is, closed contours included, without measuring.
  // Otherwise all contours grow together: at 0.5, lengths of 10 and 30 give pieces of 5 and 15.
  if (fraction >= 1) return path;
  QPainterPath out;
  if (fraction <= 0) return out;
  const ContourMeasure measure(path);
  for (std::size_t i = 0; i < measure.contours().size(); ++i) {
    measure.appendPiece(i, 0, fraction * measure.contours()[i].length(), out);
  }
  return out;
}

QPainterPath poly(std::initializer_list<QPointF> points, bool close = false) {
  QPainterPath p = windingPath();
  bool first = true;
  for (const QPointF& pt : points) {
    if (first) {
      p.moveTo(pt);
      first = false;
    } else {
      p.lineTo(pt);
    }
  }
  if (close) p.closeSubpath();
  return p;
}

// A stroke from a toward b, `f` of the way; nothing for f ≤ 0.
void partLine(QPainterPath& p, QPointF a, QPointF b, double f) {
  // The negated test also turns away NaN. There is no upper limit, so f above 1 would run past b;
  // callers here pass at most 1.
  if (!(f > 0)) return;
  p.moveTo(a);
  p.lineTo(a + (b - a) * f);
}

}  // namespace

namespace blueprint {

// Flat caps end a stroke exactly at its coordinates, which the gaps and touching ends in this
// style depend on. Clamping alpha lets callers pass plain products of fades.
QPen hair(Argb colour, double width, double alpha) {
  QPen pen(qcolor(colour, clamp01(alpha)), width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  return pen;
}

// The four arms run from gap to size away from the centre, leaving the middle open. With a large
// gap they become short ticks around a shape drawn there.
void registrationCross(QPainter& canvas, QPointF c, Argb colour, double size, double alpha,
                       double gap) {
  QPainterPath arms;
  arms.moveTo(c.x() - size, c.y());
  arms.lineTo(c.x() - gap, c.y());
  arms.moveTo(c.x() + gap, c.y());
  arms.lineTo(c.x() + size, c.y());
  arms.moveTo(c.x(), c.y() - size);
  arms.lineTo(c.x(), c.y() - gap);
  arms.moveTo(c.x(), c.y() + gap);
  arms.lineTo(c.x(), c.y() + size);
  const Drawing drawing(canvas);
  strokePath(canvas, arms, hair(colour, 1, alpha));
}

// The line grows from its midpoint towards both ends as p goes from 0 to 1.
void dimensionLine(QPainter& canvas, QPointF a, QPointF b, Argb colour, double width, double alpha,
                   double head, double p) {
  const QPointF mid = (a + b) / 2;
  QPainterPath path;
  path.moveTo(mid + (a - mid) * p);
  path.lineTo(mid + (b - mid) * p);
  const QPointF d = b - a;
  const double length = std::hypot(d.x(), d.y());
  // Heads and end bars wait until the line is practically complete and has room for them: a head
  // of 5 needs a length of 15. The last test prevents a division by zero when head is 0.
  if (p >= 0.98 && length >= 3 * head && length > 0) {
    const QPointF u = d / length;
    const QPointF n(-u.y(), u.x());
    // The sign turns the direction round at b, so both arrowheads open inwards along the line, and
    // the bar across each end follows the normal n.
    for (const auto& [end, s] : {std::pair{a, 1.0}, std::pair{b, -1.0}}) {
      path.moveTo(end);
      path.lineTo(end + (s * u + n) * 0.8 * head);
      path.moveTo(end);
      path.lineTo(end + (s * u - n) * 0.8 * head);
      path.moveTo(end + n * head);
      path.lineTo(end - n * head);
    }
  }
  const Drawing drawing(canvas);
  strokePath(canvas, path, hair(colour, width, alpha));
}

// Rounds to the nearest multiple of step: 13 with step 8 becomes 16. A zero, negative or NaN step
// leaves the value alone, so sizes of zero need no check by the caller.
double snapTo(double value, double step) {
  if (!(step > 0)) return value;
  return step * std::round(value / step);
}

// Fast start and slow finish, with input held to 0 to 1: halfway in time is already 0.9375 of the
// way.
double oq(double x) {
  const double c = clamp01(x);
  return 1 - std::pow(1 - c, 4);
}

// A gentler curve than the quartic one, giving 0.875 at 0.5. The clamp lets callers pass times
// before the start or after the end of a phase.
double oc(double x) {
  const double c = clamp01(x);
  return 1 - std::pow(1 - c, 3);
}

QPainterPath outline(const QRectF& rect) {
  return liquidPath(rect, LiquidLang::of(LiquidStyle::blueprint));
}

}  // namespace blueprint

using blueprint::dimensionLine;
using blueprint::hair;
using blueprint::oc;
using blueprint::oq;
using blueprint::outline;
using blueprint::registrationCross;
using blueprint::snapTo;

void paintBlueprintDetail(QPainter& canvas, const QPainterPath& path, const QRectF& rect,
                          const LiquidLook& look, Argb rim, bool emphasised, double alpha) {
  const Drawing drawing(canvas);
  if (look.disabled || look.lose) {
    const double w = rect.width(), h = rect.height();
    // The diagonals start across a span of w + h, so this spacing keeps them to about 56 however
    // large the shape is. At 200 by 80 the quotient is 5 and the minimum of 7 applies.
    const double d = std::max((w + h) / 56, 7.0);
    QPainterPath hatch;
    // Starting a full height left of the rectangle makes the 45 degree lines reach its upper left
    // corner too.
    for (double x0 = -h; x0 < w; x0 += d) {
      hatch.moveTo(rect.left() + x0, rect.bottom());
      hatch.lineTo(rect.left() + x0 + h, rect.top());
    }
    // The clip needs its own saved state: the ticks below lie outside the path and would vanish if
    // it were still set.
    canvas.save();
    canvas.setClipPath(path, Qt::IntersectClip);
    strokePath(canvas, hatch, hair(rim, 1, 0.22 * alpha));
    canvas.restore();
  }
  if (emphasised) {
    const QPointF top((rect.left() + rect.right()) / 2, rect.top());
    const QPointF bottom(top.x(), rect.bottom());
    const QPointF left(rect.left(), (rect.top() + rect.bottom()) / 2);
    const QPointF right(rect.right(), left.y());
    QPainterPath ticks;
    ticks.moveTo(top);
    ticks.lineTo(top - QPointF(0, 4));
    ticks.moveTo(bottom);
    ticks.lineTo(bottom + QPointF(0, 4));
    ticks.moveTo(left);
    ticks.lineTo(left - QPointF(4, 0));
    ticks.moveTo(right);
    ticks.lineTo(right + QPointF(4, 0));
    strokePath(canvas, ticks, hair(rim, 1, 0.9 * alpha));
  }
}

void paintBlueprintParticle(QPainter& canvas, QPointF centre, Argb colour, int index, double angle,
                            double spread, double progress, double plateSize, double alpha) {
  // Directions are rounded to multiples of 45 degrees, so an angle of 50 degrees flies at 45.
  const double a = std::round(angle / (kPi / 4)) * (kPi / 4);
  const QPointF dir(std::cos(a), std::sin(a));
  // The distance moves in steps of 4. With a plate of 40, a spread of 60 and progress 0.5 it is 30
  // + 28.125 = 58.125, which snaps to 60.
  const QPointF at = centre + dir * snapTo(0.75 * plateSize + 0.5 * spread * oq(progress), 4);
  if (index % 3 == 0) {
    registrationCross(canvas, at, colour, 4, alpha);
    return;
  }
  QPainterPath dash;
  dash.moveTo(at);
  // Indices not divisible by three become dashes pointing outwards, shrinking from 10 to 6 long as
  // progress runs to 1.
  dash.lineTo(at + dir * (6 + 4 * (1 - progress)));
  const Drawing drawing(canvas);
  strokePath(canvas, dash, hair(colour, 1.4, alpha));
}

// Both effects stop by themselves: after 0.16 the scale keeps its default, and after 0.3 so does
// the sideways offset, which a good result does not get at all.
BlueprintPose blueprintPose(bool good, double t) {
  BlueprintPose pose;
  if (t < 0.16) {
    // The shrink from 1.22 goes in quarters. At t = 0.08 the eased value 0.875 gives k = 3, hence
    // a scale of 1.055.
    const double k = std::floor(oc(t / 0.16) * 4);
    pose.scale = 1 + 0.22 * (1 - k / 4);
  }
  if (!good && t < 0.3) {
    // The side flips every 0.05 while the swing fades in a straight line: t = 0.12 falls in slot
    // 2, which is even, giving 4 * 0.6 = 2.4.
    const bool even = static_cast<long long>(std::floor(t / 0.05)) % 2 == 0;
    pose.dx = (even ? 4 : -4) * (1 - t / 0.3);
  }
  return pose;
}

// Coordinates are centred on the origin with y downwards and stay within 0.72 of it on either
// axis, so the user of the path has to scale and place it. Several glyphs consist of open strokes
// without area and must be stroked, not filled. An unlisted glyph gives an empty path.
QPainterPath blueprintGlyphPath(HeroGlyph glyph) {
  QPainterPath p = windingPath();
  auto add = [&p](const QPainterPath& part) { p.addPath(part); };
  auto stroke = [&add](QPointF a, QPointF b) { add(poly({a, b})); };
  switch (glyph) {
    case HeroGlyph::check:
      add(poly({{-0.6, 0}, {-0.2, 0.4}, {0.6, -0.4}}));
      break;
    case HeroGlyph::cross:
      stroke({-0.5, -0.5}, {0.5, 0.5});
      stroke({0.5, -0.5}, {-0.5, 0.5});
      break;
    case HeroGlyph::spark:
      stroke({0, -0.72}, {0, -0.2});
      stroke({0, 0.2}, {0, 0.72});
      stroke({-0.72, 0}, {-0.2, 0});
      stroke({0.2, 0}, {0.72, 0});
      stroke({-0.5, -0.5}, {-0.28, -0.28});
      stroke({0.5, -0.5}, {0.28, -0.28});
      stroke({-0.5, 0.5}, {-0.28, 0.28});
      stroke({0.5, 0.5}, {0.28, 0.28});
      break;
    case HeroGlyph::heart:
      add(poly({{0, 0.64},
                {-0.64, 0},
                {-0.64, -0.3},
                {-0.44, -0.5},
                {-0.2, -0.5},
                {0, -0.3},
                {0.2, -0.5},
                {0.44, -0.5},
                {0.64, -0.3},
                {0.64, 0}},
               true));
      break;
    case HeroGlyph::bubble:
      add(poly({{-0.55, -0.5},
                {0.55, -0.5},
                {0.7, -0.35},
                {0.7, 0.15},
                {0.55, 0.3},
                {-0.1, 0.3},
                {-0.38, 0.58},
                {-0.38, 0.3},
                {-0.55, 0.3},
                {-0.7, 0.15},
                {-0.7, -0.35}},
               true));
      break;
    case HeroGlyph::quill:
      stroke({-0.35, 0.35}, {0.45, -0.45});
      stroke({-0.2, 0.5}, {0.6, -0.3});
      stroke({0.45, -0.45}, {0.6, -0.3});
      stroke({-0.35, 0.35}, {-0.2, 0.5});
      stroke({-0.62, 0.66}, {-0.2, 0.66});
      break;
    case HeroGlyph::pad:
      add(poly({{-0.2, -0.5},
                {0.2, -0.5},
                {0.5, -0.2},
                {0.5, 0.2},
                {0.2, 0.5},
                {-0.2, 0.5},
                {-0.5, 0.2},
                {-0.5, -0.2}},
               true));
      stroke({-0.14, 0}, {0.14, 0});
      stroke({0, -0.14}, {0, 0.14});
      break;
    case HeroGlyph::crown:
      add(poly({{-0.65, 0.4},
                {-0.65, -0.4},
                {-0.3, -0.05},
                {0, -0.35},
                {0.3, -0.05},
                {0.65, -0.4},
                {0.65, 0.4}},
               true));
      break;
    case HeroGlyph::brush:
      add(poly({{-0.65, 0.4}, {-0.3, 0.4}, {-0.3, 0}, {0.1, 0}, {0.1, -0.4}, {0.55, -0.4}}));
      break;
  }
  return p;
}

// Appears in stages as reveal rises: the dimension line above the plate grows throughout, the
// leader at the lower right follows from 0.6, and the small tag comes last.
void paintBlueprintPlateDetail(QPainter& canvas, QPointF centre, Argb colour, double w, double h,
                               double alpha, double reveal) {
  const double cx = centre.x(), cy = centre.y(), hw = w / 2, hh = h / 2;
  dimensionLine(canvas, {cx - hw, cy - hh - 9}, {cx + hw, cy - hh - 9}, colour, 1, 0.7 * alpha, 5,
                reveal);
  if (reveal < 0.6) return;
  // Rescales the last stretch of reveal to 0 to 1. At reveal 0.7, e is 0.25 and half the diagonal
  // leg is drawn; at 0.9, e is 0.75 and half the level leg is.
  const double e = clamp01((reveal - 0.6) / 0.4);
  const QPointF s(cx + hw - 2, cy + hh - 2);
  const QPointF elbow = s + QPointF(14, 14);
  const QPointF end = elbow + QPointF(16, 0);
  QPainterPath leader;
  if (e < 0.5) {
    partLine(leader, s, elbow, 2 * e);
  } else {
    partLine(leader, s, elbow, 1);
    partLine(leader, elbow, end, (e - 0.5) * 2);
  }
  const Drawing drawing(canvas);
  strokePath(canvas, leader, hair(colour, 1, 0.8 * alpha));
  // The tag sits at the leader's far end, so it waits until that end has been reached.
  if (e < 1) return;
  const QPainterPath tag = outline(squareAround(end + QPointF(6, 0), 12));
  canvas.fillPath(tag, qcolor(colour, clamp01(0.35 * alpha)));
  strokePath(canvas, tag, hair(colour, 1, alpha));
}

void paintBlueprintCharge(QPainter& canvas, QPointF centre, Argb colour, double size, double alpha,
                          double progress, double width) {
  // The side moves in steps of 8 with a floor of 16: a size of 29 gives 32, and 3 gives 16.
  const double q = std::max(snapTo(size, 8), 16.0);
  // A quarter of the outline is there from the start, and the rest follows progress while the
  // stroke grows to twice its width.
  const QPainterPath shape = traced(outline(squareAround(centre, q)), 0.25 + 0.75 * progress);
  {
    const Drawing drawing(canvas);
    strokePath(canvas, shape, hair(colour, width * (1 + progress), alpha));
  }
  // The gap equals half the square's side, so the arms begin at its edges and stick out by 0.12 of
  // the side.
  registrationCross(canvas, centre, colour, 0.62 * q, 0.6 * alpha, 0.5 * q);
}

void paintBlueprintCardBack(QPainter& canvas, const QRectF& rect, QPointF centre,
                            const PackPalette& palette, double s) {
  const double a = 0.12 * s;
  const QRectF r = rect.adjusted(a, a, -a, -a);
  const Drawing drawing(canvas);
  strokePath(canvas, outline(r), hair(palette.primary, 1, 0.55));
  // The grid loops advance by a, so a zero or negative value must not get there: they would never
  // end.
  if (a > 0) {
    QPainterPath grid;
    for (double x = r.left() + a; x < r.right(); x += a) {
      grid.moveTo(x, r.top());
      grid.lineTo(x, r.bottom());
    }
    for (double y = r.top() + a; y < r.bottom(); y += a) {
      grid.moveTo(r.left(), y);
      grid.lineTo(r.right(), y);
    }
    canvas.save();
    // Insetting the clip by one unit keeps grid lines off the border stroke.
    canvas.setClipPath(outline(r.adjusted(1, 1, -1, -1)), Qt::IntersectClip);
    strokePath(canvas, grid, hair(palette.primary, 1, 0.14));
    canvas.restore();
  }
  // The plate goes over the grid, since its fill hides the lines behind the emblem. With s = 100
  // it reaches 18 from the centre while the cross arms run from 12 to 30, so they pass over its
  // edge.
  const QPainterPath plate = outline(squareAround(centre, 0.36 * s));
  canvas.fillPath(plate, qcolor(palette.surface));
  strokePath(canvas, plate, hair(palette.secondary, 1.4));
  registrationCross(canvas, centre, palette.secondary, 0.3 * s, 0.8, a);
  QPainterPath bar;
  bar.moveTo(r.left() + 0.06 * s, r.bottom() - 0.06 * s);
  bar.lineTo(r.left() + 0.3 * s, r.bottom() - 0.06 * s);
  strokePath(canvas, bar, hair(palette.primary, 1, 0.6));
}

void paintBlueprintCardFace(QPainter& canvas, const QRectF& rect, Argb colour,
                            const PackPalette& palette, double s) {
  const double inset = 0.1 * s, arm = 0.12 * s;
  const QRectF r = rect.adjusted(inset, inset, -inset, -inset);
  QPainterPath brackets;
  // The signs point each corner's arms into the card: the top right one goes left and down.
  for (const auto& [corner, sx, sy] :
       {std::tuple{r.topLeft(), 1.0, 1.0}, std::tuple{r.topRight(), -1.0, 1.0},
        std::tuple{r.bottomRight(), -1.0, -1.0}, std::tuple{r.bottomLeft(), 1.0, -1.0}}) {
    brackets.moveTo(corner + QPointF(sx * arm, 0));
    brackets.lineTo(corner);
    brackets.lineTo(corner + QPointF(0, sy * arm));
  }
  {
    const Drawing drawing(canvas);
    strokePath(canvas, brackets, hair(colour, 1, 0.8));
  }
  const double cx = rect.center().x(), y = rect.bottom() - 0.13 * s;
  dimensionLine(canvas, {cx - 0.24 * s, y}, {cx + 0.24 * s, y}, palette.primary, 1, 0.55, 3.5);
}

// Plays in two phases: while entry is below 1 the mark flies in along a guide line with fading
// crosses behind it, and from then on settle drives a short bump and a closing frame.
void paintBlueprintMark(QPainter& canvas, QSizeF size, Argb colour, char symbol, double settle,
                        double entry, double k, double angle) {
  const double S = std::min(size.width(), size.height());
  // Stops empty or NaN sizes before f is used as a divisor below.
  if (!(S > 0)) return;
  const QPointF c(size.width() / 2, size.height() / 2);
  const double sw = std::clamp(0.035 * S, 2.0, 4.0);
  const double f = S / 8;
  const double q = oq(entry);
  const QPointF O = QPointF(std::cos(angle), std::sin(angle)) * S * 1.4 * k;
  // The offset from the centre shrinks in cells of an eighth of the side. With a side of 80, k =
  // 1, angle 0 and entry 0.1, the start offset is 112, of which 0.6561 remains; 73.5 snaps to 70.
  const QPointF G(snapTo(O.x() * (1 - q), f), snapTo(O.y() * (1 - q), f));
  // The extra size shrinks in eighths too: at entry 0 with k = 1, 0.6 rounds to 0.625.
  const double l = snapTo(0.6 * k * (1 - q), 0.125);
  const double m = clamp01(entry / 0.12);
  // Tracing is complete at entry 0.82, so the mark is whole before it lands.
  const double p = oc(entry / 0.82);

  if (entry < 1) {
    QPainterPath guide;
    guide.moveTo(c + O);
    guide.lineTo(c + G);
    {
      const Drawing drawing(canvas);
      strokePath(canvas, guide, hair(colour, 1, 0.35 * (1 - entry)));
    }
    for (int i = 1; i <= 5; ++i) {
      // These are the positions the mark had 0.05 to 0.25 earlier, held at the starting point when
      // that lies before the beginning.
      const double r = clamp01(entry - 0.05 * i);
      const double w = 1 - oq(r);
      const QPointF cell(std::round(O.x() * w / f), std::round(O.y() * w / f));
      const QPointF at = cell * f;
      // A slow mark can still be in the cell of an earlier moment; such a cross would be drawn
      // right under it.
      if (std::hypot(at.x() - G.x(), at.y() - G.y()) <= 1) continue;
      registrationCross(canvas, c + at, colour, 2.5, (1 - i / 6.0) * 0.3 * m);
    }
  }

  {
    const double bump = entry >= 1 && settle < 0.25 ? 1.06 : 1.0;
    const double scale = (1 + l) * bump;
    const Drawing drawing(canvas);
    // This order scales the mark about its own centre and then puts it at the current offset.
    // Scaling first would stretch the offset as well.
    canvas.translate(c + G);
    canvas.scale(scale, scale);
    canvas.translate(-c);
    strokePath(canvas, blueprintMarkPath(symbol, c, 0.3 * S, p), hair(colour, sw, m));
  }

  if (entry >= 1 && settle < 1) {
    // The frame closes in by thirds during the first 0.3 of settle: at 0.15, k3 is 1 and the side
    // is 1.05 S, ending at 0.9 S.
    const double k3 = std::floor(clamp01(settle / 0.3) * 3);
    const double side = 0.9 * S * (1.25 - 0.25 * k3 / 3);
    {
      const Drawing drawing(canvas);
      strokePath(canvas, outline(squareAround(c, side)), hair(colour, 1, 0.8 * (1 - settle)));
    }
    // The gap of 0.465 S lies just outside the final frame's half side of 0.45 S, so the arms do
    // not touch it.
    registrationCross(canvas, c, colour, 0.57 * S, 0.7 * (1 - settle), 0.465 * S);
  }
}

QPainterPath blueprintMarkPath(char symbol, QPointF c, double r, double p) {
  QPainterPath out;
  const double cx = c.x(), cy = c.y();
  if (symbol == 'X') {
    // The second stroke starts at p = 0.45, before the first ends at 0.55, and is complete at
    // 0.85.
    partLine(out, {cx - r, cy - r}, {cx + r, cy + r}, oc(p / 0.55));
    partLine(out, {cx + r, cy - r}, {cx - r, cy + r}, oc((p - 0.45) / 0.4));
    return out;
  }
  // Symbols other than X get a square with its corners cut: a radius of 10 cuts 4.2 from each.
  const double e = 0.42 * r;
  const QPainterPath open = poly({{cx - r + e, cy - r},
                                  {cx + r - e, cy - r},
                                  {cx + r, cy - r + e},
                                  {cx + r, cy + r - e},
                                  {cx + r - e, cy + r},
                                  {cx - r + e, cy + r},
                                  {cx - r, cy + r - e},
                                  {cx - r, cy - r + e}});
  // The open outline lacks its eighth edge, the upper left cut, so tracing alone can never finish
  // it. Closing adds that edge and joins the corner properly.
  if (p >= 0.999) {
    QPainterPath closed = open;
    closed.closeSubpath();
    return closed;
  }
  const double u = 1 - clamp01(p);
  return traced(open, 1 - u * u * u);
}

// Three effects start together and end at different ages: the cross at 0.3, the spokes at 0.45 and
// the square at 0.5. Later ages draw nothing.
void paintBlueprintWave(QPainter& canvas, QPointF centre, const PackPalette& palette, bool lite,
                        double size, double age, double alpha, double k) {
  const double z = size;
  if (age < 0.5) {
    const double v = age / 0.5;
    // Half the side grows from 0.4 to 2 sizes in steps of an eighth. At age 0.1 the eased value
    // 0.488 gives 1.18, which snaps to 1.125.
    const double hs = snapTo((0.4 + 1.6 * oc(v)) * z, z / 8);
    const Drawing drawing(canvas);
    strokePath(canvas, outline(squareAround(centre, 2 * hs)),
               hair(palette.primary, 0.6 + 1.5 * (1 - v), 0.9 * (1 - v) * alpha));
  }
  if (age < 0.3) {
    const double g = age / 0.3;
    registrationCross(canvas, centre, palette.text, (0.3 - 0.12 * g) * z, 0.9 * (1 - g) * alpha,
                      0.06 * z);
  }
  if (age < 0.45) {
    const double j = age / 0.45;
    const double r0 = (0.55 + 0.6 * (1 - std::pow(1 - j, 3))) * z;
    // Spokes shorten while moving outwards: with k = 1 they go from 0.6 to 0.3 sizes long, and k =
    // 0 makes them 60 percent of that.
    const double r1 = r0 + (0.3 + 0.3 * (1 - j)) * z * (0.6 + 0.4 * k);
    constexpr double kD = std::numbers::sqrt2 / 2;
    // The axis directions must stay in front, because the lite form takes the first four and would
    // otherwise look lopsided. The diagonals use kD to have unit length like the others.
    static constexpr QPointF kDirections[] = {{1, 0},   {-1, 0},   {0, 1},    {0, -1},
                                              {kD, kD}, {-kD, kD}, {kD, -kD}, {-kD, -kD}};
    const int n = lite ? 4 : 8;
    for (int i = 0; i < n; ++i) {
      const QPointF d = kDirections[i];
      dimensionLine(canvas, centre + d * r0, centre + d * r1, palette.primary, 1,
                    0.85 * (1 - j) * alpha, 3.5);
    }
  }
}

// ---- The hooks as the painters reach them.

bool BlueprintArt::paintMark(QPainter& canvas, double side, Argb colour, char mark, double settle,
                             double fall, double k, double angle) const {
  qv::stage::paintBlueprintMark(canvas, QSizeF(side, side), colour, mark, settle, fall, k, angle);
  return true;
}

bool BlueprintArt::markPath(QPainterPath& out, char mark, const QPointF& centre, double radius,
                            double progress) const {
  out = blueprintMarkPath(mark, centre, radius, progress);
  return true;
}

bool BlueprintArt::wave(QPainter& canvas, const ArtWave& w) const {
  // The painter hands the palette over in its field order.
  const PackPalette& fallback = PackPalette::of(LiquidStyle::blueprint);
  PackPalette palette = fallback;
  // The colours are matched by position, so a list of another length cannot be mapped and the
  // pack's own palette is used instead.
  if (w.palette.size() == 11) {
    palette = PackPalette{w.palette[0], w.palette[1], w.palette[2], w.palette[3],
                          w.palette[4], w.palette[5], w.palette[6], w.palette[7],
                          w.palette[8], w.palette[9], w.palette[10]};
  }
  paintBlueprintWave(canvas, {w.cx, w.cy}, palette, w.lite, w.size, w.ageSeconds, w.alphaScale,
                     w.k);
  return true;
}

void BlueprintArt::paintBlueprintDetail(QPainter& canvas, const QPainterPath& path,
                                        const QRectF& rect, const LiquidLook& look, Argb rim,
                                        bool emphasised, double dim) const {
  // The qualifier is needed: the member has the same name and parameters, so an unqualified call
  // would recurse without end.
  qv::stage::paintBlueprintDetail(canvas, path, rect, look, rim, emphasised, dim);
}

BlueprintPose BlueprintArt::blueprintPose(bool good, double age) const {
  return qv::stage::blueprintPose(good, age);
}

void BlueprintArt::paintBlueprintPlateDetail(QPainter& canvas, const QPointF& centre, Argb colour,
                                             double w, double h, double opacity,
                                             double progress) const {
  qv::stage::paintBlueprintPlateDetail(canvas, centre, colour, w, h, opacity, progress);
}

bool BlueprintArt::blueprintGlyphPath(QPainterPath& out, HeroGlyph glyph) const {
  out = qv::stage::blueprintGlyphPath(glyph);
  return true;
}

void BlueprintArt::paintBlueprintParticle(QPainter& canvas, const HeroParticle& particle,
                                          Argb colour) const {
  // A particle without a centre or at the end of its life draws nothing.
  if (particle.centre == nullptr || particle.lifeFraction >= 1) return;
  // Here the particle's speed serves as the spread distance and its life fraction as progress.
  qv::stage::paintBlueprintParticle(canvas, *particle.centre, colour, particle.index,
                                    particle.direction, particle.speed, particle.lifeFraction,
                                    particle.plateSize, particle.fade);
}

void BlueprintArt::charge(QPainter& canvas, const HeroChargeArt& charge) const {
  if (charge.spot == nullptr) return;
  paintBlueprintCharge(canvas, *charge.spot, charge.colour, charge.side, charge.opacity,
                       charge.progress, charge.strokeWidth);
}

bool BlueprintArt::cardFace(const MemoryCardArt& card) const {
  // Checked before any drawing, so false tells the caller that the card is untouched.
  if (card.canvas == nullptr || card.rect == nullptr || card.palette == nullptr) return false;
  paintBlueprintCardFace(*card.canvas, *card.rect, card.main, *card.palette, card.side);
  return true;
}

void BlueprintArt::cardBack(const MemoryCardArt& card) const {
  // The back also needs the centre and has no result to report, so an incomplete card is silently
  // left undrawn.
  if (card.canvas == nullptr || card.rect == nullptr || card.centre == nullptr ||
      card.palette == nullptr) {
    return;
  }
  paintBlueprintCardBack(*card.canvas, *card.rect, *card.centre, *card.palette, card.side);
}

}  // namespace qv::stage
