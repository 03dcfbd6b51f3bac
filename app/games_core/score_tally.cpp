/*
 * Keeps points in a list in order of first appearance, searched from the front, and counts
 * finished games. The JSON form keeps that order, and restore reads it back.
 */
#include "games_core/score_tally.h"

#include "games_core/json_read.h"

namespace qv::games {

// The pointer is good only until points_ grows or is cleared.
std::int64_t* ScoreTally::find(const std::string& player) noexcept {
  for (auto& e : points_) {
    if (e.first == player) return &e.second;
  }
  return nullptr;
}

std::int64_t ScoreTally::add(const std::string& player, std::int64_t amount) {
  if (auto* p = find(player)) return *p += amount;
  points_.emplace_back(player, amount);
  return amount;
}

void ScoreTally::recordResult(const std::vector<std::string>& players,
                              const std::optional<std::string>& winner) {
  ++games_;
  for (const auto& p : players) {
    // Enters the losers with 0 too, so players A and B with winner B give A 0, B 1. Without a
    // winner only the game count rises.
    if (!find(p)) points_.emplace_back(p, 0);
  }
  if (winner) add(*winner);
}

std::int64_t ScoreTally::pointsOf(const std::string& player) const noexcept {
  for (const auto& e : points_) {
    if (e.first == player) return e.second;
  }
  return 0;
}

void ScoreTally::reset() noexcept {
  points_.clear();
  games_ = 0;
}

Json ScoreTally::toJson() const {
  Json points = Json::object();
  for (const auto& [id, value] : points_) points[id] = value;
  Json j = Json::object();
  j["points"] = std::move(points);
  j["games"] = games_;
  return j;
}

void ScoreTally::restore(const Json& m) {
  reset();
  if (const Json* p = member(m, "points"); p && p->is_object()) {
    for (auto it = p->begin(); it != p->end(); ++it) {
      // Entries that are not numbers are left out; fractions are cut off.
      if (auto v = truncatedOf(it.value())) points_.emplace_back(it.key(), *v);
    }
  }
  // This can throw after the points were already replaced.
  games_ = readNumberOr(m, "games", 0);
}

}  // namespace qv::games
