// All eleven magic effects on the CPU: one painter that picks its recipe
// from the effect's name and builds it from glows, rings, a pentagram,
// glowing discs, twinkling dots, a wisp and a light pillar.
#pragma once

#include "game_fx/fallbacks/fx_fallback_painter.h"

namespace qv::fx {

class MagicFallback final : public FxFallbackPainter {
 public:
  void paint(QPainter& canvas, QSizeF layer, const FxFallbackRequest& request) const override;
  // Held, the ring recipes' glow stands: their age turns only the star.
  bool hasStill(const FxFallbackRequest& request) const override;
  void paintStill(QPainter& canvas, QSizeF layer, const FxFallbackRequest& request) const override;
  void paintRest(QPainter& canvas, QSizeF layer, const FxFallbackRequest& request) const override;

  // A soft rise over the first 10 % of the life and a soft fall over the
  // last 28 %.
  static double envelope(double u) noexcept;
};

}  // namespace qv::fx
