#pragma once
// Card duel: two players with 20-card decks, a hand of at most five, 20
// life and energy growing to 8 put creatures into three lanes or cast
// one-shot spells. When a turn ends, the ending player's ready creatures
// strike the lane opposite, or the opponent when it is empty. A view never
// holds a deck or the other player's hand.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "games_core/game_definition.h"
#include "games_core/game_session.h"

namespace qv::games::card {

// Table order is enumeration order.
enum class DuelKind { creature, strike, rally, mend, insight, volley };

struct DuelCard {
  std::string_view id;
  std::string_view name;
  std::string_view icon;  // glyph name for the style pack's art
  DuelKind kind;
  int cost;
  int attack;  // creatures; 0 for spells
  int health;
  int amount;  // spells; 0 for creatures
  std::string_view text;
};

// The sixteen cards in table order; a deck starts from this order.
const std::array<DuelCard, 16>& duelCards();
// None for an id that is not in the table.
const DuelCard* duelCardById(std::string_view id) noexcept;

class CardDuelSession final : public GameSession {
 public:
  static constexpr int kStartLife = 20;
  static constexpr int kDeckSize = 20;
  static constexpr int kStartHand = 4;
  static constexpr int kHandLimit = 5;
  static constexpr int kEnergyCap = 8;
  static constexpr int kLanes = 3;
  static constexpr int kMaxTurns = 60;
  static constexpr std::size_t kLogLength = 8;
  static constexpr std::chrono::seconds kTurnTime{60};

  struct Unit {
    std::string card;
    std::int64_t atk = 0;
    std::int64_t hp = 0;
    bool fresh = false;  // played since its owner's last turn began: does not attack
  };

  struct Side {
    std::int64_t life = kStartLife;
    std::int64_t energy = 0;
    std::int64_t maxEnergy = 0;
    std::int64_t turns = 0;
    std::vector<std::string> hand;
    std::vector<std::string> deck;  // drawn from the end
    std::array<std::optional<Unit>, kLanes> lanes;
  };

  CardDuelSession(std::vector<std::string> players, std::int64_t seed,
                  const base::Clock& clock = systemGameClock());

  ActionResult apply(const GameAction& action, const std::string& by) override;
  ActionResult onTimeout() override;
  Json viewFor(const std::string& viewer) const override;
  Json snapshot() const override;
  // Throws TypeError where the snapshot holds a value of the wrong type (or
  // lacks "sides", "rng" or "timer") and FormatError("bad cardduel
  // snapshot") for numbers beyond a billion either way, which later
  // arithmetic could not hold, and for a zero generator state. Keeps the
  // last eight log entries.
  void restore(const Json& snapshot) override;
  std::optional<std::string> currentPlayer() const override;
  bool isFinished() const override { return finished_; }

  const Side& side(std::size_t seat) const { return sides_.at(seat); }
  std::int64_t turnCount() const noexcept { return turnCount_; }

 private:
  void deal();
  std::optional<ActionResult> beginTurn();
  ActionResult endTurn();
  ActionResult play(const Json& data);
  void note(const char* type, std::int64_t n, const std::optional<std::string>& card,
            std::int64_t k = 0);
  ActionResult finish(std::optional<std::string> winner);
  Json publicSide(std::size_t seat, bool withHand) const;

  std::array<Side, 2> sides_;
  // What restore reads into before it takes the state over.
  std::array<Side, 2> spare_;
  std::size_t turn_ = 0;
  std::int64_t turnCount_ = 0;
  bool finished_ = false;
  std::optional<std::string> winner_;
  std::vector<Json> log_;  // oldest first
};

const GameDefinition& cardduelDefinition();

}  // namespace qv::games::card
