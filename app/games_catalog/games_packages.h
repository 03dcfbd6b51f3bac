// The product's game packages, one function per slot, each over the
// package's rules and boards.
#pragma once

#include "games_catalog/games_catalog.h"

namespace qv::games {

GamePackage gridPackage();
GamePackage cardPackage();
GamePackage wordPackage();
GamePackage conversationPackage();
GamePackage canvasPackage();
GamePackage playPackage();
GamePackage cookPackage();

GamePackages productGamePackages();

}  // namespace qv::games
