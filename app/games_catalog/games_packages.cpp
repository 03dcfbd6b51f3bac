/*
 * Pairs each engine's game definitions with its board builders and passes both to the shared
 * helper, which keeps only games that have a board. The catalogue calls these functions once for
 * each slot whenever it assembles the product's set. Adding a game to an engine's two tables is
 * therefore enough to offer it, with no change here.
 */
#include "games_catalog/games_packages.h"

#include "games_engine_canvas/canvas_definitions.h"
#include "games_engine_canvas/ui/canvas_view_builders.h"
#include "games_engine_card/registration/card_registration.h"
#include "games_engine_card/registration/ui/card_view_builders.h"
#include "games_engine_content/content_definitions.h"
#include "games_engine_content/ui/content_view_builders.h"
#include "games_engine_cook/sim/cook_sim.h"
#include "games_engine_cook/ui/cook_registration.h"
#include "games_engine_grid/registration/grid_registration.h"
#include "games_engine_grid/registration/ui/grid_view_builders.h"
#include "games_engine_play/play_definitions.h"
#include "games_engine_play/ui/play_view_builders.h"
#include "games_engine_word/ui/word_view_builders.h"
#include "games_engine_word/word_definitions.h"

namespace qv::games {

GamePackage gridPackage() {
  return packageOf(grid::gridDefinitions(), grid::gridViewBuilders());
}

GamePackage cardPackage() {
  return packageOf(card::cardDefinitions(), card::cardViewBuilders());
}

GamePackage wordPackage() {
  return packageOf(word::wordDefinitions(), word::wordViewBuilders());
}

// The conversation slot is served by the content engine, so its games and boards are found under
// that name.
GamePackage conversationPackage() {
  return packageOf(content::contentDefinitions(), content::contentViewBuilders());
}

GamePackage canvasPackage() {
  return packageOf(canvas::canvasDefinitions(), canvas::canvasViewBuilders());
}

GamePackage playPackage() {
  return packageOf(play::playDefinitions(), play::playViewBuilders());
}

// The cook engine gives a single definition rather than a list, so its address is wrapped in one
// here; the object must outlive the catalogue. This is the only package that also supplies a solo
// game.
GamePackage cookPackage() {
  return packageOf({&cook::cookDefinition()}, cook::cookViewBuilders(), {cook::cookSoloGame()});
}

}  // namespace qv::games
