// Painting into an image on a thread of Qt's global pool. Qt's raster
// engine (6.4) hands every fill of 96 spans or more to that pool and waits
// for it, unless it already runs there; a picture of several such fills
// (a jigsaw piece) costs a handoff per fill from the calling thread and one
// in all from the pool. The pixels are the same.
#pragma once

#include <QImage>
#include <QPainter>
#include <QSize>

#include <functional>

namespace qv::games::canvas {

// Runs `paint` on a pool thread and waits for it; on the calling thread
// when that already is a pool thread.
void runOnPaintPool(const std::function<void()>& paint);

// A transparent premultiplied image of `size` device pixels at `dpr`,
// painted by `paint` (logical coordinates) through `runOnPaintPool`.
QImage paintedOnPool(QSize size, qreal dpr, const std::function<void(QPainter&)>& paint);

// Whether `canvas` maps its logical coordinates to device pixels by its
// device's pixel ratio and a whole-pixel offset only, so that an image
// painted at that ratio and laid down at the offset gives the same pixels
// as painting on the canvas itself.
bool layableOnto(const QPainter& canvas);

// Lays `image` (at its device pixel ratio) at the logical origin of
// `canvas`, pixel for pixel; needs `layableOnto(canvas)`.
void layDown(QPainter& canvas, const QImage& image);

}  // namespace qv::games::canvas
