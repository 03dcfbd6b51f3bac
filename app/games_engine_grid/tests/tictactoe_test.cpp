/*
 * Checks tic-tac-toe and its variants: the line search, the order of refusals, the endings,
 * variant changes, timeouts and restore. Scripts run on a two-seat table where seat 0 is alice,
 * who plays X and starts unless a state says otherwise, and seat 1 is bob; the results are then
 * read from a seat's view. Positions that would take many moves are written in with setState.
 * Seeded random games of each variant follow at the end.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "games_core/errors.h"
#include "games_engine_grid/tests/grid_test_support.h"
#include "games_engine_grid/tictactoe/tictactoe_session.h"

namespace qv::games::grid::test {
namespace {

// Writes the index as a JSON integer, so steps with a missing or fractional index carry their own
// data text.
SeatStep place(int seat, int index, ActionResult expect) {
  return {seat, "place", Json{{"index", index}}.dump(), std::move(expect)};
}

// The id is a Json value so that a script can send a number where a text is due, as variant(0, 3,
// ...) does.
SeatStep variant(int seat, const Json& id, ActionResult expect) {
  return {seat, "variant", Json{{"variant", id}}.dump(), std::move(expect)};
}

Json setupOf(const char* variant) {
  return {{"variant", variant}};
}

// Some boards hold more than one line, and the view shows the one returned, so the search order is
// part of the result.
TEST(TictactoeRules, LineSearchFindsTheFirstLineRowByRowInDirectionOrder) {
  struct Case {
    const char* what;
    std::vector<int> values;
    int side, length;
    std::optional<std::vector<int>> line;
  };
  // Two boards with two lines each show the order. {0, 0, 1, 0, 1, 0, 1, 1, 1} holds 2-4-6 and
  // 6-7-8; the first starts at cell 2, so it is returned although down-left is the last direction
  // tried. With 0-3-6 and 0-4-8 the start is the same, and down comes before down-right. Three
  // cells of 3 make no line, since 3 stands for a drawn board and belongs to nobody.
  const Case cases[] = {
      {"top row", {1, 1, 1, 0, 2, 0, 2, 0, 0}, 3, 3, std::vector<int>{0, 1, 2}},
      {"right before down from one start",
       {2, 2, 2, 2, 0, 0, 2, 0, 0},
       3,
       3,
       std::vector<int>{0, 1, 2}},
      {"down before down-right", {1, 0, 0, 1, 1, 0, 1, 0, 1}, 3, 3, std::vector<int>{0, 3, 6}},
      {"earlier start wins over direction",
       {0, 0, 1, 0, 1, 0, 1, 1, 1},
       3,
       3,
       std::vector<int>{2, 4, 6}},
      {"down-left", {0, 0, 2, 0, 2, 0, 2, 0, 0}, 3, 3, std::vector<int>{2, 4, 6}},
      {"drawn boards belong to no line", {3, 3, 3, 0, 0, 0, 0, 0, 0}, 3, 3, std::nullopt},
      {"mixed marks", {1, 2, 1, 2, 1, 2, 2, 1, 2}, 3, 3, std::nullopt},
      {"three of four", {1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 4, 4, std::nullopt},
      {"four across",
       {0, 0, 0, 0, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0},
       4,
       4,
       std::vector<int>{4, 5, 6, 7}},
      {"four down-left",
       {0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0},
       4,
       4,
       std::vector<int>{3, 6, 9, 12}},
  };
  for (const auto& c : cases) EXPECT_EQ(tttWinLine(c.values, c.side, c.length), c.line) << c.what;
}

// Each block starts a new table, so wins and tallies begin at zero. A finished game has a null
// turn, and the tally counts a draw as a game too.
TEST(TictactoeRules, ClassicFourAndMisereEndOnTheirLines) {
  {
    TwoSeatTable t(tictactoeDefinition(), 1);
    t.play({place(0, 0, ok()), place(1, 3, ok()), place(0, 1, ok()), place(1, 4, ok()),
            place(0, 2, ends("alice"))});
    Json v = t.view(1);
    EXPECT_EQ(v["winLine"], Json::parse("[0,1,2]"));
    EXPECT_EQ(v["wins"], Json::parse(R"({"alice":1,"bob":0})"));
    EXPECT_EQ(v["turn"], nullptr);
    EXPECT_EQ(v["canChooseVariant"], false);
    EXPECT_EQ(t.session().tally().pointsOf("alice"), 1);
  }
  {
    // X O X / X O O / O X X fills the board without a line.
    TwoSeatTable t(tictactoeDefinition(), 1);
    // The ninth mark fills the board, so the game ends without a winner, with an empty winLine and
    // no win added.
    t.play({place(0, 0, ok()), place(1, 1, ok()), place(0, 2, ok()), place(1, 4, ok()),
            place(0, 3, ok()), place(1, 5, ok()), place(0, 7, ok()), place(1, 6, ok()),
            place(0, 8, ends())});
    Json v = t.view(0);
    EXPECT_EQ(v["winner"], nullptr);
    EXPECT_EQ(v["winLine"], Json::array());
    EXPECT_EQ(v["wins"], Json::parse(R"({"alice":0,"bob":0})"));
    EXPECT_EQ(t.session().tally().games(), 1);
  }
  {
    // Alice's fourth mark goes to 12 and not to 3, where it would complete her top row before bob
    // closes 4 to 7.
    TwoSeatTable t(tictactoeDefinition(), 1, setupOf("four"));
    t.play({place(0, 0, ok()), place(1, 4, ok()), place(0, 1, ok()), place(1, 5, ok()),
            place(0, 2, ok()), place(1, 6, ok()), place(0, 12, ok()), place(1, 7, ends("bob"))});
    EXPECT_EQ(t.view(0)["winLine"], Json::parse("[4,5,6,7]"));
  }
  {
    // Misère: alice completes the line and loses.
    TwoSeatTable t(tictactoeDefinition(), 1, setupOf("misere"));
    t.play({place(0, 0, ok()), place(1, 3, ok()), place(0, 1, ok()), place(1, 4, ok()),
            place(0, 2, ends("bob"))});
    EXPECT_EQ(t.view(0)["winLine"], Json::parse("[0,1,2]"));
    EXPECT_EQ(t.view(0)["wins"], Json::parse(R"({"alice":0,"bob":1})"));
  }
}

// A cell index is board times 9 plus position: 40 is board 4, position 4, and 36 is board 4,
// position 0. The position of a move names the board for the reply.
TEST(TictactoeRules, UltimateSendsTheOpponentToTheBoardOfTheCellPlayed) {
  TwoSeatTable t(tictactoeDefinition(), 1, setupOf("ultimate"));
  t.play({
      place(0, 40, ok()),  // board 4, position 4: O must play in board 4
      place(1, 0, no("wrong_board")), place(1, 36, ok()),  // board 4, position 0: X goes to board 0
      place(0, 80, no("wrong_board")), place(0, 4, ok()),  // board 0, position 4: back to board 4
  });
  EXPECT_EQ(t.view(0)["forced"], 4);
  EXPECT_EQ(t.view(0)["lastMove"], 4);
  // Board 2 won by X: a move sent there may go to any open board, and
  // board 2 itself refuses even when nothing is forced.
  setState(t, {{"cells",
                [] {
                  Json c = Json::array();
                  for (int i = 0; i < 81; ++i) c.push_back(i >= 18 && i < 21 ? 1 : 0);
                  return c;
                }()},
               {"subs", {0, 0, 1, 0, 0, 0, 0, 0, 0}},
               {"forced", 0},
               {"turn", "bob"},
               {"moves", 3}});
  t.play({place(1, 2, ok())});  // position 2 of board 0: board 2 is decided
  EXPECT_EQ(t.view(0)["forced"], nullptr);
  // Cell 20 holds a mark, so it is occupied even though its board is decided; cell 21 is empty in
  // that same board and gets board_decided. Cell 60 is board 6, position 6, so the reply is forced
  // to board 6.
  t.play({place(0, 20, no("occupied")), place(0, 21, no("board_decided")), place(0, 60, ok())});
  EXPECT_EQ(t.view(0)["forced"], 6);
}

// Both endings start one move before the end. The cells of boards already decided stay empty in
// these states, because the result is worked out from subs.
TEST(TictactoeRules, UltimateEndsOnALineOfBoardsOrWithEveryBoardDecided) {
  auto ultimateCells = [](const std::vector<std::pair<int, int>>& marks) {
    Json c = Json::array();
    for (int i = 0; i < 81; ++i) c.push_back(0);
    for (auto [cell, mark] : marks) c[static_cast<std::size_t>(cell)] = mark;
    return c;
  };
  {
    // X holds boards 0 and 1 and two of board 2's top row.
    TwoSeatTable t(tictactoeDefinition(), 1, setupOf("ultimate"));
    // Cell 20 joins 18 and 19 as the top row of board 2. That sets subs[2] to 1, and boards 0, 1
    // and 2 then form alice's line, so winLine holds board numbers and not cells.
    setState(t, {{"cells", ultimateCells({{18, 1}, {19, 1}, {22, 2}})},
                 {"subs", {1, 1, 0, 2, 0, 0, 0, 0, 0}},
                 {"forced", 2},
                 {"moves", 9}});
    t.play({place(0, 20, ends("alice"))});
    Json v = t.view(1);
    EXPECT_EQ(v["winLine"], Json::parse("[0,1,2]"));
    EXPECT_EQ(v["subs"][2], 1);
  }
  {
    // Eight boards decided without a line; board 8 fills up drawn.
    TwoSeatTable t(tictactoeDefinition(), 1, setupOf("ultimate"));
    setState(
        t,
        {{"cells",
          ultimateCells({{72, 1}, {73, 2}, {74, 1}, {75, 1}, {76, 2}, {77, 2}, {78, 2}, {79, 1}})},
         {"subs", {1, 2, 1, 1, 2, 2, 2, 1, 0}},
         {"forced", 8},
         {"moves", 40}});
    // The last cell of board 8 completes no line, so subs[8] becomes 3. The boards then read 1 2 1
    // / 1 2 2 / 2 1 3, which has no line and no open board left: a draw.
    t.play({place(0, 80, ends())});
    Json v = t.view(1);
    EXPECT_EQ(v["subs"][8], 3);
    EXPECT_EQ(v["winner"], nullptr);
    EXPECT_EQ(v["winLine"], Json::array());
  }
}

// The player is checked first, then the turn, then the type of action, so bob's unknown action out
// of turn is not_your_turn while alice's is bad_action. Variant ids are matched exactly, which
// refuses a capitalised Classic. After the refused move on cell 4 it is still bob's turn, so his
// variant request gets as far as already_started.
TEST(TictactoeRules, ActionsAreCheckedInOrder) {
  TwoSeatTable t(tictactoeDefinition(), 1);
  t.play({
      place(kOutsiderSeat, 0, no("unknown_player")),
      place(1, 0, no("not_your_turn")),
      {1, "wave", "{}", no("not_your_turn")},
      {0, "wave", "{}", no("bad_action")},
      place(0, 9, no("out_of_range")),
      place(0, -1, no("out_of_range")),
      {0, "place", R"({"index":1.0})", no("out_of_range")},
      {0, "place", "{}", no("out_of_range")},
      variant(0, 3, no("bad_variant")),
      variant(0, "Classic", no("bad_variant")),
      {0, "variant", "{}", no("bad_variant")},
      place(0, 4, ok()),
      place(1, 4, no("occupied")),
      variant(1, "four", no("already_started")),
  });
  TwoSeatTable u(tictactoeDefinition(), 1, setupOf("ultimate"));
  u.play({place(0, 81, no("out_of_range")), place(0, 80, ok())});
}

// A timeout passes the turn but adds no mark, so the variant can still be changed, here by bob.
// The change sets up a new board and returns the first move to alice, while the wins of 2 and 1
// stay.
TEST(TictactoeRules, VariantChangesBeforeTheFirstMarkAndTimeoutsPassTheMove) {
  TwoSeatTable t(tictactoeDefinition(), 1);
  setState(t, {{"wins", {{"alice", 2}, {"bob", 1}}}});
  EXPECT_EQ(t.expire(), ok());  // alice's move passes without a mark
  Json v = t.view(0);
  EXPECT_EQ(v["turn"], "bob");
  EXPECT_EQ(v["canChooseVariant"], true);
  EXPECT_EQ(v["timer"]["remainingMs"], 30000);
  t.play({variant(1, "ultimate", ok())});
  v = t.view(0);
  EXPECT_EQ(v["variant"], "ultimate");
  EXPECT_EQ(v["cells"].size(), 81u);
  EXPECT_EQ(v["turn"], "alice");  // the X player moves first again
  EXPECT_EQ(v["wins"], Json::parse(R"({"alice":2,"bob":1})"));
  // An ultimate timeout keeps the forcing.
  t.play({place(0, 10, ok())});
  EXPECT_EQ(t.expire(), ok());
  EXPECT_EQ(t.view(0)["forced"], 1);
  EXPECT_EQ(t.view(0)["turn"], "alice");
}

// The two moves leave an ultimate game with board 0 forced and alice to move, and the bad cases
// each alter that state.
TEST(TictactoeRules, RestoreTakesItsOwnSnapshotAndRefusesWhatWouldIndexOffTheBoard) {
  TwoSeatTable t(tictactoeDefinition(), 1, setupOf("ultimate"));
  t.play({place(0, 40, ok()), place(1, 36, ok())});
  const Json snap = t.snapshot();
  ASSERT_TRUE(t.reload());
  EXPECT_EQ(t.snapshot(), snap);
  // Without "starter" seat 0 plays X; an unknown turn goes to X.
  setState(t, {{"starter", nullptr}, {"turn", "zoe"}});
  EXPECT_EQ(t.view(0)["xPlayer"], "alice");
  EXPECT_EQ(t.view(0)["turn"], "alice");
  setState(t, {{"starter", 1}, {"turn", nullptr}});
  EXPECT_EQ(t.view(0)["xPlayer"], "bob");
  EXPECT_EQ(t.view(0)["turn"], "bob");
  // The stored variant decides the board, an unknown one is classic.
  {
    TwoSeatTable c(tictactoeDefinition(), 1);
    // The table was created as classic with 9 cells; the 16 cells are accepted because the variant
    // in the state sets the size.
    setState(c, {{"variant", "four"}, {"cells", Json(std::vector<int>(16, 0))}});
    EXPECT_EQ(c.view(0)["variant"], "four");
  }

  struct Bad {
    const char* what;
    Json changes;
  };
  // Some cases rest on the ultimate layout: 81 is one past the last cell, and a winLine entry of 9
  // is refused although cell 9 exists, since the line there names boards 0 to 8. In the forced
  // case board 0 is marked 3, so the player could not move there.
  const Bad cases[] = {
      {"cells missing", {{"cells", nullptr}}},
      {"cells not integers", {{"cells", {"x"}}}},
      {"subs missing", {{"subs", nullptr}}},
      {"wins not a map", {{"wins", {1, 2}}}},
      {"wins not integers", {{"wins", {{"alice", "1"}}}}},
      {"forced not an integer", {{"forced", "4"}}},
      {"turn not a text", {{"turn", 1}}},
      {"winLine not integers", {{"winLine", {0.5}}}},
      {"rng zero", {{"rng", 0}}},
      {"timer missing", {{"timer", nullptr}}},
      {"cells of the classic board", {{"cells", Json(std::vector<int>(9, 0))}}},
      {"classic cells on ultimate's count", {{"variant", "classic"}}},
      {"a mark of 3", {{"cells", Json(std::vector<int>(81, 3))}}},
      {"a negative mark", {{"cells", Json(std::vector<int>(81, -1))}}},
      {"eight subs", {{"subs", Json(std::vector<int>(8, 0))}}},
      {"a sub of 4", {{"subs", {4, 0, 0, 0, 0, 0, 0, 0, 0}}}},
      {"forced off the boards", {{"forced", 9}}},
      {"forced to a decided board", {{"forced", 0}, {"subs", {3, 0, 0, 0, 0, 0, 0, 0, 0}}}},
      {"starter 2", {{"starter", 2}}},
      {"last move off the board", {{"lastMove", 81}}},
      {"line off the boards", {{"winLine", {0, 4, 9}}}},
  };
  for (const auto& c : cases) {
    auto fresh = tictactoeDefinition().create({"alice", "bob"}, 0, "", setupOf("ultimate"));
    EXPECT_THROW(fresh->restore(with(snap, c.changes)), std::runtime_error) << c.what;
  }
}

// 10,000 games in all; ultimate's long games take a smaller share, in two
// shards that run side by side: (variant, shard, shards).
class TictactoeReferee : public ::testing::TestWithParam<std::tuple<std::string, int, int>> {};

TEST_P(TictactoeReferee, PlaysSeededGamesAsTheHostDoes) {
  const auto& [variant, shard, shards] = GetParam();
  const bool ultimate = variant == "ultimate";
  auto c = refereeCase(tictactoeDefinition(), 0, ultimate ? 500 : 200);
  playShard(c, ultimate ? 1000 : 3000, shard, shards, {});
  // Read after playShard, so the bounds at the end follow the seeds the case holds.
  const int games = static_cast<int>(c.seeds.size());
  c.setup = setupOf(variant.c_str());
  // Offers up to four moves on empty cells, one index from -1 to 81 that can miss even the
  // ultimate board at both ends, and at times a variant change. As a change is offered before the
  // first mark, a run may leave the variant it was set up with.
  c.actions = [](const GameSession& s, SeededRandom& rng) {
    const Json v = s.viewFor("alice");
    const Json& cells = v["cells"];
    std::vector<int> open;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const bool inForced = v["forced"].is_null() || v["forced"] == static_cast<int>(i / 9);
      // The forcing matters on 81 cells alone. Empty cells of decided boards stay in the list when
      // nothing is forced, so refusals are tried too.
      if (cells[i] == 0 && (cells.size() != 81 || inForced)) open.push_back(static_cast<int>(i));
    }
    std::vector<GameAction> out;
    for (int k = 0; k < 4 && !open.empty(); ++k) {
      out.emplace_back("place", Json{{"index", open[rng.nextUint32() % open.size()]}});
    }
    out.emplace_back("place", Json{{"index", rng.nextInt(83) - 1}});
    static const char* const kIds[] = {"classic", "four", "ultimate", "misere", "other"};
    if (v["canChooseVariant"] == true && rng.nextInt(4) == 0) {
      out.emplace_back("variant", Json{{"variant", kIds[rng.nextInt(5)]}});
    }
    return out;
  };
  auto sum = games::testing::runConformance(c);
  // More than 98 in 100 games must finish, and there must be more than one timeout for every ten
  // games.
  EXPECT_GT(sum.finished, games * 98 / 100);
  EXPECT_GT(sum.timeouts, games / 10);
}

// The last two numbers are the shard and the shard count; ultimate needs one entry for each of its
// two shards.
INSTANTIATE_TEST_SUITE_P(Variants, TictactoeReferee,
                         ::testing::Values(std::make_tuple(std::string("classic"), 0, 1),
                                           std::make_tuple(std::string("four"), 0, 1),
                                           std::make_tuple(std::string("ultimate"), 0, 2),
                                           std::make_tuple(std::string("ultimate"), 1, 2),
                                           std::make_tuple(std::string("misere"), 0, 1)));

}  // namespace
}  // namespace qv::games::grid::test
