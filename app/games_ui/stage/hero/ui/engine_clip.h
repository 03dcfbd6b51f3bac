// The raster engine's clip in device pixels, as the span loops read it.
#pragma once

#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QRegion>

namespace qv::stage {

// The image, cut to the painter's clip rectangle (its edges rounded as the
// engine rounds them) and the system clip, in `out`; `whole` when neither
// clips (then no region is built: building one allocates). False when it
// is more than a few rectangles or a clip path.
inline bool engineClip(const QPainter& painter, const QImage& image, QRegion& out, bool& whole) {
  const QRegion system = painter.paintEngine()->systemClip();
  whole = !painter.hasClipping() && system.isEmpty();
  if (whole) return true;
  out = QRegion(image.rect());
  if (painter.hasClipping()) {
    if (painter.clipRegion().rectCount() > 1) return false;
    const QRectF r = painter.deviceTransform().mapRect(painter.clipBoundingRect());
    const int left = qRound(r.left());
    const int top = qRound(r.top());
    out &= QRect(left, top, qRound(r.right()) - left, qRound(r.bottom()) - top);
  }
  if (!system.isEmpty()) out &= system;
  return out.rectCount() <= 8;
}

}  // namespace qv::stage
