// Which painter draws an effect without its program: the per-category
// tables joined into one, and the lookup that falls back to the generic
// painter.
#pragma once

#include <string_view>

#include "game_fx/fallbacks/fx_fallback_painter.h"

namespace qv::fx {

const FxFallbackTable& fxAmbientFallbacks();
// Creating it first registers the celebration cues ("good", "bad", ...).
const FxFallbackTable& fxCelebrationFallbacks();
const FxFallbackTable& fxElementalFallbacks();
const FxFallbackTable& fxEnergyFallbacks();
const FxFallbackTable& fxMagicFallbacks();
const FxFallbackTable& fxMaterialFallbacks();
const FxFallbackTable& fxTouchFallbacks();
const FxFallbackTable& fxTransitionFallbacks();

// The eight tables joined in that order (62 painters), built on first read.
const FxFallbackTable& fxRegisteredFallbacks();

class FxFallbacks {
 public:
  static bool has(std::string_view name);
  // The registered painter, else the shared generic one.
  static const FxFallbackPainter& forName(std::string_view name);
  static const FxGenericFallback& generic();
};

}  // namespace qv::fx
