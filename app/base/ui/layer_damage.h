// The damage of a full-size layer that knows where it draws: on a shown
// stage every pixel under a damaged one is drawn again, so a layer that
// updates only where it draws now and where its earlier paints may still
// show saves the rest of the stage its repaint.
#pragma once

#include <QPaintEvent>
#include <QRegion>
#include <QWidget>

#include <optional>

namespace qv::ui {

class LayerDamage {
 public:
  // Updates `layer` where it will draw (`next`) and where its earlier
  // paints may still show; all of it when either is not known (nullopt).
  void damage(QWidget& layer, const std::optional<QRegion>& next) {
    damaged_ = true;
    if (!next || !shown_) {
      layer.update();
      return;
    }
    const QRegion region = *next + *shown_;
    if (!region.isEmpty()) layer.update(region);
  }
  // The layer updated all of itself.
  void damagedWhole() noexcept { damaged_ = true; }
  // At the start of the layer's paint, with where that paint draws. A
  // paint after this layer's damage (or of all of it) covers what showed
  // before; one for another widget's damage leaves the rest of the last
  // paint on screen.
  void painting(const QPaintEvent& event, const QWidget& layer,
                const std::optional<QRegion>& drawn) {
    if (!drawn) {
      shown_.reset();
    } else if (damaged_ || event.region().contains(layer.rect())) {
      shown_ = *drawn;
    } else if (shown_) {
      *shown_ += *drawn;
    }
    damaged_ = false;
  }

 private:
  std::optional<QRegion> shown_;
  bool damaged_ = false;
};

}  // namespace qv::ui
