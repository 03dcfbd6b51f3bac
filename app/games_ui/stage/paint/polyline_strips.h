// Long polylines stroked strip by strip. Qt's raster engine walks a shape's
// whole outline again for every band of rows its rasteriser works through,
// so a stroke's cost grows faster than its length: a 7 px line 1300 px long
// costs twenty times one 100 px long. Drawn as vertical strips, each the
// part of the polyline over the strip and one point beyond each side (so
// its caps fall outside) under a clip to the strip's whole device pixels,
// the stroke is the same picture for less.
#pragma once

#include <QPainter>
#include <QPen>
#include <QPointF>

namespace qv::stage {

// Strokes `points` with `pen` in strips about `strip` device pixels wide
// when the polyline runs left to right (x strictly increasing) on the
// raster engine under a transform that only scales and translates; draws
// it in one piece otherwise.
void strokePolylineInStrips(QPainter& canvas, const QPointF* points, int count, const QPen& pen,
                            int strip = 256);

}  // namespace qv::stage
