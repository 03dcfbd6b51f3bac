// The transitions on the CPU: a cover that comes in over the first 45 % of
// the life, holds for 10 % and leaves over the last 45 %, in one of eight
// looks, feathered out at the layer's edges. Nothing is added as light.
#pragma once

#include <array>

#include "game_fx/fallbacks/fx_fallback_painter.h"

namespace qv::fx {

enum class TransitionLook { radialVeil, linearVeil, curtain, iris, banner, card, ring, tiles };

class TransitionFallback final : public FxFallbackPainter {
 public:
  // `angle` (radians) is read only by the linear veil.
  constexpr TransitionFallback(TransitionLook look, double angle) noexcept
      : look_(look), angle_(angle) {}
  TransitionLook look() const noexcept { return look_; }
  double angle() const noexcept { return angle_; }

  void paint(QPainter& canvas, QSizeF layer, const FxFallbackRequest& request) const override;

  // Smootherstep of x clamped to 0..1.
  static double ease(double x) noexcept;
  // An opaque, darker, more saturated version of a colour.
  static Argb deep(Argb colour) noexcept;
  // The veil's five gradient positions at in-ramp i and out-ramp q,
  // clamped to 0..1 and non-decreasing.
  static std::array<double, 5> veilStops(double i, double q) noexcept;

 private:
  TransitionLook look_;
  double angle_;
};

}  // namespace qv::fx
