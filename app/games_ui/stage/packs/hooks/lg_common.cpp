#include "games_ui/stage/packs/hooks/lg_common.h"

#include <QRadialGradient>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "base/ui/span_canvas.h"
#include "base/ui/span_rows.h"
#include "base/value_notifier.h"
#include "games_ui/stage/hero/ui/raster_fill.h"
#include "games_ui/stage/paint/qt_colour.h"
#include "games_ui/stage/paint/radial_glow.h"

namespace qv::stage {

double lgOutCubic(double x) noexcept {
  const double c = std::clamp(x, 0.0, 1.0) - 1;
  return c * c * c + 1;
}

double lgOutBack(double x) noexcept {
  const double b = std::clamp(x, 0.0, 1.0) - 1;
  return 1 + 1.9 * b * b * b + 0.9 * b * b;
}

double lgSmooth(double x) noexcept {
  const double s = std::clamp((x - 0.3) / 0.55, 0.0, 1.0);
  return s * s * (3 - 2 * s);
}

double lgDamp(QPointF point, QSizeF size) noexcept {
  const double w = size.width(), h = size.height();
  if (!(w > 0) || !(h > 0)) return 1;
  const double dx = (point.x() - w / 2) / (w / 2);
  const double dy = (point.y() - h / 2) / (h / 2);
  return lgSmooth(std::sqrt(dx * dx + dy * dy)) * 0.88 + 0.12;
}

LgBurst LgBurst::of(const ArtWave& wave, const PackPalette& fallback) {
  LgBurst b;
  b.center = QPointF(wave.cx, wave.cy);
  b.size = wave.size;
  b.age = wave.ageSeconds;
  b.alpha = wave.alphaScale;
  b.intensity = wave.k;
  b.lite = wave.lite;
  b.rnd = wave.random;
  const auto& c = wave.palette;
  b.palette = c.size() == 11
                  ? PackPalette{c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10]}
                  : fallback;
  return b;
}

void LgAmbientPainter::paint(QPainter& canvas, QSizeF size) {
  if (!(size.width() > 0) || !(size.height() > 0)) return;
  const std::optional<double> clock =
      clock_ != nullptr ? std::optional<double>(clock_->value()) : std::nullopt;
  const AmbientFrame& frame = drive_->step(clock, quality_);
  reach_ = QRectF();
  paintAmbient(canvas, size, frame);
}

bool LgAmbientPainter::shouldRepaint(const LgAmbientPainter& old) const noexcept {
  return palette_ != old.palette_ || quality_ != old.quality_ || clock_ != old.clock_;
}

namespace lg {

namespace {

// One of the kept objects nothing else holds (the painter and the raster
// engine keep copies of the last ones used), so changing it copies nothing.
template <class T, std::size_t N>
T& unshared(std::array<T, N>& kept) {
  for (T& t : kept) {
    if (t.isDetached()) return t;
  }
  return kept[0];
}

}  // namespace

QBrush& keptBrush(const QColor& colour) {
  // More than the pens, which hold one each while idle.
  thread_local std::array<QBrush, 12> brushes = [] {
    std::array<QBrush, 12> b;
    for (QBrush& one : b) one = QBrush(Qt::black);  // each its own
    return b;
  }();
  QBrush& b = unshared(brushes);
  b.setColor(colour);
  return b;
}

QPen& keptPen(const QColor& colour, double width, Qt::PenCapStyle cap, Qt::PenJoinStyle join) {
  thread_local std::array<QPen, 6> pens = [] {
    std::array<QPen, 6> p;
    for (QPen& one : p) one = QPen(Qt::black, 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    return p;
  }();
  QPen& p = unshared(pens);
  p.setBrush(QBrush());  // lets go of its last brush
  p.setBrush(keptBrush(colour));
  p.setWidthF(width);
  p.setCapStyle(cap);
  p.setJoinStyle(join);
  return p;
}

void pen(QPainter& canvas, Argb colour, double alpha, double width, Qt::PenCapStyle cap,
         Qt::PenJoinStyle join) {
  // Hooks draw every frame: a pen made each time would allocate each time.
  canvas.setPen(Qt::NoPen);
  canvas.setBrush(Qt::NoBrush);
  canvas.setPen(keptPen(qcolor(colour, alpha), width, cap, join));
}

QPainterPath& keptPath() {
  thread_local QPainterPath path;
  path.clear();
  return path;
}

bool strokeByRows(QPainter& canvas, const QPainterPath& path) {
  // On a thread of the global pool the raster engine fills in place and
  // its stroker keeps its buffers: Qt allocates nothing there.
  const QThreadPool* pool = QThreadPool::globalInstance();
  if (pool == nullptr || pool->contains(QThread::currentThread())) return false;
  return strokeRows(canvas, path);
}

bool strokeRows(QPainter& canvas, const QPainterPath& path) {
  if (!canvas.testRenderHint(QPainter::Antialiasing)) return false;
  const auto rows = ui::SpanCanvas::of(canvas);
  return rows && ui::SpanRows::stroke(*rows, path, canvas.pen());
}

void disc(QPainter& canvas, QPointF at, double radius, Argb colour, double alpha) {
  if (radius <= 0 || alpha <= 0) return;
  canvas.setPen(Qt::NoPen);
  canvas.setBrush(Qt::NoBrush);
  const QColor fill = qcolor(colour, alpha);
  canvas.setBrush(keptBrush(fill));
  // drawEllipse fills the points addEllipse gives: the engine's very pixels.
  if (!RasterFill::disc(canvas, at, radius, fill, true)) canvas.drawEllipse(at, radius, radius);
}

void ring(QPainter& canvas, QPointF centre, double radius, Argb colour, double alpha,
          double width) {
  pen(canvas, colour, alpha, width);
  QPainterPath& circle = keptPath();
  circle.addEllipse(centre, radius, radius);
  if (!strokeByRows(canvas, circle)) canvas.drawEllipse(centre, radius, radius);
}

void outline(QPainter& canvas, QPointF centre, double rx, double ry) {
  if (canvas.testRenderHint(QPainter::Antialiasing)) {
    if (const auto rows = ui::SpanCanvas::of(canvas)) {
      QPainterPath& path = keptPath();
      path.addEllipse(centre, rx, ry);
      if (ui::SpanRows::hairlinePath(*rows, path, canvas.pen())) return;
    }
  }
  canvas.drawEllipse(centre, rx, ry);
}

void cross(QPainter& canvas, QPointF p, double h) {
  canvas.drawLine(QPointF(p.x() - h, p.y()), QPointF(p.x() + h, p.y()));
  canvas.drawLine(QPointF(p.x(), p.y() - h), QPointF(p.x(), p.y() + h));
}

void glow(QPainter& canvas, QPointF at, double radius, Argb colour, double alpha) {
  if (radius <= 0 || alpha <= 0) return;
  QRadialGradient g(at, radius);
  g.setColorAt(0, qcolor(colour, alpha));
  g.setColorAt(1, qcolor(colour, 0));
  canvas.setPen(Qt::NoPen);
  canvas.setBrush(g);
  // The glow is transparent at its rim: no edge to smooth.
  const bool aa = canvas.testRenderHint(QPainter::Antialiasing);
  canvas.setRenderHint(QPainter::Antialiasing, false);
  canvas.drawEllipse(at, radius, radius);
  canvas.setRenderHint(QPainter::Antialiasing, aa);
}

void wash(QPainter& canvas, QPointF at, double radius, Argb colour, double alpha) {
  if (radius <= 0 || alpha <= 0) return;
  // Row by row, one blend per run of equal pixels (Qt's picture within a
  // level) where the walk takes the painter; Qt's gradient elsewhere.
  fillRadialGlow(canvas, at, radius, qcolor(colour, alpha));
}

void arc(QPainter& canvas, QPointF centre, double radius, double start, double sweep) {
  // Qt's angles run counter-clockwise, in sixteenths of a degree.
  constexpr double k16 = 16 * 180 / std::numbers::pi;
  const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
  const int from = static_cast<int>(std::lround(-start * k16));
  const int span = static_cast<int>(std::lround(-sweep * k16));
  // The path drawArc strokes (drawArc makes it anew). Row by row on the
  // pool's threads too: handed to the raster engine, a path changed since
  // it was last drawn allocates the engine's view of it.
  QPainterPath& path = keptPath();
  path.arcMoveTo(box, from / 16.0);
  path.arcTo(box, from / 16.0, span / 16.0);
  if (!strokeRows(canvas, path)) canvas.strokePath(path, canvas.pen());
}

}  // namespace lg
}  // namespace qv::stage
