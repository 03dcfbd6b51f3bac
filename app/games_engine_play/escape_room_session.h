#pragma once
// The escape room: three locks in a row within fifteen minutes, each
// puzzle split so that every player sees only half of its clues.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "games_core/game_definition.h"
#include "games_core/game_session.h"

namespace qv::games::play {

class EscapeRoomSession final : public GameSession {
 public:
  using Four = std::array<int, 4>;
  static constexpr int kStages = 3;
  static constexpr int kHintBudget = 3;
  static constexpr int kStageHints = 2;
  static constexpr std::chrono::seconds kTimeLimit{900};

  EscapeRoomSession(std::vector<std::string> players, std::int64_t seed,
                    const base::Clock& clock = systemGameClock());

  ActionResult apply(const GameAction& action, const std::string& by) override;
  // The fifteen minutes are up: the game is lost.
  ActionResult onTimeout() override;
  Json viewFor(const std::string& viewer) const override;
  Json snapshot() const override;
  // Throws TypeError for a missing or mistyped key and FormatError("bad
  // escape snapshot") for digits outside 0..9, slot numbers or hint orders
  // that are no permutation of 0..3, symbols that are not four distinct of
  // 0..5, other than three swap flags, a stage outside 0..3 (3 only once
  // finished) or a zero generator state.
  void restore(const Json& snapshot) override;
  std::optional<std::string> currentPlayer() const override { return std::nullopt; }
  bool isFinished() const override { return finished_; }

  int stage() const noexcept { return stage_; }
  // The answer that opens a stage's lock.
  Four solution(int stage) const;

 private:
  void deal();
  ActionResult hint();
  ActionResult submit(const Json* answer);
  ActionResult lose();
  int hintsInStage(int stage) const;
  Json clueFor(const std::string& player) const;
  Json common() const;

  int variant_ = 0;
  Four code_{};
  Four slotNum_{};
  Four symOfNum_{};
  Four seq_{};
  std::array<bool, 3> swap_{};
  std::array<Four, 3> hintPick_{};
  std::vector<Json> hints_;
  std::vector<Four> solved_;
  int stage_ = 0;
  std::int64_t mistakes_ = 0;
  std::int64_t attempts_ = 0;
  std::optional<int> lastCorrect_;
  bool finished_ = false;
  bool escaped_ = false;
};

const GameDefinition& escapeDefinition();

}  // namespace qv::games::play
