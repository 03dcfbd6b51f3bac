// The coverage of strokes that repeat from frame to frame, kept: a plate
// at rest draws the same outlines and glyph every frame while only their
// colours fade. A stroke drawn by the row fills (SpanRows) in two frames
// running has its coverage taken once from a scratch image (opaque white
// on transparent leaves each pixel's coverage in its alpha) and is then
// laid down from it with the row fills' own blend, so the pixels are the
// ones the row fills give, to the level. Strokes that change every frame
// (rings, plates still settling) are drawn directly and never kept.
#pragma once

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

namespace qv::stage {

class KeptStrokes {
 public:
  // A new frame: what went unused over the last few frames is dropped.
  static void nextFrame();
  // Strokes `path` with `pen` (a solid colour) as SpanRows::stroke does, on
  // a painter SpanCanvas takes; false, drawing nothing, when SpanRows would
  // not (the caller lets Qt draw). Kept as above when the same path, pen
  // width, cap, join and device transform were also stroked in the frame
  // before, unclipped or inside one clip rectangle.
  static bool stroke(QPainter& painter, const QPainterPath& path, const QPen& pen);

  // Off, nothing is kept on this thread (tests compare with the row fills).
  static void setEnabled(bool enabled) noexcept;
  // How many strokes are kept (tests).
  static int keptCount();
};

}  // namespace qv::stage
