/*
 * Paints small one-colour symbols from shapes written in fractions of a unit square. paintArtIcon
 * finds the name in a table of plain functions, builds the colour, the size and two pens once, and
 * hands them to the chosen function. The icons multiply their own coordinates by the size and do
 * not transform the painter, so the pen widths are scaled by the size too. The stroke helpers
 * leave their pen and brush set, which is why the painter is saved before an icon runs and
 * restored after it.
 */
#include "games_art/art_icons.h"

#include <QPainter>
#include <QPen>

#include <cmath>
#include <numbers>
#include <stdexcept>

#include "games_art/art_keys.h"

namespace qv::games_art {

namespace {

constexpr double kPi = std::numbers::pi;

// Qt's arcs take degrees counter-clockwise; the icons are written with
// radians clockwise (y down).
double qtDegrees(double clockwiseRadians) {
  // A start of kPi / 2, the bottom of the screen for the icons, becomes -90, which Qt also places
  // at the bottom. The same sign flip serves for sweeps.
  return -clockwiseRadians * 180.0 / kPi;
}

// What an icon function receives. Coordinates still have to be multiplied by s, but the pens
// already are and must not be scaled again.
struct IconPaints {
  QColor colour;
  double s;
  QPen inkStroke;
  QPen colourStroke;
};

QPointF at(double x, double y, double s) {
  return {x * s, y * s};
}

// The box around a circle: centre (0.5, 0.5), r 0.36 and s 100 give a corner at (14, 14) and a
// side of 72.
QRectF circleRect(double cx, double cy, double r, double s) {
  return {(cx - r) * s, (cy - r) * s, 2 * r * s, 2 * r * s};
}

// Takes the full width and height where circleRect takes a radius: 0.3 spans 0.3 of the icon here,
// but 0.6 there.
QRectF ellipseRect(double cx, double cy, double w, double h, double s) {
  return {(cx - w / 2) * s, (cy - h / 2) * s, w * s, h * s};
}

void fillPath(QPainter& p, const QPainterPath& path, const QColor& colour) {
  p.fillPath(path, colour);
}

// Filling a path ignores the painter's current pen, so a disc gets no outline from a stroke drawn
// before it.
void fillDisc(QPainter& p, double cx, double cy, double r, double s, const QColor& colour) {
  QPainterPath path;
  path.addEllipse(circleRect(cx, cy, r, s));
  p.fillPath(path, colour);
}

void strokeLine(QPainter& p, const QPen& pen, double x0, double y0, double x1, double y1,
                double s) {
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.drawLine(at(x0, y0, s), at(x1, y1, s));
}

void strokeRing(QPainter& p, const QPen& pen, double cx, double cy, double r, double s) {
  p.setPen(pen);
  // drawEllipse fills with the current brush, so a brush set by the caller would turn the ring
  // into a disc.
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(circleRect(cx, cy, r, s));
}

// Angles are clockwise radians from three o'clock, so a positive sweep starting at 0 passes
// through the bottom.
void strokeArc(QPainter& p, const QPen& pen, const QRectF& rect, double start, double sweep) {
  QPainterPath path;
  // arcTo joins the current point to the start of the arc with a line. Without this move, that
  // line would come from (0, 0).
  path.arcMoveTo(rect, qtDegrees(start));
  path.arcTo(rect, qtDegrees(start), qtDegrees(sweep));
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.drawPath(path);
}

// The span points into the braced list, which lives until the call ends; artPoly reads it and
// keeps nothing of it.
QPainterPath poly(std::initializer_list<QPointF> points, double s) {
  return artPoly(std::span<const QPointF>(points.begin(), points.size()), s);
}

// Starts and ends at the lower tip. The right half mirrors the left about x = 0.5, matching x
// values adding up to 1 (0.38 and 0.62), so a change to one side needs its twin on the other.
void heart(QPainter& p, const IconPaints& k) {
  const double s = k.s;
  QPainterPath path(at(0.5, 0.85, s));
  path.cubicTo(at(0.38, 0.75, s), at(0.15, 0.56, s), at(0.15, 0.36, s));
  path.cubicTo(at(0.15, 0.11, s), at(0.46, 0.07, s), at(0.5, 0.32, s));
  path.cubicTo(at(0.54, 0.07, s), at(0.85, 0.11, s), at(0.85, 0.36, s));
  path.cubicTo(at(0.85, 0.56, s), at(0.62, 0.75, s), at(0.5, 0.85, s));
  path.closeSubpath();
  fillPath(p, path, k.colour);
}

void star(QPainter& p, const IconPaints& k) {
  QPainterPath path;
  for (int i = 0; i < 10; ++i) {
    // Ten corners, 36 degrees apart, alternate between the outer and inner radius. The quarter
    // turn back puts corner 0 at the top, at y 0.52 - 0.42 = 0.10; the two lower tips end near y
    // 0.86.
    const double angle = i * kPi / 5 - kPi / 2;
    const double r = i % 2 == 0 ? 0.42 : 0.18;
    const QPointF point = at(0.5 + r * std::cos(angle), 0.52 + r * std::sin(angle), k.s);
    if (i == 0) {
      path.moveTo(point);
    } else {
      path.lineTo(point);
    }
  }
  path.closeSubpath();
  fillPath(p, path, k.colour);
}

void moon(QPainter& p, const IconPaints& k) {
  QPainterPath disc;
  disc.addEllipse(circleRect(0.5, 0.5, 0.36, k.s));
  QPainterPath bite;
  bite.addEllipse(circleRect(0.64, 0.42, 0.3, k.s));
  // The second circle reaches past the disc at the upper right, so what remains is a crescent that
  // is thickest at the lower left.
  fillPath(p, disc.subtracted(bite), k.colour);
}

void sun(QPainter& p, const IconPaints& k) {
  for (int i = 0; i < 8; ++i) {
    const double angle = i * kPi / 4;
    // The round cap adds half the pen width, 0.045, at both ends: a ray covers 0.255 to 0.485 from
    // the centre. It clears the disc of radius 0.2 and stays inside the square.
    strokeLine(p, k.colourStroke, 0.5 + 0.3 * std::cos(angle), 0.5 + 0.3 * std::sin(angle),
               0.5 + 0.44 * std::cos(angle), 0.5 + 0.44 * std::sin(angle), k.s);
  }
  fillDisc(p, 0.5, 0.5, 0.2, k.s, k.colour);
}

void leaf(QPainter& p, const IconPaints& k) {
  const double s = k.s;
  QPainterPath path(at(0.15, 0.85, s));
  path.cubicTo(at(0.08, 0.45, s), at(0.45, 0.08, s), at(0.88, 0.12, s));
  path.cubicTo(at(0.92, 0.55, s), at(0.55, 0.92, s), at(0.15, 0.85, s));
  path.closeSubpath();
  fillPath(p, path, k.colour);
  // The vein has to come after the fill, which would otherwise cover it.
  strokeLine(p, k.inkStroke, 0.18, 0.82, 0.6, 0.4, s);
}

void flame(QPainter& p, const IconPaints& k) {
  const double s = k.s;
  QPainterPath path(at(0.5, 0.08, s));
  path.cubicTo(at(0.56, 0.2, s), at(0.7, 0.28, s), at(0.72, 0.42, s));
  path.cubicTo(at(0.76, 0.5, s), at(0.8, 0.58, s), at(0.8, 0.66, s));
  path.cubicTo(at(0.8, 0.82, s), at(0.67, 0.92, s), at(0.5, 0.92, s));
  path.cubicTo(at(0.33, 0.92, s), at(0.2, 0.82, s), at(0.2, 0.66, s));
  path.cubicTo(at(0.2, 0.45, s), at(0.42, 0.3, s), at(0.5, 0.08, s));
  path.closeSubpath();
  fillPath(p, path, k.colour);
  fillDisc(p, 0.5, 0.72, 0.1, s, QColor::fromRgba(kArtInk));
}

void drop(QPainter& p, const IconPaints& k) {
  const double s = k.s;
  QPainterPath path(at(0.5, 0.08, s));
  // Ends on the circle's rightmost point, 0.5 + 0.3 = 0.8 at y 0.64, so the arc begins without a
  // joining line. Half a turn later it stops at (0.2, 0.64), where the last curve takes over.
  path.cubicTo(at(0.6, 0.25, s), at(0.8, 0.45, s), at(0.8, 0.64, s));
  // Clockwise through the bottom: from 0 to pi in screen angles.
  path.arcTo(circleRect(0.5, 0.64, 0.3, s), 0, qtDegrees(kPi));
  path.cubicTo(at(0.2, 0.45, s), at(0.4, 0.25, s), at(0.5, 0.08, s));
  path.closeSubpath();
  fillPath(p, path, k.colour);
}

void cloud(QPainter& p, const IconPaints& k) {
  const double s = k.s;
  QPainterPath a;
  a.addEllipse(circleRect(0.35, 0.55, 0.2, s));
  QPainterPath b;
  b.addEllipse(circleRect(0.55, 0.42, 0.24, s));
  QPainterPath c;
  c.addEllipse(circleRect(0.72, 0.58, 0.18, s));
  QPainterPath base;
  // Fills the hollows between the circles and gives a flat bottom at 0.76, level with the lowest
  // circle (0.58 + 0.18).
  base.addRoundedRect(QRectF(at(0.2, 0.55, s), at(0.85, 0.76, s)), 0.1 * s, 0.1 * s);
  // One outline, so a translucent colour does not darken the overlaps.
  fillPath(p, a.united(b).united(c).united(base), k.colour);
}

void bolt(QPainter& p, const IconPaints& k) {
  fillPath(p,
           poly({{0.58, 0.06}, {0.22, 0.55}, {0.46, 0.55}, {0.4, 0.94}, {0.78, 0.42}, {0.54, 0.42}},
                k.s),
           k.colour);
}

void key(QPainter& p, const IconPaints& k) {
  strokeRing(p, k.colourStroke, 0.3, 0.5, 0.2, k.s);
  // The shaft starts on the ring's right edge, 0.3 + 0.2 = 0.5.
  strokeLine(p, k.colourStroke, 0.5, 0.5, 0.9, 0.5, k.s);
  strokeLine(p, k.colourStroke, 0.78, 0.5, 0.78, 0.65, k.s);
  strokeLine(p, k.colourStroke, 0.64, 0.5, 0.64, 0.62, k.s);
}

void bell(QPainter& p, const IconPaints& k) {
  const double s = k.s;
  QPainterPath path(at(0.2, 0.7, s));
  path.cubicTo(at(0.28, 0.65, s), at(0.28, 0.5, s), at(0.3, 0.4, s));
  path.cubicTo(at(0.32, 0.11, s), at(0.68, 0.11, s), at(0.7, 0.4, s));
  path.cubicTo(at(0.72, 0.5, s), at(0.72, 0.65, s), at(0.8, 0.7, s));
  path.closeSubpath();
  fillPath(p, path, k.colour);
  // The clapper's top is at 0.8 - 0.08 = 0.72, which leaves a thin gap below the bell's rim at
  // 0.7.
  fillDisc(p, 0.5, 0.8, 0.08, s, k.colour);
}

void gem(QPainter& p, const IconPaints& k) {
  fillPath(p, poly({{0.25, 0.2}, {0.75, 0.2}, {0.92, 0.42}, {0.5, 0.9}, {0.08, 0.42}}, k.s),
           k.colour);
  strokeLine(p, k.inkStroke, 0.08, 0.42, 0.92, 0.42, k.s);
  strokeLine(p, k.inkStroke, 0.35, 0.2, 0.5, 0.9, k.s);
  strokeLine(p, k.inkStroke, 0.65, 0.2, 0.5, 0.9, k.s);
}

void crown(QPainter& p, const IconPaints& k) {
  fillPath(
      p,
      poly({{0.1, 0.75}, {0.1, 0.3}, {0.3, 0.5}, {0.5, 0.2}, {0.7, 0.5}, {0.9, 0.3}, {0.9, 0.75}},
           k.s),
      k.colour);
  strokeLine(p, k.colourStroke, 0.1, 0.85, 0.9, 0.85, k.s);
}

void anchor(QPainter& p, const IconPaints& k) {
  strokeRing(p, k.colourStroke, 0.5, 0.2, 0.08, k.s);
  strokeLine(p, k.colourStroke, 0.5, 0.28, 0.5, 0.85, k.s);
  strokeLine(p, k.colourStroke, 0.32, 0.4, 0.68, 0.4, k.s);
  // Runs from 0.1 to kPi - 0.1, the lower half of the ellipse less an equal piece at each side.
  // Its bottom, 0.6 + 0.3 = 0.9, meets the rounded end of the shank.
  strokeArc(p, k.colourStroke, ellipseRect(0.5, 0.6, 0.7, 0.6, k.s), 0.1, kPi - 0.2);
}

void flag(QPainter& p, const IconPaints& k) {
  strokeLine(p, k.colourStroke, 0.25, 0.9, 0.25, 0.1, k.s);
  fillPath(p, poly({{0.25, 0.12}, {0.85, 0.3}, {0.25, 0.52}}, k.s), k.colour);
}

void note(QPainter& p, const IconPaints& k) {
  QPainterPath head;
  head.addEllipse(ellipseRect(0.32, 0.75, 0.3, 0.22, k.s));
  fillPath(p, head, k.colour);
  strokeLine(p, k.colourStroke, 0.44, 0.72, 0.44, 0.15, k.s);
  fillPath(p, poly({{0.44, 0.12}, {0.8, 0.3}, {0.8, 0.45}, {0.44, 0.3}}, k.s), k.colour);
}

void paw(QPainter& p, const IconPaints& k) {
  QPainterPath pad;
  pad.addEllipse(ellipseRect(0.5, 0.68, 0.46, 0.36, k.s));
  fillPath(p, pad, k.colour);
  for (const QPointF toe :
       {QPointF(0.22, 0.45), QPointF(0.4, 0.28), QPointF(0.6, 0.28), QPointF(0.78, 0.45)}) {
    QPainterPath path;
    path.addEllipse(ellipseRect(toe.x(), toe.y(), 0.16, 0.22, k.s));
    fillPath(p, path, k.colour);
  }
}

void flower(QPainter& p, const IconPaints& k) {
  QPainterPath petals;
  for (int i = 0; i < 6; ++i) {
    const double angle = i * kPi / 3;
    QPainterPath petal;
    petal.addEllipse(
        circleRect(0.5 + 0.25 * std::cos(angle), 0.5 + 0.25 * std::sin(angle), 0.15, k.s));
    // Neighbouring centres lie 0.25 apart and two radii make 0.3, so the petals overlap; joined,
    // they are filled once.
    petals = petals.united(petal);
  }
  fillPath(p, petals, k.colour);
  fillDisc(p, 0.5, 0.5, 0.12, k.s, QColor::fromRgba(kArtInk));
}

void cup(QPainter& p, const IconPaints& k) {
  fillPath(p, poly({{0.2, 0.3}, {0.7, 0.3}, {0.64, 0.78}, {0.26, 0.78}}, k.s), k.colour);
  // From the top clockwise to the bottom: the right half of the circle, open towards the cup.
  strokeArc(p, k.colourStroke, circleRect(0.72, 0.5, 0.13, k.s), -kPi / 2, kPi);
  strokeLine(p, k.colourStroke, 0.15, 0.88, 0.75, 0.88, k.s);
}

void gift(QPainter& p, const IconPaints& k) {
  const double s = k.s;
  p.fillRect(QRectF(at(0.15, 0.4, s), at(0.85, 0.88, s)), k.colour);
  p.fillRect(QRectF(at(0.1, 0.28, s), at(0.9, 0.42, s)), k.colour);
  strokeLine(p, k.inkStroke, 0.5, 0.28, 0.5, 0.88, s);
  strokeLine(p, k.inkStroke, 0.5, 0.28, 0.32, 0.12, s);
  strokeLine(p, k.inkStroke, 0.5, 0.28, 0.68, 0.12, s);
}

void house(QPainter& p, const IconPaints& k) {
  const double s = k.s;
  fillPath(p, poly({{0.08, 0.5}, {0.5, 0.12}, {0.92, 0.5}}, s), k.colour);
  p.fillRect(QRectF(at(0.2, 0.5, s), at(0.8, 0.88, s)), k.colour);
  p.fillRect(QRectF(at(0.43, 0.62, s), at(0.58, 0.88, s)), QColor::fromRgba(kArtInk));
}

void boat(QPainter& p, const IconPaints& k) {
  fillPath(p, poly({{0.1, 0.65}, {0.9, 0.65}, {0.75, 0.85}, {0.25, 0.85}}, k.s), k.colour);
  // The round cap carries the mast from 0.62 down to 0.665, past the hull's top edge at 0.65, so
  // the two touch.
  strokeLine(p, k.colourStroke, 0.5, 0.62, 0.5, 0.12, k.s);
  fillPath(p, poly({{0.54, 0.15}, {0.84, 0.55}, {0.54, 0.55}}, k.s), k.colour);
}

void eye(QPainter& p, const IconPaints& k) {
  const double s = k.s;
  QPainterPath path(at(0.06, 0.5, s));
  // A quadratic curve with level ends gets only halfway to its control point: 0.1 puts the upper
  // lid at 0.3, and 0.9 the lower at 0.7. The pupil, 0.35 to 0.65, fits between them.
  path.quadTo(at(0.5, 0.1, s), at(0.94, 0.5, s));
  path.quadTo(at(0.5, 0.9, s), at(0.06, 0.5, s));
  path.closeSubpath();
  fillPath(p, path, k.colour);
  fillDisc(p, 0.5, 0.5, 0.15, s, QColor::fromRgba(kArtInk));
}

void smile(QPainter& p, const IconPaints& k) {
  fillDisc(p, 0.5, 0.5, 0.4, k.s, k.colour);
  fillDisc(p, 0.36, 0.42, 0.05, k.s, QColor::fromRgba(kArtInk));
  fillDisc(p, 0.64, 0.42, 0.05, k.s, QColor::fromRgba(kArtInk));
  strokeArc(p, k.inkStroke, ellipseRect(0.5, 0.55, 0.4, 0.3, k.s), 0.3, kPi - 0.6);
}

void fallbackRing(QPainter& p, const IconPaints& k) {
  strokeRing(p, k.colourStroke, 0.5, 0.5, 0.3, k.s);
}

using IconFn = void (*)(QPainter&, const IconPaints&);
struct IconEntry {
  std::string_view name;
  IconFn paint;
};

// A new icon needs an entry here and the same name in kArtIconNames.
constexpr IconEntry kIcons[] = {
    {"heart", heart}, {"star", star}, {"moon", moon},     {"sun", sun},       {"leaf", leaf},
    {"flame", flame}, {"drop", drop}, {"cloud", cloud},   {"bolt", bolt},     {"key", key},
    {"bell", bell},   {"gem", gem},   {"crown", crown},   {"anchor", anchor}, {"flag", flag},
    {"note", note},   {"paw", paw},   {"flower", flower}, {"cup", cup},       {"gift", gift},
    {"house", house}, {"boat", boat}, {"eye", eye},       {"smile", smile},
};
// Compares the counts alone, so the spelling in the two lists has to be kept equal by hand.
static_assert(std::size(kIcons) == kArtIconNames.size());

// Round caps lengthen an open line by half the width at each end; several icons count on that to
// make parts meet.
QPen strokePen(const QColor& colour, double width) {
  QPen pen(colour, width);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}

}  // namespace

// Scales the points and closes the outline back to the first; the check must precede front(),
// which is undefined on an empty span.
QPainterPath artPoly(std::span<const QPointF> points, double size) {
  if (points.empty()) throw std::out_of_range("artPoly: no element");
  QPainterPath path(points.front() * size);
  for (std::size_t i = 1; i < points.size(); ++i) path.lineTo(points[i] * size);
  path.closeSubpath();
  return path;
}

// Draws from the painter's current origin, so the caller translates first. The size test is
// written as a negation so that NaN, which fails every comparison, is turned away too.
void paintArtIcon(QPainter& painter, std::string_view name, const QColor& colour, double size) {
  // A zero-width pen would draw hairlines, so an empty icon draws nothing.
  if (!(size > 0) || !std::isfinite(size)) return;
  const IconPaints paints{colour, size, strokePen(QColor::fromRgba(kArtInk), 0.07 * size),
                          strokePen(colour, 0.09 * size)};
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // Stays in force when the search finds no exact match.
  IconFn paint = fallbackRing;
  for (const IconEntry& entry : kIcons) {
    if (entry.name == name) {
      paint = entry.paint;
      break;
    }
  }
  paint(painter, paints);
  painter.restore();
}

}  // namespace qv::games_art
