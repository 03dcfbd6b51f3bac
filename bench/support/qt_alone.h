// QV_QT_ALONE=1 in the environment makes the pool thread draw everything
// with Qt (the span loops stand aside), so the same rows measure Qt's own
// drawing of the same frames: the side by side of a change to the loops
// without a second build.
#pragma once

#include <QSemaphore>
#include <QThreadPool>

#include <cstdlib>

#include "base/ui/span_canvas.h"
#include "pool_thread_timing.h"

namespace qv::bench {

inline void applyQtAlone() {
  static const bool applied = [] {
    const char* v = std::getenv("QV_QT_ALONE");
    if (v == nullptr || *v != '1') return false;
    (void)kPoolOfOne;
    QThreadPool* pool = QThreadPool::globalInstance();
    // The switch is the thread's own: keep that thread for the process.
    pool->setExpiryTimeout(-1);
    QSemaphore done;
    pool->start([&done] {
      qv::ui::SpanCanvas::setEnabled(false);
      done.release();
    });
    done.acquire();
    return true;
  }();
  (void)applied;
}

}  // namespace qv::bench
