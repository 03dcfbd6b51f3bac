/*
 * Maps game ids to view builders, each wrapped by followView with gridBoardCanShow as its test, so
 * a board and its placeholder swap by the same rule for each game.
 */
#include "games_engine_grid/registration/ui/grid_view_builders.h"

#include "games_engine_grid/battleship/ui/battleship_view.h"
#include "games_engine_grid/maze/ui/maze_view.h"
#include "games_engine_grid/memory/ui/memory_view.h"
#include "games_engine_grid/registration/grid_registration.h"
#include "games_engine_grid/tictactoe/ui/tictactoe_view.h"

namespace qv::games::grid {

GameViewBuilder followView(std::string gameId, GameViewBuilder build) {
  // The id is moved into the test, which can outlive this call.
  return games::followView(std::move(build), [gameId = std::move(gameId)](const Json& view) {
    return gridBoardCanShow(gameId, view);
  });
}

const GameViewBuilders& memoryViewBuilders() {
  static const GameViewBuilders map = {{"memory", followView("memory", buildMemoryView)}};
  return map;
}

const GameViewBuilders& gridViewBuilders() {
  static const GameViewBuilders map = [] {
    // Starts from a copy, so the additions leave the map of memoryViewBuilders with its single
    // entry.
    GameViewBuilders m = memoryViewBuilders();
    m.emplace("tictactoe", followView("tictactoe", buildTictactoeView));
    m.emplace("battleship", followView("battleship", buildBattleshipView));
    m.emplace("maze", followView("maze", buildMazeView));
    return m;
  }();
  return map;
}

}  // namespace qv::games::grid
