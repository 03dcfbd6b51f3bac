// What a background that hands an effect its own picture needs: whether
// its paint is that picture alone, and a picture started from another.
#pragma once

#include <QImage>
#include <QWidget>

#include <algorithm>
#include <cstring>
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

// `into` made the very pixels of `under` (a backdrop's picture, as laid
// over clear), kept for the next frame, so a layer can be drawn over them.
inline void startPictureFrom(QImage& into, const QImage& under) {
  if (into.size() != under.size() || into.format() != under.format()) {
    into = QImage(under.size(), under.format());
  }
  into.setDevicePixelRatio(under.devicePixelRatio());
  for (int y = 0; y < under.height(); ++y) {
    std::memcpy(into.scanLine(y), under.constScanLine(y),
                static_cast<std::size_t>(under.bytesPerLine()));
  }
}

}  // namespace qv::stage
