/*
 * Fixes the colours of each liquid style and checks what is derived from them. PackPalette::of()
 * supplies eleven base colours per style, schemeOf() mixes them into a full colour scheme with
 * weights that depend on brightness, and LiquidLook picks its rim and top colours from its state.
 * Literal colours guard the base table; the derived values are mostly compared with the same mix
 * written out again.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "games_ui/stage/liquid/liquid_lang.h"
#include "games_ui/stage/liquid/pack_palette.h"

namespace qv::stage {
namespace {

using S = LiquidStyle;

TEST(PackPalette, EveryStyleHoldsItsElevenColours) {
  struct Row {
    S style;
    // In the order of got below: two backgrounds, surface, raised, primary and its text colour,
    // secondary and its text colour, good, bad, text. All share one type, so a swapped pair shows
    // up only as a wrong value.
    Argb v[11];
    bool dark;
  } rows[] = {
      {S::neon,
       {0xFF0B0720, 0xFF1A0B3A, 0xFF170F36, 0xFF231852, 0xFF19E3FF, 0xFF04121A, 0xFFFF3DA6,
        0xFF1A0010, 0xFF38E8C6, 0xFFFF6A4D, 0xFFF1ECFF},
       true},
      {S::glass,
       {0xFF0E1634, 0xFF1F2A5A, 0xFF1B2552, 0xFF2A3670, 0xFF8FB4FF, 0xFF0A1230, 0xFFC9A2FF,
        0xFF1A0B33, 0xFF6BE8D0, 0xFFFF8A7A, 0xFFEEF3FF},
       true},
      {S::paper,
       {0xFFF6EEDC, 0xFFF1E2C8, 0xFFFBF5E8, 0xFFFFFFFF, 0xFFB9441C, 0xFFFFFFFF, 0xFF1F6E72,
        0xFFFFFFFF, 0xFF2E7D4F, 0xFFB02A2A, 0xFF2E2118},
       false},
      {S::ink,
       {0xFFF2F0EA, 0xFFE7E3DA, 0xFFFAF8F3, 0xFFFFFFFF, 0xFF2B3A67, 0xFFFFFFFF, 0xFFA8283C,
        0xFFFFFFFF, 0xFF0E7C86, 0xFFB3261E, 0xFF1D1D24},
       false},
      {S::candy,
       {0xFFFFE9F3, 0xFFE6F4FF, 0xFFFFF6FB, 0xFFFFFFFF, 0xFFC41F63, 0xFFFFFFFF, 0xFF1A6FA8,
        0xFFFFFFFF, 0xFF0F7F5C, 0xFFC03A20, 0xFF3A1630},
       false},
      {S::cosmic,
       {0xFF070816, 0xFF16103A, 0xFF14163A, 0xFF20235A, 0xFFB7A2FF, 0xFF120A3A, 0xFF7FE9FF,
        0xFF031A22, 0xFF6FF0C4, 0xFFFF8A4C, 0xFFEEF0FF},
       true},
      {S::holo,
       {0xFF031418, 0xFF0A1F2E, 0xFF0B2230, 0xFF123347, 0xFF20E6FF, 0xFF031418, 0xFFFF35D8,
        0xFF2A0022, 0xFF7CF5D0, 0xFFFF7B3D, 0xFFE4FBFF},
       true},
      {S::retro,
       {0xFFD9E9B0, 0xFFBFD68E, 0xFFF4EBCF, 0xFFFFF8E1, 0xFF9E2B57, 0xFFFFF8E1, 0xFF1F5FA8,
        0xFFFFF8E1, 0xFF0B6B4A, 0xFFB8330A, 0xFF22301F},
       false},
      {S::stained,
       {0xFF090614, 0xFF150C2B, 0xFF1A1233, 0xFF2B1B52, 0xFFF2B33D, 0xFF1E1203, 0xFF74A9FF,
        0xFF061330, 0xFF8CF5DE, 0xFFFF7A50, 0xFFF7EBD3},
       true},
      {S::clay,
       {0xFFFFF3E2, 0xFFF8E3C9, 0xFFFFF8EC, 0xFFFFFDF7, 0xFF9C3A6B, 0xFFFFFFFF, 0xFF2F5F9E,
        0xFFFFFFFF, 0xFF0B6A66, 0xFFC73E22, 0xFF3A2A22},
       false},
      {S::blueprint,
       {0xFF0A2347, 0xFF0E3166, 0xFF123A74, 0xFF18478A, 0xFF8FE3FF, 0xFF03203F, 0xFFFFD166,
        0xFF2A1D00, 0xFF6EF3A5, 0xFFFFA088, 0xFFEAF6FF},
       true},
      {S::sunset,
       {0xFF1A0B3D, 0xFF4B1659, 0xFF2B1458, 0xFF3B1D6E, 0xFFFFB04D, 0xFF2A0E1F, 0xFFFF5FB0,
        0xFF2A0720, 0xFF46EBD2, 0xFFFF7A66, 0xFFFFF0F8},
       true},
      {S::origami,
       {0xFFFAF5EA, 0xFFEEE5D3, 0xFFFFFCF6, 0xFFFFFFFF, 0xFFC23B16, 0xFFFFFFFF, 0xFF3B3F9E,
        0xFFFFFFFF, 0xFF0E7490, 0xFFB3261E, 0xFF2B2430},
       false},
  };
  // A new style without a row here fails at once instead of going untested.
  ASSERT_EQ(std::size(rows), std::size_t(kLiquidStyleCount));
  for (const auto& r : rows) {
    const PackPalette& p = PackPalette::of(r.style);
    const Argb got[11] = {p.background, p.background2, p.surface, p.raised, p.primary, p.onPrimary,
                          p.secondary,  p.onSecondary, p.good,    p.bad,    p.text};
    for (int i = 0; i < 11; ++i)
      EXPECT_EQ(got[i], r.v[i]) << "style " << int(r.style) << " field " << i;
    EXPECT_EQ(p.dark(), r.dark) << "style " << int(r.style);
    // The same address on a second call means callers get one shared palette, not a fresh copy.
    EXPECT_EQ(&PackPalette::of(r.style), &p);
  }
}

TEST(PackPalette, ThresholdsAtTheirEdges) {
  // Both limits are exact: 0.2 itself is not dark, and 0.35 itself still takes white text. By
  // luminance, the green 2E7D4F is about 0.16 and gets white, while the mint 38E8C6 is about 0.63
  // and gets dark text.
  EXPECT_FALSE(PackPalette::isDarkLuminance(0.2));
  EXPECT_TRUE(PackPalette::isDarkLuminance(0.19999));
  EXPECT_EQ(PackPalette::onLuminance(0.35), kWhite);
  EXPECT_EQ(PackPalette::onLuminance(0.35001), PackPalette::kDarkText);
  EXPECT_EQ(PackPalette::onColor(0xFFFFFFFF), 0xFF14101Cu);
  EXPECT_EQ(PackPalette::onColor(0xFF2E7D4F), kWhite);
  EXPECT_EQ(PackPalette::onColor(0xFF38E8C6), 0xFF14101Cu);
}

TEST(SchemeOf, MixesContainersByBrightness) {
  const PackPalette& neon = PackPalette::of(S::neon);  // dark: 0.22
  const GameColorScheme d = schemeOf(neon);
  EXPECT_EQ(d.brightness, Brightness::dark);
  // Containers start at the surface and move towards their accent, by 0.22 in a dark scheme and
  // 0.16 in a light one.
  EXPECT_EQ(d.primaryContainer, lerpArgb(neon.surface, neon.primary, 0.22));
  EXPECT_EQ(d.errorContainer, lerpArgb(neon.surface, neon.bad, 0.22));
  EXPECT_EQ(d.onTertiary, 0xFF14101Cu);  // the bright mint wants dark text
  EXPECT_EQ(d.tertiary, neon.good);
  EXPECT_EQ(d.outline, lerpArgb(neon.primary, neon.surface, 0.45));
  // At 0.72 the variant lies nearer the surface than the outline at 0.45, so it is the fainter
  // line.
  EXPECT_EQ(d.outlineVariant, lerpArgb(neon.primary, neon.surface, 0.72));
  EXPECT_EQ(d.surfaceContainerHighest, neon.raised);
  EXPECT_EQ(d.inverseSurface, neon.text);
  EXPECT_EQ(d.onInverseSurface, neon.surface);
  EXPECT_EQ(d.shadow, kBlack);

  const PackPalette& paper = PackPalette::of(S::paper);  // light: 0.16
  const GameColorScheme l = schemeOf(paper);
  EXPECT_EQ(l.brightness, Brightness::light);
  EXPECT_EQ(l.secondaryContainer, lerpArgb(paper.surface, paper.secondary, 0.16));
  EXPECT_EQ(l.onError, kWhite);
  EXPECT_EQ(l.surfaceDim, lerpArgb(paper.background, paper.surface, 0.5));
  EXPECT_EQ(l.surfaceContainerLow, lerpArgb(paper.surface, paper.raised, 0.25));
  EXPECT_EQ(l.onSurfaceVariant, lerpArgb(paper.text, paper.surface, 0.22));
}

// Text in the accent, on a ground as dark as the measured backdrop behind
// paper's "Back to call" (#e3d3bd) and candy's "Leave game" (#e1dced).
TEST(SchemeOf, AccentInkReadsOnTheShadedBackdropInEveryPack) {
  // The WCAG contrast ratio. Taking max and min makes the argument order irrelevant, and 4.5 is
  // the standard's minimum for normal text.
  const auto ratio = [](Argb a, Argb b) {
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
  };
  for (int i = 0; i < kLiquidStyleCount; ++i) {
    const GameColorScheme s = schemeOf(PackPalette::of(static_cast<S>(i)));
    const Argb dim = s.surfaceDim.value_or(s.surface);
    // The ground is shifted towards the text's own brightness, darker in light schemes and lighter
    // in dark ones, which is the harder case for contrast.
    const Argb ground = s.brightness == Brightness::light ? darken(dim, 0.16) : lighten(dim, 0.16);
    EXPECT_GE(ratio(s.accentInk(), ground), 4.5) << "style " << i;
  }
  // Paper's primary alone reads 3.6:1 there; candy's holds 4.5:1 already.
  const GameColorScheme paper = schemeOf(PackPalette::of(S::paper));
  // Paper's ink has to move away from the primary to reach the ratio, while neon's primary is used
  // unchanged.
  EXPECT_NE(paper.accentInk(), paper.primary);
  EXPECT_GE(ratio(paper.accentInk(), 0xFFE3D3BD), 4.5);
  const GameColorScheme neon = schemeOf(PackPalette::of(S::neon));
  EXPECT_EQ(neon.accentInk(), neon.primary);
}

TEST(LiquidLang, RowsAndDerivedLook) {
  EXPECT_EQ(LiquidLang::of(S::stained).emphasisFactor, 1.0);
  EXPECT_EQ(LiquidLang::of(S::stained).strokeWidth, 2.4);
  EXPECT_EQ(LiquidLang::of(S::holo).dashedRing, true);
  EXPECT_EQ(LiquidLang::of(S::paper).foldCorner, true);
  EXPECT_EQ(LiquidLang::of(S::retro).shape, LiquidShapeKind::step);
  // Guards against a row stored under another style's index.
  for (int i = 0; i < kLiquidStyleCount; ++i) EXPECT_EQ(LiquidLang::of(S(i)).style, S(i));

  // The small numbers stand for colours, so the result names the chosen field. Flags are added and
  // not cleared, which tests their rank: selected gives the accent 2, lose overrides it with 4,
  // and win overrides both with 3.
  LiquidLook look{.rimColor = 1, .accent = 2, .good = 3, .bad = 4};
  EXPECT_EQ(look.rimNow(), 1u);
  look.selected = true;
  EXPECT_EQ(look.rimNow(), 2u);
  look.lose = true;
  EXPECT_EQ(look.rimNow(), 4u);
  look.win = true;
  EXPECT_EQ(look.rimNow(), 3u);
  EXPECT_TRUE(look.emphasised());
  EXPECT_EQ(look.dim(), 1);
  look.disabled = true;
  EXPECT_EQ(look.dim(), 0.45);
  look.fill = 0xFF000000;
  // No top colour is set, so it is derived from the fill, lightened by 0.06.
  EXPECT_EQ(look.topColor(), lighten(0xFF000000, 0.06));
}

}  // namespace
}  // namespace qv::stage
