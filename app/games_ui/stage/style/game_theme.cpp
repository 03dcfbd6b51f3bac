#include "games_ui/stage/style/game_theme.h"

#include <algorithm>
#include <cmath>

namespace qv::stage {

namespace {

struct Hsl {
  double h, s, l;  // degrees, 0..1, 0..1
};

Hsl toHsl(Argb c) {
  const double r = ((c >> 16) & 0xFF) / 255.0;
  const double g = ((c >> 8) & 0xFF) / 255.0;
  const double b = (c & 0xFF) / 255.0;
  const double mx = std::max({r, g, b});
  const double mn = std::min({r, g, b});
  const double l = (mx + mn) / 2;
  if (mx == mn) return {0, 0, l};
  const double d = mx - mn;
  const double s = l > 0.5 ? d / (2 - mx - mn) : d / (mx + mn);
  double h;
  if (mx == r) {
    h = (g - b) / d + (g < b ? 6 : 0);
  } else if (mx == g) {
    h = (b - r) / d + 2;
  } else {
    h = (r - g) / d + 4;
  }
  return {h * 60, s, l};
}

Argb fromHsl(double h, double s, double l) {
  h = std::fmod(std::fmod(h, 360) + 360, 360) / 360;
  s = std::clamp(s, 0.0, 1.0);
  l = std::clamp(l, 0.0, 1.0);
  auto channel = [](double p, double q, double t) {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1.0 / 6) return p + (q - p) * 6 * t;
    if (t < 0.5) return q;
    if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
    return p;
  };
  double r = l, g = l, b = l;
  if (s > 0) {
    const double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
    const double p = 2 * l - q;
    r = channel(p, q, h + 1.0 / 3);
    g = channel(p, q, h);
    b = channel(p, q, h - 1.0 / 3);
  }
  auto byte = [](double v) {
    return static_cast<Argb>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
  };
  return 0xFF000000u | (byte(r) << 16) | (byte(g) << 8) | byte(b);
}

// Tone 0..100 of a hue at a saturation.
Argb tone(double hue, double sat, int t) {
  return fromHsl(hue, sat, t / 100.0);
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

}  // namespace qv::stage
