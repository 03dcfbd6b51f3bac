// Stage-sized fills and pictures laid down in slabs of pixel rows.
//
// Qt's raster engine hands every fill or blit of 96 spans or more (a span
// is one run within a pixel row; a clip of several rectangles cuts rows
// into several) to its thread pool in pieces and waits for them: on a busy
// machine the hand-off costs more than the fill. A slab of kSlabRows rows
// stays on the painting thread. Slabs meet at whole rows of the painter's
// coordinates and every pixel is drawn by one of them as the whole call
// would draw it, so the picture is the same. Other engines get the call
// as it is.
#pragma once

#include <QBrush>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QRectF>

namespace qv::stage {

inline constexpr int kSlabRows = 32;

// Fills `rect` with `brush` as fillRect would, without anti-aliasing (the
// slabs of an anti-aliased fill would blend their shared edge rows twice).
void fillRectInSlabs(QPainter& canvas, const QRectF& rect, const QBrush& brush);
// Lays `image` (or `pixmap`) down at `at` as drawImage (drawPixmap) would;
// in slabs only under a painter that does not rotate, shear or scale and
// where `at` falls on a whole device pixel.
void drawImageInSlabs(QPainter& canvas, QPointF at, const QImage& image);
void drawPixmapInSlabs(QPainter& canvas, QPointF at, const QPixmap& pixmap);

}  // namespace qv::stage
