#pragma once
// Two truths and a lie: four rounds; the writer writes three statements
// and marks the lie, the guesser picks the lie or passes. A right guess
// scores for the guesser, a wrong one for the writer.
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "games_core/content_pack.h"
#include "games_core/game_definition.h"
#include "games_core/game_session.h"

namespace qv::games::content {

enum class TwotruthsPhase { optIn, write, guess, reveal, done };

std::string_view nameOf(TwotruthsPhase phase) noexcept;

class TwotruthsSession final : public GameSession {
 public:
  static constexpr int kRounds = 4;
  static constexpr auto kTurnTime = std::chrono::seconds(120);
  static constexpr std::size_t kMaxStatement = 140;  // code points

  TwotruthsSession(std::vector<std::string> players, std::int64_t seed,
                   const base::Clock& clock = systemGameClock());

  ActionResult apply(const GameAction& action, const std::string& by) override;
  ActionResult onTimeout() override;
  Json viewFor(const std::string& viewer) const override;
  Json snapshot() const override;
  void restore(const Json& snapshot) override;
  std::optional<std::string> currentPlayer() const override;
  bool isFinished() const override { return phase_ == TwotruthsPhase::done; }

  const std::string& writer() const;
  const std::string& guesser() const;

  // The cleaned statement; a value that is not a text gives "".
  static std::string sanitize(const Json& value);

 private:
  void resetAll();
  void startRound();
  ActionResult reveal();
  ActionResult end(bool scoring);
  Json common() const;
  const std::string& seat(std::int64_t index) const;
  std::int64_t scoreOf(std::size_t seat) const;

  TwotruthsPhase phase_ = TwotruthsPhase::optIn;
  std::int64_t round_ = 0;
  std::set<std::string> accepted_;
  std::vector<std::string> statements_;
  std::int64_t lieIndex_ = -1;
  std::optional<std::int64_t> guess_;
  bool skipped_ = false;
  std::vector<std::int64_t> scores_;  // per seat
  std::optional<std::string> winner_;
};

const ContentPack& twotruthsTopics();
const GameDefinition& twotruthsDefinition();

}  // namespace qv::games::content
