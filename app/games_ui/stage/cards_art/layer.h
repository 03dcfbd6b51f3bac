// A compositing layer: what `draw` paints over `bounds` lands on the canvas
// as one image at `opacity`, so overlapping glows and shadows fade
// together, and clear-mode cuts erase only the layer.
#pragma once

#include <QPainter>
#include <QRectF>
#include <functional>

namespace qv::stage {

// `bounds` is in the canvas's current coordinates; the layer covers it in
// device pixels, and `draw` paints with the canvas's transform and render
// hints.
void paintInLayer(QPainter& canvas, const QRectF& bounds, double opacity,
                  const std::function<void(QPainter&)>& draw);

// `draw` clipped to `clip` with a soft edge, under the clip's own fill rule
// (overlapping pieces of a non-zero clip stay inside). Raster canvases get
// a layer masked by the clip; other engines clip natively, so painter tests
// see the clip.
void paintSoftClipped(QPainter& canvas, const QPainterPath& clip,
                      const std::function<void(QPainter&)>& draw);

}  // namespace qv::stage
