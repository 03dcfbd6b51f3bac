/*
 * Translates the stage enums to names and, for modes, qualities, turn variants and events, back
 * again. Each enum has one table indexed by its numeric value: nameOf reads it through at, and the
 * parsers search it through named.
 */
#include "games_ui/stage/model/stage_enums.h"

#include <cstddef>

namespace qv::stage {

namespace {

// Position is meaning in these tables: an entry must stand at its enumerator's value, so
// reordering or inserting on one side only would give wrong names in both directions without a
// compile error.
constexpr std::array<std::string_view, kStageEventCount> kEventNames = {
    "turnStart", "turnEnd",    "move",           "hit",     "miss",     "combo",
    "match",     "nearMiss",   "timeoutWarning", "timeout", "win",      "lose",
    "draw",      "roundStart", "invite",         "reveal",  "milestone"};
constexpr std::array<std::string_view, 3> kModeNames = {"shuffle", "pin", "perGame"};
constexpr std::array<std::string_view, 3> kQualityNames = {"full", "lite", "minimal"};
constexpr std::array<std::string_view, 6> kTurnNames = {"classic", "banner", "panels",
                                                        "bars",    "ring",   "duel"};
constexpr std::array<std::string_view, 3> kExtraNames = {"intro", "pulse", "finisher"};
constexpr std::array<std::string_view, kLiquidStyleCount> kStyleNames = {
    "neon",  "glass",   "paper", "ink",       "candy",  "cosmic", "holo",
    "retro", "stained", "clay",  "blueprint", "sunset", "origami"};

template <class E, std::size_t N>
std::optional<E> named(const std::array<std::string_view, N>& names,
                       std::string_view name) noexcept {
  // The match is exact and case-sensitive: "pin" is found at index 1, while "Pin" gives nullopt.
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) return static_cast<E>(i);
  }
  return std::nullopt;
}

template <std::size_t N, class E>
std::string_view at(const std::array<std::string_view, N>& names, E value) noexcept {
  // A negative value becomes a huge index here, so one check against N catches both ends and
  // yields an empty view.
  const auto i = static_cast<std::size_t>(value);
  return i < N ? names[i] : std::string_view{};
}

}  // namespace

std::string_view nameOf(StageEvent e) noexcept {
  return at(kEventNames, e);
}
std::string_view nameOf(StyleMode m) noexcept {
  return at(kModeNames, m);
}
std::string_view nameOf(StageQuality q) noexcept {
  return at(kQualityNames, q);
}
std::string_view nameOf(TurnVariant v) noexcept {
  return at(kTurnNames, v);
}
std::string_view nameOf(TurnExtra e) noexcept {
  return at(kExtraNames, e);
}
std::string_view nameOf(LiquidStyle s) noexcept {
  return at(kStyleNames, s);
}

// An unknown name comes back as nullopt, which leaves the choice of a default to the caller.
std::optional<StyleMode> styleModeNamed(std::string_view name) noexcept {
  return named<StyleMode>(kModeNames, name);
}
std::optional<StageQuality> stageQualityNamed(std::string_view name) noexcept {
  return named<StageQuality>(kQualityNames, name);
}
std::optional<TurnVariant> turnVariantNamed(std::string_view name) noexcept {
  return named<TurnVariant>(kTurnNames, name);
}
std::optional<StageEvent> stageEventNamed(std::string_view name) noexcept {
  return named<StageEvent>(kEventNames, name);
}

}  // namespace qv::stage
