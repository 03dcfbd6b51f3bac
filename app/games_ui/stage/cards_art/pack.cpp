/*
 * Maps a cue to its palette colour, then shifts that by 0.12 toward white or black for the ink;
 * neutral and unlisted values fall back to the text colour.
 */
#include "games_ui/stage/cards_art/pack.h"

namespace qv::stage {

Argb cueColour(const PackPalette& palette, PackCue cue) noexcept {
  switch (cue) {
    case PackCue::mine:
      return palette.primary;
    case PackCue::opp:
      return palette.secondary;
    case PackCue::good:
      return palette.good;
    case PackCue::bad:
      return palette.bad;
    case PackCue::neutral:
      break;
  }
  return palette.text;
}

Argb cueInk(const PackPalette& palette, PackCue cue) noexcept {
  const Argb c = cueColour(palette, cue);
  return palette.dark() ? lighten(c, 0.12) : darken(c, 0.12);
}

}  // namespace qv::stage
