#pragma once
// The grid games as the rest of the system reaches them: the definition
// list the catalogue collects, and the marker key by which a board knows
// that a view map is its game's. The view-builder maps (memoryViewBuilders,
// gridViewBuilders) are the boards' and stand beside them in
// registration/ui.
#include <string_view>
#include <vector>

#include "games_core/game_definition.h"
#include "games_core/json.h"
#include "games_engine_grid/registration/view_marker.h"

namespace qv::games::grid {

// Memory match, tic-tac-toe, battleship, maze: the catalogue's order
// before it groups by category. Built on first use, never changed.
const std::vector<const GameDefinition*>& gridDefinitions();

// "memory" "cards", "tictactoe" "cells", "battleship" "phase", "maze"
// "size", in the list's order.
const std::vector<ViewMarker>& gridMarkers();

// The view holds the game's marker of the right kind; false for an id
// that is not a grid game.
bool hasGridMarker(std::string_view gameId, const Json& view) noexcept;
// What the boards draw: the marker, and nothing beyond the game's sizes
// (at most 20 cards; 9, 16 or 81 cells; a fleet of five ships of 2 to 5
// cells; a maze of side 6 whose window has 9 cells). Views come from the
// host, and the boards lay out and index by these.
bool gridBoardCanShow(std::string_view gameId, const Json& view) noexcept;

}  // namespace qv::games::grid
