#pragma once
// Trivia Showdown: ten buzzer questions, two from each category. The first
// to buzz may answer; a wrong answer locks that player out and passes the
// question to the other.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "games_core/game_definition.h"
#include "games_core/game_session.h"

namespace qv::games::content {

class TriviaSession final : public GameSession, public RevealFollowUp {
 public:
  static constexpr int kQuestions = 10;
  static constexpr auto kBuzzWindow = std::chrono::seconds(15);
  static constexpr auto kAnswerWindow = std::chrono::seconds(8);
  static constexpr auto kRevealDelay = std::chrono::seconds(3);

  TriviaSession(std::vector<std::string> players, std::int64_t seed,
                const base::Clock& clock = systemGameClock());

  ActionResult apply(const GameAction& action, const std::string& by) override;
  Json viewFor(const std::string& viewer) const override;
  Json snapshot() const override;
  // Throws FormatError("bad trivia snapshot") for an order that is not ten
  // bank indices, a perm that is not a permutation of 0..3, or a phase the
  // game cannot continue from; TypeError for keys of the wrong type.
  void restore(const Json& snapshot) override;
  ActionResult onTimeout() override;
  std::optional<std::string> currentPlayer() const override;
  bool isFinished() const override { return finished_; }

  bool pendingHide() const override { return phase_ == "reveal" && !finished_; }
  std::chrono::milliseconds revealDelay() const override { return kRevealDelay; }
  void hideMismatch() override;

 private:
  void deal();
  void startQuestion();
  ActionResult judge(const std::string& player, std::optional<int> answer);
  ActionResult reveal();
  int correctPosition() const;
  Json common() const;
  const std::string* other(const std::string& player) const;

  std::vector<int> order_;
  int index_ = 0;
  std::array<int, 4> perm_{0, 1, 2, 3};
  std::string phase_ = "buzz";
  std::optional<std::string> buzzer_;
  std::set<std::string> locked_;
  std::set<std::int64_t> eliminated_;
  std::optional<std::int64_t> picked_;
  std::optional<std::string> pickedBy_;
  std::string outcome_ = "none";
  std::optional<std::string> solver_;
  std::vector<std::pair<std::string, std::int64_t>> scores_;
  bool finished_ = false;
  std::optional<std::string> winner_;
};

const GameDefinition& triviaDefinition();

}  // namespace qv::games::content
