/*
 * Collects pointers to definitions that live in function-local statics, so callers must not free
 * them.
 */
#include "games_engine_play/play_definitions.h"

#include "games_engine_play/escape_room_session.h"
#include "games_engine_play/rhythm_session.h"

namespace qv::games::play {

std::vector<const GameDefinition*> playDefinitions() {
  return {&escapeDefinition(), &rhythmDefinition()};
}

}  // namespace qv::games::play
