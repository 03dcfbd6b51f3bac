/*
 * Tests the jigsaw's deal, moves, locking, completion, setup and restore, then plays many seeded
 * games through the shared conformance runner. The rule tests use virtual clocks or a two-seat
 * table, so time passes only when a test advances it. Expected positions are worked out from a
 * 1000-unit board divided into size by size cells, inside a table that runs from -300 to 1300.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>

#include "games_core/testing/conformance.h"
#include "games_engine_canvas/jigsaw_session.h"
#include "games_engine_canvas/tests/canvas_test_support.h"

namespace qv::games::canvas::test {
namespace {

std::string place(int piece, int row, int col) {
  return Json{{"piece", piece}, {"row", row}, {"col", col}}.dump();
}

TEST(JigsawRules, DealFollowsSeedAndSize) {
  base::VirtualClock clock;
  for (int size : {4, 5, 6}) {
    JigsawSession a({"alice", "bob"}, 77, size, clock), b({"alice", "bob"}, 77, size, clock);
    // Two sessions with the same seed, size and clock must agree in their whole snapshot, not just
    // in the positions.
    EXPECT_EQ(a.snapshot(), b.snapshot()) << size;
    EXPECT_EQ(a.pieceCount(), size * size);
    for (int i = 0; i < a.pieceCount(); ++i) {
      EXPECT_TRUE(a.x(i) >= -300 && a.x(i) <= 1300 && a.y(i) >= -300 && a.y(i) <= 1300);
    }
  }
  // Home centres per size.
  JigsawSession six({"a", "b"}, 1, 6, clock);
  std::vector<int> centres;
  for (int c = 0; c < 6; ++c) centres.push_back(six.cx(c));
  // A centre is (c + 0.5) * 1000 / 6, rounded to the nearest unit: 416.67 becomes 417 and 583.33
  // becomes 583.
  EXPECT_EQ(centres, (std::vector<int>{83, 250, 417, 583, 750, 917}));
}

TEST(JigsawRules, DealsEveryPieceASlotOfItsOwnWithinTheTableAwayFromHome) {
  base::VirtualClock clock;
  for (int size : {4, 5, 6}) {
    // A piece's square: 1.6 cells.
    const double half = 0.8 * 1000.0 / size;
    for (std::int64_t seed = 1; seed <= 40; ++seed) {
      JigsawSession s({"alice", "bob"}, seed, size, clock);
      // A second generator with the same seed replays the deal's draws from the start.
      SeededRandom r(seed);
      EXPECT_EQ(s.sceneSeed(), r.nextUint32()) << "the scene is the deal's first draw";
      for (int i = 0; i < s.pieceCount(); ++i) {
        SCOPED_TRACE(::testing::Message() << "size " << size << " seed " << seed << " piece " << i);
        EXPECT_GT(s.x(i) - half, -300);
        EXPECT_GT(s.y(i) - half, -300);
        EXPECT_LT(s.x(i) + half, 1300);
        EXPECT_LT(s.y(i) + half, 1300);
        // Doubling the distance compares it with half a cell without dividing. At size 4 a piece
        // must lie at least 125 units from home on one axis or the other.
        EXPECT_FALSE(std::abs(s.x(i) - s.cx(i)) * 2 < 1000 / size &&
                     std::abs(s.y(i) - s.cy(i)) * 2 < 1000 / size)
            << "dealt over its own home";
        for (int j = 0; j < i; ++j) {
          // Neighbours share no more than the inset's few units.
          const double ox = 2 * half - std::abs(s.x(i) - s.x(j));
          const double oy = 2 * half - std::abs(s.y(i) - s.y(j));
          EXPECT_FALSE(ox > 3 && oy > 3) << "on piece " << j;
        }
      }
    }
  }
}

TEST(JigsawRules, MovesDropsAndPlaces) {
  TwoSeatTable t(jigsawDefinition(), 9);
  // Piece 5 of a size-4 board: home (375, 375); the lock radius is 100.
  struct Drop {
    int x, y;
    Json drop;
    bool locks;
  };
  // The distance is a straight line and the radius is inclusive: 100 to the side locks and 101
  // does not; (71, 71) is about 100.4 away and stays loose, while (70, 70) is about 99 and locks.
  // Only a true boolean asks for a lock, so "true" and 1 merely move the piece.
  const Drop drops[] = {
      {475, 375, true, true},    {375, 476, true, false}, {375, 375, false, false},
      {375, 375, "true", false}, {375, 375, 1, false},    {446, 446, true, false},
      {445, 445, true, true},
  };
  for (const auto& d : drops) {
    TwoSeatTable fresh(jigsawDefinition(), 9);
    Json data = {{"piece", 5}, {"x", d.x}, {"y", d.y}, {"drop", d.drop}};
    EXPECT_EQ(*fresh.send(1, "move", data.dump()), ok()) << data.dump();
    Json v = fresh.view(0);
    EXPECT_EQ(v["lockedBy"][5].is_string(), d.locks) << data.dump();
    if (d.locks) {
      // A locked piece snaps from where it was dropped to its exact home.
      EXPECT_EQ(v["x"][5], 375);
    }
    // Whether it locks or not, the piece just moved goes to the end of the order.
    EXPECT_EQ(v["order"].back(), 5);
  }
  // The steps share one table, so their order matters: once alice has put piece 7 home, both the
  // "locked" and the "cell_locked" refusals follow from it.
  t.play({
      {kOutsiderSeat, "move", R"({"piece":0,"x":1,"y":1})", no("not_a_player")},
      {0, "move", R"({"piece":16,"x":1,"y":1})", no("out_of_range")},
      {0, "move", R"({"piece":-1,"x":1,"y":1})", no("out_of_range")},
      {0, "move", R"({"piece":"1","x":1,"y":1})", no("out_of_range")},
      {0, "spin", R"({"piece":1})", no("bad_action")},
      {0, "move", R"({"piece":1,"x":1.5,"y":1})", no("bad_position")},
      {0, "move", R"({"piece":1,"x":5000,"y":-5000})", ok()},
      {0, "place", R"({"piece":7,"row":4,"col":0})", no("out_of_range")},
      {0, "place", R"({"piece":7,"row":0})", no("out_of_range")},
      {0, "place", place(7, 1, 3), ok()},
      {1, "move", R"({"piece":7,"x":1,"y":1})", no("locked")},
      {1, "place", place(2, 1, 3), no("cell_locked")},
      {1, "place", place(2, 0, 0), ok()},
  });
  Json v = t.view(1);
  // Whole numbers beyond the table are accepted and clamped to its edge, whereas the fraction 1.5
  // was refused.
  EXPECT_EQ(v["x"][1], 1300);
  EXPECT_EQ(v["y"][1], -300);
  // Column 3 has its centre at 3 * 250 + 125 = 875, and row 1 at 375.
  EXPECT_EQ(v["x"][7], 875);
  EXPECT_EQ(v["y"][7], 375);
  EXPECT_EQ(v["lockedBy"][7], "alice");
  // Piece 2 belongs in column 2, so in cell (0, 0) it takes the cell's centre but stays loose and
  // earns bob nothing.
  EXPECT_EQ(v["x"][2], 125);
  EXPECT_EQ(v["lockedBy"][2], nullptr);
  EXPECT_EQ(v["perPlayer"], Json::parse(R"({"alice":1,"bob":0})"));
  EXPECT_EQ(v["locked"], 1);
}

TEST(JigsawRules, CompletionCreditsTheCallOnce) {
  TwoSeatTable t(jigsawDefinition(), 4, Json{{"variant", "size5"}});
  // Both seats take turns placing all pieces but the last, one second apart, which makes 24
  // seconds of play.
  for (int p = 0; p < 24; ++p) {
    ASSERT_EQ(*t.send(p % 2, "place", place(p, p / 5, p % 5)), ok());
    t.advance(std::chrono::seconds(1));
  }
  t.session().pause();
  t.advance(std::chrono::hours(2));  // not play time
  t.session().resume();
  // A step of the wall clock is no play time either.
  t.clock().setWallMs(1);
  EXPECT_EQ(t.view(0)["elapsedMs"], 24000);
  // No time passes between the check above and this last piece, so the completion time is exactly
  // 24000.
  EXPECT_EQ(*t.send(1, "place", place(24, 4, 4)), ends());
  // Five more minutes must not show in elapsedMs once the game is finished.
  t.advance(std::chrono::minutes(5));
  Json v = t.view(0);
  EXPECT_EQ(v["completionMs"], 24000);
  EXPECT_EQ(v["elapsedMs"], 24000);
  EXPECT_EQ(v["finished"], true);
  EXPECT_EQ(v["winner"], nullptr);
  EXPECT_EQ(t.session().tally().pointsOf("alice"), 1);
  EXPECT_EQ(t.session().tally().games(), 1);
  EXPECT_EQ(*t.send(0, "place", place(0, 0, 0)), no("finished"));

  // A restored game still owes the credit; once given it is gone.
  ASSERT_TRUE(t.reload());
  ScoreTally call;
  t.session().creditCallTally(call);
  // The second call must add nothing, so each player still has one point.
  t.session().creditCallTally(call);
  EXPECT_EQ(call.pointsOf("alice"), 1);
  EXPECT_EQ(call.pointsOf("bob"), 1);
  // This reload comes after the credit was given, so the saved state must remember that nothing is
  // owed.
  ASSERT_TRUE(t.reload());
  t.session().creditCallTally(call);
  EXPECT_EQ(call.pointsOf("bob"), 1);
}

TEST(JigsawRules, SetupPicksTheSize) {
  struct Case {
    Json setup;
    int pieces;
  };
  // Numeric sizes are held to 4..6, so 9 gives 36 pieces and 2 gives 16. A variant must be "size"
  // followed by digits only, otherwise the board falls back to size 4; a number too long to fit
  // ends at 6. A size that is not whole is passed over, and the variant decides.
  const Case cases[] = {
      {{{"variant", "size5"}}, 25},
      {{{"size", 9}}, 36},
      {{{"size", 2}}, 16},
      {{{"variant", "big"}}, 16},
      {Json::object(), 16},
      {{{"variant", "size"}}, 16},
      {{{"variant", "size6x"}}, 16},
      {{{"variant", "size99999999999999999999"}}, 36},
      {{{"size", 5.5}, {"variant", "size6"}}, 36},
      {{{"variant", 5}}, 16},
  };
  for (const auto& c : cases) {
    auto s = jigsawDefinition().create({"alice", "bob"}, 1, "", c.setup);
    EXPECT_EQ(dynamic_cast<JigsawSession&>(*s).pieceCount(), c.pieces) << c.setup.dump();
  }
}

TEST(JigsawRules, RestoreContinuesTheClockAndTheDraws) {
  TwoSeatTable t(jigsawDefinition(), 21, Json{{"variant", "size6"}});
  t.play({{0, "move", R"({"piece":3,"x":10,"y":20})", ok()}});
  t.advance(std::chrono::milliseconds(1500));
  Json snap = t.snapshot();
  EXPECT_EQ(snap["elapsedMs"], 1500);
  // The new session starts with another seed and the default size, so all that matches below must
  // come from the snapshot. It shares the table's clock, so both games age together.
  auto fresh = jigsawDefinition().create({"alice", "bob"}, 0, "", Json::object(), t.clock());
  fresh->restore(snap);
  t.advance(std::chrono::milliseconds(700));
  EXPECT_EQ(fresh->viewFor("alice"), t.view(0));
  // Equal next draws show that the generator's state was restored too, not just what a view can
  // show.
  EXPECT_EQ(fresh->rng().nextUint32(), t.session().rng().nextUint32());

  struct Bad {
    const char* what;
    Json changes;
  };
  Json list35 = Json::array();
  for (int i = 0; i < 35; ++i) list35.push_back(i);
  Json dup = snap["order"];
  // The list keeps its right length but names one piece twice and another not at all.
  dup[0] = dup[1];
  const Bad cases[] = {
      {"sceneSeed missing", {{"sceneSeed", nullptr}}},
      {"x short", {{"x", list35}}},
      {"y not a list", {{"y", 3}}},
      {"order short", {{"order", list35}}},
      {"order repeats", {{"order", dup}}},
      {"lockedBy short", {{"lockedBy", Json::array()}}},
      {"lockedBy numbers", {{"lockedBy", list35}}},
      {"size that does not fit the lists", {{"size", 4}}},
      {"rng zero", {{"rng", 0}}},
      {"timer missing", {{"timer", nullptr}}},
  };
  for (const auto& c : cases) {
    auto s = jigsawDefinition().create({"alice", "bob"}, 0);
    EXPECT_THROW(s->restore(with(snap, c.changes)), std::runtime_error) << c.what;
  }
}

// 2,000 games over the smallest and the largest board, two shards a board
// that run side by side: (variant, steps, shard).
class JigsawBoards : public ::testing::TestWithParam<std::tuple<std::string, int, int>> {};

TEST_P(JigsawBoards, ConformOverSeededGames) {
  const auto& [variant, steps, shard] = GetParam();
  games::testing::ConformanceCase c;
  c.definition = &jigsawDefinition();
  c.setup = {{"variant", variant}};
  games::testing::rules::playShard(c, 1000, shard, 2, {});
  c.maxSteps = steps;
  c.snapshotTail = {"timer", "rng", "tally", "creditPending"};
  c.actions = [](const GameSession& s, SeededRandom& rng) {
    const auto& j = dynamic_cast<const JigsawSession&>(s);
    std::vector<GameAction> out;
    // Mostly a loose piece, so that games reach their end.
    int piece = rng.nextInt(j.pieceCount());
    // Tries at most eight more times for a loose piece, so the loop ends even when nearly all are
    // locked. The pick may still be a locked one.
    for (int i = 0; i < 8 && !j.isFinished() && j.isLocked(piece); ++i)
      piece = rng.nextInt(j.pieceCount());
    // Offers the piece's own cell: at size 4, piece 7 goes to row 1, column 3.
    out.emplace_back("place",
                     Json{{"piece", piece}, {"row", piece / j.size()}, {"col", piece % j.size()}});
    out.emplace_back(
        "place",
        Json{{"piece", piece}, {"row", rng.nextInt(j.size())}, {"col", rng.nextInt(j.size())}});
    // Offsets of up to 100 around home put drops both inside and outside the lock radius.
    out.emplace_back("move", Json{{"piece", piece},
                                  {"x", j.cx(piece) + rng.nextInt(200) - 100},
                                  {"y", j.cy(piece) + rng.nextInt(200) - 100},
                                  {"drop", rng.nextBool()}});
    return out;
  };
  auto sum = games::testing::runConformance(c);
  // Only the size4 runs have 60 steps for their 16 pieces. The size6 runs have 40 steps for 36
  // pieces, too few to expect most games to finish.
  if (steps >= 60) {
    EXPECT_GT(sum.finished, sum.games / 2) << variant;
  }
  // Asks for more than one restore a game on average, so that the run cannot pass without
  // exercising restore.
  EXPECT_GT(sum.restores, sum.games) << variant;
}

INSTANTIATE_TEST_SUITE_P(Sizes, JigsawBoards,
                         ::testing::Values(std::make_tuple(std::string("size4"), 60, 0),
                                           std::make_tuple(std::string("size4"), 60, 1),
                                           std::make_tuple(std::string("size6"), 40, 0),
                                           std::make_tuple(std::string("size6"), 40, 1)));

}  // namespace
}  // namespace qv::games::canvas::test
