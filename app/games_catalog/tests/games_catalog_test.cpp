/*
 * Checks how seven packages of game definitions and board builders are joined into one catalogue
 * and one builder table. kCatalogue holds the expected order and categories, and kPackageOrder
 * holds the same ids split by package; the tests compare the joined results with both. The
 * CatalogueJoin tests use made-up definitions whose boards carry a number, so a board taken from
 * the wrong package shows as a wrong tag. The ProductCatalogue tests use the real packages. A new
 * game has to be entered in both tables, at its place in each.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <set>

#include "games_catalog/games_catalog.h"
#include "games_catalog/games_packages.h"
#include "games_engine_canvas/canvas_definitions.h"
#include "games_engine_card/registration/card_registration.h"
#include "games_engine_content/content_definitions.h"
#include "games_engine_cook/sim/cook_sim.h"
#include "games_engine_grid/registration/grid_registration.h"
#include "games_engine_play/play_definitions.h"
#include "games_engine_word/word_definitions.h"

namespace qv::games {
namespace {

struct Entry {
  const char* id;
  GameCategory category;
  PackageSlot slot;
};

using C = GameCategory;
using S = PackageSlot;

// Every game, in the order the picker lists them.
const std::vector<Entry> kCatalogue = {
    {"memory", C::competitive, S::grid},         {"tictactoe", C::competitive, S::grid},
    {"battleship", C::competitive, S::grid},     {"cardduel", C::competitive, S::card},
    {"liarsdice", C::competitive, S::card},      {"wordrace", C::competitive, S::word},
    {"trivia", C::competitive, S::conversation}, {"q36", C::bonding, S::conversation},
    {"knowme", C::bonding, S::conversation},     {"wyr", C::bonding, S::conversation},
    {"twotruths", C::bonding, S::conversation},  {"compliments", C::bonding, S::conversation},
    {"values", C::bonding, S::conversation},     {"storyswap", C::bonding, S::conversation},
    {"maze", C::cooperative, S::grid},           {"hangman", C::cooperative, S::word},
    {"pictionary", C::cooperative, S::canvas},   {"jigsaw", C::cooperative, S::canvas},
    {"escape", C::cooperative, S::play},         {"rhythm", C::cooperative, S::play},
    {"cook", C::cooperative, S::cook},
};

// The packages' own orders, which the catalogue regroups.
const std::vector<std::vector<const char*>> kPackageOrder = {
    {"memory", "tictactoe", "battleship", "maze"},
    {"cardduel", "liarsdice"},
    {"wordrace", "hangman"},
    {"q36", "knowme", "wyr", "twotruths", "compliments", "values", "storyswap", "trivia"},
    {"pictionary", "jigsaw"},
    {"escape", "rhythm"},
    {"cook"},
};

// Comparing ids instead of pointers lets made-up and real definitions be checked against the same
// tables, and a failure prints readable names.
std::vector<std::string> idsOf(const std::vector<const GameDefinition*>& definitions) {
  std::vector<std::string> ids;
  for (const auto* d : definitions) ids.push_back(d->id);
  return ids;
}

std::vector<std::string> catalogueIds() {
  std::vector<std::string> ids;
  for (const auto& e : kCatalogue) ids.emplace_back(e.id);
  return ids;
}

// An id listed in kPackageOrder but not in kCatalogue throws here, which fails every CatalogueJoin
// test while its fixture is being built.
const Entry& entryOf(const std::string& id) {
  for (const auto& e : kCatalogue)
    if (id == e.id) return e;
  throw std::runtime_error("not in the catalogue: " + id);
}

// A board builder that says which package gave it.
struct Tagged {
  int tag;
  // The tests only read the tag and never call the builder, so it needs no widget.
  QWidget* operator()(QWidget*, const GameViewContext&) const { return nullptr; }
};

GameViewBuilder tagged(int tag) {
  return Tagged{tag};
}

// target gives null when the builder is empty or holds another type. The -1 for that case cannot
// be mistaken for a tag, since the tags used here are 1 to 7 and 99.
int tagOf(const GameViewBuilder& builder) {
  const auto* t = builder.target<Tagged>();
  return t != nullptr ? t->tag : -1;
}

class CatalogueJoin : public ::testing::Test {
 protected:
  // Packages of stand-in definitions, each with a board tagged by its slot.
  CatalogueJoin() {
    for (std::size_t slot = 0; slot < kPackageOrder.size(); ++slot)
      for (const char* id : kPackageOrder[slot]) {
        auto& d = store_.emplace_back();
        d.id = id;
        d.category = entryOf(id).category;
        packages_[slot].definitions.push_back(&d);
        // The tag is the slot plus one: memory in slot 0 gets 1 and cook in slot 6 gets 7.
        packages_[slot].views[id] = tagged(static_cast<int>(slot) + 1);
      }
  }
  // Owns the definitions that packages_ points to. A deque leaves existing elements in place when
  // it grows at the end; a vector could move them and leave those pointers dangling.
  std::deque<GameDefinition> store_;
  GamePackages packages_;
};

TEST_F(CatalogueJoin, GroupsByCategoryAfterMemoryKeepingThePackagesOrder) {
  // The join has to move games across package borders: maze is fourth in the first package but
  // fifteenth here, after seven competitive and seven bonding games, while trivia, last in its
  // package, comes seventh.
  EXPECT_EQ(idsOf(joinGamesCatalog(packages_)), catalogueIds());

  // Without memory the rule still groups; memory is not required first.
  auto withoutMemory = packages_;
  // The copy has its own list but shares the definitions in store_, so erasing the pointer leaves
  // packages_ as it was.
  withoutMemory[0].definitions.erase(withoutMemory[0].definitions.begin());
  auto expected = catalogueIds();
  expected.erase(expected.begin());
  EXPECT_EQ(idsOf(joinGamesCatalog(withoutMemory)), expected);
}

TEST_F(CatalogueJoin, LaterTablesReplaceEarlierEntriesForTheSameId) {
  auto packages = packages_;
  // memory already has a board tagged 1 in the grid slot. The second entry must replace it, so the
  // table keeps 21 builders and memory reads 99.
  packages[static_cast<std::size_t>(PackageSlot::cook)].views["memory"] = tagged(99);
  const auto views = joinGameViewBuilders(packages);
  EXPECT_EQ(views.size(), kCatalogue.size());
  EXPECT_EQ(tagOf(views.at("memory")), 99);
  EXPECT_EQ(tagOf(views.at("trivia")), static_cast<int>(PackageSlot::conversation) + 1);
}

TEST_F(CatalogueJoin, APackageOffersOnlyTheGamesItCanDraw) {
  const auto& grid = packages_[0];
  // The grid package defines four games, but only tictactoe has a builder here, so memory,
  // battleship and maze must be dropped.
  GameViewBuilders views = {{"tictactoe", tagged(1)}};
  EXPECT_EQ(idsOf(packageOf(grid.definitions, views).definitions),
            std::vector<std::string>{"tictactoe"});
}

// The rules of all 21 games are in their packages: joined as they are,
// they give the catalogue with its categories.
TEST(ProductCatalogue, EveryPackagesRulesJoinToTheWholeCatalogue) {
  // The views stay empty, so this also shows that joinGamesCatalog lists games without asking for
  // their boards.
  GamePackages raw;
  raw[0].definitions = grid::gridDefinitions();
  raw[1].definitions = card::cardDefinitions();
  raw[2].definitions = word::wordDefinitions();
  raw[3].definitions = content::contentDefinitions();
  raw[4].definitions = canvas::canvasDefinitions();
  raw[5].definitions = play::playDefinitions();
  raw[6].definitions = {&cook::cookDefinition()};
  for (std::size_t slot = 0; slot < kPackageSlots; ++slot)
    EXPECT_EQ(idsOf(raw[slot].definitions),
              std::vector<std::string>(kPackageOrder[slot].begin(), kPackageOrder[slot].end()))
        << "slot " << slot;
  const auto joined = joinGamesCatalog(raw);
  // This has to stop the test on a mismatch, because entryOf in the loop below throws for an
  // unknown id.
  ASSERT_EQ(idsOf(joined), catalogueIds());
  for (const auto* d : joined) {
    EXPECT_EQ(d->category, entryOf(d->id).category) << d->id;
    EXPECT_EQ(d->minPlayers, 2) << d->id;
    EXPECT_EQ(d->maxPlayers, 2) << d->id;
  }
}

// What the product offers: games with boards, in catalogue order, each
// listed once and each drawable.
TEST(ProductCatalogue, OffersEachGameOnceInOrderWithABoard) {
  const auto ids = idsOf(buildGamesCatalog());
  const auto views = buildGameViewBuilders();
  // Stops here when nothing is offered, since front() on an empty vector is undefined.
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(ids.front(), "memory");
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
  // at only moves forward, so the offered ids may skip games but not swap them. After memory and
  // battleship it stands at 2; a tictactoe coming next would run it to the end, 21, and fail.
  std::size_t at = 0;
  const auto order = catalogueIds();
  for (const auto& id : ids) {
    EXPECT_TRUE(views.count(id)) << id << " has no board";
    while (at < order.size() && order[at] != id) ++at;
    EXPECT_LT(at, order.size()) << id << " out of order";
  }
  // Cook is the one game played alone.
  const auto solo = buildSoloGames();
  ASSERT_EQ(solo.size(), 1u);
  EXPECT_EQ(solo[0].id, "cook");
  EXPECT_EQ(solo[0].title, "Cook");
  EXPECT_EQ(solo[0].subtitle, "Play alone with two chefs.");
}

// Each package offers the games it has boards for, in its own order, and
// has boards for no other game; the packages whose boards are all built
// offer every one of their games.
TEST(ProductCatalogue, EachPackageOffersItsDrawnGamesInItsOrder) {
  const auto packages = productGamePackages();
  // A package named here must offer its whole row of kPackageOrder. One left out would only be
  // held to the right order and to matching boards.
  const std::set<PackageSlot> complete = {
      PackageSlot::grid,   PackageSlot::card, PackageSlot::word, PackageSlot::conversation,
      PackageSlot::canvas, PackageSlot::play, PackageSlot::cook};
  for (std::size_t slot = 0; slot < kPackageSlots; ++slot) {
    SCOPED_TRACE(slot);
    const auto& package = packages[slot];
    const auto& order = kPackageOrder[slot];
    std::vector<std::string> drawn;
    for (const char* id : order)
      if (package.views.count(id) != 0) drawn.emplace_back(id);
    EXPECT_EQ(idsOf(package.definitions), drawn);
    // drawn counts only ids from this package's own row, so a builder under any other id makes
    // views larger than drawn.
    EXPECT_EQ(package.views.size(), drawn.size()) << "a board for another package's game";
    // An empty builder still counts as an entry in the map, so its presence alone does not prove
    // there is something to call.
    for (const auto& [id, builder] : package.views) EXPECT_TRUE(static_cast<bool>(builder)) << id;
    if (complete.count(static_cast<PackageSlot>(slot)) != 0) {
      EXPECT_EQ(drawn, std::vector<std::string>(order.begin(), order.end()));
    }
  }
}

}  // namespace
}  // namespace qv::games
