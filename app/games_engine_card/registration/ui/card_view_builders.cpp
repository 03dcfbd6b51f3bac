#include "games_engine_card/registration/ui/card_view_builders.h"

#include "games_engine_card/cardduel/ui/cardduel_view.h"
#include "games_engine_card/liarsdice/ui/liarsdice_view.h"
#include "games_engine_card/registration/card_registration.h"
#include "games_engine_grid/registration/ui/grid_view_builders.h"

namespace qv::games::card {

const GameViewBuilders& cardViewBuilders() {
  static const GameViewBuilders map = [] {
    auto canShow = [](std::string_view gameId, const Json& view) {
      return cardBoardCanShow(gameId, view);
    };
    GameViewBuilders m;
    m.emplace("cardduel", grid::followView("cardduel", buildCardduelView, canShow));
    m.emplace("liarsdice", grid::followView("liarsdice", buildLiarsdiceView, canShow));
    return m;
  }();
  return map;
}

}  // namespace qv::games::card
