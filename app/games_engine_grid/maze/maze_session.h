#pragma once
// Co-op maze: each round a fresh 6 x 6 maze. The mover steers the marker
// seeing only the 3 x 3 cells around it; the navigator sees the maze but
// never the marker while the round runs. Four rounds, roles swapping each
// round; the pair's score is the rounds won.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "games_core/game_definition.h"
#include "games_core/game_session.h"

namespace qv::games::grid {

class MazeSession final : public GameSession {
 public:
  static constexpr int kSize = 6;
  static constexpr int kCells = kSize * kSize;
  static constexpr int kRounds = 4;
  static constexpr std::chrono::seconds kRoundTime{150};
  static constexpr double kBudgetFactor = 1.6;
  static constexpr int kBudgetExtra = 4;
  // Directions 0..3: north, east, south, west; bit d of a cell's mask is
  // its opening that way.
  static constexpr std::array<const char*, 4> kLetters = {"N", "E", "S", "W"};

  using Masks = std::array<int, kCells>;

  MazeSession(std::vector<std::string> players, std::int64_t seed,
              const base::Clock& clock = systemGameClock());

  ActionResult apply(const GameAction& action, const std::string& by) override;
  ActionResult onTimeout() override;
  Json viewFor(const std::string& viewer) const override;
  Json snapshot() const override;
  // Throws TypeError for a missing or mistyped key and FormatError("bad
  // maze snapshot") for cells that are not 36 masks of 0..15 with every
  // passage on both cells and none to the outside, a start, exit or marker
  // off the grid, a round outside 0..3, an unknown phase and a zero
  // generator state.
  void restore(const Json& snapshot) override;
  std::optional<std::string> currentPlayer() const override;
  bool isFinished() const override { return finished_; }

  // ceil(d x 1.6) + 4, in double precision.
  static int budgetFor(int distance) noexcept;
  // Breadth-first distances through open sides; -1 where unreachable.
  static std::array<int, kCells> distances(const Masks& cells, int from);

  const Masks& cells() const noexcept { return cells_; }
  int start() const noexcept { return start_; }
  int exit() const noexcept { return exit_; }
  int pos() const noexcept { return pos_; }
  int budget() const noexcept { return budget_; }
  int round() const noexcept { return round_; }
  int wins() const noexcept;

 private:
  void startRound();
  void generate();
  ActionResult endRound(bool won, const char* reason);
  const std::string& moverId() const;
  const std::string& navigatorId() const;
  Json common() const;

  Masks cells_{};
  int start_ = 0;
  int exit_ = 0;
  int pos_ = 0;
  int round_ = 0;
  int moves_ = 0;
  int budget_ = 0;
  std::string phase_ = "play";
  std::optional<std::string> reason_;
  std::optional<std::string> hint_;
  std::vector<bool> results_;
  bool finished_ = false;
};

const GameDefinition& mazeDefinition();

}  // namespace qv::games::grid
