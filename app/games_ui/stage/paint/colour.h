// Colour maths every stage painter shares, on 32-bit ARGB values: no Qt, so
// palettes and themes stay pure.
#pragma once

#include <cstdint>

namespace qv::stage {

using Argb = std::uint32_t;

constexpr int alphaOf(Argb c) noexcept {
  return static_cast<int>(c >> 24);
}
constexpr int redOf(Argb c) noexcept {
  return static_cast<int>((c >> 16) & 0xFF);
}
constexpr int greenOf(Argb c) noexcept {
  return static_cast<int>((c >> 8) & 0xFF);
}
constexpr int blueOf(Argb c) noexcept {
  return static_cast<int>(c & 0xFF);
}
constexpr Argb argbOf(int a, int r, int g, int b) noexcept {
  return (static_cast<Argb>(a & 0xFF) << 24) | (static_cast<Argb>(r & 0xFF) << 16) |
         (static_cast<Argb>(g & 0xFF) << 8) | static_cast<Argb>(b & 0xFF);
}

inline constexpr Argb kWhite = 0xFFFFFFFF;
inline constexpr Argb kBlack = 0xFF000000;
inline constexpr Argb kTransparent = 0x00000000;

// From a (k = 0) to b (k = 1), every channel alpha included, rounded to the
// nearest step; k is not clamped, the result is.
Argb lerpArgb(Argb a, Argb b, double k) noexcept;
inline Argb lighten(Argb c, double k) noexcept {
  return lerpArgb(c, kWhite, k);
}
inline Argb darken(Argb c, double k) noexcept {
  return lerpArgb(c, kBlack, k);
}
// The colour with its alpha set to `alpha` (0..1, clamped).
Argb withAlpha(Argb c, double alpha) noexcept;
// The colour with its alpha multiplied by `factor` (clamped).
Argb scaleAlpha(Argb c, double factor) noexcept;

// WCAG 2 relative luminance of the colour's RGB (alpha ignored).
double relativeLuminance(Argb c) noexcept;

struct Hsl {
  double h = 0;  // degrees, 0..360
  double s = 0;  // 0..1
  double l = 0;  // 0..1
  double a = 1;  // 0..1
};
Hsl toHsl(Argb c) noexcept;
Argb fromHsl(const Hsl& hsl) noexcept;

}  // namespace qv::stage
