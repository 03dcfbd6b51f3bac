// Radial gradients over large areas: a glow (a colour at a centre fading
// to nothing at a radius) and a vignette (a gradient filling a rect, its
// last colour held beyond the radius). Qt's raster engine fetches a radial
// gradient pixel by pixel (a square root each) and blends every pixel it
// fetched; on a backdrop-sized gradient that is most of the frame. The
// colour of a soft gradient changes by one level over many pixels, so on
// an image these work out, row by row, where each of the gradient's
// distinct colours begins (the colours read from Qt's own table of the
// gradient) and blend one pixel per run of equal pixels beneath: Qt's
// picture within one level, for half the work or less.
#pragma once

#include <QColor>
#include <QGradient>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPointF>
#include <QRectF>

namespace qv::stage {

// Draws what Qt draws for an ellipse of `radius` about `centre` without
// anti-aliasing, no pen, brush a QRadialGradient(centre, radius) with
// `colour` at 0 and transparent at 1.
void fillRadialGlow(QPainter& canvas, const QPointF& centre, double radius, const QColor& colour);

// Draws what Qt draws for fillRect(`rect`, QRadialGradient(centre, radius)
// with `stops`) without anti-aliasing.
void fillRadialGradient(QPainter& canvas, const QRectF& rect, const QPointF& centre, double radius,
                        const QGradientStops& stops);

// Draws what fillRect(`rect`, `wash`) and then fillRadialGlow draw. Where
// Qt's picture of the wash covers the whole image, opaque and the same
// along each row (a vertical wash), the two are one walk that writes each
// pixel once: the glow's colour over the row's.
void fillWashAndGlow(QPainter& canvas, const QRectF& rect, const QLinearGradient& wash,
                     const QPointF& centre, double radius, const QColor& colour);

// Layers of one colour that lie straight over the wash and glow, laid as
// the walk writes each row: each run of one colour the walk writes takes
// its colour under the layers over it, so each pixel is written once.
class WalkedRowsOver {
 public:
  static constexpr int kMaxStretches = 65;
  // Row y as stretches under one depth of layers: stretch i ends before
  // ends[i] (the first from 0, the last at the image's width) under
  // depths[i] layers. Their count, at most kMaxStretches.
  virtual int stretches(int y, int* ends, int* depths) const = 0;
  // A pixel beneath `depth` layers.
  virtual QRgb stacked(QRgb pixel, int depth) const = 0;

 protected:
  ~WalkedRowsOver() = default;
};

// fillWashAndGlow, and `over` on each row as the walk writes it where the
// walk keeps its picture: true when `over` was laid so, false when it is
// left to the caller (drawn over the wash and glow as usual).
bool fillWashAndGlow(QPainter& canvas, const QRectF& rect, const QLinearGradient& wash,
                     const QPointF& centre, double radius, const QColor& colour,
                     const WalkedRowsOver& over);

// Within its scope, the glows and the wash and glow walked over `image`
// write only its pixels within `pixels` (device pixels; empty: all of
// them): a picture of which its reader reads only a part. Pixels outside
// hold what they held. One per thread, innermost in force.
class WalkOnlyWithin {
 public:
  WalkOnlyWithin(const QImage& image, const QRect& pixels) noexcept;
  ~WalkOnlyWithin();
  WalkOnlyWithin(const WalkOnlyWithin&) = delete;
  WalkOnlyWithin& operator=(const WalkOnlyWithin&) = delete;

 private:
  const uchar* bits_;
  QSize size_;
  QRect pixels_;
};

// They walk the pixels themselves on an ARGB32 premultiplied or RGB32 image
// painted under a transform that only scales (evenly) and translates, with
// no clip, full opacity and source-over (and for the rect, one that lies on
// whole device pixels); they draw through Qt otherwise. The painter's pen,
// brush and hints are kept. The count of gradients walked, for tests:
int radialGlowWalks() noexcept;

}  // namespace qv::stage
