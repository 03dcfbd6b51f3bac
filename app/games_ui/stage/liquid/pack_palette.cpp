/*
 * Keeps one constant palette per liquid style and derives a full theme colour scheme from a given
 * one. The palette supplies base colours and text; schemeOf fills the remaining roles by mixing
 * pairs of those and by testing luminance, so a palette edit carries through to containers,
 * outlines and on-colours.
 */
#include "games_ui/stage/liquid/pack_palette.h"

#include <array>

namespace qv::stage {

namespace {

// In LiquidStyle order.
constexpr std::array<PackPalette, kLiquidStyleCount> kPalettes = {{
    {0xFF0B0720, 0xFF1A0B3A, 0xFF170F36, 0xFF231852, 0xFF19E3FF, 0xFF04121A, 0xFFFF3DA6, 0xFF1A0010,
     0xFF38E8C6, 0xFFFF6A4D, 0xFFF1ECFF},  // neon
    {0xFF0E1634, 0xFF1F2A5A, 0xFF1B2552, 0xFF2A3670, 0xFF8FB4FF, 0xFF0A1230, 0xFFC9A2FF, 0xFF1A0B33,
     0xFF6BE8D0, 0xFFFF8A7A, 0xFFEEF3FF},  // glass
    {0xFFF6EEDC, 0xFFF1E2C8, 0xFFFBF5E8, 0xFFFFFFFF, 0xFFB9441C, 0xFFFFFFFF, 0xFF1F6E72, 0xFFFFFFFF,
     0xFF2E7D4F, 0xFFB02A2A, 0xFF2E2118},  // paper
    {0xFFF2F0EA, 0xFFE7E3DA, 0xFFFAF8F3, 0xFFFFFFFF, 0xFF2B3A67, 0xFFFFFFFF, 0xFFA8283C, 0xFFFFFFFF,
     0xFF0E7C86, 0xFFB3261E, 0xFF1D1D24},  // ink
    {0xFFFFE9F3, 0xFFE6F4FF, 0xFFFFF6FB, 0xFFFFFFFF, 0xFFC41F63, 0xFFFFFFFF, 0xFF1A6FA8, 0xFFFFFFFF,
     0xFF0F7F5C, 0xFFC03A20, 0xFF3A1630},  // candy
    {0xFF070816, 0xFF16103A, 0xFF14163A, 0xFF20235A, 0xFFB7A2FF, 0xFF120A3A, 0xFF7FE9FF, 0xFF031A22,
     0xFF6FF0C4, 0xFFFF8A4C, 0xFFEEF0FF},  // cosmic
    {0xFF031418, 0xFF0A1F2E, 0xFF0B2230, 0xFF123347, 0xFF20E6FF, 0xFF031418, 0xFFFF35D8, 0xFF2A0022,
     0xFF7CF5D0, 0xFFFF7B3D, 0xFFE4FBFF},  // holo
    {0xFFD9E9B0, 0xFFBFD68E, 0xFFF4EBCF, 0xFFFFF8E1, 0xFF9E2B57, 0xFFFFF8E1, 0xFF1F5FA8, 0xFFFFF8E1,
     0xFF0B6B4A, 0xFFB8330A, 0xFF22301F},  // retro
    {0xFF090614, 0xFF150C2B, 0xFF1A1233, 0xFF2B1B52, 0xFFF2B33D, 0xFF1E1203, 0xFF74A9FF, 0xFF061330,
     0xFF8CF5DE, 0xFFFF7A50, 0xFFF7EBD3},  // stained
    {0xFFFFF3E2, 0xFFF8E3C9, 0xFFFFF8EC, 0xFFFFFDF7, 0xFF9C3A6B, 0xFFFFFFFF, 0xFF2F5F9E, 0xFFFFFFFF,
     0xFF0B6A66, 0xFFC73E22, 0xFF3A2A22},  // clay
    {0xFF0A2347, 0xFF0E3166, 0xFF123A74, 0xFF18478A, 0xFF8FE3FF, 0xFF03203F, 0xFFFFD166, 0xFF2A1D00,
     0xFF6EF3A5, 0xFFFFA088, 0xFFEAF6FF},  // blueprint
    {0xFF1A0B3D, 0xFF4B1659, 0xFF2B1458, 0xFF3B1D6E, 0xFFFFB04D, 0xFF2A0E1F, 0xFFFF5FB0, 0xFF2A0720,
     0xFF46EBD2, 0xFFFF7A66, 0xFFFFF0F8},  // sunset
    {0xFFFAF5EA, 0xFFEEE5D3, 0xFFFFFCF6, 0xFFFFFFFF, 0xFFC23B16, 0xFFFFFFFF, 0xFF3B3F9E, 0xFFFFFFFF,
     0xFF0E7490, 0xFFB3261E, 0xFF2B2430},  // origami
}};

}  // namespace

const PackPalette& PackPalette::of(LiquidStyle style) noexcept {
  // Selects by position, so a palette must stand at its style's number; the reference points into
  // static storage and stays valid for the whole program.
  return kPalettes[static_cast<std::size_t>(style)];
}

GameColorScheme schemeOf(const PackPalette& p) {
  const bool dark = p.dark();
  // The weight of the tint in the four tinted container roles. Neon's background 0xFF0B0720 is
  // dark and takes 0.22, paper's 0xFFF6EEDC is light and takes 0.16.
  const double t = dark ? 0.22 : 0.16;
  GameColorScheme s;
  s.brightness = dark ? Brightness::dark : Brightness::light;
  s.primary = p.primary;
  s.onPrimary = p.onPrimary;
  s.primaryContainer = lerpArgb(p.surface, p.primary, t);
  s.onPrimaryContainer = p.text;
  s.secondary = p.secondary;
  s.onSecondary = p.onSecondary;
  s.secondaryContainer = lerpArgb(p.surface, p.secondary, t);
  s.onSecondaryContainer = p.text;
  s.tertiary = p.good;
  // The palette stores on-colours for primary and secondary only, so those for good and bad come
  // from luminance. Neon's good 0xFF38E8C6 lies near 0.63, above 0.35, and gets kDarkText; paper's
  // bad 0xFFB02A2A lies near 0.11 and gets white.
  s.onTertiary = PackPalette::onColor(p.good);
  s.tertiaryContainer = lerpArgb(p.surface, p.good, t);
  s.onTertiaryContainer = p.text;
  s.error = p.bad;
  s.onError = PackPalette::onColor(p.bad);
  s.errorContainer = lerpArgb(p.surface, p.bad, t);
  s.onErrorContainer = p.text;
  s.surface = p.surface;
  s.onSurface = p.text;
  s.onSurfaceVariant = lerpArgb(p.text, p.surface, 0.22);
  s.surfaceDim = lerpArgb(p.background, p.surface, 0.5);
  s.surfaceBright = p.raised;
  s.surfaceContainerLowest = lerpArgb(p.background, p.surface, 0.4);
  // From here the containers climb from surface to raised in quarter steps, ending at raised
  // itself; keep the weights rising or the levels lose their order.
  s.surfaceContainerLow = lerpArgb(p.surface, p.raised, 0.25);
  s.surfaceContainer = lerpArgb(p.surface, p.raised, 0.5);
  s.surfaceContainerHigh = lerpArgb(p.surface, p.raised, 0.75);
  s.surfaceContainerHighest = p.raised;
  s.outline = lerpArgb(p.primary, p.surface, 0.45);
  s.outlineVariant = lerpArgb(p.primary, p.surface, 0.72);
  s.shadow = kBlack;
  s.scrim = kBlack;
  // The inverse pair swaps text and surface, so its contrast equals that of the normal pair.
  s.inverseSurface = p.text;
  s.onInverseSurface = p.surface;
  s.inversePrimary = p.primary;
  return s;
}

}  // namespace qv::stage
