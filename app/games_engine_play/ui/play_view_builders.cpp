/*
 * Ties two game names to their view builders, each paired through followView with a test for one
 * key of the view.
 */
#include "games_engine_play/ui/play_view_builders.h"

#include "games_core/json_read.h"
#include "games_engine_play/ui/escape_view.h"
#include "games_engine_play/ui/rhythm_view.h"
#include "games_ui/ui/board/following_board.h"

namespace qv::games::play {
namespace {

// The returned test keeps the bare pointer, so key must outlive it, as a string literal does.
BoardCanShow holds(const char* key) {
  return [key](const Json& view) { return member(view, key) != nullptr; };
}

}  // namespace

const GameViewBuilders& playViewBuilders() {
  static const GameViewBuilders map = {
      {"escape", followView(buildEscapeView, holds("stageCount"))},
      {"rhythm", followView(buildRhythmView, holds("phase"))},
  };
  return map;
}

}  // namespace qv::games::play
