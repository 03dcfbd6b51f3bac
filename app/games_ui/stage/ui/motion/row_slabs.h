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
#include <QRegion>

#include <functional>
#include <optional>

namespace qv::stage {

inline constexpr int kSlabRows = 32;

// Fills `rect` with `brush` as fillRect would, without anti-aliasing (the
// slabs of an anti-aliased fill would blend their shared edge rows twice).
void fillRectInSlabs(QPainter& canvas, const QRectF& rect, const QBrush& brush);
// Lays `image` (or `pixmap`) down at `at` as drawImage (drawPixmap) would;
// in slabs only under a painter that does not rotate, shear or scale and
// where `at` falls on a whole device pixel. Under a clip of several
// rectangles (a repaint of scattered damage) a slab holds fewer rows, so
// that its spans stay under the pool's threshold, and the rows the clip
// leaves out are not drawn; under a system clip of several rectangles and
// no clip of the painter's own, an image (ARGB32 premultiplied, or RGB32
// taken as opaque) landing on whole pixels of a raster image is laid there
// span by span with the raster engine's own arithmetic, cheaper than Qt's
// walk through the clip's spans.
void drawImageInSlabs(QPainter& canvas, QPointF at, const QImage& image);
void drawPixmapInSlabs(QPainter& canvas, QPointF at, const QPixmap& pixmap);

// Where a picture of `size` laid at `at` (logical) can be written straight
// into the raster image the painter draws on, with the raster engine's own
// arithmetic: a raster engine on an ARGB32 premultiplied or RGB32 image of
// one pixel a pixel, source-over at full opacity, no clip of the painter's
// own, and `at` landing on a whole pixel. `clip` is what of the picture's
// place the call may change (the system clip, if any, within the image).
struct RasterTarget {
  QImage* image = nullptr;
  QPoint origin;  // where the picture's top left pixel lands
  QRegion clip;
};
std::optional<RasterTarget> rasterTarget(QPainter& canvas, QPointF at, QSize size);

// Runs `draw`, which draws within `reach` (logical), so that its pixels
// are those it draws unclipped: Qt lays some calls (a scaled picture at an
// opacity) under a clip of several rectangles a level apart from the same
// call unclipped. Under such a system clip of a raster image, and no clip
// of the painter's own, `draw` paints a copy of the reach's pixels and the
// clip's part of it is copied back; elsewhere it runs on `canvas`.
void drawAsUnclipped(QPainter& canvas, const QRectF& reach,
                     const std::function<void(QPainter&)>& draw);

}  // namespace qv::stage
