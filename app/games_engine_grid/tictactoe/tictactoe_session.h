#pragma once
// Tic-tac-toe in four variants: classic, four in a row on 4 x 4, ultimate
// (nine small boards; the cell played sends the opponent to that board)
// and misère (three in a row loses). The player to act may switch the
// variant until the first mark. Nothing is drawn from the generator.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "games_core/game_definition.h"
#include "games_core/game_session.h"

namespace qv::games::grid {

// Wire order; the first is the default.
enum class TttVariant { classic, four, ultimate, misere };

std::string wireOf(TttVariant v);
// Board side and line length (3 for ultimate, which the rules do not use).
int sideOf(TttVariant v) noexcept;
int lineLengthOf(TttVariant v) noexcept;
// 81 for ultimate, side x side otherwise.
int cellCountOf(TttVariant v) noexcept;
// The variant whose wire id equals id, none for anything else.
std::optional<TttVariant> tttVariantOf(const Json& id);
// As above, classic for anything else.
TttVariant tttVariantFromWire(const Json& id);

// The first line of length equal non-empty marks (1 or 2) on a row-major
// side x side board: start cells row by row, directions right, down,
// down-right, down-left; the cells from the start outwards.
std::optional<std::vector<int>> tttWinLine(const std::vector<int>& values, int side, int length);

class TictactoeSession final : public GameSession {
 public:
  static constexpr std::chrono::seconds kTurnTime{30};

  TictactoeSession(std::vector<std::string> players, std::int64_t seed,
                   TttVariant variant = TttVariant::classic,
                   const base::Clock& clock = systemGameClock());
  static std::unique_ptr<TictactoeSession> fromSetup(const Json& setup,
                                                     std::vector<std::string> players,
                                                     std::int64_t seed, const base::Clock& clock);

  ActionResult apply(const GameAction& action, const std::string& by) override;
  ActionResult onTimeout() override;
  Json viewFor(const std::string& viewer) const override;
  Json snapshot() const override;
  // Throws TypeError for a missing or mistyped key and FormatError("bad
  // tictactoe snapshot") for cells other than one per cell of the stored
  // variant, marks outside 0..2, sub-board results not nine of 0..3, a
  // forced board that is not an open one while playing, a starter other
  // than seat 0 or 1, a last move or winning line off the board, and a
  // zero generator state.
  void restore(const Json& snapshot) override;
  std::optional<std::string> currentPlayer() const override;
  bool isFinished() const override { return finished_; }

  TttVariant variant() const noexcept { return variant_; }
  const std::vector<int>& cells() const noexcept { return cells_; }
  std::optional<int> forced() const noexcept { return forced_; }

 private:
  void reset();
  ActionResult place(const Json& data, std::size_t seat);
  ActionResult finish(std::optional<std::size_t> winnerSeat, std::vector<int> line);
  std::size_t otherSeat(std::size_t seat) const noexcept { return (seat + 1) % 2; }
  std::int64_t winsOfSeat(std::size_t seat) const noexcept;
  Json common() const;

  TttVariant variant_;
  std::vector<int> cells_;
  std::vector<int> subs_;
  std::size_t starter_ = 0;
  std::size_t turn_ = 0;
  std::optional<int> forced_;
  std::int64_t moves_ = 0;
  std::optional<int> lastMove_;
  bool finished_ = false;
  std::optional<std::string> winner_;
  std::vector<int> winLine_;
  std::vector<std::int64_t> wins_;  // by seat
};

const GameDefinition& tictactoeDefinition();

}  // namespace qv::games::grid
