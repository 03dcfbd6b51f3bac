/*
 * Holds a constant table of shape traits and hands out references into it, one row per liquid
 * style.
 */
#include "games_ui/stage/liquid/liquid_lang.h"

#include <array>

namespace qv::stage {

namespace {

using S = LiquidStyle;
using K = LiquidShapeKind;

// Lookup goes by position and never reads a row's own style, so the rows must follow the numeric
// order of LiquidStyle; a swapped pair would give two styles each other's shape.
constexpr std::array<LiquidLang, kLiquidStyleCount> kLangs = {{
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
}};

}  // namespace

const LiquidLang& LiquidLang::of(LiquidStyle style) noexcept {
  // The index is not checked, so `style` must be below kLiquidStyleCount.
  return kLangs[static_cast<std::size_t>(style)];
}

}  // namespace qv::stage
