// The word games' boards as the games shell looks them up: game id to view
// builder ("wordrace", "hangman"). Built once on first use, never changed.
#pragma once

#include "games_ui/ui/board/game_view_context.h"

namespace qv::games::word {

const GameViewBuilders& wordViewBuilders();

}  // namespace qv::games::word
