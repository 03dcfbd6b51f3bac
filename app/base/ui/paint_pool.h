// Painting on a thread of Qt's global pool while the caller waits. Qt's
// raster engine (6.4) hands every fill of 96 spans or more to that pool and
// waits for it, unless it already runs there; a drawing of several such
// fills costs a hand-off per fill from the calling thread and one in all
// from the pool. The pixels are the same.
#pragma once

#include <functional>

class QPainter;
class QRect;

namespace qv::ui {

// Runs `paint` on a pool thread and waits for it; on the calling thread
// when that already is a pool thread.
void runOnPaintPool(const std::function<void()>& paint);

// Runs `draw` on a painter over the same pixels from a thread of Qt's
// global pool while this thread waits: on a pool thread the raster engine
// keeps every fill on the thread that paints, so a drawing of many tall
// anti-aliased shapes costs one hand-off instead of several per shape. The
// painter starts with `canvas`'s device transform, clip, hints, opacity,
// composition, pen and brush, so the pixels are the ones `canvas` would
// draw. `draw` runs on `canvas` itself where that cannot hold (not a
// raster image, a clip of the painter's own, already on a pool thread).
// `draw` must touch nothing tied to the GUI thread.
void drawUnsplit(QPainter& canvas, const std::function<void(QPainter&)>& draw);

// Runs `draw` on this thread as drawUnsplit would on the pool: on a
// painter over the same pixels, once for each band of at most `rows`
// device rows of `bounds` (device pixels), under a clip of those whole
// rows. A drawing of one shape whose rows each give Qt's rasteriser a few
// spans (a scaled image) stays under the raster engine's 96 spans a fill,
// so none is handed to its pool, and each row's spans are blended
// together as on the pool. Where drawUnsplit would draw on `canvas`
// itself, so does this.
void drawInBands(QPainter& canvas, const QRect& bounds, int rows,
                 const std::function<void(QPainter&)>& draw);

// What a painter over the same pixels takes from `from` to draw as it
// would, but for the transform and the clip.
void takePainterState(QPainter& to, const QPainter& from);

}  // namespace qv::ui
