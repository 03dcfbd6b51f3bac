/*
 * Pins down how a liquid style becomes something to paint. LiquidLang::of() gives the fixed shape
 * row of a style, while liquidLook() combines the style's palette with an optional fill colour and
 * the control's state. Expected colours are built from PackPalette itself, so a palette edit
 * passes here as long as the mixing rules hold.
 */
#include "games_ui/stage/liquid/liquid_look.h"

#include <gtest/gtest.h>

#include "games_ui/stage/liquid/pack_palette.h"

namespace qv::stage {
namespace {

using S = LiquidStyle;
using K = LiquidShapeKind;

// Leaves the other fields at their defaults, so differences between looks come from the style
// alone.
LiquidSpec specOf(S style) {
  LiquidSpec spec;
  spec.style = style;
  return spec;
}

// The shape language every liquid painter reads, row by row.
TEST(LiquidLang, EveryStyleHasItsRow) {
  // The rows are filled by position: shape, radius, stroke width, inner ring, gloss, fold corner,
  // dashed ring, emphasis factor. Neighbours of the same type, such as the last two flags, could
  // be swapped without a compile error, so a reordering of the struct's fields must be followed
  // here.
  const LiquidLang rows[] = {
      {S::neon, K::chamfer, 8, 1.0, true, 0, false, false, 2.0},
      {S::glass, K::squircle, 14, 1.0, true, 0.8, false, false, 2.0},
      {S::paper, K::rect, 2, 1.5, false, 0, true, false, 2.0},
      {S::ink, K::squircle, 6, 1.5, false, 0, false, false, 2.0},
      {S::candy, K::round, 12, 1.5, false, 0.9, false, false, 2.0},
      {S::cosmic, K::round, 20, 1.0, true, 0, false, false, 2.0},
      {S::holo, K::chamfer, 12, 1.0, true, 0, false, true, 2.0},
      {S::retro, K::step, 4, 2.0, false, 0, false, false, 2.0},
      {S::stained, K::lancet, 9, 2.4, false, 0, false, false, 1.0},
      {S::clay, K::round, 20, 1.5, false, 0, false, false, 2.0},
      {S::blueprint, K::chamfer, 6, 1.0, false, 0, false, false, 2.0},
      {S::sunset, K::round, 20, 1.5, false, 0.6, false, false, 2.0},
      {S::origami, K::facet, 6, 1.0, false, 0, false, false, 2.0},
  };
  for (const LiquidLang& want : rows) {
    const LiquidLang& got = LiquidLang::of(want.style);
    SCOPED_TRACE(static_cast<int>(want.style));
    EXPECT_EQ(got.shape, want.shape);
    EXPECT_EQ(got.radius, want.radius);
    EXPECT_EQ(got.strokeWidth, want.strokeWidth);
    EXPECT_EQ(got.innerRing, want.innerRing);
    EXPECT_EQ(got.gloss, want.gloss);
    EXPECT_EQ(got.foldCorner, want.foldCorner);
    EXPECT_EQ(got.dashedRing, want.dashedRing);
    EXPECT_EQ(got.emphasisFactor, want.emphasisFactor);
  }
}

TEST(LiquidLookOf, RimAndAccentPerStyleOverItsPalette) {
  struct Row {
    S style;
    Argb rim, accent;
  };
  // A reference to the function, used as a short name. Rims follow no common rule: some are a
  // plain palette colour, some a mix towards the surface, text or white, cosmic takes its
  // secondary, and stained has a fixed near-black.
  const auto& P = PackPalette::of;
  const Row rows[] = {
      {S::neon, P(S::neon).primary, P(S::neon).secondary},
      {S::glass, lerpArgb(P(S::glass).primary, P(S::glass).text, 0.1), P(S::glass).primary},
      {S::paper, lerpArgb(P(S::paper).text, P(S::paper).surface, 0.35), P(S::paper).primary},
      {S::ink, P(S::ink).primary, P(S::ink).secondary},
      {S::candy, lerpArgb(P(S::candy).primary, kWhite, 0.5), P(S::candy).primary},
      {S::cosmic, P(S::cosmic).secondary, P(S::cosmic).primary},
      {S::holo, P(S::holo).primary, P(S::holo).secondary},
      {S::retro, P(S::retro).text, P(S::retro).primary},
      {S::stained, 0xFF07050D, P(S::stained).primary},
      {S::clay, lerpArgb(P(S::clay).primary, P(S::clay).surface, 0.35), P(S::clay).primary},
      {S::blueprint, P(S::blueprint).primary, P(S::blueprint).secondary},
      {S::sunset, P(S::sunset).primary, P(S::sunset).secondary},
      {S::origami, lerpArgb(P(S::origami).text, P(S::origami).surface, 0.4), P(S::origami).primary},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.style));
    // With no colour from the caller the fill falls back to the palette's raised colour. Glass
    // alone is more see-through, at 0.82 against 0.97.
    const LiquidLook look = liquidLook(specOf(r.style), std::nullopt);
    EXPECT_EQ(look.rimColor, r.rim);
    EXPECT_EQ(look.accent, r.accent);
    EXPECT_EQ(look.fill, P(r.style).raised);
    EXPECT_EQ(look.good, P(r.style).good);
    EXPECT_EQ(look.bad, P(r.style).bad);
    EXPECT_EQ(look.alpha, r.style == S::glass ? 0.82 : 0.97);
    EXPECT_FALSE(look.top.has_value());
    EXPECT_TRUE(look.elevated);
  }
}

TEST(LiquidLookOf, CarriesTheCallersColourAndState) {
  // The caller's colour replaces the raised fill. Win and lose are set together on purpose: both
  // flags are carried as given, and it is rimNow() that ranks them later.
  const LiquidLook look = liquidLook(specOf(S::candy), 0xFF123456,
                                     {.detail = false,
                                      .disabled = true,
                                      .lose = true,
                                      .press = 0.4,
                                      .selected = true,
                                      .win = true});
  EXPECT_EQ(look.fill, 0xFF123456u);
  EXPECT_FALSE(look.detail);
  EXPECT_TRUE(look.disabled);
  EXPECT_TRUE(look.lose);
  EXPECT_TRUE(look.selected);
  EXPECT_TRUE(look.win);
  EXPECT_DOUBLE_EQ(look.press, 0.4);
  const LiquidLook rest = liquidLook(specOf(S::candy), std::nullopt);
  EXPECT_TRUE(rest.detail);
  EXPECT_FALSE(rest.selected || rest.win || rest.lose || rest.disabled);
}

}  // namespace
}  // namespace qv::stage
