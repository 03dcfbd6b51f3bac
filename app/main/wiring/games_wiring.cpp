/*
 * Assembles the games module from the catalogue's definitions, solo games, view builders, screens
 * and system sounds. The stage's packs and turn layer go in before the module is made, and the
 * returned pointer also keeps the module's clock and scheduler alive.
 */
#include "main/wiring/games_wiring.h"

#include "base/clock.h"
#include "base/qt_scheduler.h"
#include "games_catalog/games_catalog.h"
#include "games_ui/module/ui/games_widget_screens.h"
#include "games_ui/sounds/canberra_system_sounds.h"
#include "games_ui/stage/packs/pack_catalogue.h"
#include "games_ui/stage/ui/turn/stage_overlays.h"

namespace qv::app {

namespace {

struct GamesTiming {
  base::RealClock clock;
  base::QtScheduler scheduler;
};

}  // namespace

void installGameStage() {
  // A static's initializer runs once, even when first calls overlap; a refused pack only logs a
  // warning and the turn layer still goes in.
  static const bool installed = [] {
    // Every pack can be chosen, and every stage shows its turn overlays.
    if (!stage::installStylePacks()) qWarning("games: a style pack was refused");
    stage::installStageTurnLayer();
    return true;
  }();
  (void)installed;
}

std::shared_ptr<games::GamesModule> buildGamesModule(GamesModuleOptions options) {
  installGameStage();
  games::GamesModule::Options o;
  for (const games::GameDefinition* definition : games::buildGamesCatalog()) {
    o.definitions.push_back(*definition);
  }
  o.solo = games::buildSoloGames();
  o.views = games::buildGameViewBuilders();
  o.screens = std::make_shared<games::GamesWidgetScreens>(std::move(options.env));
  o.systemSounds = std::make_shared<games::CanberraSystemSounds>();
  auto timing = std::make_shared<GamesTiming>();
  auto* module = new games::GamesModule(timing->clock, timing->scheduler, std::move(o));
  // The captured timing is released only after the deleter has run.
  return std::shared_ptr<games::GamesModule>(module, [timing](games::GamesModule* m) { delete m; });
}

}  // namespace qv::app
