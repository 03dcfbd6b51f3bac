// The energy effects on the CPU: bolts and arcs, a beam, shock and pulse
// rings, charged spheres, a crawling outline, a power meter and a spark
// burst, built from layered strokes (blurred halo, body, hot core).
#pragma once

#include "game_fx/fallbacks/fx_fallback_painter.h"

namespace qv::fx {

// The family's shared envelope: a quick rise and a quadratic fall over the
// last quarter of the life, or a 0.3 s rise and then steady without one.
double energyEnvelope(const FxFallbackRequest& request) noexcept;

class EnergyArcFallback final : public FxFallbackPainter {
 public:
  constexpr EnergyArcFallback(bool fromSky, int count) noexcept
      : fromSky_(fromSky), count_(count) {}
  void paint(QPainter& canvas, QSizeF layer, const FxFallbackRequest& request) const override;
  bool fromSky() const noexcept { return fromSky_; }
  int count() const noexcept { return count_; }

 private:
  bool fromSky_;
  int count_;
};

class EnergyBeamFallback final : public FxFallbackPainter {
 public:
  void paint(QPainter& canvas, QSizeF layer, const FxFallbackRequest& request) const override;
};

class EnergyRingFallback final : public FxFallbackPainter {
 public:
  constexpr EnergyRingFallback(int count, bool repeat) noexcept : count_(count), repeat_(repeat) {}
  void paint(QPainter& canvas, QSizeF layer, const FxFallbackRequest& request) const override;
  int count() const noexcept { return count_; }
  bool repeat() const noexcept { return repeat_; }

 private:
  int count_;
  bool repeat_;
};

class EnergySphereFallback final : public FxFallbackPainter {
 public:
  explicit constexpr EnergySphereFallback(int tendrils) noexcept : tendrils_(tendrils) {}
  void paint(QPainter& canvas, QSizeF layer, const FxFallbackRequest& request) const override;
  int tendrils() const noexcept { return tendrils_; }

 private:
  int tendrils_;
};

class EnergyOutlineFallback final : public FxFallbackPainter {
 public:
  void paint(QPainter& canvas, QSizeF layer, const FxFallbackRequest& request) const override;
};

class EnergyBarsFallback final : public FxFallbackPainter {
 public:
  void paint(QPainter& canvas, QSizeF layer, const FxFallbackRequest& request) const override;
};

class EnergySparksFallback final : public FxFallbackPainter {
 public:
  void paint(QPainter& canvas, QSizeF layer, const FxFallbackRequest& request) const override;
  std::optional<QRectF> reach(QSizeF layer, const FxFallbackRequest& request) const override;
};

// The energy effects' painters by effect name (thirteen entries).
const FxFallbackTable& energyFallbackPainters();

}  // namespace qv::fx
