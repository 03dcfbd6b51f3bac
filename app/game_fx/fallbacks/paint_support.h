// Helpers the CPU painters share: palette colours as QColor, blend modes,
// the seeded generator, gradient stops, reusable scratch images and drawing
// through a blur.
#pragma once

#include <QColor>
#include <QGradient>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "base/ui/image_blur.h"
#include "game_fx/fx_descriptor.h"

namespace qv::fx::paint {

inline constexpr double kPi = 3.14159265358979323846;

// The colour with its alpha replaced (clamped to 0..1).
inline QColor colour(Argb argb, double alpha) {
  QColor c = QColor::fromRgb((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF);
  c.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
  return c;
}
inline QColor colour(Argb argb) {
  return QColor::fromRgba(argb);
}

// k of the way from a to b, every channel, alpha included.
Argb mix(Argb a, Argb b, double k);

// Light adds on a dark backdrop; on a light one it would not show.
inline QPainter::CompositionMode blendFor(bool light) {
  return light ? QPainter::CompositionMode_SourceOver : QPainter::CompositionMode_Plus;
}

// A stroke in the painters' style: rounded caps and the family's joins.
// Strokes 2 px wide or less join round too: a flat end would stop half a
// pen short of its point and a segment of no length would draw nothing,
// and the row loops' round outline (and, a pixel wide, the line drawing's
// half-pixel cap) is their cheapest stroke.
inline QPen strokePen(const QColor& c, double width, Qt::PenJoinStyle join = Qt::MiterJoin) {
  QPen pen(c, width);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(width <= 2 ? Qt::RoundJoin : join);
  return pen;
}

// A disc filled with a radial gradient of `stops` about its centre that
// fades to nothing at its rim: its edge needs no anti-aliasing. Drawn by
// our own span loop where the painter allows (Qt's gradient fill costs
// several times as much), else by Qt. Most glows keep their place, size
// and colours for many frames: the loop keeps the colours of those it
// meets again and lays them down.
//
// These helpers answer whether our loops drew (false: Qt did).
bool fillFadingDisc(QPainter& p, QPointF centre, double radius, const QGradientStops& stops);

// What `pen` strokes along `path`, and `path` filled in one colour, as
// drawPath draws them, by our own rasteriser where the painter allows
// (Qt's costs several times the pixels it covers), else by Qt. The
// painter's pen and brush are left as these set them.
bool strokePath(QPainter& p, const QPainterPath& path, const QPen& pen);
bool fillPath(QPainter& p, const QPainterPath& path, const QColor& colour);
// `path` filled with `brush` (a colour or a gradient) as drawPath fills it
// under an opacity of `opacity`; our loops take the opacity into the
// brush's colours.
bool fillPath(QPainter& p, const QPainterPath& path, const QBrush& brush, double opacity);
// The segment a–b stroked with `pen` as drawLine strokes it: Qt's line
// rasteriser's (flat or square ends) or line drawing's (a device pixel
// wide) pixels through our row loops where the painter allows, else Qt.
bool strokeLine(QPainter& p, QPointF a, QPointF b, const QPen& pen);
// The circle of `radius` about `centre` stroked with `pen`.
bool strokeCircle(QPainter& p, QPointF centre, double radius, const QPen& pen);
// strokePath and strokeCircle for outlines the caller draws unchanged from
// frame to frame but for the pen's colour: our loops keep their coverage
// (a few per thread) and lay it again.
bool strokeStillPath(QPainter& p, const QPainterPath& path, const QPen& pen);
bool strokeStillCircle(QPainter& p, QPointF centre, double radius, const QPen& pen);
// The outline of drawRoundedRect(rect, rx, ry) with `pen` and no brush, as
// QPainter strokes it. A pen one device pixel wide takes our row loops
// (Qt's line drawing along the outline the paint engine builds), others Qt.
bool strokeRoundedRect(QPainter& p, const QRectF& rect, double rx, double ry, const QPen& pen);

// Fills `path` as drawPath would with no pen, in slabs of whole device pixel
// rows. Qt's anti-aliasing rasteriser splits a tall shape into bands and
// walks every edge crossing a band over its whole length, so the long
// near-horizontal edges of a star's outline cost many times their pixels;
// cut into slabs, every edge stays short. Each pixel row lies in one slab,
// so what differs is the rounding of the cut points (1/64 px): a few levels
// on edge pixels of the cut rows. Paths with curves, and painters that
// rotate or shear, are filled whole.
bool fillInRows(QPainter& p, const QPainterPath& path, const QBrush& brush);
// The same for the outline `pen` strokes along `path`.
bool strokeInRows(QPainter& p, const QPainterPath& path, const QPen& pen);

// Points at a length along a path, as
// `path.pointAtPercent(path.percentAtLength(length))` finds them, with
// every element measured once: each of those calls measures the whole path
// again, and a curve's length is a deep subdivision.
class OutlineMeasure {
 public:
  explicit OutlineMeasure(const QPainterPath& path);
  const QPainterPath& path() const noexcept { return path_; }
  double length() const noexcept { return total_; }
  QPointF pointAtLength(double length) const;

 private:
  struct Piece {
    QPainterPath curve;  // empty for a line
    QPointF from, c1, c2, to;
    double start = 0;
    double length = 0;
  };
  QPainterPath path_;
  std::vector<Piece> pieces_;
  double total_ = 0;
};

// A small deterministic generator (Mulberry32): the same seed gives the same
// doubles in [0, 1) on every platform and library version.
class Random {
 public:
  explicit Random(std::uint32_t seed) noexcept : state_(seed) {}
  static Random fromSeed(std::int64_t seed) noexcept {
    return Random(static_cast<std::uint32_t>(static_cast<std::uint64_t>(seed)));
  }
  double next() noexcept {
    state_ += 0x6D2B79F5u;
    std::uint32_t t = state_;
    t = (t ^ (t >> 15)) * (t | 1u);
    t ^= t + (t ^ (t >> 7)) * (t | 61u);
    return static_cast<double>(t ^ (t >> 14)) / 4294967296.0;
  }

 private:
  std::uint32_t state_;
};

// Gradient stops as the painters write them: positions clamped to 0..1 and
// made non-decreasing; a run of equal positions keeps its first and last
// colour as a hard step (QGradient would keep only the last).
QGradientStops stops(std::initializer_list<std::pair<double, QColor>> list);

// Device pixels per logical unit of the painter (device ratio and world scale).
double pixelScale(const QPainter& painter);

// A premultiplied image over a buffer that is kept between calls; the
// buffer grows but is never given back.
class Scratch {
 public:
  // An image of `size` pixels; transparent when `clear` is set, else as the
  // previous user left it.
  QImage& image(QSize size, bool clear);
  // Makes the rectangle transparent again.
  void clear(const QRect& rect);

 private:
  std::vector<uchar> buffer_;
  QImage image_;
};

// `image` drawn over `target` with bilinear filtering by our own loop,
// where the painter allows; false, drawing nothing, where it does not.
bool drawScaled(QPainter& canvas, const QImage& image, const QRectF& target);

// Where drawBlurred draws: the scratch's pixels and its place on the
// canvas, at `res` scratch pixels per logical unit.
struct BlurPlan {
  double res = 1;
  QPointF topLeft;
  QSize pixels;
  QRectF target() const {
    return QRectF(topLeft, QSizeF(pixels.width() / res, pixels.height() / res));
  }
};
// Empty pixels when nothing of `bounds` plus 3 sigma lies near the layer.
BlurPlan blurPlan(const QPainter& canvas, const QRectF& layer, const QRectF& bounds, double sigma);
// `image`, blurred, laid over the plan's target with `mode`.
void layBlurred(QPainter& canvas, const QImage& image, const BlurPlan& plan,
                QPainter::CompositionMode mode);

// Draws through a Gaussian blur of `sigma` logical pixels: `draw` paints in
// logical coordinates into a scratch image covering `bounds` plus 3 sigma
// (within `layer` plus 3 sigma), which is blurred and composited with
// `mode`. Blurred content holds no detail finer than sigma, so the scratch
// is drawn at a reduced resolution when sigma is large.
template <class Draw>
void drawBlurred(QPainter& canvas, Scratch& scratch, const QRectF& layer, QRectF bounds,
                 double sigma, QPainter::CompositionMode mode, Draw&& draw) {
  const BlurPlan plan = blurPlan(canvas, layer, bounds, sigma);
  if (plan.pixels.isEmpty()) return;
  QImage& image = scratch.image(plan.pixels, true);
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(plan.res, plan.res);
    p.translate(-plan.topLeft);
    draw(p);
  }
  ::qv::ui::blurImage(image, sigma * plan.res);
  layBlurred(canvas, image, plan, mode);
}

// drawBlurred of `pen` stroking `path`, for a stroke that stays the same
// from frame to frame: the blurred images of the last few such strokes are
// kept on this thread and laid down again.
void strokeBlurredStill(QPainter& canvas, const QRectF& layer, const QPainterPath& path,
                        const QPen& pen, double sigma, QPainter::CompositionMode mode);

}  // namespace qv::fx::paint
