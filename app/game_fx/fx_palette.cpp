/*
 * Supplies the built-in palette, picks the two roles an effect draws with from its name, and turns
 * the settings into a flash limit.
 */
#include "game_fx/fx_palette.h"

#include "game_fx/registry/elemental_fx.h"

namespace qv::fx {

FxPalette FxPalette::moonlit() {
  // The order must match FxRole, since colour() uses the enum value as the index: spark is 3,
  // hence 0xFFF2F0FF.
  return {"moonlit", {0xFF8FE8FF, 0xFF7A6CFF, 0xFFFF8AD8, 0xFFF2F0FF, 0xFF3A36A8, 0xFF0E0C24}};
}

FxRolePair FxPalette::pairFor(std::string_view n) {
  using R = FxRole;
  if (n == "aura" || n == "ripple" || n == "aurora" || n == "runes" || n == "trail" ||
      n == "rain") {
    return {R::core, R::glow};
  }
  if (n == "bolt" || n == "warp" || n == "charge" || n == "nova") return {R::core, R::spark};
  if (n == "vortex") return {R::glow, R::core};
  if (n == "motes") return {R::accent, R::glow};
  if (n == "smoke") return {R::glow, R::shade};
  if (n == "confetti") return {R::core, R::accent};
  if (n == "foil") return {R::spark, R::accent};
  if (n == "shine") return {R::spark, R::core};
  if (auto pair = ElementalFx::pairFor(n)) return *pair;
  return {R::core, R::glow};
}

Argb FxPalette::primaryFor(std::string_view effectName, std::optional<FxRolePair> roles) const {
  return colour(roles ? roles->first : pairFor(effectName).first);
}

Argb FxPalette::secondaryFor(std::string_view effectName, std::optional<FxRolePair> roles) const {
  return colour(roles ? roles->second : pairFor(effectName).second);
}

// The order of the tests matters: calm or reduced motion gives 0 even when strong flashes are
// allowed. The default settings reach the last line and give 0.55.
double FxSettings::flashCap() const noexcept {
  if (calm || reduceMotion) return 0;
  if (!limitFlashes || allowStrongFlashes) return 1;
  return 0.55;
}

}  // namespace qv::fx
