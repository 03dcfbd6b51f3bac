#include "base/ui/paint_pool.h"

#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QRegion>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <algorithm>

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

void drawInBands(QPainter& canvas, const QRect& bounds, int rows,
                 const std::function<void(QPainter&)>& draw) {
  QPaintEngine* engine = canvas.paintEngine();
  QPaintDevice* device = engine != nullptr ? engine->paintDevice() : nullptr;
  if (engine == nullptr || engine->type() != QPaintEngine::Raster || device == nullptr ||
      device->devType() != QInternal::Image || canvas.hasClipping() || rows < 1 ||
      QThreadPool::globalInstance()->contains(QThread::currentThread())) {
    draw(canvas);
    return;
  }
  auto* image = static_cast<QImage*>(device);
  QImage view(const_cast<uchar*>(image->constBits()), image->width(), image->height(),
              image->bytesPerLine(), image->format());
  const QRegion system = engine->systemClip();
  const QRect all = bounds & image->rect();
  QPainter p(&view);
  takePainterState(p, canvas);
  for (int top = all.top(); top <= all.bottom(); top += rows) {
    QRegion band(QRect(all.left(), top, all.width(), std::min(rows, all.bottom() + 1 - top)));
    if (!system.isEmpty()) band &= system;
    if (band.isEmpty()) continue;
    // The clip in device pixels, then the canvas's transform.
    p.resetTransform();
    p.setClipRegion(band);
    p.setTransform(canvas.deviceTransform());
    draw(p);
  }
}

void drawUnsplit(QPainter& canvas, const std::function<void(QPainter&)>& draw) {
  QPaintEngine* engine = canvas.paintEngine();
  QPaintDevice* device = engine != nullptr ? engine->paintDevice() : nullptr;
  QThreadPool* pool = QThreadPool::globalInstance();
  if (engine == nullptr || engine->type() != QPaintEngine::Raster || device == nullptr ||
      device->devType() != QInternal::Image || canvas.hasClipping() ||
      pool->contains(QThread::currentThread())) {
    draw(canvas);
    return;
  }
  auto* image = static_cast<QImage*>(device);
  // The same bytes (the engine draws into them too; taking them never
  // detaches) under the canvas's system clip, in device coordinates.
  QImage view(const_cast<uchar*>(image->constBits()), image->width(), image->height(),
              image->bytesPerLine(), image->format());
  const QRegion system = engine->systemClip();
  runOnPaintPool([&] {
    // Ends on the pool thread: nothing of this painter outlives the view
    // or the state it copied.
    QPainter p(&view);
    if (!system.isEmpty()) p.setClipRegion(system);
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
