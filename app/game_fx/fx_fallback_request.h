// What a CPU painter is told about one instance in one frame. The effect
// host keeps one request and refills it before each call; painters read it
// during the call and never keep it.
#pragma once

#include <algorithm>
#include <cstdint>

#include "game_fx/fx_descriptor.h"
#include "game_fx/fx_palette.h"

namespace qv::fx {

struct FxPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const FxPoint&, const FxPoint&) = default;
};

struct FxFallbackRequest {
  const FxDescriptor* descriptor = nullptr;
  FxPoint origin;   // logical pixels of the layer
  double t = 0;     // age in seconds, already slowed under reduced motion
  double life = 1;  // planned length; 0: no planned end
  double strength = 1;
  double size = 0;  // fraction of the layer height; 0 or less: the painter's own
  std::int64_t seed = 0;
  FxPalette palette = FxPalette::moonlit();
  bool reduceMotion = false;
  bool light = false;  // light backdrop: additive light would not show

  // The normalised age: t / life within 0..1, or 0 without a planned end.
  double u() const noexcept { return life > 0 ? std::clamp(t / life, 0.0, 1.0) : 0.0; }

  friend bool operator==(const FxFallbackRequest&, const FxFallbackRequest&) = default;
};

}  // namespace qv::fx
