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
  // Logical to device pixels, whatever the device's ratio.
  const QTransform toPixels = canvas.deviceTransform();
  QPaintDevice* device = canvas.device();
  // A bound on the device in pixels: some devices report their size in
  // pixels, others in logical units.
  const double dpr = std::max(1.0, device->devicePixelRatioF());
  QRect bound(0, 0, int(std::ceil(device->width() * dpr)), int(std::ceil(device->height() * dpr)));
  if (canvas.hasClipping())
    bound &= toPixels.mapRect(canvas.clipBoundingRect()).toAlignedRect().adjusted(-1, -1, 1, 1);
  const QRect area =
      toPixels.mapRect(clip.boundingRect()).toAlignedRect().adjusted(-1, -1, 1, 1) & bound;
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
  // What remains is the device's own scale; land the layer pixel on pixel.
  const QRectF target = canvas.deviceTransform().inverted().mapRect(QRectF(area));
  canvas.drawImage(target, view);
  canvas.restore();
}

void paintClipped(QPainter& canvas, const QPainterPath& clip,
                  const std::function<void(QPainter&)>& draw) {
  AaClip clipper;
  clipper.paint(canvas, clip, draw);
}

}  // namespace qv::stage
