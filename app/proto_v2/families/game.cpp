/*
 * Emits the out-of-line definitions for the game session body and the game messages, registered as
 * family 11.
 */
#include "proto_v2/families/game.h"

namespace qv::proto {

// One definition serves the three messages that nest GameSession: the answer GameSessionMsg and
// the events GameState and GameInvited.
QV_PROTO_DEFINE_BODY(GameSession)

QV_PROTO_DEFINE_FAMILY(game, 11, QV_GAME_MESSAGES)

}  // namespace qv::proto
