// Drawing clipped to a path with a soft edge. Qt's raster clip to a path
// is aliased, so on raster devices the drawing goes to a layer that the
// path masks (DestinationIn) before it is laid down; other engines (print,
// vector, the test recorder) clip natively.
#pragma once

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <functional>

namespace qv::stage {

class AaClip {
 public:
  // `draw` paints with the canvas's transform, render hints and opacity.
  void paint(QPainter& canvas, const QPainterPath& clip,
             const std::function<void(QPainter&)>& draw);

 private:
  QImage layer_;  // kept between calls: its buffer is reused
};

// With a layer of its own for one call.
void paintClipped(QPainter& canvas, const QPainterPath& clip,
                  const std::function<void(QPainter&)>& draw);

}  // namespace qv::stage
