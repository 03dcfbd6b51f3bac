/*
 * Builds the look of a liquid surface from three sources: the style's palette, a per-style choice
 * of rim and accent, and the caller's state flags. Nothing is cached, so a change of spec, colour
 * or state needs a new call.
 */
#include "games_ui/stage/liquid/liquid_look.h"

#include "games_ui/stage/liquid/pack_palette.h"

namespace qv::stage {

namespace {

constexpr Argb kStainedLead = 0xFF07050D;

struct RimAccent {
  Argb rim;
  Argb accent;
};

RimAccent rimAccentOf(LiquidStyle style, const PackPalette& p) noexcept {
  switch (style) {
    case LiquidStyle::neon:
    case LiquidStyle::ink:
    case LiquidStyle::holo:
    case LiquidStyle::blueprint:
    case LiquidStyle::sunset:
      return {p.primary, p.secondary};
    case LiquidStyle::glass:
      return {lerpArgb(p.primary, p.text, 0.1), p.primary};
    case LiquidStyle::paper:
      return {lerpArgb(p.text, p.surface, 0.35), p.primary};
    case LiquidStyle::candy:
      return {lerpArgb(p.primary, kWhite, 0.5), p.primary};
    case LiquidStyle::cosmic:
      return {p.secondary, p.primary};
    case LiquidStyle::retro:
      return {p.text, p.primary};
    case LiquidStyle::stained:
      return {kStainedLead, p.primary};
    case LiquidStyle::clay:
      return {lerpArgb(p.primary, p.surface, 0.35), p.primary};
    case LiquidStyle::origami:
      return {lerpArgb(p.text, p.surface, 0.4), p.primary};
  }
  // Reached only by a value outside the cases above; it gets the same pair as the neon group.
  return {p.primary, p.secondary};
}

}  // namespace

LiquidLook liquidLook(const LiquidSpec& spec, std::optional<Argb> color,
                      const LiquidLookState& state) {
  const PackPalette& palette = PackPalette::of(spec.style);
  const RimAccent ra = rimAccentOf(spec.style, palette);
  // The win and lose colours travel along with the base rim, so LiquidLook::rimNow() can switch
  // without a palette. Leaving `top` empty makes topColor() lighten whatever fill was chosen, so a
  // caller's colour changes the top as well.
  return LiquidLook{.fill = color.value_or(palette.raised),
                    .rimColor = ra.rim,
                    .accent = ra.accent,
                    .press = state.press,
                    .selected = state.selected,
                    .disabled = state.disabled,
                    .win = state.win,
                    .lose = state.lose,
                    .alpha = spec.style == LiquidStyle::glass ? 0.82 : 0.97,
                    .detail = state.detail,
                    .good = palette.good,
                    .bad = palette.bad,
                    .top = std::nullopt,
                    .elevated = true};
}

}  // namespace qv::stage
