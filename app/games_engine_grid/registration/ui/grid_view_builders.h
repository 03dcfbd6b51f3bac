// The grid games' boards as the games shell looks them up: game id to view
// builder. Built once on first use, never changed.
#pragma once

#include <functional>
#include <string>

#include <QWidget>

#include "games_ui/ui/board/following_view.h"
#include "games_ui/ui/board/game_view_context.h"

class QWidget;

namespace qv::games::grid {

// "memory" alone.
const GameViewBuilders& memoryViewBuilders();
// Every entry of memoryViewBuilders, then the other grid games that have a
// board.
const GameViewBuilders& gridViewBuilders();

using games::FollowingBoard;
using games::SizedByWidth;

// The shared following frame, with the grid games' test of what a view
// can show.
GameViewBuilder followView(std::string gameId, GameViewBuilder build);

}  // namespace qv::games::grid
