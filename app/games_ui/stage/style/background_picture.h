// What a background that hands an effect its own picture needs: whether
// its paint is that picture alone.
#pragma once

#include <QRect>
#include <QSize>
#include <QWidget>

#include <algorithm>
#include <initializer_list>

namespace qv::stage {

// Laid out, on a device of `ratio` pixels a point, and no child shown over
// it but those in `besides` (a shown child would be drawn over the picture).
inline bool paintsAlone(const QWidget& widget, double ratio,
                        std::initializer_list<const QWidget*> besides = {}) {
  if (widget.width() <= 0 || widget.height() <= 0 || ratio != widget.devicePixelRatioF()) {
    return false;
  }
  for (const QObject* child : widget.children()) {
    const auto* shown = qobject_cast<const QWidget*>(child);
    if (shown != nullptr && !shown->isHidden() &&
        std::find(besides.begin(), besides.end(), shown) == besides.end()) {
      return false;
    }
  }
  return true;
}

// Laid out as paintsAlone asks, with `layers` its only shown children, each
// covering it whole: its paint is theirs, one over the other.
inline bool paintsLayersAlone(const QWidget& widget, double ratio,
                              std::initializer_list<const QWidget*> layers) {
  for (const QWidget* layer : layers) {
    if (layer->isHidden() || layer->geometry() != widget.rect()) return false;
  }
  return paintsAlone(widget, ratio, layers);
}

// The device pixels of a picture of `pixels` that must be up to date for
// a reader of `reads` (none of it, or empty: all).
inline QRect readArea(QSize pixels, const QRect& reads) {
  const QRect whole(QPoint(0, 0), pixels);
  const QRect area = reads & whole;
  return area.isEmpty() ? whole : area;
}

}  // namespace qv::stage
