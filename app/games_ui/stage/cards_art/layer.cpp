/*
 * Draws through temporary pixel buffers, so a group of shapes can be faded or masked as one image.
 * The callback paints in the canvas's own coordinates, and the result is put back pixel for pixel.
 * Soft clipping uses such a layer on raster canvases and an ordinary clip path elsewhere.
 */
#include "games_ui/stage/cards_art/layer.h"

#include <QImage>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "base/ui/scratch_image.h"

namespace qv::stage {

void paintInLayer(QPainter& canvas, const QRectF& bounds, double opacity,
                  const std::function<void(QPainter&)>& draw) {
  const QTransform toPixels = canvas.deviceTransform();
  QPaintDevice* device = canvas.device();
  const double dpr = std::max(1.0, device->devicePixelRatioF());
  QRect bound(0, 0, int(std::ceil(device->width() * dpr)), int(std::ceil(device->height() * dpr)));
  if (canvas.hasClipping())
    bound &= toPixels.mapRect(canvas.clipBoundingRect()).toAlignedRect().adjusted(-1, -1, 1, 1);
  // Only visible pixels get a buffer; if none are, draw is not called.
  const QRect area = toPixels.mapRect(bounds).toAlignedRect() & bound;
  if (area.isEmpty()) return;

  // Nested layers borrow a buffer each.
  ui::ScratchImage buffer(area.size());
  if (buffer.image().isNull()) return;
  QImage view = buffer.view(area.size());
  view.fill(Qt::transparent);
  {
    QPainter p(&view);
    p.setRenderHints(canvas.renderHints());
    // Maps to device pixels first, then shifts the area's corner to (0, 0).
    p.setTransform(toPixels * QTransform::fromTranslate(-area.left(), -area.top()));
    draw(p);
  }
  canvas.save();
  canvas.resetTransform();
  canvas.setOpacity(canvas.opacity() * opacity);
  // A device scale survives resetTransform(), so the area is mapped back: at scale 2, pixels 20 to
  // 60 become 10 to 30.
  canvas.drawImage(canvas.deviceTransform().inverted().mapRect(QRectF(area)), view);
  canvas.restore();
}

void paintSoftClipped(QPainter& canvas, const QPainterPath& clip,
                      const std::function<void(QPainter&)>& draw) {
  const QPaintEngine* engine = canvas.paintEngine();
  if (engine == nullptr || engine->type() != QPaintEngine::Raster) {
    canvas.save();
    canvas.setClipPath(clip, Qt::IntersectClip);
    draw(canvas);
    canvas.restore();
    return;
  }
  paintInLayer(canvas, clip.boundingRect(), 1, [&](QPainter& layer) {
    draw(layer);
    // The clip as a coverage mask over the whole layer: DestinationIn with
    // an image reaches every pixel, so what lies outside is cleared.
    const QPaintDevice* device = layer.device();
    const QSize size(device->width(), device->height());
    ui::ScratchImage buffer(size);
    if (buffer.image().isNull()) return;
    QImage mask = buffer.view(size);
    mask.fill(Qt::transparent);
    {
      QPainter m(&mask);
      m.setRenderHint(QPainter::Antialiasing);
      // Read after draw has run, so draw must leave the layer's transform and clip as it found
      // them.
      m.setTransform(layer.deviceTransform());
      m.fillPath(clip, Qt::black);
    }
    layer.save();
    layer.resetTransform();
    layer.setOpacity(1);
    layer.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    layer.drawImage(QPointF(0, 0), mask);
    layer.restore();
  });
}

}  // namespace qv::stage
