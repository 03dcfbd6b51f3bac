#include "games_ui/stage/ui/pieces/affine_spans.h"

#include <QLinearGradient>
#include <QPaintEngine>
#include <QPainterPathStroker>
#include <QPolygonF>
#include <QTransform>

#include <algorithm>
#include <cmath>

#include "base/ui/span_canvas.h"
#include "games_ui/stage/paint/flatten_cubic.h"

namespace qv::stage {

namespace {

// The largest stretch of the transform's linear part: a quarter of a
// device pixel is 0.25 / stretch in the painter's coordinates.
double stretchOf(const QTransform& t) {
  const double a = t.m11(), b = t.m12(), c = t.m21(), d = t.m22();
  const double sum = a * a + b * b + c * c + d * d;
  const double det = a * d - b * c;
  const double root = std::sqrt(std::max(0.0, sum * sum / 4 - det * det));
  return std::sqrt(sum / 2 + root);
}

double shrinkOf(const QTransform& t) {
  const double a = t.m11(), b = t.m12(), c = t.m21(), d = t.m22();
  const double sum = a * a + b * b + c * c + d * d;
  const double det = a * d - b * c;
  const double root = std::sqrt(std::max(0.0, sum * sum / 4 - det * det));
  return std::sqrt(std::max(0.0, sum / 2 - root));
}

// Straight lines with flat or square ends go through the raster engine's
// line rasteriser, whose pixels differ from an outline's.
bool straightWithEnds(const QPainterPath& path, const QPen& pen) {
  if (pen.capStyle() == Qt::RoundCap) return false;
  for (int i = 0; i < path.elementCount(); ++i) {
    if (path.elementAt(i).isCurveTo()) return false;
  }
  return true;
}

// The linear gradient `band` as seen through `t`: its value is a linear
// function of the point, so through an affine map it is another linear
// gradient, from the mapped start along the mapped function's gradient.
QBrush mappedBand(const QLinearGradient& band, const QTransform& t) {
  const QPointF d = band.finalStop() - band.start();
  const double dd = d.x() * d.x() + d.y() * d.y();
  const double det = t.m11() * t.m22() - t.m12() * t.m21();
  // The gradient of the value in mapped coordinates: M^-T d / |d|^2.
  const QPointF g((t.m22() * d.x() - t.m12() * d.y()) / (det * dd),
                  (t.m11() * d.y() - t.m21() * d.x()) / (det * dd));
  const double gg = g.x() * g.x() + g.y() * g.y();
  const QPointF start = t.map(band.start());
  QLinearGradient mapped(start, start + g / gg);
  mapped.setStops(band.stops());
  return QBrush(mapped);
}

// Whether nothing of the stroke can land inside the painter's clip: the
// outline stays within half the pen of the path's control points (a miter
// reaches out its limit times that), so a stroke whose device box misses
// the clip draws no pixel and needs no outline.
bool outsideClip(QPainter& painter, const QPainterPath& path, const QPen& pen,
                 const QTransform& t) {
  QPaintEngine* engine = painter.paintEngine();
  if (engine == nullptr || engine->paintDevice() == nullptr) return false;
  const double reach =
      pen.widthF() * (pen.joinStyle() == Qt::MiterJoin ? std::max(1.0, pen.miterLimit()) : 1.0);
  const QRectF box = t.mapRect(path.controlPointRect().adjusted(-reach, -reach, reach, reach))
                         .adjusted(-1, -1, 1, 1);
  const QPaintDevice& device = *engine->paintDevice();
  QRectF clip(0, 0, device.width(), device.height());
  const QRegion system = engine->systemClip();
  if (!system.isEmpty()) clip &= QRectF(system.boundingRect());
  if (painter.hasClipping()) clip &= painter.deviceTransform().mapRect(painter.clipBoundingRect());
  return !box.intersects(clip);
}

}  // namespace

bool strokeInSpans(QPainter& painter, const QPainterPath& path, const QPen& pen) {
  if (path.isEmpty()) return true;
  if (!painter.testRenderHint(QPainter::Antialiasing) || straightWithEnds(path, pen)) return false;
  const QTransform t = painter.deviceTransform();
  if (!t.isAffine()) return false;
  if (outsideClip(painter, path, pen, t)) return true;
  const bool solid = pen.brush().style() == Qt::SolidPattern;
  if (solid && t.type() <= QTransform::TxScale && t.m11() == t.m22() && t.m11() > 0) {
    // A uniform scale the span loops take as they are.
    const auto canvas = ui::SpanCanvas::of(painter);
    return canvas && canvas->strokePath(path, pen);
  }
  // Thin pens, dashes and lone segments take the engine's other rasterisers;
  // of the gradients only a linear one the loops can follow.
  if (pen.style() != Qt::SolidLine || pen.isCosmetic() ||
      (!solid &&
       (pen.brush().style() != Qt::LinearGradientPattern || !ui::SpanCanvas::takes(pen.brush()))) ||
      pen.widthF() * shrinkOf(t) <= 1 ||
      (path.elementCount() == 2 && path.elementAt(1).isLineTo())) {
    return false;
  }
  painter.save();
  painter.resetTransform();
  const auto canvas = ui::SpanCanvas::of(painter);
  if (!canvas) {
    painter.restore();
    return false;
  }
  // Device points relative to what is left of the device transform (the
  // widget's offset into the picture).
  const QTransform toCanvas = t * painter.deviceTransform().inverted();
  const QPainterPath outline = QPainterPathStroker(pen).createStroke(path);
  const double tolerance = 0.25 / stretchOf(t);
  thread_local QPainterPath device;
  device.clear();
  device.reserve(4 * outline.elementCount());
  device.setFillRule(Qt::WindingFill);
  const double m11 = toCanvas.m11(), m12 = toCanvas.m12(), m21 = toCanvas.m21(),
               m22 = toCanvas.m22(), dx = toCanvas.dx(), dy = toCanvas.dy();
  const auto mapped = [&](QPointF p) {
    return QPointF(m11 * p.x() + m21 * p.y() + dx, m12 * p.x() + m22 * p.y() + dy);
  };
  // Each contour gathered as a polygon and added whole: a path's lineTo
  // checks and marks the path on every point.
  thread_local QPolygonF contour;
  contour.clear();
  const auto flush = [&] {
    if (!contour.isEmpty()) device.addPolygon(contour);
    contour.clear();
  };
  QPointF last;
  auto emit = [&](QPointF p) {
    contour.append(mapped(p));
    last = p;
  };
  for (int i = 0; i < outline.elementCount(); ++i) {
    const QPainterPath::Element e = outline.elementAt(i);
    if (e.isMoveTo()) {
      flush();
      contour.append(mapped(QPointF(e)));
      last = QPointF(e);
    } else if (e.isLineTo()) {
      emit(QPointF(e));
    } else if (e.isCurveTo()) {
      flattenCubic(last, QPointF(e), QPointF(outline.elementAt(i + 1)),
                   QPointF(outline.elementAt(i + 2)), tolerance, emit);
      i += 2;
    }
  }
  flush();
  bool drawn = false;
  if (solid) {
    drawn = canvas->fillPath(device, pen.color());
  } else {
    const auto* band = static_cast<const QLinearGradient*>(pen.brush().gradient());
    thread_local ui::GradientTable table;
    table.set(band->stops());
    drawn = canvas->fillPath(device, mappedBand(*band, toCanvas), table);
  }
  painter.restore();
  return drawn;
}

void strokeFast(QPainter& painter, const QPainterPath& path, const QPen& pen) {
  if (strokeInSpans(painter, path, pen)) return;
  painter.save();
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(path);
  painter.restore();
}

}  // namespace qv::stage
