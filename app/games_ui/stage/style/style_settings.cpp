/*
 * Stores the style preferences, converts them to and from JSON, and picks a pack for each game. A
 * pick follows the mode: the game's own entry, the pinned pack or a weighted shuffle, which also
 * stands in when a game has no usable entry. Each pick updates the recent list, which the next
 * shuffle reads to avoid repeats. Loading JSON notifies the listeners; picking does not.
 */
#include "games_ui/stage/style/style_settings.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <random>
#include <vector>

#include "base/bounded_json.h"
#include "games_ui/stage/style/style_packs.h"

namespace qv::stage {

StyleSettings& StyleSettings::shared() {
  static StyleSettings settings;
  return settings;
}

// Unset turn and quality are left out, which applyJsonString reads back as unset. The replace
// handler swaps invalid UTF-8 for a substitute character, where the default handler would throw.
std::string StyleSettings::toJsonString() const {
  nlohmann::ordered_json j;
  j["v"] = 1;
  j["mode"] = std::string(nameOf(mode));
  j["pin"] = pin;
  j["per"] = nlohmann::ordered_json::object();
  for (const auto& [game, pack] : per) j["per"][game] = pack;
  if (turn) j["turn"] = std::string(nameOf(*turn));
  if (quality) j["q"] = std::string(nameOf(*quality));
  j["full"] = full;
  j["rm"] = rm;
  j["pause"] = pause;
  j["hap"] = hap;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Once the text parses as an object, bad fields fall back one by one instead of failing the load.
// A missing or unknown mode becomes shuffle and the per-game map is replaced whole, but a missing
// pin keeps its current value.
bool StyleSettings::applyJsonString(std::string_view text) {
  const auto parsed = app::parseJsonBounded(text, kMaxDepth);
  if (!parsed || !parsed->is_object()) return false;
  const nlohmann::json& j = *parsed;
  auto text_of = [&](const char* key) -> const std::string* {
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  auto flag = [&](const char* key) -> std::optional<bool> {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
  };
  const std::string* m = text_of("mode");
  mode = (m ? styleModeNamed(*m) : std::nullopt).value_or(StyleMode::shuffle);
  if (const std::string* p = text_of("pin")) pin = *p;
  per.clear();
  if (const auto it = j.find("per"); it != j.end() && it->is_object()) {
    for (auto e = it->begin(); e != it->end(); ++e) {
      if (e->is_string()) per[e.key()] = e->get<std::string>();
    }
  }
  const std::string* t = text_of("turn");
  turn = t ? turnVariantNamed(*t) : std::nullopt;
  const std::string* q = text_of("q");
  quality = q ? stageQualityNamed(*q) : std::nullopt;
  // Comparing the optional sets the default: a missing or non-boolean value equals neither true
  // nor false, so full and rm read as off while pause and hap below read as on.
  full = flag("full") == true;
  rm = flag("rm") == true;
  pause = flag("pause") != false;
  hap = flag("hap") != false;
  notify();
  return true;
}

// Candidates skip the first id, flat, so a pin or per-game entry naming flat is not honoured here:
// pin falls back to the first candidate and per-game to the shuffle.
std::string StyleSettings::pick(std::string_view gameId) {
  std::vector<std::string_view> candidates(StylePacks::kIds.begin() + 1, StylePacks::kIds.end());
  auto isCandidate = [&](std::string_view id) {
    return std::find(candidates.begin(), candidates.end(), id) != candidates.end();
  };
  std::string chosen;
  switch (mode) {
    case StyleMode::perGame: {
      const auto it = per.find(std::string(gameId));
      chosen = it != per.end() && isCandidate(it->second) ? it->second : shufflePick(candidates);
      break;
    }
    case StyleMode::pin:
      chosen = isCandidate(pin) ? pin : std::string(candidates.front());
      break;
    case StyleMode::shuffle:
      chosen = shufflePick(candidates);
      break;
  }
  // Erasing first keeps each id once with the newest last: a, b, c, d followed by b gives a, c, d,
  // b.
  std::erase(recent, chosen);
  recent.push_back(chosen);
  while (recent.size() > kRecent) recent.pop_front();
  return chosen;
}

// The last pick is left out of the pool unless it is the sole candidate. Other recent packs weigh
// 1 and the rest 3: with 13 candidates and 4 recent ones, the pool holds 3 at 1 and 9 at 3, a
// total of 30.
std::string StyleSettings::shufflePick(const std::vector<std::string_view>& candidates) {
  const std::string* last = recent.empty() ? nullptr : &recent.back();
  std::vector<std::string_view> pool;
  for (const auto id : candidates) {
    if (candidates.size() == 1 || last == nullptr || id != *last) pool.push_back(id);
  }
  std::vector<int> weights;
  int total = 0;
  for (const auto id : pool) {
    const bool wasRecent = std::find(recent.begin(), recent.end(), id) != recent.end();
    weights.push_back(wasRecent ? 1 : 3);
    total += weights.back();
  }
  int r = 0;
  if (random_) {
    // Keeps an injected generator's out-of-range result inside the weights.
    r = std::clamp(random_(total), 0, total - 1);
  } else {
    std::random_device device;
    std::mt19937 fresh(device());
    r = std::uniform_int_distribution<int>(0, total - 1)(fresh);
  }
  // Walks the weights until r falls inside one: with 3, 1, 3 and r = 4, r drops to 1, then 0, and
  // the third is chosen.
  for (std::size_t i = 0; i < pool.size(); ++i) {
    if (r < weights[i]) return std::string(pool[i]);
    r -= weights[i];
  }
  return std::string(pool.back());
}

// Pin mode counts whatever the pin names; a per-game entry counts only when its id is a listed
// pack.
bool StyleSettings::pinsPack(std::string_view gameId) const {
  switch (mode) {
    case StyleMode::perGame: {
      if (gameId.empty()) return false;
      const auto it = per.find(std::string(gameId));
      return it != per.end() && StylePacks::isPackId(it->second);
    }
    case StyleMode::pin:
      return true;
    case StyleMode::shuffle:
      break;
  }
  return false;
}

}  // namespace qv::stage
