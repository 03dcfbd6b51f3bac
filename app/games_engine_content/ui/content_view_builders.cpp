#include "games_engine_content/ui/content_view_builders.h"

#include "games_engine_content/q36/ui/q36_view.h"
#include "games_engine_content/storyswap/ui/storyswap_view.h"
#include "games_engine_content/trivia/ui/trivia_view.h"
#include "games_engine_content/values/ui/values_view.h"
#include "games_ui/ui/board/follow_view.h"

namespace qv::games::content {

const GameViewBuilders& contentViewBuilders() {
  // In the package's order: q36, knowme, wyr, twotruths, compliments,
  // values, storyswap, trivia.
  static const GameViewBuilders map = {
      {"q36", followView(q36BoardCanShow, buildQ36View)},
      {"values", followView(valuesBoardCanShow, buildValuesView)},
      {"storyswap", followView(storyswapBoardCanShow, buildStoryswapView)},
      {"trivia", followView(triviaBoardCanShow, buildTriviaView)},
  };
  return map;
}

}  // namespace qv::games::content
