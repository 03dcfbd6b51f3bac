#pragma once
// The card games as the rest of the system reaches them: the definition
// list the catalogue collects, and the marker key by which a board knows
// that a view map is its game's. The view-builder map (cardViewBuilders)
// is the boards' and stands beside them in registration/ui.
#include <string_view>
#include <vector>

#include "games_core/game_definition.h"
#include "games_core/json.h"
#include "games_engine_grid/registration/view_marker.h"

namespace qv::games::card {

// Card duel, then liar's dice. Built on first use, never changed.
const std::vector<const GameDefinition*>& cardDefinitions();

// "cardduel" "me" (a map), "liarsdice" "counts" (a map).
const std::vector<ViewMarker>& cardMarkers();

// The view holds the game's marker of the right kind; false for an id
// that is not a card game.
bool hasCardMarker(std::string_view gameId, const Json& view) noexcept;
// What the boards draw: the marker, and for liar's dice no more than ten
// dice on the table and five in a hand (the reveal's hands included).
bool cardBoardCanShow(std::string_view gameId, const Json& view) noexcept;

}  // namespace qv::games::card
