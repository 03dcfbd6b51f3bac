// The surrounding theme as games read it: the roles of the application's
// web look.
#pragma once

#include "games_ui/stage/style/game_theme.h"

namespace qv::stage {

GameTheme webGameTheme();

}  // namespace qv::stage
