// Row-by-row drawing on a SpanCanvas for the shapes that are tall or long
// and drawn every frame: rings hundreds of pixels across, strokes across
// the whole stage, filled outlines with a vertical gradient, stacked flat
// discs and hairlines. Qt's raster engine walks a tall shape's whole
// outline again for every band of rows, and SpanCanvas::fillPath sorts
// every cell of it at once; here each row takes only the edges that
// cross it. The pixels are those SpanCanvas and Qt give within 2 levels.
#pragma once

#include <QColor>
#include <QLineF>
#include <QPainterPath>
#include <QPen>
#include <QPointF>

#include <span>
#include <vector>

#include "base/ui/span_canvas.h"

namespace qv::ui {

class SpanRows {
 public:
  // An anti-aliased fill in one colour: the exact share of every pixel
  // inside, curves flattened and points rounded as Qt's raster engine
  // does, Qt's fill rules. False, drawing nothing, under a composition
  // other than source-over.
  static bool fill(const SpanCanvas& canvas, const QPainterPath& path, const QColor& colour);
  // The same fill with a linear gradient running straight down from `top`
  // to `bottom` (the painter's coordinates), padded beyond: what Qt draws
  // with a QLinearGradient from (x, top) to (x, bottom) of those colours.
  static bool fillDown(const SpanCanvas& canvas, const QPainterPath& path,
                       const GradientTable& colours, double top, double bottom);
  // The outline a solid pen draws along the path (Qt's stroker), filled as
  // above. False for what Qt draws with other rasterisers: pens a device
  // pixel wide or less, cosmetic pens, dashes, brushes other than a colour,
  // and paths of lone straight segments under flat or square caps (Qt's
  // line rasteriser); lone segments with round caps are drawn.
  static bool stroke(const SpanCanvas& canvas, const QPainterPath& path, const QPen& pen);
  // The same stroke in each of `colours` in turn (the pen's own colour
  // unused), its outline rasterised once: the pixels of stroking once per
  // colour, for shapes that come several times in one place. False, with
  // nothing drawn, where `stroke` would be false.
  static bool strokeInColours(const SpanCanvas& canvas, const QPainterPath& path, const QPen& pen,
                              std::span<const QColor> colours);
  // A polyline of `count` points stroked with `pen` (the same limits).
  static bool strokePolyline(const SpanCanvas& canvas, const QPointF* points, int count,
                             const QPen& pen);

  // Discs in one colour without anti-aliasing, as QPainter fills each
  // circle with the hint off (a pixel is inside when its centre is inside
  // the flattened circle), laid one over another: each pixel is read and
  // written once, blended as many times as discs cover it.
  struct FlatDisc {
    QPointF centre;
    double radius;
  };
  static bool fillFlatDiscs(const SpanCanvas& canvas, std::span<const FlatDisc> discs,
                            const QColor& colour);

  // An anti-aliased line drawn with a solid pen one device pixel wide (a
  // cosmetic pen of width 0 or 1, or a width of 1 after the painter's
  // scale): Qt's line drawing, which weighs the two pixels either side of
  // the line at every step along it, with the same fixed point, so the same
  // pixels. Any cap but a flat one lengthens each end by half a pixel, as
  // Qt's line drawing caps it (a round cap reaches as far at that width).
  // False for any other pen, and under a composition other than
  // source-over.
  static bool hairline(const SpanCanvas& canvas, const QLineF& line, const QPen& pen);
  // A path stroked with such a pen: Qt's pixels, each segment drawn as a
  // hairline and curves flattened as Qt's line drawing flattens them (a
  // closed subpath takes no caps; an open one's first and last segments
  // take them at its ends). False where `hairline` is false.
  static bool hairlinePath(const SpanCanvas& canvas, const QPainterPath& path, const QPen& pen);
  // hairlinePath under CompositionMode_Plus, the colour added at each
  // pixel's coverage as Qt adds it: the same pixels as drawPath there.
  // False, drawing nothing, under any other composition.
  static bool addedHairlinePath(const SpanCanvas& canvas, const QPainterPath& path,
                                const QPen& pen);
  // A lone straight segment under a solid pen wider than a device pixel
  // with flat or square ends, which Qt draws with its line rasteriser
  // rather than as an outline: that rasteriser's coverage in its own fixed
  // point, source-over or added as light, so Qt's pixels. False for other
  // pens and where the painter clips to more than one rectangle.
  static bool wideLine(const SpanCanvas& canvas, const QLineF& line, const QPen& pen);
};

// Stacked flat discs (SpanRows::fillFlatDiscs) for a caller that writes
// the rows beneath them itself, one colour a run (a walked backdrop): it
// takes each row's stretches of one depth of discs and writes each run's
// colour under that depth, blended once for the run, so each pixel is
// written once. The bytes of writing the rows and then filling the discs.
class FlatDiscRows {
 public:
  static constexpr int kMaxDiscs = 32;
  static constexpr int kMaxStretches = 2 * kMaxDiscs + 1;

  // The discs' pixels on each row of the canvas. False, keeping nothing,
  // where fillFlatDiscs would stand aside, the canvas is clipped, or there
  // are more than kMaxDiscs discs.
  bool prepare(const SpanCanvas& canvas, std::span<const SpanRows::FlatDisc> discs,
               const QColor& colour);
  // Row y as stretches of one depth: stretch i ends before ends[i] (the
  // first from 0, the last at the image's width) under depths[i] discs.
  // Their count.
  int stretches(int y, int* ends, int* depths) const;
  // A pixel beneath `depth` of the discs.
  quint32 stacked(quint32 pixel, int depth) const;

 private:
  std::vector<int> ends_;  // per row and disc: its pixels' two ends
  int discs_ = 0;
  int top_ = 0, height_ = 0, width_ = 0;
  quint32 colour_ = 0;
  int multiplier_ = -1;  // the eight-pixel loops' layer, where they run
  bool wide_ = false;
};

}  // namespace qv::ui
