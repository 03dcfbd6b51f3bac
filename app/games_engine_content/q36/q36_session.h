#pragma once
// 36 Questions: three sets of twelve personal questions of rising depth.
// Both agree to each set (either may decline it); a card moves on when both
// tapped Done or either tapped Skip. Nobody wins.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "games_core/content_pack.h"
#include "games_core/game_definition.h"
#include "games_core/game_session.h"

namespace qv::games::content {

class Q36Session final : public GameSession {
 public:
  static constexpr int kSets = 3;
  static constexpr int kCardsPerSet = 12;

  Q36Session(std::vector<std::string> players, std::int64_t seed,
             const base::Clock& clock = systemGameClock());

  ActionResult apply(const GameAction& action, const std::string& by) override;
  Json viewFor(const std::string& viewer) const override;
  Json snapshot() const override;
  void restore(const Json& snapshot) override;
  std::optional<std::string> currentPlayer() const override { return std::nullopt; }
  bool isFinished() const override { return phase_ == "ended"; }

 private:
  ActionResult nextCard();
  ActionResult nextSet(bool declined);
  Json common() const;
  static bool contains(const std::vector<std::string>& list, const std::string& id);
  bool everyone(const std::vector<std::string>& list) const;

  std::string phase_ = "optin";
  int set_ = 0;
  int card_ = 0;
  bool lastSetSkipped_ = false;
  std::vector<std::string> accepted_;
  std::vector<std::string> done_;
  std::int64_t answered_ = 0;
  std::int64_t skipped_ = 0;
};

// The pack of set 0, 1 or 2.
const ContentPack& q36Pack(int set);
const GameDefinition& q36Definition();

}  // namespace qv::games::content
