/*
 * Joins the game packages into the lists the program uses: definitions in picker order, board
 * builders by id and solo games. The join functions work on any set of packages, and the build
 * functions apply them to the product's own set. Each build call creates that set afresh and drops
 * it on return, so the definitions pointed to must live outside the packages.
 */
#include "games_catalog/games_catalog.h"

#include "games_catalog/games_packages.h"

namespace qv::games {

std::vector<const GameDefinition*> joinGamesCatalog(const GamePackages& packages) {
  std::vector<const GameDefinition*> all;
  for (const auto& package : packages)
    all.insert(all.end(), package.definitions.begin(), package.definitions.end());
  std::vector<const GameDefinition*> out;
  out.reserve(all.size());
  // Stays null when no package has "memory", and then nothing is skipped below.
  const GameDefinition* first = nullptr;
  for (const auto* definition : all)
    if (definition->id == "memory") {
      first = definition;
      out.push_back(first);
      break;
    }
  // One pass for each category keeps the packages' order within it. A new category must be added
  // to this list, or its games are left out of the catalogue.
  for (const auto category :
       {GameCategory::competitive, GameCategory::bonding, GameCategory::cooperative})
    for (const auto* definition : all)
      if (definition != first && definition->category == category) out.push_back(definition);
  return out;
}

// Drops definitions without a board and keeps the order of the rest. The views are moved only
// after this filter has read them.
GamePackage packageOf(const std::vector<const GameDefinition*>& definitions, GameViewBuilders views,
                      std::vector<SoloGame> solo) {
  GamePackage package;
  for (const auto* definition : definitions)
    if (views.count(definition->id) != 0) package.definitions.push_back(definition);
  package.views = std::move(views);
  package.solo = std::move(solo);
  return package;
}

GameViewBuilders joinGameViewBuilders(const GamePackages& packages) {
  GameViewBuilders out;
  for (const auto& package : packages)
    for (const auto& [id, builder] : package.views) out[id] = builder;
  return out;
}

std::vector<SoloGame> joinSoloGames(const GamePackages& packages) {
  std::vector<SoloGame> out;
  for (const auto& package : packages)
    out.insert(out.end(), package.solo.begin(), package.solo.end());
  return out;
}

// Slots are filled by name, so the order of these lines does not matter; the enum decides the
// joining order. A new slot needs a line here, or its package stays empty.
GamePackages productGamePackages() {
  GamePackages packages;
  packages[static_cast<std::size_t>(PackageSlot::grid)] = gridPackage();
  packages[static_cast<std::size_t>(PackageSlot::card)] = cardPackage();
  packages[static_cast<std::size_t>(PackageSlot::word)] = wordPackage();
  packages[static_cast<std::size_t>(PackageSlot::conversation)] = conversationPackage();
  packages[static_cast<std::size_t>(PackageSlot::canvas)] = canvasPackage();
  packages[static_cast<std::size_t>(PackageSlot::play)] = playPackage();
  packages[static_cast<std::size_t>(PackageSlot::cook)] = cookPackage();
  return packages;
}

std::vector<const GameDefinition*> buildGamesCatalog() {
  return joinGamesCatalog(productGamePackages());
}
GameViewBuilders buildGameViewBuilders() {
  return joinGameViewBuilders(productGamePackages());
}
std::vector<SoloGame> buildSoloGames() {
  return joinSoloGames(productGamePackages());
}

}  // namespace qv::games
