#pragma once
// The play games' definitions, in the order the catalogue takes them.
#include <vector>

#include "games_core/game_definition.h"

namespace qv::games::play {

// The escape room, then rhythm.
std::vector<const GameDefinition*> playDefinitions();

}  // namespace qv::games::play
