// The eleven colours of each liquid style and the colour scheme derived
// from them. Palettes are constants compared by identity: painters repaint
// when the object changes.
#pragma once

#include "games_ui/stage/model/stage_enums.h"
#include "games_ui/stage/paint/colour.h"
#include "games_ui/stage/style/game_theme.h"

namespace qv::stage {

struct PackPalette {
  Argb background;
  Argb background2;
  Argb surface;
  Argb raised;
  Argb primary;
  Argb onPrimary;
  Argb secondary;
  Argb onSecondary;
  Argb good;
  Argb bad;
  Argb text;

  static constexpr double kDarkBelow = 0.2;
  static constexpr double kDarkTextAbove = 0.35;
  static constexpr Argb kDarkText = 0xFF14101C;

  // The same object for the same style, every time.
  static const PackPalette& of(LiquidStyle style) noexcept;
  bool dark() const noexcept { return isDarkLuminance(relativeLuminance(background)); }
  static Argb onColor(Argb colour) noexcept { return onLuminance(relativeLuminance(colour)); }
  // The two rules on a luminance, where their edges can be reached.
  static constexpr bool isDarkLuminance(double l) noexcept { return l < kDarkBelow; }
  static constexpr Argb onLuminance(double l) noexcept {
    return l > kDarkTextAbove ? kDarkText : kWhite;
  }
};

// Every colour role of a stage theme from a palette.
GameColorScheme schemeOf(const PackPalette& palette);

}  // namespace qv::stage
