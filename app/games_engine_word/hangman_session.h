#pragma once
// Hangman for two: one hidden word, seven shared lives, turns of 30 s. The
// players win or lose together, so no result names a winner.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "games_core/game_definition.h"
#include "games_core/game_session.h"

namespace qv::games::word {

struct HangmanTheme {
  std::string_view name;
  std::string_view words;  // single spaces between words
};

class HangmanSession final : public GameSession {
 public:
  static constexpr int kMaxLives = 7;
  static constexpr std::chrono::seconds kTurnTime{30};
  // Theme order and word order are part of the deal.
  static const std::array<HangmanTheme, 5>& themes();
  static std::vector<std::string> wordsOf(const HangmanTheme& theme);

  HangmanSession(std::vector<std::string> players, std::int64_t seed,
                 const base::Clock& clock = systemGameClock());

  ActionResult apply(const GameAction& action, const std::string& by) override;
  ActionResult onTimeout() override;
  Json viewFor(const std::string& viewer) const override;
  Json snapshot() const override;
  // Throws TypeError for a mistyped key and FormatError("bad hangman
  // snapshot") for a word that is not 1+ letters a-z, guesses that are not
  // distinct letters a-z, lives outside 0..7 or a zero generator state.
  void restore(const Json& snapshot) override;
  std::optional<std::string> currentPlayer() const override;
  bool isFinished() const override { return finished_; }

  const std::string& word() const noexcept { return word_; }
  const std::string& theme() const noexcept { return theme_; }

 private:
  void deal();
  bool allRevealed() const;
  bool guessed(char c) const;
  ActionResult passTurn();
  ActionResult finish(bool solved);
  Json common() const;

  std::string word_;
  std::string theme_;
  std::vector<char> guessed_;
  int lives_ = kMaxLives;
  std::size_t turn_ = 0;
  bool finished_ = false;
  bool solved_ = false;
};

const GameDefinition& hangmanDefinition();

}  // namespace qv::games::word
