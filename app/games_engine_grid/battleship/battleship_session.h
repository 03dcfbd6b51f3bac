#pragma once
// Battleship Hunt: each player hides a fleet of five ships on a private
// 10 x 10 board, then the players fire one shot a turn at the other board
// until one fleet is sunk. A player's view never holds the other fleet
// beyond the ships it has sunk, until the end.
#include <array>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "games_core/game_definition.h"
#include "games_core/game_session.h"

namespace qv::games::grid {

class BattleshipSession final : public GameSession {
 public:
  static constexpr int kSize = 10;
  static constexpr int kCells = kSize * kSize;
  static constexpr std::array<int, 5> kFleet = {5, 4, 3, 3, 2};
  static constexpr std::chrono::seconds kPlacementLimit{180};
  static constexpr std::chrono::seconds kShotLimit{30};
  static constexpr int kFillAttempts = 60;
  static constexpr int kFillTries = 200;

  using Ship = std::vector<int>;  // cells from the first; empty: not placed
  using Fleet = std::array<Ship, 5>;

  BattleshipSession(std::vector<std::string> players, std::int64_t seed,
                    const base::Clock& clock = systemGameClock());

  ActionResult apply(const GameAction& action, const std::string& by) override;
  ActionResult onTimeout() override;
  Json viewFor(const std::string& viewer) const override;
  Json snapshot() const override;
  // Throws TypeError for a missing or mistyped key (a player missing from
  // "ships", "ready" or "shots" included) and FormatError("bad battleship
  // snapshot") for a fleet other than five ships, each empty or a straight
  // run of its length on the board with no two sharing a cell, shots off
  // the board, and a zero generator state.
  void restore(const Json& snapshot) override;
  std::optional<std::string> currentPlayer() const override;
  bool isFinished() const override { return finished_; }

  // The cells of a ship of length laid from (row, col); none when any
  // falls off the board.
  static std::optional<Ship> cellsFor(int length, int row, int col, bool horizontal);

  const Fleet& fleetOf(std::size_t seat) const { return seats_.at(seat).ships; }
  const std::bitset<kCells>& shotsOf(std::size_t seat) const { return seats_.at(seat).shots; }
  bool inBattle() const noexcept { return battle_; }
  // Completes the seat's fleet at random, keeping ships already placed;
  // public for the benchmark's worst case.
  void autoFill(std::size_t seat);

 private:
  struct Seat {
    Fleet ships;
    bool ready = false;
    std::bitset<kCells> shots;
  };

  void reset();
  std::optional<std::size_t> seatOf(const std::string& id) const noexcept;
  std::size_t opponentSeat(std::size_t seat) const noexcept;
  bool placementClosed(std::size_t seat) const noexcept { return battle_ || seats_[seat].ready; }
  void maybeStartBattle();
  ActionResult place(const Json& data, std::size_t seat);
  ActionResult shoot(const Json& data, std::size_t seat);
  Json viewOf(std::size_t seat) const;

  std::vector<Seat> seats_;  // by seat
  // What restore reads into before it takes the state over; kept, with
  // the ships' storage, for the next restore.
  std::vector<Seat> spare_;
  bool battle_ = false;
  std::size_t turn_ = 0;
  bool finished_ = false;
  std::optional<std::string> winner_;
  Json last_;  // null or the latest shot
};

const GameDefinition& battleshipDefinition();

}  // namespace qv::games::grid
