#pragma once
// The canvas games' definitions, in the order the catalogue takes them.
#include <vector>

#include "games_core/game_definition.h"

namespace qv::games::canvas {

// Pictionary, then the jigsaw.
std::vector<const GameDefinition*> canvasDefinitions();

}  // namespace qv::games::canvas
