/*
 * Maps each card game's id to its board builder, wrapped by followView together with a test of
 * whether a view can be shown.
 */
#include "games_engine_card/registration/ui/card_view_builders.h"

#include "games_engine_card/cardduel/ui/cardduel_view.h"
#include "games_engine_card/liarsdice/ui/liarsdice_view.h"
#include "games_engine_card/registration/card_registration.h"
#include "games_ui/ui/board/following_board.h"

namespace qv::games::card {

const GameViewBuilders& cardViewBuilders() {
  static const GameViewBuilders map = [] {
    auto shows = [](std::string_view gameId) {
      // The captured string_view does not own its text; the literals passed below outlive the map.
      return [gameId](const Json& view) { return cardBoardCanShow(gameId, view); };
    };
    GameViewBuilders m;
    m.emplace("cardduel", followView(buildCardduelView, shows("cardduel")));
    m.emplace("liarsdice", followView(buildLiarsdiceView, shows("liarsdice")));
    return m;
  }();
  return map;
}

}  // namespace qv::games::card
