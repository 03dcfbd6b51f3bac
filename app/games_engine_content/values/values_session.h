#pragma once
// Values sort: both agree to play, each secretly ranks the same ten values,
// then both orders are revealed with an alignment score and the values both
// placed in their top five. One round, no turns, no timer.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "games_core/content_pack.h"
#include "games_core/game_definition.h"
#include "games_core/game_session.h"

namespace qv::games::content {

class ValuesSortSession final : public GameSession {
 public:
  static constexpr int kCards = 10;
  static constexpr int kTop = 5;

  ValuesSortSession(std::vector<std::string> players, std::int64_t seed,
                    const base::Clock& clock = systemGameClock());

  ActionResult apply(const GameAction& action, const std::string& by) override;
  Json viewFor(const std::string& viewer) const override;
  Json snapshot() const override;
  // Throws FormatError("bad values snapshot") unless "cards" holds ten
  // distinct ids of the values pack; a stored order that is not a
  // permutation of them restarts as the cards' own order.
  void restore(const Json& snapshot) override;
  std::optional<std::string> currentPlayer() const override { return std::nullopt; }
  bool isFinished() const override { return phase_ == "reveal" || phase_ == "ended"; }

  const std::vector<std::string>& cards() const noexcept { return cards_; }
  // 0..100: 100 for identical orders, 0 for exactly reversed ones.
  int alignment() const;
  // Ids in both top fives, by the sum of their two positions (A's order on
  // ties).
  std::vector<std::string> overlaps() const;

 private:
  void deal();
  ActionResult end(std::string reason);
  Json common() const;
  Json cardInfo() const;
  int seatOf(const std::string& id) const;
  const std::vector<std::string>& orderOf(std::size_t seat) const;

  std::string phase_ = "optin";
  std::optional<std::string> reason_;
  std::vector<std::string> cards_;
  // Per seat, in player order.
  std::vector<bool> accepted_;
  std::vector<std::vector<std::string>> orders_;
  std::vector<bool> submitted_;
};

const ContentPack& valuesPack();
const GameDefinition& valuesDefinition();

}  // namespace qv::games::content
