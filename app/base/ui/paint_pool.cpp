#include "base/ui/paint_pool.h"

#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QRegion>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <optional>

namespace qv::ui {

void runOnPaintPool(const std::function<void()>& paint) {
  QThreadPool* pool = QThreadPool::globalInstance();
  if (pool == nullptr || pool->maxThreadCount() < 1 || pool->contains(QThread::currentThread())) {
    paint();
    return;
  }
  // Queued ahead of other work and waited for, as the raster engine does
  // with its own fills; a thread still finishing the last picture takes
  // this one next.
  QSemaphore done;
  pool->start(
      [&] {
        paint();
        done.release();
      },
      1);
  done.acquire();
}

namespace {

// The canvas's pixels as an image over the same bytes, where a painter of
// our own may draw them as the canvas would: the raster engine over an
// image, no clip of the canvas's own, and not on a pool thread already.
struct SameBytes {
  QImage view;
  QRegion system;  // the canvas's system clip, in device pixels
};

std::optional<SameBytes> sameBytes(const QPainter& canvas) {
  QPaintEngine* engine = canvas.paintEngine();
  QPaintDevice* device = engine != nullptr ? engine->paintDevice() : nullptr;
  if (engine == nullptr || engine->type() != QPaintEngine::Raster || device == nullptr ||
      device->devType() != QInternal::Image || canvas.hasClipping() ||
      QThreadPool::globalInstance()->contains(QThread::currentThread()))
    return std::nullopt;
  auto* image = static_cast<QImage*>(device);
  // The engine draws into these bytes too; taking them never detaches.
  return SameBytes{QImage(const_cast<uchar*>(image->constBits()), image->width(), image->height(),
                          image->bytesPerLine(), image->format()),
                   engine->systemClip()};
}

}  // namespace

void drawInBands(QPainter& canvas, const QRect& bounds, int rows,
                 const std::function<void(QPainter&)>& draw) {
  std::optional<SameBytes> same = rows < 1 ? std::nullopt : sameBytes(canvas);
  if (!same) {
    draw(canvas);
    return;
  }
  const QRect all = bounds & same->view.rect();
  QPainter p(&same->view);
  takePainterState(p, canvas);
  for (int top = all.top(); top <= all.bottom(); top += rows) {
    QRegion band(QRect(all.left(), top, all.width(), std::min(rows, all.bottom() + 1 - top)));
    if (!same->system.isEmpty()) band &= same->system;
    if (band.isEmpty()) continue;
    // The clip in device pixels, then the canvas's transform.
    p.resetTransform();
    p.setClipRegion(band);
    p.setTransform(canvas.deviceTransform());
    draw(p);
  }
}

void drawUnsplit(QPainter& canvas, const std::function<void(QPainter&)>& draw) {
  std::optional<SameBytes> same = sameBytes(canvas);
  if (!same) {
    draw(canvas);
    return;
  }
  runOnPaintPool([&] {
    // Ends on the pool thread: nothing of this painter outlives the view
    // or the state it copied.
    QPainter p(&same->view);
    if (!same->system.isEmpty()) p.setClipRegion(same->system);
    p.setTransform(canvas.deviceTransform());
    takePainterState(p, canvas);
    draw(p);
  });
}

void takePainterState(QPainter& to, const QPainter& from) {
  to.setRenderHints(from.renderHints());
  to.setOpacity(from.opacity());
  to.setCompositionMode(from.compositionMode());
  to.setPen(from.pen());
  to.setBrush(from.brush());
}

}  // namespace qv::ui
