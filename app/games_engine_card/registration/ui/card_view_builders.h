// The card games' boards as the games shell looks them up: game id to view
// builder. Built once on first use, never changed.
#pragma once

#include "games_ui/ui/board/game_view_context.h"

namespace qv::games::card {

// "cardduel" and "liarsdice", each following its view like the grid boards.
const GameViewBuilders& cardViewBuilders();

}  // namespace qv::games::card
