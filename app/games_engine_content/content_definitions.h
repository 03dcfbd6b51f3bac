#pragma once
// The conversation games' definitions, in the order the catalogue takes
// them.
#include <vector>

#include "games_core/game_definition.h"

namespace qv::games::content {

std::vector<const GameDefinition*> contentDefinitions();

}  // namespace qv::games::content
