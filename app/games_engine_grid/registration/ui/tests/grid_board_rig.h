// The grid games' boards on the shared two-seat rig.
#pragma once

#include <string>

#include "games_engine_grid/registration/grid_registration.h"
#include "games_engine_grid/registration/ui/grid_view_builders.h"
#include "games_ui/ui/board/testing/two_seat_boards.h"

namespace qv::games::grid::testing {

using games::testing::BoardScreen;

struct GridGame : games::testing::TwoSeatGame {
  explicit GridGame(const std::string& gameId, Json setup = Json::object(), int width = 700,
                    int height = 700)
      : TwoSeatGame(games::testing::copiesOf(gridDefinitions()), gridViewBuilders(), gameId,
                    std::move(setup), width, height) {}
};

}  // namespace qv::games::grid::testing
