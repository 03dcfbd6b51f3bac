#include "base/ui/paint_pool.h"

#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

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

}  // namespace qv::ui
