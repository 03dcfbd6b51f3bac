/*
 * Lists the grid games and decides whether a view map can be drawn by a given game's board.
 * gridBoardCanShow first asks for the game's marker key through hasGridMarker and then checks
 * sizes, because the later steps read that key without testing for it again.
 */
#include "games_engine_grid/registration/grid_registration.h"

#include "games_engine_grid/battleship/battleship_session.h"
#include "games_engine_grid/maze/maze_session.h"
#include "games_engine_grid/memory_session.h"
#include "games_engine_grid/tictactoe/tictactoe_session.h"

namespace qv::games::grid {

namespace {

// The pointer stays valid because gridMarkers returns one static list; null means the id is no
// grid game.
const ViewMarker* gridMarkerOf(std::string_view gameId) noexcept {
  for (const auto& m : gridMarkers()) {
    if (m.gameId == gameId) return &m;
  }
  return nullptr;
}

// A missing "fleet" or "myShips" passes, since only what is present is checked. A fleet must have
// the exact number of ships, while myShips may hold fewer.
bool fleetFits(const Json& view) noexcept {
  if (const Json* fleet = member(view, "fleet")) {
    if (!fleet->is_array() || fleet->size() != BattleshipSession::kFleet.size()) return false;
    for (const auto& len : *fleet) {
      auto n = integerOf(len);
      if (!n || *n < 2 || *n > 5) return false;
    }
  }
  if (const Json* ships = member(view, "myShips")) {
    if (!ships->is_array() || ships->size() > BattleshipSession::kFleet.size()) return false;
    for (const auto& ship : *ships) {
      if (!ship.is_array() || ship.size() > 5) return false;
    }
  }
  return true;
}

}  // namespace

const std::vector<const GameDefinition*>& gridDefinitions() {
  static const std::vector<const GameDefinition*> list = {
      &memoryMatchDefinition(), &tictactoeDefinition(), &battleshipDefinition(), &mazeDefinition()};
  return list;
}

const std::vector<ViewMarker>& gridMarkers() {
  static const std::vector<ViewMarker> markers = {
      {"memory", "cards", MarkerKind::nonEmptyList},
      {"tictactoe", "cells", MarkerKind::nonEmptyList},
      {"battleship", "phase", MarkerKind::present},
      {"maze", "size", MarkerKind::integer},
  };
  return markers;
}

bool hasGridMarker(std::string_view gameId, const Json& view) noexcept {
  const ViewMarker* m = gridMarkerOf(gameId);
  return m != nullptr && hasMarker(*m, view);
}

bool gridBoardCanShow(std::string_view gameId, const Json& view) noexcept {
  // Must come first: operator[] on a const Json needs the key to exist, and the maze branch
  // dereferences an integer.
  if (!hasGridMarker(gameId, view)) return false;
  // 20 is the card count of the larger memory board, 4 x 5.
  if (gameId == "memory") return view["cards"].size() <= 20;
  if (gameId == "tictactoe") {
    const auto n = view["cells"].size();
    return n == 9 || n == 16 || n == 81;
  }
  if (gameId == "battleship") return fleetFits(view);
  if (gameId == "maze") {
    const Json* local = member(view, "local");
    return *integerOf(view["size"]) == MazeSession::kSize &&
           (local == nullptr || (local->is_array() && local->size() == 9));
  }
  // The four listed games have returned by now, and an unknown id failed the marker check. Only a
  // game added to gridMarkers without a size rule would get here.
  return true;
}

}  // namespace qv::games::grid
