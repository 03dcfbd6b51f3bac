#include "games_ui/stage/paint/polyline_strips.h"

#include <QPaintEngine>

#include <algorithm>
#include <cmath>

namespace qv::stage {

void strokePolylineInStrips(QPainter& canvas, const QPointF* points, int count, const QPen& pen,
                            int strip) {
  canvas.setPen(pen);
  const QPaintEngine* engine = canvas.paintEngine();
  const QTransform t = canvas.deviceTransform();
  bool rightwards = count > 1;
  for (int i = 1; i < count && rightwards; ++i) rightwards = points[i].x() > points[i - 1].x();
  if (!rightwards || strip <= 0 || engine == nullptr || engine->type() != QPaintEngine::Raster ||
      t.type() > QTransform::TxScale || t.m11() <= 0) {
    canvas.drawPolyline(points, count);
    return;
  }
  // How far past a strip's side the stroke of a point can reach: half the
  // width, a miter's spike and the anti-aliased fringe.
  const double width = std::max(1.0, pen.widthF());
  const double spike = pen.joinStyle() == Qt::MiterJoin ? std::max(1.0, pen.miterLimit()) : 1.0;
  const double margin = width / 2 * spike + 2;
  const double left = t.map(points[0]).x() - margin * t.m11();
  const double right = t.map(points[count - 1]).x() + margin * t.m11();
  const QTransform back = t.inverted();
  if (right - left <= strip) {
    canvas.drawPolyline(points, count);
    return;
  }
  int first = 0;
  for (double x = std::floor(left); x < right; x += strip) {
    // The strip in logical coordinates, bounded by whole device pixels.
    const double x0 = back.map(QPointF(x, 0)).x(), x1 = back.map(QPointF(x + strip, 0)).x();
    while (first + 1 < count && points[first + 1].x() < x0 - margin) ++first;
    int last = first;
    while (last + 1 < count && points[last].x() <= x1 + margin) ++last;
    canvas.save();
    // Rows beyond the device are dropped with the rest of the clip.
    canvas.setClipRect(QRectF(QPointF(x0, -1e6), QPointF(x1, 1e6)), Qt::IntersectClip);
    canvas.drawPolyline(points + first, last - first + 1);
    canvas.restore();
  }
}

}  // namespace qv::stage
