#pragma once
// Points per player and the number of finished games: each session keeps
// one, and the games controller keeps one for the whole call.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "games_core/json.h"

namespace qv::games {

class ScoreTally {
 public:
  using Entry = std::pair<std::string, std::int64_t>;

  // The player's new points.
  std::int64_t add(const std::string& player, std::int64_t amount = 1);
  void recordResult(const std::vector<std::string>& players,
                    const std::optional<std::string>& winner);
  std::int64_t pointsOf(const std::string& player) const noexcept;
  void reset() noexcept;

  // In insertion order.
  const std::vector<Entry>& points() const noexcept { return points_; }
  std::int64_t games() const noexcept { return games_; }

  Json toJson() const;
  // Throws TypeError when "games" is present but not a number.
  void restore(const Json& m);

  friend bool operator==(const ScoreTally&, const ScoreTally&) = default;

 private:
  std::int64_t* find(const std::string& player) noexcept;

  std::vector<Entry> points_;
  std::int64_t games_ = 0;
};

}  // namespace qv::games
