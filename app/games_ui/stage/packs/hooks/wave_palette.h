// The palette a placement wave hands its pack: the eleven colours in
// palette order; anything else falls back to the style's own palette.
#pragma once

#include <vector>

#include "games_ui/stage/liquid/pack_palette.h"

namespace qv::stage {

inline PackPalette paletteOfWave(const std::vector<Argb>& c, LiquidStyle fallback) {
  if (c.size() != 11) return PackPalette::of(fallback);
  return {c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10]};
}

}  // namespace qv::stage
