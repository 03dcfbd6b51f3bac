// The current pack as the card art sees it: its liquid style, palette and
// shape language, and the colours it gives each cue.
#pragma once

#include "games_ui/stage/cards_art/pack_cue.h"
#include "games_ui/stage/liquid/liquid_lang.h"
#include "games_ui/stage/liquid/pack_palette.h"

namespace qv::stage {

// The palette colour a cue stands for, unadjusted.
Argb cueColour(const PackPalette& palette, PackCue cue) noexcept;
// The cue's colour nudged 12 % toward black on a light palette and toward
// white on a dark one, so it stands off the pack's surfaces.
Argb cueInk(const PackPalette& palette, PackCue cue) noexcept;

struct Pack {
  LiquidStyle style;
  const PackPalette* palette;  // the style's constants: compared by identity
  const LiquidLang* lang;

  static Pack ofStyle(LiquidStyle style) noexcept {
    return {style, &PackPalette::of(style), &LiquidLang::of(style)};
  }
  Argb cueColour(PackCue cue) const noexcept { return qv::stage::cueColour(*palette, cue); }
  Argb ink(PackCue cue) const noexcept { return cueInk(*palette, cue); }
  friend bool operator==(const Pack&, const Pack&) = default;
};

}  // namespace qv::stage
