/*
 * Maps option names and key slots to entries of the GameBests table and reads them back with
 * defaults filled in. pressed() and bind() both go through keyOf(), so a default key counts just
 * like a stored one, both for play and for conflicts. The name, label and default tables are
 * indexed by the enum value, so their rows must stay in CookAction order.
 */
#include "games_engine_cook/controls/cook_settings.h"

#include <algorithm>

#include "games_core/game_bests.h"

namespace qv::games::cook {

namespace {

constexpr std::string_view kSetPrefix = "cook:set:";

std::string setKey(std::string_view name) {
  std::string key(kSetPrefix);
  key += name;
  return key;
}

constexpr int index(CookAction action) noexcept {
  return static_cast<int>(action);
}

}  // namespace

// These names are part of the stored key names. Renaming one would leave a player's saved bindings
// for that action unread, and the defaults would apply again.
std::string_view actionName(CookAction action) noexcept {
  static constexpr std::array<std::string_view, kCookActionCount> kNames = {
      "up", "down", "left", "right", "a", "b", "dash", "throwIt"};
  return kNames[index(action)];
}

std::string_view actionLabel(CookAction action) noexcept {
  static constexpr std::array<std::string_view, kCookActionCount> kLabels = {
      "Move up",           "Move down",         "Move left", "Move right",
      "Grab, drop, serve", "Chop, wash, spray", "Dash",      "Throw"};
  return kLabels[index(action)];
}

const std::array<CookOption, 11>& cookOptions() {
  // The last field is the name that get() and flip() take, and it must match the string in the
  // named accessors of CookSettings. The touch layout is not listed because it has three values,
  // not two.
  static constexpr std::array<CookOption, 11> kOptions = {{
      {"Look and sound", "Reduced motion",
       "No steam, flicker, scrolling or walking; state marks stay.", "reduce"},
      {"Look and sound", "High contrast outline",
       "Dark rims on stations and a backing disc behind items.", "contrast"},
      {"Look and sound", "Mute Cook sounds", "Silences every Cook cue.", "mute"},
      {"Controls", "Tap for Action B", "Tap once to start chopping, tap again to stop.", "tapb"},
      {"Controls", "Auto-aim", "Grab, drop and chop turn to the nearest station.", "aim"},
      {"Controls", "Mouse walk",
       "Hold the left button to walk toward the pointer, right click for A.", "mouse"},
      {"Assists", "Large highlight", "A bigger frame on the station you will use.", "bighl"},
      {"Assists", "Next-order timer", "Shows when the next order arrives (solo and bot games).",
       "preview"},
      {"Assists", "3 s burn grace",
       "Dishes wait 3 seconds longer before burning (solo and bot games).", "grace"},
      {"Assists", "Slower acceleration", "The chef speeds up more gently (solo and bot games).",
       "slow"},
      {"Assists", "One-button play", "Tap A to grab, drop or serve; hold it to chop or wash.",
       "one"},
  }};
  return kOptions;
}

std::int64_t CookSettings::get(std::string_view name) {
  return GameBests::of(setKey(name));
}

bool CookSettings::on(std::string_view name) {
  return get(name) == 1;
}

void CookSettings::set(std::string_view name, std::int64_t value) {
  GameBests::set(setKey(name), value);
}

void CookSettings::flip(std::string_view name) {
  set(name, on(name) ? 0 : 1);
}

int CookSettings::oneHand() {
  // Clamped while still 64 bits wide, so a huge stored value becomes 2 instead of being cut to
  // some other int.
  return static_cast<int>(std::clamp<std::int64_t>(get("hand"), 0, 2));
}

void CookSettings::setOneHand(int value) {
  set("hand", std::clamp(value, 0, 2));
}

std::string CookSettings::keyName(CookAction action, int slot) {
  std::string key = "cook:key:";
  key += actionName(action);
  key += ':';
  key += std::to_string(slot);
  return key;
}

std::optional<LogicalKey> CookSettings::defaultKey(CookAction action, int slot) noexcept {
  using namespace keys;
  static constexpr std::array<std::array<LogicalKey, 2>, kCookActionCount> kDefaults = {{
      {kW, kUp},
      {kS, kDown},
      {kA, kLeft},
      {kD, kRight},
      {kSpace, kE},
      {kF, kShiftL},
      {kQ, 0},
      {kR, 0},
  }};
  if (slot < 0 || slot > 1) return std::nullopt;
  const LogicalKey key = kDefaults[index(action)][slot];
  // A 0 in the table marks a slot without a default, as in the second slots of dash and throwIt.
  if (key == 0) return std::nullopt;
  return key;
}

std::optional<LogicalKey> CookSettings::keyOf(CookAction action, int slot) {
  const std::int64_t stored = GameBests::of(keyName(action, slot));
  // Zero and negative values count as nothing stored. A slot with a default therefore cannot be
  // left empty: storing 0 brings the default back.
  if (stored > 0) return static_cast<LogicalKey>(stored);
  return defaultKey(action, slot);
}

bool CookSettings::reserved(LogicalKey key) noexcept {
  using namespace keys;
  return key == kEscape || key == kTab || key == kLeftTab || key == k1 || key == k2 || key == k3;
}

bool CookSettings::pressed(CookAction action, const HeldKeys& held) {
  // Saves building key names and reading the table for every slot when no key is down.
  if (held.empty()) return false;
  for (int slot = 0; slot < 2; ++slot) {
    const std::optional<LogicalKey> key = keyOf(action, slot);
    if (!key) continue;
    if (held.contains(*key)) return true;
    if (*key != keys::kShiftL || !held.contains(keys::kShiftR)) continue;
    bool rightBound = false;
    for (CookAction other : kCookActions) {
      for (int s = 0; s < 2 && !rightBound; ++s) rightBound = keyOf(other, s) == keys::kShiftR;
    }
    if (!rightBound) return true;
  }
  return false;
}

std::optional<std::string> CookSettings::bind(CookAction action, int slot, LogicalKey key) {
  if (reserved(key)) return std::string("That key is reserved.");
  for (CookAction other : kCookActions) {
    for (int s = 0; s < 2; ++s) {
      // The slot being set is skipped, so binding it to the key it already has succeeds. The
      // action's other slot is still checked. Untouched defaults count as taken: giving E to dash
      // is refused with "Already used for: Grab, drop, serve." while E is still the second key of
      // a.
      if (other == action && s == slot) continue;
      if (keyOf(other, s) == key) {
        return "Already used for: " + std::string(actionLabel(other)) + ".";
      }
    }
  }
  // Ids are keysyms or flagged toolkit codes: always positive as stored.
  GameBests::set(keyName(action, slot), static_cast<std::int64_t>(key));
  return std::nullopt;
}

void CookSettings::resetKeys() {
  for (CookAction action : kCookActions) {
    // Zero is not above 0, so keyOf() falls back to the default for each slot.
    for (int slot = 0; slot < 2; ++slot) GameBests::set(keyName(action, slot), 0);
  }
}

}  // namespace qv::games::cook
