// The play games' boards as the games shell looks them up: "escape", then
// "rhythm". Built once on first use, never changed.
#pragma once

#include "games_ui/ui/board/game_view_context.h"

namespace qv::games::play {

const GameViewBuilders& playViewBuilders();

}  // namespace qv::games::play
