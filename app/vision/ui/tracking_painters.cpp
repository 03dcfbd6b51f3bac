/*
 * Draws the tracking overlay and the output plot with plain QPainter calls, keeping no state
 * between paints. Both painters first derive a scale from the target size, then map frame
 * coordinates, or times and positions, to canvas points. The overlay takes its ring colours from
 * slotColor() and lays rings over the dimming. The plot draws background, guides, shading and line
 * in that order, so the line stays on top.
 */
#include "vision/ui/tracking_painters.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace qv::tracking {

// fmod keeps the sign, so -30 stays -30 and is lifted to 330. Infinite or NaN hues come out of
// fmod as NaN and fall back to 0, red. toRgb() matters to callers that compare, since QColor
// equality also looks at the colour spec.
QColor slotColor(double hue) {
  double h = std::fmod(hue, 360.0);
  if (h < 0) h += 360;
  if (!std::isfinite(h)) h = 0;
  return QColor::fromHslF(static_cast<float>(h / 360.0), 1.0f, 0.5f).toRgb();
}

void TrackingOverlayPainter::paint(QPainter& painter, QSizeF size) const {
  if (frameWidth <= 0 || frameHeight <= 0 || params == nullptr) return;
  const double W = size.width();
  const double H = size.height();
  const CropWindow crop = params->crop();
  const double fw = frameWidth;
  const double fh = frameHeight;
  double sx, sy, ox = 0, oy = 0;
  if (cropped) {
    // The crop window fills the canvas, and the offset moves its corner to 0. With W = 400, fw =
    // 640, left 0.25 and size 0.5, sx is 1.25 and ox is -200, so x = 320 lands at 200.
    sx = W / (crop.size * fw);
    sy = H / (crop.size * fh);
    ox = -crop.left * fw * sx;
    oy = -crop.top * fh * sy;
  } else {
    sx = W / fw;
    sy = H / fh;
  }
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // The tolerance keeps a crop that is full size but for rounding from drawing a box along the
  // edges.
  if (!cropped && crop.size < 0.999) {
    const QRectF box(QPointF(crop.left * fw * sx, crop.top * fh * sy),
                     QPointF((crop.left + crop.size) * fw * sx, (crop.top + crop.size) * fh * sy));
    // With odd-even filling the area inside both rectangles counts as a hole, so only the surround
    // is darkened.
    QPainterPath outside;
    outside.setFillRule(Qt::OddEvenFill);
    outside.addRect(QRectF(0, 0, W, H));
    outside.addRect(box);
    painter.fillPath(outside, QColor(0, 0, 0, 0x8C));
    painter.setPen(QPen(QColor::fromRgba(0xFFFFF266), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(box);
  }
  if (result != nullptr) {
    const auto ring = [&](const TrackedObjectView& o, const QColor& color) {
      if (!o.found) return;
      // The two axes may scale differently, so the radius uses their mean. Radius 10 at 1.25 gives
      // 12.5; anything below 4 is raised to 4 to stay visible.
      const double r = std::max(o.radius * (sx + sy) / 2, 4.0);
      painter.setPen(QPen(color, 3));
      painter.setBrush(Qt::NoBrush);
      painter.drawEllipse(QPointF(ox + o.x * sx, oy + o.y * sy), r, r);
    };
    if (params->mode == TrackMode::motion) {
      ring(result->motion, Qt::white);
    } else {
      // Objects and slots are paired by index, so slots must have at least as many entries as
      // objects.
      for (std::size_t i = 0; i < result->objects.size(); ++i) {
        if (params->slots[i].on) ring(result->objects[i], slotColor(params->slots[i].hue));
      }
    }
  }
  painter.restore();
}

void OutputPlotPainter::paint(QPainter& painter, QSizeF size) const {
  const double W = size.width();
  const double H = size.height();
  painter.save();
  painter.fillRect(QRectF(0, 0, W, H), Qt::black);
  painter.setPen(QPen(QColor::fromRgba(0xFF333333), 1));
  painter.drawLine(QPointF(0, H - 6), QPointF(W, H - 6));
  painter.drawLine(QPointF(0, 6), QPointF(W, 6));
  if (history == nullptr || history->empty()) {
    painter.restore();
    return;
  }
  // The right edge is now and the left edge six seconds earlier. At now = 7000 and W = 600, t =
  // 4000 falls at 300. Older entries are not filtered out; they get a negative x.
  const double start = now - 6000;
  const auto x = [&](double t) { return (t - start) / 6000 * W; };
  // Position 1 lands on the upper guide at 6 and position 0 on the lower one at H - 6.
  const auto y = [&](double pos) { return (1 - pos) * (H - 12) + 6; };
  const QColor shade = QColor::fromRgba(0x2EFF5050);
  for (std::size_t i = 1; i < history->size(); ++i) {
    const HistoryEntry& e = (*history)[i];
    if (e.active) continue;
    const double x0 = x((*history)[i - 1].t);
    // An inactive entry shades the span since its predecessor, which is why the loop starts at 1.
    // A 0.2 ms gap would be 0.02 wide at W = 600, so it is widened to 1.
    const double width = std::max(x(e.t) - x0, 1.0);
    painter.fillRect(QRectF(x0, 0, width, H), shade);
  }
  QPainterPath line;
  line.moveTo(x(history->front().t), y(history->front().pos));
  for (std::size_t i = 1; i < history->size(); ++i) {
    line.lineTo(x((*history)[i].t), y((*history)[i].pos));
  }
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor::fromRgba(0xFF66CCFF), 2));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(line);
  painter.restore();
}

}  // namespace qv::tracking
