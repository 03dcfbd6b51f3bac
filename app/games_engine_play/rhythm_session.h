#pragma once
// Rhythm pad sync: both watch a growing pattern of pad steps, then one
// repeats it from memory; each correct repetition adds a step and hands
// the next one to the partner. Each pair keeps its best streak.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "games_core/game_definition.h"
#include "games_core/game_session.h"

namespace qv::games::play {

// The pair's best streak in the process-wide GameBests store.
class RhythmBest {
 public:
  // "rhythm:" + both ids joined by "|", the smaller first by UTF-16 code
  // units (the order peers compare in, which differs from UTF-8 byte order
  // above U+FFFF), so both orders of a pair give one key.
  static std::string key(std::string_view a, std::string_view b);
  static std::int64_t of(std::string_view a, std::string_view b);
  static void record(std::string_view a, std::string_view b, std::int64_t value);
};

class RhythmSession final : public GameSession {
 public:
  static constexpr int kPads = 4;
  static constexpr std::size_t kStartLength = 2;
  static constexpr std::size_t kMaxLength = 24;
  static constexpr std::chrono::seconds kShowTime{60};
  static constexpr std::chrono::seconds kEchoTime{30};

  RhythmSession(std::vector<std::string> players, std::int64_t seed,
                const base::Clock& clock = systemGameClock());

  ActionResult apply(const GameAction& action, const std::string& by) override;
  ActionResult onTimeout() override;
  Json viewFor(const std::string& viewer) const override;
  Json snapshot() const override;
  // Throws TypeError for a missing or mistyped key and FormatError("bad
  // rhythm snapshot") for a pattern that is not 2..24 pads of 0..3, a
  // position outside 0..length or a zero generator state. A restored
  // session owes the call nothing.
  void restore(const Json& snapshot) override;
  std::optional<std::string> currentPlayer() const override;
  bool isFinished() const override { return finished_; }
  void creditCallTally(ScoreTally& callTally) override;

  const std::vector<int>& pattern() const noexcept { return pattern_; }
  bool echoing() const noexcept { return echoing_; }
  std::size_t position() const noexcept { return pos_; }
  std::int64_t gain() const noexcept { return gain_; }

 private:
  void start();
  void beginEcho();
  ActionResult finish();
  Json common() const;

  std::vector<int> pattern_;
  std::size_t pos_ = 0;
  std::size_t turn_ = 0;
  bool echoing_ = false;
  bool finished_ = false;
  std::int64_t streak_ = 0;
  std::int64_t best_ = 0;
  std::int64_t failedAt_ = -1;
  std::int64_t wrongPad_ = -1;
  std::int64_t gain_ = 0;
};

const GameDefinition& rhythmDefinition();

}  // namespace qv::games::play
