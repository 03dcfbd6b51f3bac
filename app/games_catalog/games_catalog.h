// Every game the program offers, gathered from the game packages: the
// definitions in the order the picker lists them, the boards by game id
// and the games that can be played alone. The composition root builds them
// once for the games module.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "games_core/game_definition.h"
#include "games_ui/ui/board/game_view_context.h"

namespace qv::games {

// What one package contributes. A package lists only games whose boards
// it has, so the picker never offers a game that cannot be drawn.
struct GamePackage {
  std::vector<const GameDefinition*> definitions;
  GameViewBuilders views;
  std::vector<SoloGame> solo;
};

// The packages in the order the catalogue joins them.
enum class PackageSlot { grid, card, word, conversation, canvas, play, cook };
inline constexpr std::size_t kPackageSlots = 7;
using GamePackages = std::array<GamePackage, kPackageSlots>;

// A package of the given games that keeps only those with a board.
GamePackage packageOf(const std::vector<const GameDefinition*>& definitions, GameViewBuilders views,
                      std::vector<SoloGame> solo = {});

// "memory" first, then by category (competitive, bonding, cooperative),
// each keeping the packages' order.
std::vector<const GameDefinition*> joinGamesCatalog(const GamePackages& packages);
// The packages' tables in slot order; a later entry for an id replaces
// the earlier one.
GameViewBuilders joinGameViewBuilders(const GamePackages& packages);
std::vector<SoloGame> joinSoloGames(const GamePackages& packages);

// The product's packages (see games_packages.h), joined.
std::vector<const GameDefinition*> buildGamesCatalog();
GameViewBuilders buildGameViewBuilders();
std::vector<SoloGame> buildSoloGames();

}  // namespace qv::games
