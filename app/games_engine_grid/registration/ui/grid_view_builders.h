// The grid games' boards as the games shell looks them up: game id to view
// builder. Built once on first use, never changed.
#pragma once

#include <string>

#include "games_ui/ui/board/following_board.h"
#include "games_ui/ui/board/game_view_context.h"

namespace qv::games::grid {

// "memory" alone.
const GameViewBuilders& memoryViewBuilders();
// Every entry of memoryViewBuilders, then the other grid games that have a
// board.
const GameViewBuilders& gridViewBuilders();

// The shared following frame, showing the board while gridBoardCanShow.
GameViewBuilder followView(std::string gameId, GameViewBuilder build);

}  // namespace qv::games::grid
