#include "games_ui/stage/packs/hooks/ink_art.h"

#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/ui/span_canvas.h"
#include "base/ui/span_rows.h"
#include "games_ui/stage/paint/kept_pictures.h"
#include "games_ui/stage/paint/qt_colour.h"

namespace qv::stage {

namespace {

constexpr double kPi = std::numbers::pi;

double clamp01(double x) noexcept {
  return std::clamp(x, 0.0, 1.0);
}

QPointF unit(double angle) noexcept {
  return {std::cos(angle), std::sin(angle)};
}

// The path filled row by row where the loops take the painter: each row
// takes only the edges that cross it (Qt's pixels within 2 levels), and
// nothing is allocated (handed to the raster engine, a path changed since
// it was last drawn allocates the engine's view of it). False, drawing
// nothing, elsewhere.
bool fillRows(QPainter& canvas, const QPainterPath& path, const QColor& colour) {
  if (!canvas.testRenderHint(QPainter::Antialiasing)) return false;
  const auto rows = ui::SpanCanvas::of(canvas);
  return rows && ui::SpanRows::fill(*rows, path, colour);
}

// A wave's body, a stage wide and a tenth of it tall.
bool fillWave(QPainter& canvas, const QPointF* points, int count, const QColor& colour) {
  QPainterPath& path = lg::keptPath();
  path.setFillRule(Qt::OddEvenFill);  // drawPolygon's
  path.moveTo(points[0]);
  for (int k = 1; k < count; ++k) path.lineTo(points[k]);
  path.closeSubpath();
  return fillRows(canvas, path, colour);
}

}  // namespace

void InkArt::particle(QPainter& canvas, QPointF centre, const Argb* colours, int i, double angle,
                      double fade, double plateSize, double travel, double t) {
  const double g = clamp01(t / (0.55 + 0.1 * (i % 5)));
  const QPointF p = centre + unit(angle) * (0.72 * plateSize + 0.5 * travel * lgOutCubic(g)) +
                    QPointF(0, 40 * t * t);
  lg::disc(canvas, p, 2.2 + 1.1 * (i % 3), i % 4 == 0 ? colours[2] : colours[0], 0.75 * fade);
}

LgPose InkArt::pose(bool good, double t) {
  const double s = 1 + 0.16 * (1 - lgOutCubic(t / 0.34));
  return {.sx = s, .sy = s, .dx = 0, .dy = good ? 0 : 5 * lgOutCubic(t / 0.6)};
}

void InkArt::charge(QPainter& canvas, QPointF centre, Argb colour, double size, double p,
                    double alpha, double width) {
  lg::pen(canvas, colour, clamp01(alpha), 1.7 * width);
  lg::arc(canvas, centre, size / 2, -kPi / 2 + 0.5, (0.55 + 0.38 * p) * 2 * kPi);
}

double InkArt::ensoWidth(double size) noexcept {
  return std::max(0.035 * size, 2.6);
}

void InkArt::back(const LgCard& card) {
  QPainter& c = *card.canvas;
  const PackPalette& pal = *card.palette;
  const double s = card.side;
  const QPointF m = *card.centre;
  const double b = 0.27 * s;
  const double start = -kPi / 2 + 0.6;
  card.line(pal.surface, ensoWidth(s), 0.92);
  lg::arc(c, m, b, start, 0.86 * 2 * kPi);
  lg::disc(c, m + unit(start) * b, 0.03 * s, pal.secondary, 1);
  lg::disc(c, m, 0.035 * s, pal.surface, 0.9);
}

void InkArt::face(const LgCard& card, Argb c1, Argb c2, const QRectF& iconRect, double iconSide) {
  (void)iconSide;
  QPainter& c = *card.canvas;
  const PackPalette& pal = *card.palette;
  const double s = card.side;
  const double w = 0.46 * s, x0 = card.centre->x() - w / 2;
  const double y = card.rect->bottom() - 0.12 * s;
  // Built in the hooks' kept path: the face is drawn every frame.
  QPainterPath& stroke = lg::keptPath();
  stroke.setFillRule(Qt::OddEvenFill);
  stroke.moveTo(x0, y);
  for (int i = 0; i <= 16; ++i)
    stroke.lineTo(x0 + w * i / 16, y - 1.2 - 1.8 * std::sin(kPi * i / 16));
  for (int i = 16; i >= 0; --i)
    stroke.lineTo(x0 + w * i / 16, y + 1.2 + 1.8 * std::sin(kPi * i / 16) * (1 - 0.5 * i / 16));
  stroke.closeSubpath();
  c.setPen(Qt::NoPen);
  const QColor ink = qcolor(pal.text, 0.28);
  if (!fillRows(c, stroke, ink)) {
    c.setBrush(Qt::NoBrush);
    c.setBrush(lg::keptBrush(ink));
    c.drawPath(stroke);
  }
  card.icon(iconRect, c1, c2, 1.0);
}

LgCardFill InkArt::cardFill(const PackPalette& palette, bool faceUp) {
  return {faceUp ? palette.raised : palette.primary, withAlpha(palette.text, 0.85), std::nullopt};
}

int InkArt::dropCount(bool lite, double intensity) noexcept {
  return static_cast<int>(std::lround((lite ? 8 : 14) * (0.5 + 0.6 * intensity)));
}

void InkArt::burst(QPainter& canvas, const LgBurst& b) {
  const double a = b.age, r = b.size, k = b.alpha;
  const QPointF o = b.center;
  const double v = clamp01(a / 0.5);
  if (v < 1) {
    const double radius = r * (1.1 * lgOutCubic(v) + 0.35);
    lg::ring(canvas, o, radius, b.palette.text, 0.5 * (1 - v) * k, 0.8 + 3.2 * (1 - v));
  }
  const double d = a / 0.75;
  if (d >= 1 || !b.rnd) return;
  const int n = dropCount(b.lite, b.intensity);
  const QPointF fall(0, 30 * a * a);
  for (int i = 0; i < n; ++i) {
    const double distance = (90 + 300 * b.rnd(i + 20)) * lgOutCubic(d) * 0.8;
    const QPointF at = o + unit(2 * kPi * b.rnd(i)) * distance + fall;
    lg::disc(canvas, at, 2.5 + 3.5 * b.rnd(i + 40),
             i % 5 == 0 ? b.palette.secondary : b.palette.text, 0.7 * (1 - d) * k);
  }
}

std::unique_ptr<LgAmbientPainter> InkArt::ambient(const PackPalette& palette, const LgClock* clock,
                                                  StageQuality quality, AmbientDrive& drive) {
  return std::make_unique<InkAmbient>(palette, clock, quality, drive);
}

PiecePose InkArt::jolt(double t, double decay, double strength) {
  return {.rotation = 0.035 * strength * decay * std::sin(3 * kPi * t)};
}

PiecePose InkArt::defeat(bool mine, double u) {
  const double s = 1 - 0.08 * u;
  return {.dx = 0, .dy = 10 * u, .sx = s, .sy = s, .rotation = (mine ? -1 : 1) * 0.05 * u};
}

PiecePose InkArt::hurt(double m, double strength, double decay) {
  return {.dx = -4 * strength * decay * std::cos(14 * m)};
}

int InkArt::wavePoints(double width, bool full) noexcept {
  const double e = full ? 8 : 16;
  int n = 0;
  for (double x = -e; x <= width + e; x += e) ++n;
  return n;
}

// A wave's line, a device pixel wide, through the row loops' hairlines
// (Qt's own line drawing, the same pixels). Qt's line drawing takes each
// segment on its own and caps only a polyline's two ends, starting the
// first segment and ending the last half a pixel further out; a wave runs
// from a step left of the stage to a step right of it, so while those two
// segments lie wholly beyond the device, and lie flat enough that their
// pixels stay in their own columns, its caps change no pixel and the
// flat-capped hairline draws what Qt draws. False, drawing nothing,
// elsewhere.
bool InkArt::strokeWaveLine(QPainter& canvas, const QPointF* points, int count, const QPen& pen) {
  if (count < 2 || !canvas.testRenderHint(QPainter::Antialiasing)) return false;
  const auto rows = ui::SpanCanvas::of(canvas);
  if (!rows) return false;
  const QTransform& device = canvas.deviceTransform();
  const auto beyond = [&](QPointF outer, QPointF inner, bool left) {
    const QPointF a = device.map(outer), b = device.map(inner);
    const int edge = left ? 0 : canvas.device()->width();
    return std::abs(b.y() - a.y()) < std::abs(b.x() - a.x()) &&
           (left ? std::max(a.x(), b.x()) <= edge : std::min(a.x(), b.x()) >= edge);
  };
  if (count < 3 || !beyond(points[0], points[1], true) ||
      !beyond(points[count - 1], points[count - 2], false)) {
    return false;
  }
  QPainterPath& path = lg::keptPath();
  path.moveTo(points[0]);
  for (int k = 1; k < count; ++k) path.lineTo(points[k]);
  QPen flat(pen);
  flat.setCapStyle(Qt::FlatCap);
  return ui::SpanRows::hairlinePath(*rows, path, flat);
}

void InkAmbient::paintAmbient(QPainter& canvas, QSizeF size, const AmbientFrame& frame) {
  const double t = frame.time, g = frame.strength;
  const double w = size.width(), h = size.height();
  const PackPalette& pal = palette();
  const Argb ink = pal.text;
  if (!minimal()) {
    const double R = std::max(w, h);
    for (int i = 0; i < 2; ++i) {
      const QPointF c(
          (i == 0 ? 0.06 : 0.94) * w + std::sin(2 * kPi * (0.37 * i + t / 48)) * 0.03 * w,
          (0.34 + 0.3 * i) * h);
      const double a = ((std::sin(2 * kPi * (0.3 * i + t / 36)) * 0.5 + 0.5) * 0.02 + 0.045) * g;
      lg::wash(canvas, c, 0.32 * R, ink, a);
    }
  }
  const double e = quality() == StageQuality::full ? 8 : 16;
  // Each wave and its two bottom corners in one buffer: no heap per frame
  // up to the widest screens.
  constexpr int kMaxPoints = 1024;
  QPointF points[2][kMaxPoints + 2];
  int counts[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    const double f = i == 0 ? 2 * kPi * t / 60 : -2 * kPi * t / 44;
    const double A = (0.022 - 0.006 * i) * h;
    const double y0 = (0.88 + 0.05 * i) * h;
    QPointF* wave = points[i];
    int& n = counts[i];
    for (double x = -e; x <= w + e && n < kMaxPoints; x += e) {
      wave[n++] = QPointF(x, y0 + A * std::sin(x / (0.22 * w) + f + i) +
                                 0.35 * A * std::sin(x / (0.09 * w) - 0.7 * f));
    }
    wave[n] = QPointF(w + e, h + 4);
    wave[n + 1] = QPointF(-e, h + 4);
  }
  // Body, line, body, line.
  const auto part = [&](QPainter& p, int k) {
    const int i = k / 2;
    const QPointF* wave = points[i];
    const int n = counts[i];
    if (k % 2 == 0) {
      p.setPen(Qt::NoPen);
      const QColor body = qcolor(ink, (i == 0 ? 0.035 : 0.025) * g);
      if (!fillWave(p, wave, n + 2, body)) {
        p.setBrush(body);
        p.drawPolygon(wave, n + 2);
      }
    } else {
      // A 1.2 px line at these faint alphas reads as a 1 px line carrying
      // the same ink, which Qt draws on its fast hairline path.
      p.setPen(QPen(qcolor(ink, 1.2 * (i == 0 ? 0.1 : 0.07) * g), 1, Qt::SolidLine, Qt::RoundCap,
                    Qt::RoundJoin));
      p.setBrush(Qt::NoBrush);
      if (!InkArt::strokeWaveLine(p, wave, n, p.pen())) p.drawPolyline(wave, n);
    }
    double top = h;
    for (int j = 0; j < n; ++j) top = std::min(top, wave[j].y());
    return QRectF(-e, top, w + 2 * e, h + 4 - top);
  };
  // Still at minimal quality (the ambient time stands), where Qt's hairlines
  // would be most of the frame.
  thread_local lg::Still still;
  still.paint(canvas,
              PictureKey().add(t).add(g).add(w).add(h).add(e).add(std::uint64_t(ink)).value(), 4,
              part);
  if (minimal()) return;
  const double phi = 2 * kPi * t / 60;
  const QPointF c((0.9 + 0.02 * std::sin(phi)) * w, (0.14 + 0.015 * std::cos(phi)) * h);
  lg::disc(canvas, c, 0.055 * std::min(w, h), pal.secondary, (0.02 + 0.07 * lgDamp(c, size)) * g);
}

void InkPackArt::particle(QPainter& canvas, const HeroParticle& p) const {
  InkArt::particle(canvas, *p.centre, p.colours, p.index, p.direction, p.fade, p.plateSize, p.speed,
                   p.age);
}

LgPose InkPackArt::pose(bool good, double age) const {
  return InkArt::pose(good, age);
}

void InkPackArt::charge(QPainter& canvas, const HeroChargeArt& c) const {
  InkArt::charge(canvas, *c.spot, c.colour, c.side, c.progress, c.opacity, c.strokeWidth);
}

void InkPackArt::cardBack(const MemoryCardArt& card) const {
  InkArt::back(card);
}

bool InkPackArt::cardFace(const MemoryCardArt& card) const {
  InkArt::face(card, card.main, card.second, *card.iconRect, card.iconSide);
  return true;
}

bool InkPackArt::cardBody(MemoryCardBody& out, const PackPalette& palette, bool front, Argb) const {
  out = InkArt::cardFill(palette, front);
  return true;
}

bool InkPackArt::burst(QPainter& canvas, const ArtWave& wave) const {
  InkArt::burst(canvas, LgBurst::of(wave, PackPalette::of(LiquidStyle::ink)));
  return true;
}

PiecePose InkPackArt::jolt(double v, double k, double g) const {
  return InkArt::jolt(v, k, g);
}

PiecePose InkPackArt::defeat(bool mine, double u) const {
  return InkArt::defeat(mine, u);
}

PiecePose InkPackArt::hurt(double tau, double k, double decay) const {
  return InkArt::hurt(tau, k, decay);
}

}  // namespace qv::stage
