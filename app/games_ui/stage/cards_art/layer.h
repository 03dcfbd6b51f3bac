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

}  // namespace qv::stage
