#include "games_ui/stage/paint/aa_clip.h"

#include <QPaintDevice>
#include <QPaintEngine>
#include <cmath>

namespace qv::stage {

void AaClip::paint(QPainter& canvas, const QPainterPath& clip,
                   const std::function<void(QPainter&)>& draw) {
  QPaintEngine* engine = canvas.paintEngine();
  if (engine == nullptr || engine->type() != QPaintEngine::Raster) {
    canvas.save();
    canvas.setClipPath(clip, Qt::IntersectClip);
    draw(canvas);
    canvas.restore();
    return;
  }
  const QTransform world = canvas.combinedTransform();
  QPaintDevice* device = canvas.device();
  const double dpr = device->devicePixelRatioF();
  const QRect deviceRect(0, 0, int(std::ceil(device->width() * dpr)),
                         int(std::ceil(device->height() * dpr)));
  // The device transform of a high-density image includes its ratio.
  const QTransform toPixels = world * QTransform::fromScale(dpr, dpr);
  const QRect area =
      toPixels.mapRect(clip.boundingRect()).toAlignedRect().adjusted(-1, -1, 1, 1) & deviceRect;
  if (area.isEmpty()) return;
  if (layer_.width() < area.width() || layer_.height() < area.height())
    layer_ = QImage(area.size().expandedTo(layer_.size()), QImage::Format_ARGB32_Premultiplied);
  QImage view(layer_.bits(), area.width(), area.height(), layer_.bytesPerLine(),
              QImage::Format_ARGB32_Premultiplied);
  view.fill(Qt::transparent);
  const QTransform local = toPixels * QTransform::fromTranslate(-area.left(), -area.top());
  {
    QPainter p(&view);
    p.setRenderHints(canvas.renderHints());
    p.setTransform(local);
    draw(p);
    // Composition touches only what the source covers, so what lies
    // outside the clip is erased through the clip's complement: its soft
    // edge keeps the share of each edge pixel that the clip covers.
    QPainterPath outside;
    outside.setFillRule(Qt::OddEvenFill);
    outside.addRect(
        local.inverted().mapRect(QRectF(0, 0, area.width(), area.height())).adjusted(-1, -1, 1, 1));
    outside.addPath(clip);
    p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(outside, Qt::black);
  }
  canvas.save();
  canvas.resetTransform();
  canvas.drawImage(
      QRectF(area.left() / dpr, area.top() / dpr, area.width() / dpr, area.height() / dpr), view);
  canvas.restore();
}

void paintClipped(QPainter& canvas, const QPainterPath& clip,
                  const std::function<void(QPainter&)>& draw) {
  AaClip clipper;
  clipper.paint(canvas, clip, draw);
}

}  // namespace qv::stage
