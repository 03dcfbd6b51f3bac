// The material effects on the CPU: a flat rounded panel centred in the
// layer with a soft contact shadow, a diagonal body gradient, a sweeping
// sheen and a two-tone rim, styled by the effect's name.
#pragma once

#include <QPainterPath>

#include <array>
#include <string>

#include "game_fx/fallbacks/fx_fallback_painter.h"

namespace qv::fx {

class FxMaterialFallback final : public FxFallbackPainter {
 public:
  struct Style {
    std::array<Argb, 3> body;
    Argb sheen;
    Argb edge;
    double shadow;  // 0: no shadow
  };

  explicit FxMaterialFallback(std::string name) : name_(std::move(name)) {}
  const std::string& name() const noexcept { return name_; }

  void paint(QPainter& canvas, QSizeF layer, const FxFallbackRequest& request) const override;

  // The panel: 0.72 × 0.6 of the layer, centred, corner radius 0.11 × the
  // shorter of those sides.
  static QRectF panelFor(QSizeF layer) noexcept;
  static QPainterPath shapeFor(QSizeF layer);
  Style style(const FxPalette& palette, bool light) const;

 private:
  std::string name_;
};

}  // namespace qv::fx
