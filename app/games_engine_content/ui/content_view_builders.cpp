#include "games_engine_content/ui/content_view_builders.h"

#include "games_engine_content/compliments/ui/compliments_view.h"
#include "games_engine_content/knowme/ui/knowme_view.h"
#include "games_engine_content/twotruths/ui/twotruths_view.h"
#include "games_engine_content/ui/board_parts.h"
#include "games_engine_content/wyr/ui/wyr_view.h"

namespace qv::games::content {

const GameViewBuilders& contentViewBuilders() {
  // Package order: q36, knowme, wyr, twotruths, compliments, values,
  // storyswap, trivia.
  static const GameViewBuilders map = {
      {"knowme", followPhaseView<KnowmeBoard>()},
      {"wyr", followPhaseView<WyrBoard>()},
      {"twotruths", followPhaseView<TwotruthsBody>()},
      {"compliments", followPhaseView<ComplimentsBoard>()},
  };
  return map;
}

}  // namespace qv::games::content
