#pragma once
// Compliment cards: the giver draws a trait card and writes how the other
// player shows it; the receiver answers with a sticker or passes. Players
// alternate as giver for twelve rounds; every round starts with both
// agreeing to it. Nobody wins.
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "games_core/content_pack.h"
#include "games_core/game_definition.h"
#include "games_core/game_session.h"

namespace qv::games::content {

class ComplimentsSession final : public GameSession {
 public:
  static constexpr int kRounds = 12;
  static constexpr auto kTurnTime = std::chrono::seconds(120);
  static constexpr std::size_t kMaxRawUnits = 800;
  static constexpr std::size_t kMinUnits = 3;
  static constexpr std::size_t kMaxUnits = 200;
  static const std::vector<std::string>& stickers();

  ComplimentsSession(std::vector<std::string> players, std::int64_t seed,
                     const base::Clock& clock = systemGameClock());

  ActionResult apply(const GameAction& action, const std::string& by) override;
  ActionResult onTimeout() override;
  Json viewFor(const std::string& viewer) const override;
  Json snapshot() const override;
  void restore(const Json& snapshot) override;
  std::optional<std::string> currentPlayer() const override;
  bool isFinished() const override { return phase_ == "done"; }

  const std::string& giver() const;
  const std::string& receiver() const;

 private:
  struct Card {
    std::optional<std::string> id;
    ToneLevel tone = ToneLevel::light;
  };

  void resetOptIn();
  void startRound();
  void draw();
  ActionResult completeRound();
  ActionResult end(std::optional<std::string> declinedBy);
  Json common() const;
  int seatOf(const std::string& id) const;
  const std::string& seat(int index) const;

  std::string phase_ = "optin";
  ToneLevel tone_ = ToneLevel::light;
  std::optional<Card> card_;
  std::set<std::string> used_;
  int giverIndex_ = 0;
  std::int64_t round_ = 0;
  std::optional<std::string> text_;
  std::optional<std::string> reaction_;
  bool lastSkipped_ = false;
  bool lastPassed_ = false;
  std::vector<bool> accepted_;          // per seat
  std::vector<std::int64_t> stickers_;  // per seat, received
  std::vector<std::int64_t> given_;     // per seat, shared
  std::optional<std::string> declinedBy_;
};

// The trait pack of a tone.
const ContentPack& complimentsPack(ToneLevel tone);
const GameDefinition& complimentsDefinition();

}  // namespace qv::games::content
