/*
 * Paints an image away from its target and then copies it over without resampling. A caller asks
 * layableOnto first, paints at the device's pixel ratio with paintedOnPool, and passes the result
 * to layDown.
 */
#include "games_engine_canvas/ui/pooled_paint.h"

#include <QPaintDevice>
#include <QPaintEngine>

#include <cmath>

#include "base/ui/paint_pool.h"

namespace qv::games::canvas {

QImage paintedOnPool(QSize size, qreal dpr, const std::function<void(QPainter&)>& paint) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(dpr);
  image.fill(Qt::transparent);
  // The lambda borrows `image` and `paint`, so the call must not return before the painting ends.
  ui::runOnPaintPool([&] {
    QPainter p(&image);
    paint(p);
  });
  return image;
}

bool layableOnto(const QPainter& canvas) {
  const QPaintDevice* device = canvas.device();
  if (device == nullptr || canvas.paintEngine() == nullptr ||
      canvas.paintEngine()->type() != QPaintEngine::Raster) {
    return false;
  }
  const QTransform& t = canvas.deviceTransform();
  const qreal dpr = device->devicePixelRatioF();
  const auto whole = [](qreal v) { return std::abs(v - std::round(v)) < 1e-9; };
  return t.type() <= QTransform::TxScale && t.m11() == dpr && t.m22() == dpr && whole(t.dx()) &&
         whole(t.dy());
}

void layDown(QPainter& canvas, const QImage& image) {
  const QTransform& t = canvas.deviceTransform();
  const qreal dpr = canvas.device()->devicePixelRatioF();
  canvas.save();
  // World offsets are logical, hence the division: 30 device pixels at ratio 2 become 15.
  canvas.setWorldTransform(
      QTransform::fromTranslate(std::round(t.dx()) / dpr, std::round(t.dy()) / dpr));
  canvas.drawImage(QPointF(0, 0), image);
  canvas.restore();
}

}  // namespace qv::games::canvas
