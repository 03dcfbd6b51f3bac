// Small shapes drawn with the very pixels Qt's raster engine gives them,
// for what a plate throws by the hundred: particle streaks (lines under a
// round-capped pen), droplets and confetti bars. Qt sends each through its
// generic rasteriser, whose set-up costs many times the few hundred pixels
// such a shape covers. Here the outline (the stroker's, for a line) is
// flattened as Qt flattens it, put on its 1/64 pixel grid and its cells
// counted in its integer arithmetic, so coverage and blend come out equal
// to Qt's, not merely close: the shapes cross rings and glows drawn by our
// own row fills, and a difference of their own would add up with those.
#pragma once

#include <QColor>
#include <QLineF>
#include <QPainter>
#include <QPainterPath>

namespace qv::stage {

class RasterFill {
 public:
  // What QPainter::drawLine draws with a solid pen `width` wide (logical
  // pixels) in `colour`, round caps.
  static bool line(QPainter& painter, const QLineF& line, const QColor& colour, double width);
  // What QPainter::drawPath fills with a `colour` brush and no pen, under
  // the path's fill rule. A shape across the image's edge only when
  // `acrossEdges` (cut as the engine's rasteriser cuts it), for callers
  // that leave the rest to Qt's own fill: another fallback gives other
  // pixels there.
  static bool path(QPainter& painter, const QPainterPath& path, const QColor& colour,
                   bool acrossEdges = false);
  // What QPainter::drawPath draws with a solid pen `width` wide in
  // `colour`, round caps and round joins, and no brush.
  static bool stroke(QPainter& painter, const QPainterPath& path, const QColor& colour,
                     double width);
  // The same for the circle QPainterPath::addEllipse(centre, radius,
  // radius) gives (odd-even), without building the path.
  static bool disc(QPainter& painter, QPointF centre, double radius, const QColor& colour,
                   bool acrossEdges = false);

  // All return false, drawing nothing, when the painter's state is one
  // they do not reproduce (the caller lets Qt draw): anything but the
  // raster engine on a 32-bit premultiplied or opaque image, smooth,
  // source-over at full opacity, under a uniform scale and a translation,
  // with at most a few clip rectangles; a shape that reaches the image's
  // edge (unless asked to take it) or is over 512 pixels across; a pen a
  // device pixel wide or less or a line of no length.

  // Off, all always return false on this thread (tests compare with Qt).
  static void setEnabled(bool enabled) noexcept;
};

}  // namespace qv::stage
