// The stage theme of a liquid style: the pack's colour roles, and cards,
// dialogs, chips, list tiles and the four button kinds drawn as liquid
// surfaces of the style.
#pragma once

#include "games_ui/stage/style/game_theme.h"
#include "games_ui/stage/style/style_pack.h"

namespace qv::stage {

// Of the liquid look only its style is read.
GameTheme liquidTheme(const GameTheme& base, const LiquidSpec& spec);

}  // namespace qv::stage
