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
  auto scratch = [&](QImage& buffer) {
    if (buffer.width() < area.width() || buffer.height() < area.height())
      buffer = QImage(area.size().expandedTo(buffer.size()), QImage::Format_ARGB32_Premultiplied);
    QImage view(buffer.bits(), area.width(), area.height(), buffer.bytesPerLine(),
                QImage::Format_ARGB32_Premultiplied);
    view.fill(Qt::transparent);
    return view;
  };
  QImage view = scratch(layer_);
  QImage mask = scratch(mask_);
  const QTransform local = toPixels * QTransform::fromTranslate(-area.left(), -area.top());
  {
    QPainter m(&mask);
    m.setRenderHint(QPainter::Antialiasing);
    m.setTransform(local);
    m.fillPath(clip, Qt::black);
  }
  {
    QPainter p(&view);
    p.setRenderHints(canvas.renderHints());
    p.setTransform(local);
    draw(p);
    // Composition touches only what the source covers, so the mask is
    // laid over the whole layer, clearing what it leaves transparent.
    p.resetTransform();
    p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    p.drawImage(0, 0, mask);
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
