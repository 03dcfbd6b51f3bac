/*
 * Turns the review JSON into a map sorted by effect name and answers questions about it. load
 * fetches the text, parse checks the root, and FxDecisionEntry::fromJson reads one member at a
 * time. Malformed text or a missing asset gives an empty set instead of an exception, and an
 * effect without an entry then counts as neither rejected nor flagged.
 */
#include "game_fx/fx_decisions.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "base/asset_bundle.h"

namespace qv::fx {

// The match is case-sensitive, so "Keep" gives undecided.
FxDecision parseFxDecision(std::string_view name) noexcept {
  if (name == "keep") return FxDecision::keep;
  if (name == "maybe") return FxDecision::maybe;
  if (name == "reject") return FxDecision::reject;
  return FxDecision::undecided;
}

const char* fxDecisionName(FxDecision decision) noexcept {
  switch (decision) {
    case FxDecision::keep:
      return "keep";
    case FxDecision::maybe:
      return "maybe";
    case FxDecision::reject:
      return "reject";
    case FxDecision::undecided:
      break;
  }
  return "undecided";
}

// Each type is tested before the value is read, because the library's get throws on a mismatch.
FxDecisionEntry FxDecisionEntry::fromJson(const nlohmann::json& object) {
  FxDecisionEntry e;
  if (!object.is_object()) return e;
  if (auto it = object.find("decision"); it != object.end() && it->is_string()) {
    e.decision = parseFxDecision(it->get_ref<const std::string&>());
  }
  if (auto it = object.find("stars"); it != object.end() && it->is_number()) {
    // Towards zero, then into 0..5 (clamped as a real first: no overflow).
    const double stars = std::trunc(it->get<double>());
    // 4.9 gives 4, -3 gives 0 and 1e20 gives 5.
    e.stars = static_cast<int>(std::clamp(stars, 0.0, 5.0));
  }
  if (auto it = object.find("note"); it != object.end() && it->is_string()) {
    e.note = it->get<std::string>();
  }
  if (auto it = object.find("strobeFlag"); it != object.end() && it->is_boolean()) {
    e.strobeFlag = it->get<bool>();
  }
  if (auto it = object.find("date"); it != object.end() && it->is_string()) {
    e.date = it->get<std::string>();
  }
  return e;
}

nlohmann::json FxDecisionEntry::toJson() const {
  // A braced list whose elements are all pairs starting with a string becomes a JSON object, not
  // an array.
  return {{"decision", fxDecisionName(decision)},
          {"stars", stars},
          {"note", note},
          {"strobeFlag", strobeFlag},
          {"date", date}};
}

FxDecisions FxDecisions::parse(std::string_view text) {
  FxDecisions out;
  const nlohmann::json root = nlohmann::json::parse(text.begin(), text.end(), nullptr,
                                                    /*allow_exceptions=*/false);
  if (!root.is_object()) return out;  // also the discarded value of text that is not JSON
  for (const auto& [name, value] : root.items()) {
    if (!value.is_object()) continue;
    out.entries_[name] = FxDecisionEntry::fromJson(value);
  }
  return out;
}

FxDecisions FxDecisions::load() {
  return load(*base::rootAssetBundle());
}

FxDecisions FxDecisions::load(base::AssetBundle& bundle) {
  if (std::optional<std::string> text = bundle.loadString(kAssetPath)) return parse(*text);
  return {};
}

// The pointer leads into this object's map, so it must not be used after the FxDecisions is gone,
// as it would be when called on a temporary.
const FxDecisionEntry* FxDecisions::entry(std::string_view name) const {
  if (auto it = entries_.find(name); it != entries_.end()) return &it->second;
  return nullptr;
}

std::set<std::string> FxDecisions::rejected() const {
  std::set<std::string> names;
  for (const auto& [name, e] : entries_) {
    if (e.decision == FxDecision::reject) names.insert(name);
  }
  return names;
}

bool FxDecisions::isRejected(std::string_view name) const {
  const FxDecisionEntry* e = entry(name);
  return e && e->decision == FxDecision::reject;
}

// Independent of the verdict: an effect marked keep is listed too if its flag is set.
std::set<std::string> FxDecisions::strobeFlagged() const {
  std::set<std::string> names;
  for (const auto& [name, e] : entries_) {
    if (e.strobeFlag) names.insert(name);
  }
  return names;
}

}  // namespace qv::fx
