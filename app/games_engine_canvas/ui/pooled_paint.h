// Painting into an image on a thread of Qt's global pool
// (`ui::runOnPaintPool`): a jigsaw piece is several large fills, one
// hand-off in all from the pool.
#pragma once

#include <QImage>
#include <QPainter>
#include <QSize>

#include <functional>

namespace qv::games::canvas {

// A transparent premultiplied image of `size` device pixels at `dpr`,
// painted by `paint` (logical coordinates) through `ui::runOnPaintPool`.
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
