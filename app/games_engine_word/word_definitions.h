#pragma once
// The word games' definitions, in the order the catalogue takes them.
#include <vector>

#include "games_core/game_definition.h"

namespace qv::games::word {

// Word race, then hangman.
std::vector<const GameDefinition*> wordDefinitions();

}  // namespace qv::games::word
