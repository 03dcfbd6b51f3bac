/*
 * Tests the co-op maze on a 6 by 6 grid, where one player moves a marker through walls they see
 * only nearby and the other sees the whole maze but not the marker. Fixed seeds check generation,
 * while a hand-built serpentine maze with a chosen marker, exit and budget makes the rule tests
 * predictable. Play runs through four rounds, each ended by the exit, the budget or the clock,
 * with a "next" action between them. Further tests cover what each view hides and which snapshots
 * restore refuses. The last one plays many random games and checks every view for leaks.
 */
#include <gtest/gtest.h>

#include <set>

#include "games_core/errors.h"
#include "games_engine_grid/maze/maze_session.h"
#include "games_engine_grid/tests/grid_test_support.h"

namespace qv::games::grid::test {
namespace {

// One bit per open side, so a cell's mask runs from 0 to 15. Direction d, counted 0 to 3 in this
// order, has the bit 1 << d, which the referee game below relies on.
constexpr int N = 1, E = 2, S = 4, W = 8;

// A serpentine maze: row 0 runs east, down at the end, row 1 west, and so
// on; the one path from 0 ends at 30.
Json serpentine() {
  std::vector<int> m(36, 0);
  for (int r = 0; r < 6; ++r) {
    for (int c = 0; c < 5; ++c) {
      // A passage is stored in both cells it joins, so each E bit needs the W bit of the cell to
      // its right.
      m[static_cast<std::size_t>(r * 6 + c)] |= E;
      m[static_cast<std::size_t>(r * 6 + c + 1)] |= W;
    }
    if (r == 5) break;
    // Even rows are left at their east end and odd rows at their west end: row 0 goes down from
    // cell 5 to 11, row 1 from 6 to 12. With five passages in each row that makes 30 + 5 = 35,
    // just enough to join 36 cells without a loop.
    const int down = r % 2 == 0 ? r * 6 + 5 : r * 6;
    m[static_cast<std::size_t>(down)] |= S;
    m[static_cast<std::size_t>(down + 6)] |= N;
  }
  return Json(m);
}

SeatStep move(int seat, const char* dir, ActionResult expect) {
  return {seat, "move", Json{{"dir", dir}}.dump(), std::move(expect)};
}

SeatStep hint(int seat, const char* dir, ActionResult expect) {
  return {seat, "hint", Json{{"dir", dir}}.dump(), std::move(expect)};
}

// The serpentine laid out with the marker at pos and the given exit and
// budget; alice moves (round 0).
struct SerpentineTable : TwoSeatTable {
  // The exit need not be the farthest cell, as it is in a generated maze, so a test can put it one
  // or two steps away. The start is set to pos, as if no move had been made.
  SerpentineTable(int pos, int exit, int budget) : TwoSeatTable(mazeDefinition(), 4) {
    setState(*this, {{"cells", serpentine()},
                     {"start", pos},
                     {"pos", pos},
                     {"exit", exit},
                     {"budget", budget},
                     {"moves", 0}});
  }
};

// Checks that the passages join all 36 cells without a loop. Only E and S bits are counted, so a
// passage recorded on both of its cells counts once.
void expectSpanningTree(const Json& cells) {
  ASSERT_EQ(cells.size(), 36u);
  int passages = 0;
  for (int c = 0; c < 36; ++c) {
    const int m = cells[static_cast<std::size_t>(c)].get<int>();
    if (m & E) {
      // This has to stop the function before the neighbour is read: for cell 35 the index c + 1
      // would be past the end, and for the other cells of the last column it would name a cell in
      // the next row.
      ASSERT_NE(c % 6, 5);
      EXPECT_TRUE(cells[static_cast<std::size_t>(c + 1)].get<int>() & W);
      ++passages;
    }
    if (m & S) {
      // The last row starts at cell 30, so beyond this point c + 6 is at most 35.
      ASSERT_LT(c, 30);
      EXPECT_TRUE(cells[static_cast<std::size_t>(c + 6)].get<int>() & N);
      ++passages;
    }
    if (m & N) {
      EXPECT_GE(c, 6);
    }
    if (m & W) {
      EXPECT_NE(c % 6, 0);
    }
  }
  MazeSession::Masks masks{};
  for (int c = 0; c < 36; ++c) masks[static_cast<std::size_t>(c)] = cells[c].get<int>();
  const auto dist = MazeSession::distances(masks, 0);
  // A distance of 0 or more is taken as reached from cell 0. A connected grid of 36 cells with 35
  // passages has no loop, so this and the count below together make it a tree.
  for (int d : dist) EXPECT_GE(d, 0);
  EXPECT_EQ(passages, 35);
}

TEST(MazeRules, BudgetsAreRoundedUpInDoublePrecision) {
  // The pairs fit 1.6 times the distance, rounded up, plus 4: distance 7 gives 11.2, then 12, then
  // 16. Distances 5, 10 and 35 give whole products, where a rounding error just above the whole
  // number would add a move too many.
  const std::pair<int, int> cases[] = {{3, 9}, {5, 12}, {7, 16}, {10, 20}, {35, 60}, {1, 6}};
  for (auto [d, budget] : cases) EXPECT_EQ(MazeSession::budgetFor(d), budget) << d;
}

TEST(MazeRules, FourMazesFollowFromTheSeed) {
  // Per seed: start, exit and budget of each of the four rounds.
  struct Golden {
    std::int64_t seed;
    int rounds[4][3];
  };
  const Golden goldens[] = {
      {1, {{9, 0, 46}, {22, 10, 43}, {4, 35, 49}, {4, 22, 54}}},
      {2, {{18, 2, 44}, {26, 27, 48}, {12, 9, 46}, {19, 11, 52}}},
      {77, {{21, 34, 44}, {6, 21, 54}, {2, 6, 41}, {8, 29, 49}}},
      {123456, {{0, 32, 54}, {22, 35, 41}, {32, 10, 56}, {24, 5, 48}}},
  };
  for (const auto& g : goldens) {
    // Two tables with the same seed go through the same steps, and their whole snapshots must
    // agree in every round, not just the three golden numbers.
    TwoSeatTable a(mazeDefinition(), g.seed), b(mazeDefinition(), g.seed);
    for (int r = 0; r < 4; ++r) {
      Json snap = a.snapshot();
      EXPECT_EQ(snap, b.snapshot());
      EXPECT_EQ(snap["start"], g.rounds[r][0]) << g.seed << " round " << r;
      EXPECT_EQ(snap["exit"], g.rounds[r][1]) << g.seed << " round " << r;
      EXPECT_EQ(snap["budget"], g.rounds[r][2]) << g.seed << " round " << r;
      expectSpanningTree(snap["cells"]);
      // The exit is the farthest cell, the lowest index among equals.
      MazeSession::Masks masks{};
      for (int c = 0; c < 36; ++c) masks[static_cast<std::size_t>(c)] = snap["cells"][c];
      const auto dist = MazeSession::distances(masks, snap["start"]);
      const int far = *std::max_element(dist.begin(), dist.end());
      // std::find returns the first match, which gives the lowest index when several cells are
      // equally far away.
      EXPECT_EQ(std::find(dist.begin(), dist.end(), far) - dist.begin(), snap["exit"]);
      EXPECT_EQ(snap["budget"], MazeSession::budgetFor(far));
      for (auto* t : {&a, &b}) {
        // Each round is ended by the clock without a move. The first three leave the game open for
        // "next", the fourth ends it, so no "next" follows.
        EXPECT_EQ(t->expire(), r < 3 ? ok() : ends());
        if (r < 3) t->play({{r % 2, "next", "{}", ok()}});
      }
    }
  }
}

TEST(MazeRules, GenerationDrawsOncePerCarveEvenWithOneWayOn) {
  // Seed 9's first round, draw by draw: the start, then a draw per carve,
  // 35 carves in all, and no draw when a cell is left.
  base::VirtualClock clock;
  MazeSession s({"alice", "bob"}, 9, clock);
  SeededRandom r(9);
  const int start = r.nextInt(36);
  for (int i = 0; i < 35; ++i) r.nextUint32();
  EXPECT_EQ(s.start(), start);
  // Equal generator states show that the session drew exactly as often as the replay. One draw
  // more or less would leave another state even if the start cell matched.
  EXPECT_EQ(s.rng().state(), r.state());
}

TEST(MazeRules, ActionsAreCheckedInOrder) {
  // From cell 0 the serpentine is open to the east only, so the other three directions are walls.
  SerpentineTable t(0, 30, 60);
  t.play({
      move(kOutsiderSeat, "E", no("not_a_player")),
      {0, "jump", "{}", no("bad_action")},
      move(1, "E", no("not_your_turn")),
      move(0, "east", no("bad_direction")),
      {0, "move", R"({"dir":2})", no("bad_direction")},
      {0, "move", "{}", no("bad_direction")},
      move(0, "N", no("wall")),  // the border
      move(0, "S", no("wall")),
      move(0, "W", no("wall")),
      hint(0, "E", no("not_navigator")),
      hint(1, "e", no("bad_direction")),
      hint(1, "E", ok()),
      {1, "next", "{}", no("not_between")},
      move(0, "E", ok()),
  });
  Json v = t.view(0);
  // The refused moves before it cost nothing: only the accepted step east is counted.
  EXPECT_EQ(v["moves"], 1);
  EXPECT_EQ(v["hint"], nullptr);  // an accepted move clears the hint
  // Index 4 is the middle of the 3 by 3 window, the marker's own cell. That is now cell 1, which
  // is open to the east and west.
  EXPECT_EQ(v["local"][4], E | W);
}

TEST(MazeRules, RoundsEndByTheExitTheBudgetOrTheClock) {
  {
    // The exit on the move that spends the budget is a win.
    SerpentineTable t(0, 2, 2);
    // With a budget of 2 and the exit at cell 2, the second move meets both ending conditions at
    // once, so the exit has to be tested before the spent budget.
    t.play({hint(1, "E", ok()), move(0, "E", ok()), move(0, "E", ok())});
    Json v = t.view(1);
    EXPECT_EQ(v["phase"], "between");
    EXPECT_EQ(v["reason"], "exit");
    EXPECT_EQ(v["results"], Json::parse("[true]"));
    EXPECT_EQ(v["wins"], 1);
    EXPECT_EQ(v["marker"], 2);
    // Between rounds the key is gone altogether, whereas during play a cleared hint is present as
    // null.
    EXPECT_FALSE(v.contains("hint"));
    EXPECT_EQ(v["timer"]["active"], false);
    EXPECT_EQ(t.timeout(), no("not_playing"));
  }
  {
    SerpentineTable t(0, 5, 2);
    // Two moves reach cell 2, short of the exit at 5. The third is refused because the round is
    // already over, not because of a wall.
    t.play({move(0, "E", ok()), move(0, "E", ok()), move(0, "E", no("not_playing"))});
    EXPECT_EQ(t.view(0)["reason"], "moves");
    EXPECT_EQ(t.view(0)["results"], Json::parse("[false]"));
  }
  {
    SerpentineTable t(0, 30, 60);
    // A move made 149 seconds into the round is still accepted, and the round then ends when the
    // clock runs out.
    t.advance(std::chrono::seconds(149));
    t.play({move(0, "E", ok())});
    EXPECT_EQ(t.expire(), ok());
    EXPECT_EQ(t.view(0)["reason"], "time");
    // Either player starts the next round, where the roles swap.
    t.play({{1, "next", "{}", ok()}});
    Json v = t.view(1);
    EXPECT_EQ(v["round"], 1);
    EXPECT_EQ(v["mover"], "bob");
    EXPECT_EQ(v["navigator"], "alice");
    EXPECT_EQ(v["turn"], "bob");
    EXPECT_EQ(v["moves"], 0);
    EXPECT_TRUE(v.contains("local"));
    EXPECT_TRUE(t.view(0).contains("maze"));
  }
}

TEST(MazeRules, TheFourthRoundEndsTheGameWithNoWinner) {
  SerpentineTable t(0, 1, 60);
  // Rounds count from 0, so 3 is the last one, and seat 1 moves in it. The three earlier results
  // hold two wins, and reaching the exit at cell 1 makes three.
  setState(t, {{"round", 3}, {"results", {true, false, true}}});
  t.play({move(1, "E", ends())});
  Json v = t.view(0);
  EXPECT_EQ(v["phase"], "over");
  EXPECT_EQ(v["finished"], true);
  EXPECT_EQ(v["wins"], 3);
  // The players win or lose rounds together, so even three wins name no winner. The tally counts
  // one game and lists both players, with no points for alice.
  EXPECT_EQ(v["winner"], nullptr);
  EXPECT_EQ(v["turn"], nullptr);
  EXPECT_EQ(v["marker"], 1);
  EXPECT_EQ(t.session().tally().games(), 1);
  EXPECT_EQ(t.session().tally().pointsOf("alice"), 0);
  EXPECT_EQ(t.session().tally().points().size(), 2u);
  t.play({{0, "next", "{}", no("finished")}});
  EXPECT_EQ(t.timeout(), no("finished"));
}

TEST(MazeRules, TheMoverSeesOnlyTheWindowAroundTheMarker) {
  struct Case {
    int pos, exit;
    int outside;  // window cells off the grid
    // The exit's index in the window, counted row by row from the top left, or -1 if it lies
    // outside. From 14 (row 2, column 2) the exit at 21 is one down and one right, index 8, while
    // 16 is two columns away and gives -1.
    int exitLocal;
  };
  const Case cases[] = {
      {0, 7, 5, 8},  {35, 28, 5, 0}, {5, 4, 5, 3},  {30, 24, 5, 1},  {2, 30, 3, -1},
      {12, 6, 3, 1}, {14, 21, 0, 8}, {14, 9, 0, 2}, {14, 16, 0, -1}, {14, 26, 0, -1},
  };
  for (const auto& c : cases) {
    SerpentineTable t(c.pos, c.exit, 60);
    Json mover = t.view(0);
    // Window cells off the grid are sent as -1, which no mask can be. A corner has five of them,
    // an edge cell three and an inner cell none.
    EXPECT_EQ(std::count(mover["local"].begin(), mover["local"].end(), -1), c.outside) << c.pos;
    EXPECT_EQ(mover["local"][4], serpentine()[static_cast<std::size_t>(c.pos)]) << c.pos;
    EXPECT_EQ(mover["exitLocal"], c.exitLocal) << c.pos << " to " << c.exit;
    // Any of these would tell the mover where the marker stands on the grid or what lies beyond
    // the window.
    for (const char* key : {"maze", "start", "exit", "pos", "cells", "rng", "marker"}) {
      EXPECT_FALSE(mover.contains(key)) << key;
    }
    // An onlooker gets the same limits as the navigator: the whole maze and the exit, but nothing
    // that gives away the marker while the round runs.
    for (int seat : {1, kOutsiderSeat}) {
      Json other = t.view(seat);
      EXPECT_EQ(other["maze"], serpentine());
      EXPECT_EQ(other["exit"], c.exit);
      for (const char* key : {"local", "exitLocal", "pos", "cells", "rng", "marker"}) {
        EXPECT_FALSE(other.contains(key)) << key;
      }
    }
  }
}

TEST(MazeRules, RestoreTakesItsOwnSnapshotAndRefusesMazesThatLeadNowhere) {
  TwoSeatTable t(mazeDefinition(), 12);
  const Json snap = t.snapshot();
  ASSERT_TRUE(t.reload());
  EXPECT_EQ(t.snapshot(), snap);

  // Changes one cell and leaves its neighbours alone, so the masks can disagree about a shared
  // side. Cell 7 with only S claims a way down to 13, which has no N bit.
  auto masks = [](int cell, int mask) {
    Json m = serpentine();
    m[static_cast<std::size_t>(cell)] = mask;
    return m;
  };
  struct Bad {
    const char* what;
    Json changes;
  };
  const Bad cases[] = {
      {"cells missing", {{"cells", nullptr}}},
      {"cells not integers", {{"cells", Json(std::vector<double>(36, 1.5))}}},
      {"pos missing", {{"pos", nullptr}}},
      {"budget not an integer", {{"budget", "9"}}},
      {"phase not a text", {{"phase", 1}}},
      {"hint not a text", {{"hint", 2}}},
      {"results not booleans", {{"results", {1}}}},
      {"rng zero", {{"rng", 0}}},
      {"timer not a map", {{"timer", true}}},
      {"35 cells", {{"cells", Json(std::vector<int>(35, 0))}}},
      {"a mask of 16", {{"cells", masks(14, 16)}}},
      {"a negative mask", {{"cells", masks(14, -1)}}},
      {"a passage on one cell only", {{"cells", masks(7, S)}}},
      {"an opening to the outside", {{"cells", masks(0, E | N)}}},
      {"start off the grid", {{"start", 36}}},
      {"exit off the grid", {{"exit", -1}}},
      {"marker off the grid", {{"pos", 99}}},
      {"round 4", {{"round", 4}}},
      {"round -1", {{"round", -1}}},
      {"an unknown phase", {{"phase", "paused"}}},
  };
  for (const auto& c : cases) {
    // Each case restores into a session of its own, so nothing a refused restore leaves behind can
    // affect the next case.
    auto fresh = mazeDefinition().create({"alice", "bob"}, 0);
    // The serpentine replaces the generated maze first, so the cell changes are made to a known
    // layout. The case's own changes go on top and win where both set the cells.
    Json s = with(snap, {{"cells", serpentine()}});
    EXPECT_THROW(fresh->restore(with(s, c.changes)), std::runtime_error) << c.what;
  }
}

// The first 2,500 plain seeds in four shards that run side by side, and the
// seeds that meet every outcome of the first 10,000 (each in three games
// where those do): what 10,000 games reach, for a quarter of the work.
class MazeReferee : public ::testing::TestWithParam<int> {};

TEST_P(MazeReferee, RefereeGamesKeepTheMarkerFromTheNavigatorAndTheMazeFromTheMover) {
  auto c = refereeCase(mazeDefinition(), 0, 400);
  playShard(c, 2500, GetParam(), 4,
            {285085, 293004, 2241078, 3618984, 10635218, 11229143, 71983711});
  c.actions = [](const GameSession& s, SeededRandom& rng) {
    // The cast is to a reference, so a session of another type throws instead of giving a null
    // pointer.
    const auto& m = dynamic_cast<const MazeSession&>(s);
    std::vector<GameAction> out;
    auto dirAction = [](const char* type, int d) {
      return GameAction(type, Json{{"dir", MazeSession::kLetters[static_cast<std::size_t>(d)]}});
    };
    // Mostly a step towards the exit, so that rounds are won too.
    const auto toExit = MazeSession::distances(m.cells(), m.exit());
    for (int d = 0; d < 4; ++d) {
      // Turns direction d into a row and column step in the order N, E, S, W: from 14, d = 1 gives
      // row 2, column 3, which is cell 15.
      const int r = m.pos() / 6 + (d == 2) - (d == 0), col = m.pos() % 6 + (d == 1) - (d == 3);
      // Must come before the distance lookup, since a column of 6 would otherwise index a cell in
      // the next row.
      if (r < 0 || r > 5 || col < 0 || col > 5) continue;
      if ((m.cells()[static_cast<std::size_t>(m.pos())] & (1 << d)) &&
          toExit[static_cast<std::size_t>(r * 6 + col)] <
              toExit[static_cast<std::size_t>(m.pos())]) {
        // In a maze without loops just one open direction leads closer to the exit, and at the
        // exit none does. Elsewhere the list has six entries, three of them this step.
        out.push_back(dirAction("move", d));
        out.push_back(dirAction("move", d));
        out.push_back(dirAction("move", d));
      }
    }
    // Random directions and a "next" at any time are offered on purpose, so that walls, wrong
    // roles and wrong phases are met as well.
    out.push_back(dirAction("move", rng.nextInt(4)));
    out.push_back(dirAction("hint", rng.nextInt(4)));
    out.emplace_back("next");
    return out;
  };
  // Returns what a view gives away, or nothing if it keeps the secrets. The snapshot supplies the
  // true state to compare with.
  c.hides = [](const Json& snap, const Json& view,
               const std::string& viewer) -> std::optional<std::string> {
    for (const char* key : {"pos", "cells", "rng"}) {
      if (view.contains(key)) return std::string("holds \"") + key + "\"";
    }
    // Once the round is over the marker is no longer secret, but it must be the true final
    // position. The checks by role below apply only during play.
    if (snap["phase"] != "play") {
      if (view["marker"] != snap["pos"]) return "shows another final marker";
      return std::nullopt;
    }
    if (view.contains("marker")) return "shows the marker during the round";
    if (viewer == snap["mover"]) {
      for (const char* key : {"maze", "start", "exit"}) {
        if (view.contains(key)) return std::string("shows the mover \"") + key + "\"";
      }
      if (view["local"].size() != 9) return "holds a window of another size";
    } else if (view.contains("local") || view.contains("exitLocal")) {
      return "shows the marker's window to someone who does not move";
    }
    return std::nullopt;
  };
  auto sum = games::testing::runConformance(c);
  // More than 95 of every 100 games must reach their end, and the next line asks for more than one
  // timeout per game on average.
  EXPECT_GT(sum.finished, sum.games * 19 / 20);
  EXPECT_GT(sum.timeouts, sum.games);
  // Each entry names an action, who sent it and the answer, as in "move:turn:wall". A rule change
  // that drops or renames an answer needs this list changed too.
  expectEveryOutcome(
      sum, GetParam(),
      "after-end:hint:finished after-end:move:finished after-end:next:finished "
      "after-end:no_such_action:finished draw hint:other:ok hint:outsider:not_a_player "
      "hint:seat:not_playing hint:turn:not_navigator hint~:other:bad_direction "
      "hint~:outsider:not_a_player hint~:seat:not_playing hint~:turn:not_navigator "
      "move:other:not_your_turn move:outsider:not_a_player move:seat:not_playing "
      "move:turn:end move:turn:ok move:turn:wall move~:other:not_your_turn "
      "move~:outsider:not_a_player move~:seat:not_playing move~:turn:bad_direction "
      "next:other:not_between next:outsider:not_a_player next:seat:ok next:turn:not_between "
      "next~:other:not_between next~:outsider:not_a_player next~:seat:ok "
      "next~:turn:not_between pause restore timeout:end timeout:ok unknown:other:bad_action "
      "unknown:outsider:not_a_player unknown:seat:bad_action unknown:turn:bad_action");
}

// The end of the range is left out, giving shards 0 to 3. It has to agree with the shard count of
// 4 passed to playShard, or some seeds would not be played.
INSTANTIATE_TEST_SUITE_P(Shards, MazeReferee, ::testing::Range(0, 4));

}  // namespace
}  // namespace qv::games::grid::test
