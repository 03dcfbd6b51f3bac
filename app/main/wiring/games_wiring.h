// The games module as the product shell builds it: the catalogue's games,
// boards and solo games, the stage's style packs and turn layer, the
// system sounds, and the module's own clock and main-loop scheduler.
#pragma once

#include <memory>
#include <optional>

#include "games_ui/module/games_module.h"
#include "games_ui/ui/shell/game_screen_env.h"

namespace qv::app {

struct GamesModuleOptions {
  // Tests give their stage; unset, the process's.
  std::optional<games::GameScreenEnv> env;
};

// The packs and the stage's turn layer are installed once per process.
void installGameStage();

// The timing lives exactly as long as the module.
std::shared_ptr<games::GamesModule> buildGamesModule(GamesModuleOptions options = {});

}  // namespace qv::app
