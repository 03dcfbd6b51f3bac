/*
 * Draws food and kitchen symbols as vector shapes around a centre point, sized in multiples of one
 * argument. An ingredient goes through rimmed, which runs the same raw drawing twice: in the rim
 * colour on an enlarged painter, then in the real paint on top. The star, flame and bell functions
 * only build paths, and the badge fills one of the latter two. The public functions that paint
 * save the painter, turn on antialiasing and restore it at the end, so the raw helpers may change
 * the pen but must run inside such a pair.
 */
#include "games_art/cook/cook_shapes.h"

#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

namespace qv::games_art {

namespace {

constexpr double kCookPi = std::numbers::pi;
constexpr QRgb kRim = 0xE61A1A1F;
constexpr QRgb kHighlight54 = 0x8AFFFFFF;
constexpr QRgb kHighlight38 = 0x62FFFFFF;
// The rim is no even border, because it grows with the distance from the centre: a point 10 units
// out gains 2.2, one 20 units out gains 4.4.
constexpr double kRimScale = 1.22;
// The dome and half-disc angles as the shapes are written.
constexpr double kHalfTurn = 3.14159;

// The shapes give clockwise radians, while QPainterPath::arcTo takes counter-clockwise degrees,
// hence the minus sign. A half turn becomes about -180.
double degreesCcw(double clockwiseRadians) {
  return -clockwiseRadians * 180.0 / kCookPi;
}

// fillPath ignores the painter's current pen, so a pen left by an earlier stroke adds no outline
// to the fills made here.
void disc(QPainter& p, QPointF c, double r, const QBrush& brush) {
  QPainterPath path;
  path.addEllipse(c, r, r);
  p.fillPath(path, brush);
}

void ellipse(QPainter& p, QPointF c, double w, double h, const QBrush& brush) {
  QPainterPath path;
  path.addEllipse(c, w / 2, h / 2);
  p.fillPath(path, brush);
}

void roundedRect(QPainter& p, QPointF c, double w, double h, double r, const QBrush& brush) {
  QPainterPath path;
  path.addRoundedRect(QRectF(c.x() - w / 2, c.y() - h / 2, w, h), r, r);
  p.fillPath(path, brush);
}

// The upper half of an ellipse, closed through its centre.
void upperHalf(QPainter& p, QPointF c, double w, double h, const QBrush& brush) {
  const QRectF rect(c.x() - w / 2, c.y() - h / 2, w, h);
  QPainterPath path(c);
  // Starts at the left end and sweeps clockwise over the top to the right end. A positive sweep
  // would fill the lower half instead.
  path.arcTo(rect, degreesCcw(kHalfTurn), degreesCcw(kHalfTurn));
  path.closeSubpath();
  p.fillPath(path, brush);
}

// Body at normal size over a rim drawn 22 % larger about the centre.
void rimmed(QPainter& p, QPointF c, const std::function<void(const QBrush&)>& rim,
            const std::function<void()>& body) {
  p.save();
  // Points are moved so that c is the origin, scaled there and moved back. Without the two
  // translations the rim would slide away from the body as c gets further from (0, 0).
  p.translate(c);
  p.scale(kRimScale, kRimScale);
  p.translate(-c);
  rim(QBrush(QColor::fromRgba(kRim)));
  p.restore();
  body();
}

// `main` fills the silhouette; the fixed-colour highlights are drawn in
// either pass.
void wholeRaw(QPainter& p, std::string_view shape, QPointF c, double x, const QBrush& main,
              bool rimPass) {
  const auto off = [&](double dx, double dy) { return c + QPointF(dx * x, dy * x); };
  if (shape == "leaf") {
    ellipse(p, c, 1.7 * x, 1.2 * x, main);
    QPen rib(QColor::fromRgba(kHighlight54), 0.1 * x);
    rib.setCapStyle(Qt::RoundCap);
    // This pen stays set on return. The restore in rimmed drops it after the rim pass, the one in
    // cookWhole after the body pass.
    p.setPen(rib);
    p.drawLine(off(-0.7, 0.1), off(0.7, -0.1));
  } else if (shape == "spud") {
    ellipse(p, c, 1.7 * x, 1.2 * x, main);
    disc(p, off(-0.3, 0), 0.1 * x, QColor::fromRgba(0x66000000));
    disc(p, off(0.3, 0.2), 0.1 * x, QColor::fromRgba(0x66000000));
  } else if (shape == "bun") {
    upperHalf(p, off(0, 0.2), 1.8 * x, 1.6 * x, main);
    // The shade is taken from main.color(), so the body needs a solid brush. The rim pass keeps
    // its brush unshaded, or the rim would change colour at the band.
    const QBrush band = rimPass ? main : QBrush(cookShade(main.color(), 0.8));
    p.fillRect(QRectF(c.x() - 0.9 * x, c.y() + 0.32 * x - 0.12 * x, 1.8 * x, 0.24 * x), band);
  } else if (shape == "bar") {
    roundedRect(p, c, 1.9 * x, 0.7 * x, 0.35 * x, main);
  } else if (shape == "fish") {
    ellipse(p, off(-0.1, 0), 1.5 * x, 0.9 * x, main);
    // The body ends at 0.65 x, so the tail's point at 0.55 x lies inside it and no gap opens
    // between them.
    QPainterPath tail(off(0.55, 0));
    tail.lineTo(off(0.95, -0.4));
    tail.lineTo(off(0.95, 0.4));
    tail.closeSubpath();
    p.fillPath(tail, main);
    disc(p, off(-0.55, -0.1), 0.09 * x, QColor(Qt::white));
  } else if (shape == "dough") {
    disc(p, c, 0.8 * x, main);
    disc(p, off(-0.25, -0.2), 0.18 * x, QColor::fromRgba(kHighlight54));
    disc(p, off(0.3, 0.2), 0.14 * x, QColor::fromRgba(kHighlight38));
  } else if (shape == "patty") {
    ellipse(p, c, 1.8 * x, 1.3 * x, main);
    disc(p, off(-0.3, -0.2), 0.15 * x, QColor::fromRgba(0x55FFFFFF));
    disc(p, off(0.3, 0.15), 0.12 * x, QColor::fromRgba(0x55FFFFFF));
  } else {
    disc(p, c, 0.8 * x, main);
    disc(p, off(-0.25, -0.25), 0.2 * x, QColor::fromRgba(kHighlight54));
  }
}

// There are fewer silhouettes than for wholes, and dough falls through to the disc. The brush is
// passed on without reading its colour, so it need not be solid.
void pieceRaw(QPainter& p, std::string_view shape, QPointF c, double x, const QBrush& paint) {
  if (shape == "leaf") {
    QPainterPath diamond(c + QPointF(0, -x));
    diamond.lineTo(c + QPointF(x, 0));
    diamond.lineTo(c + QPointF(0, x));
    diamond.lineTo(c + QPointF(-x, 0));
    diamond.closeSubpath();
    p.fillPath(diamond, paint);
  } else if (shape == "spud") {
    roundedRect(p, c, 0.8 * x, 2.2 * x, 0.2 * x, paint);
  } else if (shape == "bar" || shape == "fish") {
    roundedRect(p, c, 1.6 * x, 0.7 * x, 0.3 * x, paint);
  } else if (shape == "bun" || shape == "patty") {
    upperHalf(p, c, 2 * x, 2 * x, paint);
  } else {
    disc(p, c, x, paint);
  }
}

}  // namespace

QPainterPath cookStar(QPointF centre, double radius) {
  QPainterPath path;
  for (int i = 0; i < 10; ++i) {
    // Steps of 36 degrees from -90, which is straight up because y grows downwards. Even steps are
    // tips and odd ones notches, so step 5 is the notch straight below the centre.
    const double angle = i * kCookPi / 5 - kCookPi / 2;
    const double r = i % 2 == 0 ? radius : 0.45 * radius;
    const QPointF point = centre + QPointF(r * std::cos(angle), r * std::sin(angle));
    if (i == 0) {
      path.moveTo(point);
    } else {
      path.lineTo(point);
    }
  }
  path.closeSubpath();
  return path;
}

QPainterPath cookFlame(QPointF c, double x) {
  QPainterPath path(c + QPointF(0, -0.55 * x));
  // The curve gets only half way out to its control point, so the flame is 0.6 x wide. The second
  // curve ends where this one began and closes the outline.
  path.quadTo(c + QPointF(0.6 * x, 0.1 * x), c + QPointF(0, 0.5 * x));
  path.quadTo(c + QPointF(-0.6 * x, 0.1 * x), c + QPointF(0, -0.55 * x));
  return path;
}

QPainterPath cookBell(QPointF c, double x) {
  QPainterPath path(c + QPointF(-0.5 * x, 0.3 * x));
  path.quadTo(c + QPointF(-0.5 * x, -0.6 * x), c + QPointF(0, -0.6 * x));
  path.quadTo(c + QPointF(0.5 * x, -0.6 * x), c + QPointF(0.5 * x, 0.3 * x));
  path.closeSubpath();
  return path;
}

QColor cookShade(const QColor& colour, double factor) {
  const auto scale = [factor](int channel) {
    // Rounds first, then clamps: 76 * 0.8 = 60.8 gives 61, and 200 * 3 = 600 gives 255.
    return std::clamp(static_cast<int>(std::lround(channel * factor)), 0, 255);
  };
  const QRgb rgba = colour.rgba();
  return QColor::fromRgba(
      qRgba(scale(qRed(rgba)), scale(qGreen(rgba)), scale(qBlue(rgba)), qAlpha(rgba)));
}

void cookCheck(QPainter& p, QPointF c, double x) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  disc(p, c, 0.75 * x, QColor::fromRgba(0xE6143D1F));
  // The tick's far end lies 0.595 x from the centre and half the stroke adds 0.121 x, so it stays
  // within the 0.75 x disc.
  const double k = 1.1 * x;
  QPen pen(Qt::white, 0.22 * k);
  pen.setCapStyle(Qt::RoundCap);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  const QPointF points[] = {c + QPointF(-0.4 * k, 0), c + QPointF(-0.1 * k, 0.3 * k),
                            c + QPointF(0.45 * k, -0.3 * k)};
  p.drawPolyline(points, 3);
  p.restore();
}

void cookBadge(QPainter& p, QPointF c, bool burning, double r) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  disc(p, c, r, QColor::fromRgba(0xDD000000));
  if (burning) {
    p.fillPath(cookFlame(c, r), QColor::fromRgba(0xFFFF7043));
  } else {
    p.fillPath(cookBell(c, r), QColor::fromRgba(0xFFFFD54F));
  }
  p.restore();
}

void cookPlateDisc(QPainter& p, QPointF c, double r, bool dirty) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  disc(p, c, r, QColor::fromRgba(dirty ? 0xFFBDB2A3 : 0xFFFAFAFA));
  p.setPen(QPen(QColor::fromRgba(0xFF6E6E73), 0.16 * r));
  // drawEllipse also fills with the current brush, so a brush set by the caller would otherwise
  // cover the plate.
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(c, r, r);
  if (dirty) {
    disc(p, c + QPointF(-0.3 * r, -0.1 * r), 0.2 * r, QColor::fromRgba(0xFF7A5C3E));
    disc(p, c + QPointF(0.25 * r, 0.25 * r), 0.15 * r, QColor::fromRgba(0xFF7A5C3E));
    QPen scratch(QColor::fromRgba(0xFF5D4037), 0.12 * r);
    scratch.setCapStyle(Qt::RoundCap);
    p.setPen(scratch);
    p.drawLine(c + QPointF(0.1 * r, -0.5 * r), c + QPointF(0.5 * r, -0.1 * r));
    p.drawLine(c + QPointF(0.5 * r, -0.5 * r), c + QPointF(0.1 * r, -0.1 * r));
  }
  p.restore();
}

void cookWhole(QPainter& p, std::string_view shape, QPointF c, const QColor& colour, double x) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  rimmed(
      p, c, [&](const QBrush& rim) { wholeRaw(p, shape, c, x, rim, true); },
      [&] { wholeRaw(p, shape, c, x, QBrush(colour), false); });
  p.restore();
}

void cookPiece(QPainter& p, std::string_view shape, QPointF c, const QBrush& paint, double x) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  rimmed(
      p, c, [&](const QBrush& rim) { pieceRaw(p, shape, c, x, rim); },
      [&] { pieceRaw(p, shape, c, x, paint); });
  p.restore();
}

}  // namespace qv::games_art
