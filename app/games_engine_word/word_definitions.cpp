/*
 * Gathers pointers to the two word games' shared definitions; the caller must not delete them.
 */
#include "games_engine_word/word_definitions.h"

#include "games_engine_word/hangman_session.h"
#include "games_engine_word/wordrace_session.h"

namespace qv::games::word {

std::vector<const GameDefinition*> wordDefinitions() {
  return {&wordraceDefinition(), &hangmanDefinition()};
}

}  // namespace qv::games::word
