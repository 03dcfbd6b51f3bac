#pragma once
// How well do you know me: six rounds; the subject answers a question
// about themself in secret and the guesser tries to pick the same answer.
// A match gives both a point. Roles swap every round; each round starts
// with both opting in and suggesting a tone, the gentler of which is used.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "games_core/content_pack.h"
#include "games_core/game_definition.h"
#include "games_core/game_session.h"

namespace qv::games::content {

class KnowmeSession final : public GameSession {
 public:
  static constexpr int kRounds = 6;
  static constexpr auto kOptInTime = std::chrono::seconds(60);
  static constexpr auto kAnswerTime = std::chrono::seconds(45);
  static constexpr auto kGuessTime = std::chrono::seconds(45);
  static constexpr auto kRevealTime = std::chrono::seconds(45);

  KnowmeSession(std::vector<std::string> players, std::int64_t seed,
                const base::Clock& clock = systemGameClock());

  ActionResult apply(const GameAction& action, const std::string& by) override;
  ActionResult onTimeout() override;
  Json viewFor(const std::string& viewer) const override;
  Json snapshot() const override;
  // Throws FormatError("bad knowme snapshot") for an empty queue in the
  // answer, guess or reveal phase.
  void restore(const Json& snapshot) override;
  std::optional<std::string> currentPlayer() const override;
  bool isFinished() const override { return phase_ == "done"; }

  const std::string& subject() const;
  const std::string& guesser() const;
  const ContentItem& question() const;

 private:
  void buildQueue();
  void nextQuestion();
  void startAnswer();
  void toOptIn();
  ActionResult startRound();
  ActionResult declineRound();
  ActionResult advance();
  ActionResult finish(const char* reason);
  bool validIndex(const std::optional<std::int64_t>& index) const;
  Json common(bool toneAlways) const;
  int seatOf(const std::string& id) const;
  const std::string& seat(std::int64_t index) const;

  std::string phase_ = "optin";
  ToneLevel tone_ = ToneLevel::light;
  std::int64_t round_ = 0;
  std::vector<std::optional<std::string>> optIns_;  // per seat: suggested tone
  std::vector<std::string> queue_;
  std::int64_t qPos_ = 0;
  std::optional<std::int64_t> secret_;
  std::optional<std::int64_t> guess_;
  bool guessPassed_ = false;
  std::vector<std::int64_t> points_;  // per seat
  std::optional<std::string> winner_;
  std::optional<std::string> endReason_;
};

const ContentPack& knowmePack(ToneLevel tone);
const GameDefinition& knowmeDefinition();

}  // namespace qv::games::content
