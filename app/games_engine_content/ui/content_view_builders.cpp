/*
 * Gives callers one table from game id to the function that builds that game's board, wrapped by
 * followView with the game's own can-show check or by followPhaseView for a board type.
 */
#include "games_engine_content/ui/content_view_builders.h"

#include "games_engine_content/compliments/ui/compliments_view.h"
#include "games_engine_content/knowme/ui/knowme_view.h"
#include "games_engine_content/q36/ui/q36_view.h"
#include "games_engine_content/storyswap/ui/storyswap_view.h"
#include "games_engine_content/trivia/ui/trivia_view.h"
#include "games_engine_content/twotruths/ui/twotruths_view.h"
#include "games_engine_content/ui/board_parts.h"
#include "games_engine_content/values/ui/values_view.h"
#include "games_engine_content/wyr/ui/wyr_view.h"
#include "games_ui/ui/board/following_board.h"

namespace qv::games::content {

// The table is built on the first call and shared by later ones, so the returned reference stays
// valid. Keys must match the ids that start a game.
const GameViewBuilders& contentViewBuilders() {
  // Package order: q36, knowme, wyr, twotruths, compliments, values,
  // storyswap, trivia.
  static const GameViewBuilders map = {
      {"q36", followView(buildQ36View, q36BoardCanShow)},
      {"knowme", followPhaseView<KnowmeBoard>()},
      {"wyr", followPhaseView<WyrBoard>()},
      {"twotruths", followPhaseView<TwotruthsBody>()},
      {"compliments", followPhaseView<ComplimentsBoard>()},
      {"values", followView(buildValuesView, valuesBoardCanShow)},
      {"storyswap", followView(buildStoryswapView, storyswapBoardCanShow)},
      {"trivia", followView(buildTriviaView, triviaBoardCanShow)},
  };
  return map;
}

}  // namespace qv::games::content
