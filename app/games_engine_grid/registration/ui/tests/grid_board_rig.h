// Two players' boards of a grid game over real sessions (see
// board_screen.h), with the grid games' view builders.
#pragma once

#include <string>
#include <vector>

#include "games_engine_grid/registration/grid_registration.h"
#include "games_engine_grid/registration/ui/grid_view_builders.h"
#include "games_ui/ui/board/testing/board_screen.h"

namespace qv::games::grid::testing {

inline std::vector<GameDefinition> gridDefs() {
  std::vector<GameDefinition> defs;
  for (const GameDefinition* d : gridDefinitions()) defs.push_back(*d);
  return defs;
}

using games::testing::BoardScreen;

struct GridGame : games::testing::PairGame {
  GridGame(const std::string& gameId, Json setup = Json::object(), int width = 700,
           int height = 700)
      : PairGame(gridDefs(), gridViewBuilders(), gameId, std::move(setup), width, height) {}
};

}  // namespace qv::games::grid::testing
