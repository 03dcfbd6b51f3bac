// Lays a card's kept picture down through its pose. Qt's raster engine
// draws a smoothly transformed image, and even an untransformed one under
// the smooth hint, span by span, and hands every fill of 96 spans or more
// to its thread pool and waits: for a card-sized picture the hand-off
// costs more than the fill. Here a picture that moves by whole pixels
// (within 1/256 px at every corner) is blitted, and any other pose is
// resampled into a scratch image of the card's box (bilinear, as Qt
// samples) and blitted from there.
#pragma once

#include <QImage>
#include <QPainter>
#include <QRect>
#include <QTransform>

namespace qv::stage {

// Draws `image` (premultiplied ARGB32, its device pixel ratio set) at the
// origin of `canvas` through the painter's transform, at its opacity, as
// drawImage does under SmoothPixmapTransform; `limit` bounds the drawing
// in device pixels (the widget's rectangle there).
void drawCardImage(QPainter& canvas, const QImage& image, const QRect& limit);

// The resampling itself: `source` through `map` (source pixels to device
// pixels) into `out` (grown when too small, never shrunk), whose top-left
// pixel lands on `box`'s top-left; pixels outside the mapped picture are
// transparent. False when the map cannot be drawn this way (not
// invertible, or a corner behind the eye); `box` is the mapped picture's
// pixel bounds within `limit`, possibly empty.
bool warpCardImage(const QImage& source, const QTransform& map, const QRect& limit, QImage& out,
                   QRect& box);

// Off, warps on this thread take four pixels at a time even where the
// processor takes eight: what tests hold the eight-pixel loops to.
void setWideCardLoops(bool wide) noexcept;

// Off, every turning card on this thread is resampled afresh, none laid
// from a warp kept from an earlier card or frame.
void setKeptCardWarps(bool keep) noexcept;

}  // namespace qv::stage
