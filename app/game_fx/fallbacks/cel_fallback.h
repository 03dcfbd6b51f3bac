// The celebration and feedback effects on the CPU: eight recipes over one
// envelope, one colour list and a stateless hash, faded out towards the
// layer's edges.
#pragma once

#include <cstdint>

#include "game_fx/fallbacks/fx_fallback_painter.h"

namespace qv::fx {

enum class CelKind { fireworks, confetti, streamers, coins, stars, rings, glow, finale };

class CelFallback final : public FxFallbackPainter {
 public:
  explicit constexpr CelFallback(CelKind kind) noexcept : kind_(kind) {}
  CelKind kind() const noexcept { return kind_; }

  void paint(QPainter& canvas, QSizeF layer, const FxFallbackRequest& request) const override;

  // Ease-out cubic of x clamped to 0..1.
  static double eoc(double x) noexcept;
  // The frame-stable value in 0..1 of particle `i` under `salt` (1 angles
  // and delays, 2 distances, 3 spin rates), on wrapping 32-bit integers.
  static double hash(std::uint32_t i, std::int64_t seed, std::uint32_t salt) noexcept;

 private:
  CelKind kind_;
};

}  // namespace qv::fx
