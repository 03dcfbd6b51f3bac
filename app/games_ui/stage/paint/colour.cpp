/*
 * Blends, fades and converts packed 32-bit colours by splitting them into channels, working in
 * doubles and packing the result again. Channels are rounded and clamped to 0..255 before packing,
 * because a wider value would spill or wrap. No state is kept between calls.
 */
#include "games_ui/stage/paint/colour.h"

#include <algorithm>
#include <cmath>

namespace qv::stage {

namespace {

int lerpChannel(int a, int b, double k) {
  const double v = a + (b - a) * k;
  return std::clamp(static_cast<int>(std::lround(v)), 0, 255);
}

double linearChannel(int c) {
  const double v = c / 255.0;
  // Undoes the sRGB curve, whose darkest part is a straight line: channel 10 takes the line, 11
  // the power.
  return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

int unitToByte(double v) {
  return std::clamp(static_cast<int>(std::lround(v * 255.0)), 0, 255);
}

double hueChannel(double p, double q, double t) {
  // One wrap is enough, as fromHsl passes a hue at most a third of a turn outside 0..1.
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  if (t < 1.0 / 6) return p + (q - p) * 6 * t;
  if (t < 0.5) return q;
  if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
  return p;
}

}  // namespace

Argb lerpArgb(Argb a, Argb b, double k) noexcept {
  return argbOf(lerpChannel(alphaOf(a), alphaOf(b), k), lerpChannel(redOf(a), redOf(b), k),
                lerpChannel(greenOf(a), greenOf(b), k), lerpChannel(blueOf(a), blueOf(b), k));
}

Argb withAlpha(Argb c, double alpha) noexcept {
  return (c & 0x00FFFFFF) | (static_cast<Argb>(unitToByte(std::clamp(alpha, 0.0, 1.0))) << 24);
}

Argb scaleAlpha(Argb c, double factor) noexcept {
  return withAlpha(c, alphaOf(c) / 255.0 * factor);
}

double relativeLuminance(Argb c) noexcept {
  return 0.2126 * linearChannel(redOf(c)) + 0.7152 * linearChannel(greenOf(c)) +
         0.0722 * linearChannel(blueOf(c));
}

Hsl toHsl(Argb c) noexcept {
  const double r = redOf(c) / 255.0, g = greenOf(c) / 255.0, b = blueOf(c) / 255.0;
  const double hi = std::max({r, g, b}), lo = std::min({r, g, b});
  Hsl out;
  out.a = alphaOf(c) / 255.0;
  out.l = (hi + lo) / 2;
  const double d = hi - lo;
  // Greys leave with hue and saturation 0; the divisions below need a non-zero spread.
  if (d <= 0) return out;
  out.s = out.l > 0.5 ? d / (2 - hi - lo) : d / (hi + lo);
  double h;
  // Without the 6, hues between magenta and red would be negative: 255, 0, 128 gives about 330
  // degrees, not -30.
  if (hi == r)
    h = (g - b) / d + (g < b ? 6 : 0);
  else if (hi == g)
    h = (b - r) / d + 2;
  else
    h = (r - g) / d + 4;
  out.h = h * 60;
  return out;
}

Argb fromHsl(const Hsl& hsl) noexcept {
  const double s = std::clamp(hsl.s, 0.0, 1.0), l = std::clamp(hsl.l, 0.0, 1.0);
  double h = std::fmod(hsl.h, 360.0);
  // fmod keeps the sign, so -30 arrives unchanged and becomes 330.
  if (h < 0) h += 360;
  h /= 360;
  double r = l, g = l, b = l;
  if (s > 0) {
    const double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
    const double p = 2 * l - q;
    r = hueChannel(p, q, h + 1.0 / 3);
    g = hueChannel(p, q, h);
    b = hueChannel(p, q, h - 1.0 / 3);
  }
  return argbOf(unitToByte(std::clamp(hsl.a, 0.0, 1.0)), unitToByte(r), unitToByte(g),
                unitToByte(b));
}

}  // namespace qv::stage
