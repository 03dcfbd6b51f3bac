/*
 * Gathers pointers to the two canvas game definitions, pictionary first, without copying the
 * definitions themselves.
 */
#include "games_engine_canvas/canvas_definitions.h"

#include "games_engine_canvas/jigsaw_session.h"
#include "games_engine_canvas/pictionary_session.h"

namespace qv::games::canvas {

std::vector<const GameDefinition*> canvasDefinitions() {
  return {&pictionaryDefinition(), &jigsawDefinition()};
}

}  // namespace qv::games::canvas
