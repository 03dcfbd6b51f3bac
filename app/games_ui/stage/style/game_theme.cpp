#include "games_ui/stage/style/game_theme.h"

#include <algorithm>
#include <cmath>

#include "games_ui/stage/paint/colour.h"

namespace qv::stage {

namespace {

// Tone 0..100 of a hue at a saturation.
Argb tone(double hue, double sat, int t) {
  return fromHsl({hue, sat, t / 100.0});
}

}  // namespace

GameTheme GameTheme::fromSeed(Argb seed, Brightness brightness) {
  const Hsl hsl = toHsl(seed);
  const double s = std::max(0.35, hsl.s);
  const double h = hsl.h;
  const bool light = brightness == Brightness::light;
  GameColorScheme c;
  c.brightness = brightness;
  c.primary = tone(h, s, light ? 40 : 80);
  c.onPrimary = tone(h, s, light ? 100 : 20);
  c.primaryContainer = tone(h, s, light ? 90 : 30);
  c.secondary = tone(h, s * 0.4, light ? 40 : 80);
  c.onSecondary = tone(h, s * 0.4, light ? 100 : 20);
  c.tertiaryContainer = tone(h + 60, s * 0.6, light ? 90 : 30);
  c.error = tone(5, 0.75, light ? 40 : 80);
  c.errorContainer = tone(5, 0.75, light ? 90 : 30);
  c.surface = tone(h, s * 0.12, light ? 98 : 6);
  c.onSurface = tone(h, s * 0.12, light ? 10 : 90);
  c.surfaceContainerHighest = tone(h, s * 0.12, light ? 90 : 22);
  c.outline = tone(h, s * 0.1, light ? 50 : 60);
  GameTheme theme;
  theme.scheme = c;
  theme.text.colour = c.onSurface;
  return theme;
}

GameTheme GameTheme::withScheme(const GameColorScheme& next) const {
  GameTheme t = *this;
  t.scheme = next;
  if (next.brightness != scheme.brightness) t.text.colour = next.onSurface;
  return t;
}

Argb GameColorScheme::accentInk() const noexcept {
  // The backdrop behind the stage's bars and boards shades the palette's
  // grounds: a light pack's by up to a third where the ambient hills stack
  // at the stage's foot (paper's "Leave game" there read 3.1:1 in the accent
  // stepped for a sixth), a dark pack's lighter by about a sixth.
  const Argb dim = surfaceDim.value_or(surface);
  const Argb ground = brightness == Brightness::light ? darken(dim, 0.34) : lighten(dim, 0.16);
  const double lg = relativeLuminance(ground);
  const auto ratio = [lg](Argb c) {
    const double l = relativeLuminance(c);
    return (std::max(l, lg) + 0.05) / (std::min(l, lg) + 0.05);
  };
  for (int i = 0; i <= 20; ++i) {
    const Argb c = lerpArgb(primary, onSurface, i / 20.0);
    if (ratio(c) >= 4.5) return c;
  }
  return onSurface;
}

}  // namespace qv::stage
