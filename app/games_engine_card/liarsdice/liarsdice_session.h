#pragma once
// Liar's dice for two: in turn the players raise a bid on how many dice of
// the whole table show one face, or call the standing bid a bluff. The side
// that was wrong loses a die, everybody rolls again and the loser opens.
// Losing the last die loses the game. In the wild variant ones count as
// every other face. A view never holds the other player's faces.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "games_core/game_definition.h"
#include "games_core/game_session.h"

namespace qv::games::card {

class LiarsDiceSession final : public GameSession {
 public:
  static constexpr int kStartDice = 5;
  static constexpr std::chrono::seconds kTurnTime{60};

  LiarsDiceSession(std::vector<std::string> players, std::int64_t seed, bool wildOnes = false,
                   const base::Clock& clock = systemGameClock());
  // Wild when the setup's "wildOnes" is true or its "variant" is "wild".
  static std::unique_ptr<LiarsDiceSession> fromSetup(const Json& setup,
                                                     std::vector<std::string> players,
                                                     std::int64_t seed, const base::Clock& clock);
  static bool wildInSetup(const Json& setup) noexcept;

  ActionResult apply(const GameAction& action, const std::string& by) override;
  ActionResult onTimeout() override;
  Json viewFor(const std::string& viewer) const override;
  Json snapshot() const override;
  // Throws TypeError for a missing or mistyped key and FormatError("bad
  // liarsdice snapshot") for faces outside 1..6, more than five dice for a
  // player, a standing bid with a count below 1 or a face outside 1..6,
  // and a zero generator state.
  void restore(const Json& snapshot) override;
  std::optional<std::string> currentPlayer() const override;
  bool isFinished() const override { return finished_; }

  bool wildOnes() const noexcept { return wildOnes_; }
  int totalDice() const noexcept;
  // 0 for an id that is not a player.
  int diceCount(const std::string& player) const noexcept;
  const std::vector<int>& diceOf(std::size_t seat) const { return dice_.at(seat); }

  struct Bid {
    std::int64_t count;
    std::int64_t face;
    std::optional<std::string> by;
  };
  const std::optional<Bid>& standingBid() const noexcept { return bid_; }

 private:
  void start();
  std::vector<int> roll(std::size_t n);
  ActionResult resolve(std::size_t caller);
  ActionResult finish(std::string winner);
  int countOf(std::int64_t face) const noexcept;
  Json common() const;

  bool wildOnes_;
  std::vector<std::vector<int>> dice_;  // by seat
  std::size_t turn_ = 0;
  std::optional<Bid> bid_;
  std::int64_t round_ = 1;
  Json reveal_;  // null or the last settled call
  bool finished_ = false;
  std::optional<std::string> winner_;
};

const GameDefinition& liarsdiceDefinition();

}  // namespace qv::games::card
