// Fills outlines with the pixels Qt's raster engine gives them, for less.
// The engine (6.4) flattens an outline's curves, snaps its points to 1/64
// pixel and gives each pixel the area of it that the outline covers,
// counted with its winding and capped at the whole pixel; keeping that
// area in cell lists that it sorts per row costs most of a pictionary
// stroke. Here the same flattened and snapped outline goes into a dense
// row of area steps, summed along each row: the pixels agree with the
// engine's within a level or two.
#pragma once

#include <QtGui/qrgb.h>
#include <QImage>
#include <QLineF>
#include <QRect>
#include <QTransform>

#include <vector>

#include "base/ui/round_stroke.h"

class QPainter;
class QPainterPath;

namespace qv::games::canvas {

class OutlineFill final : private qv::ui::OutlineSink {
 public:
  // Paints on `canvas`, inside `clip` (logical coordinates).
  OutlineFill(QPainter& canvas, QRectF clip);

  // Whether the canvas is on the raster engine, maps by a uniform scale
  // and a translation and composes over at full opacity; otherwise
  // nothing is painted and the caller paints with the painter.
  bool usable() const noexcept { return usable_; }
  // Whether a pen `width` wide (logical) is an outline on this canvas:
  // the engine draws pens of a device pixel or less with its one-pixel
  // line stroker instead.
  bool outlines(qreal width) const noexcept { return width * scale_ > 1; }

  // `points` stroked `width` wide with round caps and round joins, as a
  // painter's `drawPolyline` with that pen draws them.
  void polyline(const QPointF* points, int count, qreal width, QRgb colour);
  // `path` filled by its fill rule, as `fillPath(path, colour)` fills it
  // with the painter's antialiasing.
  void fill(const QPainterPath& path, QRgb colour);
  // A filled circle, as `drawEllipse(centre, radius, radius)` draws it
  // with no pen.
  void disc(QPointF centre, qreal radius, QRgb colour);

 private:
  // The outline, as the stroker and the fills emit it.
  void moveTo(QPointF p) final;
  void lineTo(QPointF p) final;
  void cubicTo(QPointF c1, QPointF c2, QPointF end) final;
  void fillOutline(QRgb colour, bool oddEven);
  void line(qreal x0, qreal y0, qreal x1, qreal y1);
  void rowSpan(qreal x0, qreal y0, qreal x1, qreal y1);
  void blend(QRgb colour, bool oddEven);

  QPainter& canvas_;
  bool usable_ = false;
  qreal scale_ = 1;
  qreal dx_ = 0;
  qreal dy_ = 0;
  // Curves are flattened in logical coordinates to this tolerance, the
  // engine's quarter of a device pixel.
  qreal flatness_ = 0.25;
  QRect clip_;                // device pixels
  QImage* target_ = nullptr;  // painted in place, or through band images

  QPointF last_;
  // The outline in device pixels, snapped; a subpath starts at each entry
  // of `starts_`.
  std::vector<QPointF> points_;
  std::vector<int> starts_;
  // The area steps of the box being filled: a row of `box_.width() + 2`
  // per pixel row, zero outside each row's touched span.
  QRect box_;
  std::vector<float> steps_;
  std::vector<int> from_;
  std::vector<int> to_;
  std::vector<QRgb> band_;
};

}  // namespace qv::games::canvas
