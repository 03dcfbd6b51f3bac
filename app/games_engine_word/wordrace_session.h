#pragma once
// Word race: nine shared letter tiles, 60-second rounds, best of three.
// Every accepted word scores by its length and belongs to whoever found it
// first in the round.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "games_core/game_definition.h"
#include "games_core/game_session.h"

namespace qv::games::word {

// The built-in word list, loaded once per process. Both peers carry the
// same text: deals index the sorted long words. The words are views into
// the text, which must outlive the dictionary (the built-in text is
// static).
class WordRaceDictionary {
 public:
  explicit WordRaceDictionary(std::string_view text);

  bool contains(std::string_view word) const noexcept;
  // In the order of the text, without repeats.
  const std::vector<std::string_view>& words() const noexcept { return words_; }
  // Words of seven to nine letters, sorted ascending.
  const std::vector<std::string_view>& longWords() const noexcept { return longWords_; }

 private:
  // Open addressing over word indices (-1: empty), sized to a power of two
  // at least twice the word count: one allocation, a probe or two a lookup.
  bool insert(std::string_view word);
  std::vector<std::string_view> words_;
  std::vector<std::int32_t> slots_;
  std::vector<std::string_view> longWords_;
};

class WordRaceSession final : public GameSession {
 public:
  static constexpr int kTiles = 9;
  static constexpr int kMaxRounds = 3;
  static constexpr int kWinsToEnd = 2;
  static constexpr std::chrono::seconds kRoundTime{60};
  static constexpr std::size_t kMaxRawLength = 32;  // UTF-16 units
  static constexpr std::string_view kConsonants = "bcdfghjklmnprstvwy";
  static constexpr std::string_view kVowels = "aeiou";

  static const WordRaceDictionary& dictionary();
  // The text compiled into the program.
  static std::string_view dictionaryText();
  // 0 outside 3..9 letters.
  static int pointsFor(std::size_t letters) noexcept;

  WordRaceSession(std::vector<std::string> players, std::int64_t seed,
                  const base::Clock& clock = systemGameClock());

  ActionResult apply(const GameAction& action, const std::string& by) override;
  // The round clock ran out: the round ends.
  ActionResult onTimeout() override;
  Json viewFor(const std::string& viewer) const override;
  Json snapshot() const override;
  // Throws TypeError for a missing or mistyped required key and
  // FormatError("bad wordrace snapshot") for tiles that are not nine
  // letters a-z, a round outside 1..3 or a zero generator state.
  void restore(const Json& snapshot) override;
  std::optional<std::string> currentPlayer() const override { return std::nullopt; }
  bool isFinished() const override { return finished_; }

  const std::vector<std::string>& tiles() const noexcept { return tiles_; }
  // Whether word can be laid with the tiles, each tile used once.
  bool fitsTiles(std::string_view word) const;

 private:
  void newMatch();
  void startRound();
  ActionResult reject(const std::string& by, const std::string& word, const char* reason);
  ActionResult finish();
  int seatOf(const std::string& id) const;
  Json common() const;
  Json seatMap(const std::array<std::int64_t, 2>& values) const;

  int round_ = 1;
  std::vector<std::string> tiles_;
  std::vector<std::pair<std::string, std::string>> found_;  // word, finder
  std::array<std::int64_t, 2> roundScore_{0, 0};
  std::array<std::int64_t, 2> roundWins_{0, 0};
  std::array<std::int64_t, 2> totalScore_{0, 0};
  std::array<Json, 2> notices_;  // null when none
  std::int64_t noticeSeq_ = 0;
  Json lastRound_ = nullptr;
  bool finished_ = false;
  std::optional<std::string> winner_;
};

const GameDefinition& wordraceDefinition();

}  // namespace qv::games::word
