// The canvas games' boards as the games shell looks them up: game id to
// view builder. Built once on first use, never changed.
#pragma once

#include "games_ui/ui/board/game_view_context.h"

namespace qv::games::canvas {

// "pictionary" and "jigsaw".
const GameViewBuilders& canvasViewBuilders();

}  // namespace qv::games::canvas
