#pragma once
// Pictionary for two: four rounds, the drawer alternating; the guesser
// types a guess or picks one of six offered words. A match scores one
// point for both. Strokes are integers on a 0..1000 board.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "games_core/game_definition.h"
#include "games_core/game_session.h"

namespace qv::games::canvas {

class PictionarySession final : public GameSession {
 public:
  static constexpr int kRounds = 4;
  static constexpr int kWordCount = 190;
  static constexpr std::chrono::seconds kDrawTime{90};
  static constexpr std::chrono::seconds kRevealTime{12};
  static constexpr int kChoices = 6;
  static constexpr std::size_t kMaxStrokeNumbers = 80;
  static constexpr std::size_t kMaxStrokes = 60;
  static constexpr std::int64_t kMaxStrokePoints = 600;
  static constexpr std::int64_t kMaxRoundPoints = 1000;
  static constexpr std::size_t kMaxGuesses = 40;
  static constexpr std::size_t kMaxGuessLength = 40;  // UTF-16 units
  static constexpr std::size_t kGuessesShown = 10;

  // Indices are stored in decks and snapshots: the order is format.
  static const std::array<std::string_view, kWordCount>& words();

  // Keeps letters, numbers, spaces, apostrophes and hyphens, folds space
  // runs, trims, and cuts to 40 UTF-16 units at a code-point boundary.
  static std::string sanitizeGuess(std::string_view text);
  // Lower-cased letters and numbers only.
  static std::u32string key(std::string_view text);
  // A guess matches the word, its plural, or (for guesses over three
  // characters) its singular.
  static bool matches(std::string_view guess, std::string_view word);

  PictionarySession(std::vector<std::string> players, std::int64_t seed,
                    const base::Clock& clock = systemGameClock());

  ActionResult apply(const GameAction& action, const std::string& by) override;
  ActionResult onTimeout() override;
  Json viewFor(const std::string& viewer) const override;
  Json snapshot() const override;
  // Throws TypeError for a missing or mistyped key and FormatError("bad
  // pictionary snapshot") for an empty deck or one with entries outside
  // 0..189, a negative deckPos, a round outside 0..3, an unknown phase or a
  // zero generator state.
  void restore(const Json& snapshot) override;
  std::optional<std::string> currentPlayer() const override;
  bool isFinished() const override { return finished_; }

  const std::string& word() const noexcept { return word_; }
  const std::vector<std::string>& choices() const noexcept { return choices_; }
  const std::vector<int>& deck() const noexcept { return deck_; }
  const std::string& drawer() const;

 private:
  struct Stroke {
    int c = 0;
    int w = 0;
    std::vector<int> p;
  };
  struct Guess {
    std::string by;
    std::string t;
  };

  void startRound(int round);
  std::string takeWord();
  void makeChoices();
  ActionResult stroke(const Json& data);
  ActionResult guess(const Json& data, const std::string& by);
  ActionResult toReveal();
  ActionResult advance();
  int seatOf(const std::string& id) const;
  Json common() const;
  static Json strokeJson(const Stroke& s);
  static Json guessJson(const Guess& g);

  std::vector<int> deck_;
  std::int64_t deckPos_ = 0;
  int round_ = 0;
  std::string phase_ = "draw";
  std::string word_;
  std::vector<std::string> choices_;
  bool skipped_ = false;
  bool solved_ = false;
  bool finished_ = false;
  std::vector<Stroke> strokes_;
  std::int64_t points_ = 0;
  std::vector<Guess> guesses_;
  std::array<std::int64_t, 2> scores_{0, 0};
};

const GameDefinition& pictionaryDefinition();

}  // namespace qv::games::canvas
