// Painting on a thread of Qt's global pool while the caller waits. Qt's
// raster engine (6.4) hands every fill of 96 spans or more to that pool and
// waits for it, unless it already runs there; a drawing of several such
// fills costs a hand-off per fill from the calling thread and one in all
// from the pool. The pixels are the same.
#pragma once

#include <functional>

namespace qv::ui {

// Runs `paint` on a pool thread and waits for it; on the calling thread
// when that already is a pool thread.
void runOnPaintPool(const std::function<void()>& paint);

}  // namespace qv::ui
