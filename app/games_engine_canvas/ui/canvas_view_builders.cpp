/*
 * Ties the ids "pictionary" and "jigsaw" to their view builders, each wrapped by followView
 * together with the function that tells whether a state can be shown.
 */
#include "games_engine_canvas/ui/canvas_view_builders.h"

#include "games_engine_canvas/ui/jigsaw_view.h"
#include "games_engine_canvas/ui/pictionary_view.h"
#include "games_ui/ui/board/following_board.h"

namespace qv::games::canvas {

const GameViewBuilders& canvasViewBuilders() {
  static const GameViewBuilders map = {
      {"pictionary",
       followView(buildPictionaryView, pictionaryCanShow)},
      {"jigsaw", followView(buildJigsawView, jigsawCanShow)},
  };
  return map;
}

}  // namespace qv::games::canvas
