/*
 * Checks the list of grid games and the tests that decide whether a grid board can draw a given
 * view. The first test pins the order, texts, seat counts and variants of the definitions, then
 * creates a session per variant and looks for its id in the view. The second feeds hand-made views
 * to hasGridMarker and gridBoardCanShow, then passes real sessions' views through
 * gridBoardCanShow. The definitions thus serve both as the thing tested and as the source of real
 * views.
 */
#include <gtest/gtest.h>

#include "games_engine_grid/registration/grid_registration.h"

namespace qv::games::grid::test {
namespace {

TEST(GridRegistration, ListsTheFourGamesInOrder) {
  const auto& defs = gridDefinitions();
  ASSERT_EQ(defs.size(), 4u);
  const char* ids[] = {"memory", "tictactoe", "battleship", "maze"};
  const char* titles[] = {"Memory match", "Tic-Tac-Toe Variants", "Battleship Hunt", "Co-op Maze"};
  for (std::size_t i = 0; i < defs.size(); ++i) {
    // The expected texts are matched by index, so reordering the definitions fails here even if
    // each one is unchanged.
    EXPECT_EQ(defs[i]->id, ids[i]);
    EXPECT_EQ(defs[i]->title, titles[i]);
    EXPECT_EQ(defs[i]->minPlayers, 2);
    EXPECT_EQ(defs[i]->maxPlayers, 2);
    EXPECT_EQ(defs[i]->kind, GameKind::turnBased);
    EXPECT_TRUE(defs[i]->factory);
    // Games with variants read them from the setup.
    EXPECT_EQ(static_cast<bool>(defs[i]->createWithSetup), !defs[i]->variants.empty());
  }
  EXPECT_EQ(&gridDefinitions(), &defs);  // built once
  EXPECT_EQ(defs[3]->category, GameCategory::cooperative);
  EXPECT_EQ(defs[0]->variants.size(), 2u);
  EXPECT_EQ(defs[1]->variants.size(), 4u);
  EXPECT_EQ(defs[1]->variants[3].label, "Misere");
  // Every variant id is one its factory tells apart.
  for (const auto* d : defs) {
    // The variant goes in through the setup and must come back in alice's view. A game without
    // variants creates no session here.
    for (const auto& v : d->variants) {
      auto s = d->create({"alice", "bob"}, 1, "", Json{{"variant", v.id}});
      EXPECT_EQ(s->viewFor("alice")["variant"], v.id) << d->id;
    }
  }
}

TEST(GridRegistration, BoardsShowOnlyViewsOfTheirGamesSize) {
  auto cells = [](std::size_t n) { return Json{{"cells", Json(std::vector<int>(n, 0))}}; };
  auto cards = [](std::size_t n) { return Json{{"cards", Json(std::vector<Json>(n, nullptr))}}; };
  struct Case {
    const char* game;
    Json view;
    // marker is the answer expected of hasGridMarker, shows that of gridBoardCanShow. A view can
    // have the marker and still not be drawable: 24 cards are recognised as a memory view, but
    // only the rows with 16 and 20 show.
    bool marker, shows;
  };
  // The type of a value counts as well as its size: the maze size 6 has the marker, while "6" and
  // 6.0 do not.
  const Case cases[] = {
      {"memory", Json::object(), false, false},
      {"memory", cards(0), false, false},
      {"memory", {{"cards", "heart"}}, false, false},
      {"memory", cards(16), true, true},
      {"memory", cards(20), true, true},
      {"memory", cards(24), true, false},
      {"tictactoe", cells(9), true, true},
      {"tictactoe", cells(16), true, true},
      {"tictactoe", cells(81), true, true},
      {"tictactoe", cells(25), true, false},
      {"tictactoe", cells(0), false, false},
      {"battleship", {{"phase", nullptr}}, false, false},
      {"battleship", {{"phase", 0}}, true, true},
      {"battleship", {{"phase", "place"}, {"fleet", {5, 4, 3, 3, 2}}}, true, true},
      {"battleship", {{"phase", "place"}, {"fleet", {5, 4, 3, 3}}}, true, false},
      {"battleship", {{"phase", "place"}, {"fleet", {9, 4, 3, 3, 2}}}, true, false},
      {"battleship", {{"phase", "place"}, {"fleet", {5, 4, 3, 3, 1}}}, true, false},
      {"battleship",
       {{"phase", "place"}, {"myShips", Json(std::vector<Json>(6, Json::array()))}},
       true,
       false},
      {"battleship", {{"phase", "place"}, {"myShips", {{1, 2, 3, 4, 5, 6}}}}, true, false},
      {"maze", {{"size", "6"}}, false, false},
      {"maze", {{"size", 6.0}}, false, false},
      {"maze", {{"size", 6}}, true, true},
      {"maze", {{"size", 7}}, true, false},
      {"maze", {{"size", 6}, {"local", Json(std::vector<int>(8, 0))}}, true, false},
      {"maze", {{"size", 6}, {"local", Json(std::vector<int>(9, 0))}}, true, true},
      {"cardduel", {{"me", Json::object()}}, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hasGridMarker(c.game, c.view), c.marker) << c.game << " " << c.view.dump();
    EXPECT_EQ(gridBoardCanShow(c.game, c.view), c.shows) << c.game << " " << c.view.dump();
  }
  // Every view the rules send shows, in every variant.
  for (const auto* d : gridDefinitions()) {
    // The empty setup comes first, so a session created without naming a variant is covered too,
    // and a game without variants still gets one pass.
    std::vector<Json> setups = {Json::object()};
    for (const auto& v : d->variants) setups.push_back({{"variant", v.id}});
    for (const auto& setup : setups) {
      auto s = d->create({"alice", "bob"}, 1, "", setup);
      // mallory has no seat, so her view is the one an onlooker gets.
      for (const char* viewer : {"alice", "bob", "mallory"}) {
        EXPECT_TRUE(gridBoardCanShow(d->id, s->viewFor(viewer))) << d->id << " " << setup.dump();
      }
    }
  }
}

}  // namespace
}  // namespace qv::games::grid::test
