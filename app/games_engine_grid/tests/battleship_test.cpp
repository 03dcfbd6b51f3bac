/*
 * Checks the battleship session from laying ships to the last shot, and what each player is shown
 * on the way. Scripted steps run against a two-seat table and state the result expected of each
 * move; random fills are compared with a second implementation drawing from the same seed.
 * Snapshots are restored whole and then with single defects, which have to be refused. At the end
 * a referee plays many seeded games and compares the views with the full snapshot. Cells are
 * numbered row * 10 + column throughout, and ships are indexed in the order 5, 4, 3, 3, 2 by
 * length.
 */
#include <gtest/gtest.h>

#include <set>

#include "games_core/errors.h"
#include "games_engine_grid/battleship/battleship_session.h"
#include "games_engine_grid/tests/grid_test_support.h"

namespace qv::games::grid::test {
namespace {

using Fleet = BattleshipSession::Fleet;

// The orientation is a Json value so that a step can send something other than a boolean. Null
// leaves the key out altogether, which tests the default of lying across.
SeatStep placeShip(int seat, int ship, int row, int col, Json horizontal, ActionResult expect) {
  Json data = {{"ship", ship}, {"row", row}, {"col", col}};
  if (!horizontal.is_null()) data["horizontal"] = std::move(horizontal);
  return {seat, "place", data.dump(), std::move(expect)};
}

SeatStep shoot(int seat, int row, int col, ActionResult expect) {
  return {seat, "shoot", Json{{"row", row}, {"col", col}}.dump(), std::move(expect)};
}

// The cast to a reference throws if the table holds another game, so a wrong setup cannot go
// unnoticed.
BattleshipSession& battleship(TwoSeatTable& t) {
  return dynamic_cast<BattleshipSession&>(t.session());
}

// Alice's fleet across rows 0, 2, 4, 6, 8; bob's down columns 9, 7, 5, 3
// and across the bottom right corner.
const Json kAliceFleet = Json::parse("[[0,1,2,3,4],[20,21,22,23],[40,41,42],[60,61,62],[80,81]]");
// The third ship, for example, is 5, 15, 25: column 5 in rows 0 to 2.
const Json kBobFleet = Json::parse("[[9,19,29,39,49],[7,17,27,37],[5,15,25],[53,63,73],[98,99]]");

// Both fleets laid and the battle begun with alice to shoot.
struct BattleTable : TwoSeatTable {
  BattleTable() : TwoSeatTable(battleshipDefinition(), 5) {
    // Writing the state directly gives known ship cells and a known first shooter, both of which
    // the seed would decide in a game played from the start. Turn 0 is alice, the first player.
    setState(*this, {{"ships", {{"alice", kAliceFleet}, {"bob", kBobFleet}}},
                     {"ready", {{"alice", true}, {"bob", true}}},
                     {"battle", true},
                     {"turn", 0}});
  }
};

// The fill, draw by draw, as the rules lay it: up to 60 attempts of up to
// 200 tries per missing ship; from the sixth failed attempt on the whole
// fleet is laid afresh.
Fleet referenceFill(SeededRandom& r, Fleet current) {
  for (int attempt = 0; attempt < 60; ++attempt) {
    // Each attempt works on a copy, so ships laid in a failed attempt are dropped with it and only
    // those in current survive.
    Fleet copy = current;
    std::set<int> used;
    for (const auto& ship : copy) used.insert(ship.begin(), ship.end());
    bool complete = true;
    for (std::size_t j = 0; j < copy.size() && complete; ++j) {
      if (!copy[j].empty()) continue;
      // The flag stays false until this ship finds a place. If 200 tries are used up it ends the
      // loop over the ships, and the attempt has failed.
      complete = false;
      for (int t = 0; t < 200 && !complete; ++t) {
        // A try costs three draws in this order, even when the position turns out to be unusable.
        // Changing the order or skipping a draw would shift the draws after it and with them the
        // fleets, the first shooter and the final generator state.
        const bool h = r.nextBool();
        const int row = r.nextInt(10);
        const int col = r.nextInt(10);
        auto cells = BattleshipSession::cellsFor(BattleshipSession::kFleet[j], row, col, h);
        // No cells come back when the ship would leave the board.
        if (!cells) continue;
        bool free = true;
        for (int c : *cells) free = free && !used.count(c);
        if (!free) continue;
        used.insert(cells->begin(), cells->end());
        copy[j] = *cells;
        complete = true;
      }
    }
    if (complete) return copy;
    // Attempts count from zero, so 5 is the sixth. Up to then ships laid by hand are kept and only
    // the gaps are retried; from here on they are given up too.
    if (attempt >= 5) current = Fleet{};
  }
  return current;
}

void expectLegalFleet(const Fleet& fleet) {
  std::set<int> used;
  for (std::size_t j = 0; j < fleet.size(); ++j) {
    // The length has to be certain before the next lines read cells 0 and 1; the shortest ship has
    // two cells, so both exist then.
    ASSERT_EQ(fleet[j].size(), static_cast<std::size_t>(BattleshipSession::kFleet[j]));
    const int step = fleet[j][1] - fleet[j][0];
    ASSERT_TRUE(step == 1 || step == 10);
    for (std::size_t k = 0; k < fleet[j].size(); ++k) {
      EXPECT_EQ(fleet[j][k], fleet[j][0] + static_cast<int>(k) * step);
      // Inserting a cell that is already in the set reports false, which is how two ships sharing
      // a cell are found.
      EXPECT_TRUE(used.insert(fleet[j][k]).second) << "overlap at " << fleet[j][k];
    }
    // Cells 9 and 10 differ by 1 but lie in different rows, so a ship lying across must also begin
    // and end in the same row.
    if (step == 1) {
      EXPECT_EQ(fleet[j].front() / 10, fleet[j].back() / 10);
    }
  }
}

TEST(BattleshipRules, PlacementChecksAndOrientation) {
  TwoSeatTable t(battleshipDefinition(), 1);
  // The steps build on each other. Ship 1 is four long, so column 7 would need columns 7 to 10,
  // while column 6 just fits. Ship 0 ends on cell 90, which blocks ship 2 at row 9, column 0. Ship
  // 3 first covers 11 to 13 and then moves to 10 to 12: its own old cells must not count as an
  // overlap.
  t.play({
      placeShip(kOutsiderSeat, 0, 0, 0, nullptr, no("unknown_player")),
      {0, "launch", "{}", no("bad_action")},
      placeShip(0, 5, 0, 0, nullptr, no("bad_ship")),
      placeShip(0, -1, 0, 0, nullptr, no("bad_ship")),
      {0, "place", R"({"ship":"2","row":0,"col":0})", no("bad_ship")},
      {0, "place", R"({"ship":2,"row":"3","col":0})", no("out_of_range")},
      {0, "place", R"({"ship":2,"row":3})", no("out_of_range")},
      placeShip(0, 1, 0, 7, nullptr, no("out_of_range")),  // would reach column 10
      placeShip(0, 1, 0, -1, nullptr, no("out_of_range")),
      placeShip(0, 1, 7, 0, false, no("out_of_range")),
      placeShip(0, 1, 0, 6, nullptr, ok()),
      placeShip(0, 0, 5, 0, false, ok()),  // down column 0, rows 5 to 9
      placeShip(0, 2, 9, 0, true, no("overlap")),
      placeShip(0, 2, 8, 1, 0, ok()),  // anything but false lies across
      placeShip(0, 3, 1, 1, "no", ok()),
      placeShip(0, 3, 1, 0, nullptr, ok()),  // over its own old place
      {0, "remove", R"({"ship":7})", no("bad_ship")},
      {0, "remove", R"({"ship":4})", ok()},  // already empty
  });
  Json v = t.view(0);
  // The list keeps one entry per ship index, with an empty list for the one not laid.
  EXPECT_EQ(v["myShips"], Json::parse("[[50,60,70,80,90],[6,7,8,9],[81,82,83],[10,11,12],[]]"));
  EXPECT_EQ(v["phase"], "place");
  EXPECT_EQ(v["turn"], nullptr);
  // Bob's board is his own.
  EXPECT_EQ(t.view(1)["myShips"], Json::parse("[[],[],[],[],[]]"));
}

TEST(BattleshipRules, ReadyLocksOneFleetWhileTheOtherIsStillPlaced) {
  TwoSeatTable t(battleshipDefinition(), 1);
  // Ship 4 is still missing at the first "ready", hence the refusal; repeating "ready" afterwards
  // does no harm. Removing ship 9 answers "placement_closed" and not "bad_ship", so the lock is
  // checked before the ship number. Bob can still lay and clear, since only alice is locked.
  t.play({placeShip(0, 0, 0, 0, nullptr, ok()),
          placeShip(0, 1, 1, 0, nullptr, ok()),
          placeShip(0, 2, 2, 0, nullptr, ok()),
          placeShip(0, 3, 3, 0, nullptr, ok()),
          {0, "ready", "{}", no("fleet_incomplete")},
          placeShip(0, 4, 4, 0, nullptr, ok()),
          {0, "ready", "{}", ok()},
          {0, "ready", "{}", ok()},
          placeShip(0, 4, 5, 0, nullptr, no("placement_closed")),
          {0, "remove", R"({"ship":9})", no("placement_closed")},
          {0, "clear", "{}", no("placement_closed")},
          {0, "auto", "{}", no("placement_closed")},
          shoot(0, 0, 0, no("not_started")),
          placeShip(1, 0, 0, 0, nullptr, ok()),
          {1, "clear", "{}", ok()}});
  EXPECT_EQ(t.view(1)["oppReady"], true);
  EXPECT_EQ(t.view(0)["oppReady"], false);
  // "auto" throws away what was placed and lays a whole fleet.
  t.play({placeShip(1, 0, 9, 5, nullptr, ok()), {1, "auto", "{}", ok()}});
  // The seed picks the cells, so the fleet is checked against the rules and not against a fixed
  // list.
  expectLegalFleet(battleship(t).fleetOf(1));
  // The second player's "ready" starts the battle and with it a clock of 30 seconds. From then on
  // "ready" is refused, unlike the repeat during placement.
  t.play({{1, "ready", "{}", ok()}});
  EXPECT_EQ(t.view(0)["phase"], "battle");
  EXPECT_EQ(t.view(0)["timer"]["remainingMs"], 30000);
  t.play({{1, "ready", "{}", no("placement_closed")}});
}

TEST(BattleshipRules, FillsAndFirstShootersFollowTheSeed) {
  base::VirtualClock clock;
  for (std::int64_t seed = 1; seed <= 40; ++seed) {
    BattleshipSession s({"alice", "bob"}, seed, clock);
    // Alice lays ship 2 herself; the placement timeout completes her fleet
    // around it and lays bob's whole fleet.
    s.apply(GameAction("place", Json{{"ship", 2}, {"row", 4}, {"col", 4}}), "alice");
    ASSERT_TRUE(s.onTimeout().ok);
    // The reference has its own generator on the same seed and must consume it in the session's
    // order: alice's gaps, bob's fleet, then the first shooter.
    SeededRandom r(seed);
    Fleet alice{};
    alice[2] = {44, 45, 46};
    alice = referenceFill(r, alice);
    const Fleet bob = referenceFill(r, Fleet{});
    const int first = r.nextInt(2);
    EXPECT_EQ(s.fleetOf(0), alice) << seed;
    EXPECT_EQ(s.fleetOf(1), bob) << seed;
    EXPECT_EQ(s.currentPlayer(), first == 0 ? "alice" : "bob") << seed;
    // Equal states show that the session made exactly as many draws as the reference, which equal
    // fleets alone would not prove.
    EXPECT_EQ(s.rng().state(), r.state()) << seed;
    expectLegalFleet(s.fleetOf(0));
    expectLegalFleet(s.fleetOf(1));
  }
  // Seed 3 as both peers lay it: a fixed golden.
  BattleshipSession three({"alice", "bob"}, 3, clock);
  // The reference shares the generator and cellsFor with the session, so a change in either could
  // move both together. Fixed cells catch that.
  three.apply(GameAction("auto"), "alice");
  EXPECT_EQ(Json(three.fleetOf(0)),
            Json::parse("[[65,66,67,68,69],[34,35,36,37],[85,86,87],[77,78,79],[32,33]]"));
}

TEST(BattleshipRules, APlacementTimeoutLeavesAReadyFleetAlone) {
  TwoSeatTable t(battleshipDefinition(), 8);
  t.play({{1, "auto", "{}", ok()}});
  // The fleet is copied before the timeout, so that the comparison afterwards is with the old
  // cells.
  const Fleet bob = battleship(t).fleetOf(1);
  t.play({{1, "ready", "{}", ok()}});
  t.advance(std::chrono::seconds(100));
  // With 100 seconds gone, 80 remain of a limit of 180, counted from the start of placement.
  EXPECT_EQ(t.view(0)["timer"]["remainingMs"], 80000);  // placement moves do not restart it
  EXPECT_EQ(t.expire(), ok());
  EXPECT_EQ(battleship(t).fleetOf(1), bob);
  expectLegalFleet(battleship(t).fleetOf(0));
  EXPECT_EQ(t.view(0)["phase"], "battle");
  // The timeout marks alice ready as well as completing her fleet.
  EXPECT_EQ(t.view(0)["myReady"], true);
}

TEST(BattleshipRules, ShotsPassTheTurnAndTheLastShipEndsTheGame) {
  BattleTable t;
  // Alice hits at 9 and bob is on turn next, so a hit passes the turn just as a miss does. Both of
  // them may shoot at cell 99, since shots are kept per player.
  t.play({
      shoot(1, 0, 0, no("not_your_turn")),
      shoot(0, 10, 0, no("out_of_range")),
      shoot(0, 0, -1, no("out_of_range")),
      {0, "shoot", R"({"row":0,"col":"9"})", no("out_of_range")},
      shoot(0, 0, 9, ok()),  // a hit: bob's carrier
      shoot(1, 9, 9, ok()),  // a miss
      shoot(0, 0, 9, no("already_shot")),
  });
  EXPECT_EQ(t.view(0)["last"], Json::parse(R"({"by":"bob","cell":99,"result":"miss","len":0})"));
  EXPECT_EQ(t.view(0)["turn"], "alice");  // a refused shot keeps the shooter on turn
  // A battle timeout passes the turn and keeps the last shot.
  EXPECT_EQ(t.expire(), ok());
  EXPECT_EQ(t.view(0)["turn"], "bob");
  EXPECT_EQ(t.view(0)["last"]["cell"], 99);
  t.play({shoot(1, 0, 0, ok()), shoot(0, 9, 8, ok()), shoot(1, 0, 1, ok())});
  // A plain hit reports length 0; the length comes out only when the ship sinks, as the next shot
  // shows.
  EXPECT_EQ(t.view(0)["last"], Json::parse(R"({"by":"bob","cell":1,"result":"hit","len":0})"));
  t.play({shoot(0, 9, 9, ok())});
  EXPECT_EQ(t.view(1)["last"], Json::parse(R"({"by":"alice","cell":99,"result":"sunk","len":2})"));
  Json v = t.view(0);
  // Alice's hits come back in cell order, not in the order fired, and a sunk ship's cells stay
  // among them.
  EXPECT_EQ(v["hits"], Json::parse("[9,98,99]"));
  EXPECT_EQ(v["misses"], Json::array());
  EXPECT_EQ(v["oppSunk"], Json::parse(R"([{"len":2,"cells":[98,99]}])"));
  EXPECT_EQ(v["oppAfloat"], Json::parse("[5,4,3,3]"));
  EXPECT_EQ(v["incomingHits"], Json::parse("[0,1]"));
  EXPECT_EQ(v["incomingMisses"], Json::parse("[99]"));
  // Two hits on alice's longest ship do not take it off the list; a ship leaves it when its last
  // cell is hit.
  EXPECT_EQ(v["myAfloat"], Json::parse("[5,4,3,3,2]"));
  EXPECT_EQ(v["oppShips"], Json::array());

  // Bob shoots at water while alice sinks the rest.
  const int water[] = {30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 50, 51, 52, 53};
  // Bob's fleet has 17 cells. Three are hit already and 13 are listed here, which leaves cell 73
  // for the winning shot.
  const int rest[] = {19, 29, 39, 49, 7, 17, 27, 37, 5, 15, 25, 53, 63};
  for (std::size_t i = 0; i < std::size(rest); ++i) {
    // Bob shoots first in each round because alice's shot at 99 left him on turn.
    t.play(
        {shoot(1, water[i] / 10, water[i] % 10, ok()), shoot(0, rest[i] / 10, rest[i] % 10, ok())});
  }
  t.play({shoot(1, 5, 3, ok())});
  t.play({shoot(0, 7, 3, ends("alice"))});
  v = t.view(1);
  EXPECT_EQ(v["phase"], "done");
  EXPECT_EQ(v["winner"], "alice");
  EXPECT_EQ(v["turn"], nullptr);
  // Once the game is over the loser's view shows the winner's ships, which stay empty in the view
  // until then.
  EXPECT_EQ(v["oppShips"], kAliceFleet);
  EXPECT_EQ(v["timer"]["active"], false);
  EXPECT_EQ(t.session().tally().games(), 1);
  EXPECT_EQ(t.session().tally().pointsOf("alice"), 1);
  // Seat and action no longer matter after the end: every move tried here, and the timeout, is
  // refused as finished.
  t.play({shoot(1, 5, 5, no("finished")), {0, "auto", "{}", no("finished")}});
  EXPECT_EQ(t.timeout(), no("finished"));
}

TEST(BattleshipRules, ViewsShowOnlyTheViewersBoardAndWhatItsShotsFound) {
  BattleTable t;
  t.play({shoot(0, 0, 9, ok()), shoot(1, 5, 5, ok())});
  Json alice = t.view(0);
  EXPECT_EQ(alice["myShips"], kAliceFleet);
  EXPECT_EQ(alice["hits"], Json::parse("[9]"));
  EXPECT_EQ(alice["incomingMisses"], Json::parse("[55]"));
  // An outsider is served the first player's view.
  EXPECT_EQ(t.view(kOutsiderSeat), alice);
  // Bob's view holds none of alice's ship cells: he has hit none.
  const std::string text = t.view(1).dump();
  // The compact dump puts no spaces after commas, so two neighbouring cells would appear exactly
  // like this. A single number could turn up elsewhere in the view, which is why runs of cells are
  // searched for.
  for (const char* cells : {"0,1,2", "20,21", "40,41", "60,61", "80,81"}) {
    EXPECT_EQ(text.find(cells), std::string::npos) << cells;
  }
}

TEST(BattleshipRules, RestoreTakesItsOwnSnapshotAndRefusesFleetsOffTheBoard) {
  BattleTable t;
  t.play({shoot(0, 0, 9, ok())});
  const Json snap = t.snapshot();
  ASSERT_TRUE(t.reload());
  // Taking the snapshot again after the reload shows that restoring neither loses nor alters a
  // field.
  EXPECT_EQ(t.snapshot(), snap);
  for (const Json& turn : {Json(7), Json(-1), Json(nullptr)}) {
    // A turn that names no seat, or is null, falls back to the first player. A text is refused, as
    // the list below shows.
    setState(t, {{"turn", turn}});
    EXPECT_EQ(t.session().currentPlayer(), "alice") << turn;
  }

  // Replaces one of bob's ships and leaves the other four and alice's fleet legal, so that a
  // refusal can only be due to that ship.
  auto fleetWith = [](std::size_t ship, const Json& cells) {
    Json f = kBobFleet;
    f[ship] = cells;
    return Json{{"alice", kAliceFleet}, {"bob", f}};
  };
  struct Bad {
    const char* what;
    Json changes;
  };
  // Each entry breaks one rule. The pair 9, 10 looks like a ship lying across but wraps from row 0
  // to row 1; 5, 15, 35 leaves out 25; 48, 49 is a proper ship of two that meets the carrier on
  // cell 49; 99, 98 covers legal cells, but in descending order.
  const Bad cases[] = {
      {"ships missing", {{"ships", nullptr}}},
      {"ready not a map", {{"ready", {true, true}}}},
      {"shots missing a player", {{"shots", {{"alice", Json::array()}}}}},
      {"ships missing a player", {{"ships", {{"bob", kBobFleet}}}}},
      {"ready missing a player", {{"ready", {{"alice", true}}}}},
      {"shots not integers", {{"shots", {{"alice", {"9"}}, {"bob", Json::array()}}}}},
      {"a ship not a list", {{"ships", fleetWith(4, 98)}}},
      {"turn not an integer", {{"turn", "1"}}},
      {"winner not a text", {{"winner", 1}}},
      {"rng zero", {{"rng", 0}}},
      {"timer missing", {{"timer", nullptr}}},
      {"four ships", {{"ships", {{"alice", kAliceFleet}, {"bob", Json::parse("[[],[],[],[]]")}}}}},
      {"six ships",
       {{"ships", {{"alice", kAliceFleet}, {"bob", Json::parse("[[],[],[],[],[],[]]")}}}}},
      {"a ship of the wrong length", {{"ships", fleetWith(4, {97, 98, 99})}}},
      {"a ship with a gap", {{"ships", fleetWith(2, {5, 15, 35})}}},
      {"a ship bent round a corner", {{"ships", fleetWith(2, {5, 15, 16})}}},
      {"a ship wrapping a row", {{"ships", fleetWith(4, {9, 10})}}},
      {"a ship reversed", {{"ships", fleetWith(4, {99, 98})}}},
      {"a ship off the board", {{"ships", fleetWith(4, {99, 100})}}},
      {"ships overlapping", {{"ships", fleetWith(4, {48, 49})}}},
      {"a shot off the board", {{"shots", {{"alice", {100}}, {"bob", Json::array()}}}}},
      {"a negative shot", {{"shots", {{"alice", {-1}}, {"bob", Json::array()}}}}},
  };
  for (const auto& c : cases) {
    // A new session for each case keeps a restore that failed halfway from affecting the next one.
    auto fresh = battleshipDefinition().create({"alice", "bob"}, 0);
    EXPECT_THROW(fresh->restore(with(snap, c.changes)), std::runtime_error) << c.what;
  }
  // Empty ships are fleets still being laid.
  setState(t, {{"ships", fleetWith(0, Json::array())}});
  EXPECT_EQ(t.view(1)["myAfloat"], Json::parse("[5,4,3,3,2]"));
}

// The first 2,500 plain seeds in five shards that run side by side, and the
// seeds that meet every outcome of the first 10,000 (each in three games
// where those do): what 10,000 games reach, for a quarter of the work.
class BattleshipReferee : public ::testing::TestWithParam<int> {};

TEST_P(BattleshipReferee, RefereeGamesNeverShowTheOtherFleet) {
  auto c = refereeCase(battleshipDefinition(), 0, 400);
  // The shard number selects this run's part of the 2,500 seeds; the total of 5 must agree with
  // the range at the bottom.
  playShard(c, 2500, GetParam(), 5,
            {388032, 831496, 3452685, 4149557, 4672211, 4798915, 6976640, 18768031, 20335993,
             25720913, 26504894, 26592003, 38739749, 43902937, 51235931, 64888287});
  // Offers the referee a list of candidate moves for the current state. Some are meant to be
  // refused, so that refusals are exercised along with legal play.
  c.actions = [](const GameSession& s, SeededRandom& rng) {
    const auto& b = dynamic_cast<const BattleshipSession&>(s);
    std::vector<GameAction> out;
    auto shotAt = [](int cell) {
      return GameAction("shoot", Json{{"row", cell / 10}, {"col", cell % 10}});
    };
    if (!b.inBattle()) {
      out.emplace_back("auto");
      out.emplace_back("ready");
      out.emplace_back("ready");
      // Position and orientation are drawn freely, so ships also run off the board or into each
      // other.
      out.emplace_back("place", Json{{"ship", rng.nextInt(5)},
                                     {"row", rng.nextInt(10)},
                                     {"col", rng.nextInt(10)},
                                     {"horizontal", rng.nextBool()}});
      // Ship numbers run from 0 to 4, so the draw of 5 asks for a ship that does not exist.
      out.emplace_back("remove", Json{{"ship", rng.nextInt(6)}});
      // Offered in about one list out of eight, since clearing undoes the progress towards a
      // complete fleet.
      if (rng.nextInt(8) == 0) out.emplace_back("clear");
      return out;
    }
    // Mostly at a ship the shooter has not hit yet, so that games end.
    const auto turn = s.currentPlayer();
    // The shooter is seat 1 only when the second player is on turn; with no one on turn it falls
    // back to seat 0.
    const std::size_t shooter = turn && *turn == s.players()[1] ? 1 : 0;
    const auto& shots = b.shotsOf(shooter);
    std::vector<int> targets;
    // The targets are read from the opponent's real fleet, which a player could not see.
    for (const auto& ship : b.fleetOf(1 - shooter)) {
      for (int cell : ship) {
        if (!shots.test(static_cast<std::size_t>(cell))) targets.push_back(cell);
      }
    }
    std::vector<int> water;
    // Ship cells are included here as well: the list holds whatever the shooter has not yet shot
    // at.
    for (int cell = 0; cell < 100; ++cell) {
      if (!shots.test(static_cast<std::size_t>(cell))) water.push_back(cell);
    }
    // The list may be empty, and taking a remainder by its size would then divide by zero. The
    // same cell can be offered twice.
    for (int k = 0; k < 2 && !targets.empty(); ++k) {
      out.push_back(shotAt(targets[rng.nextUint32() % targets.size()]));
    }
    if (!water.empty()) out.push_back(shotAt(water[rng.nextUint32() % water.size()]));
    // This cell is drawn without looking at earlier shots, so it can repeat one and be refused.
    if (rng.nextInt(4) == 0) out.push_back(shotAt(rng.nextInt(100)));
    return out;
  };
  // Compares a view with the full snapshot and returns a text for the first rule it breaks, or
  // nothing when it breaks none.
  c.hides = [](const Json& snap, const Json& view,
               const std::string& viewer) -> std::optional<std::string> {
    const auto& players = snap["ships"];
    // An outsider has no entry among the fleets and is served the first player's view, so it is
    // judged as that player.
    const std::string me = players.contains(viewer) ? viewer : players.begin().key();
    std::string opp;
    for (auto it = players.begin(); it != players.end(); ++it) {
      if (it.key() != me) opp = it.key();
    }
    if (view["myShips"] != snap["ships"][me]) return "shows another board as its own";
    // The viewer's own shots are the measure for the checks below: whatever the view tells about
    // the other board must rest on one of them.
    std::set<int> shot(snap["shots"][me].begin(), snap["shots"][me].end());
    if (!snap["finished"].get<bool>() && view["oppShips"] != Json::array()) {
      return "shows the other fleet before the end";
    }
    // A sunk ship may be shown in full because sinking it took a shot at each of its cells.
    for (const auto& sunk : view["oppSunk"]) {
      for (const auto& cell : sunk["cells"]) {
        if (!shot.count(cell.get<int>())) return "shows a sunk ship's cell never shot";
      }
    }
    for (const char* key : {"hits", "misses"}) {
      for (const auto& cell : view[key]) {
        if (!shot.count(cell.get<int>())) return "shows a shot never fired";
      }
    }
    // The loop above rules out invented shots and this count rules out missing ones, as a shot is
    // either a hit or a miss.
    if (view["hits"].size() + view["misses"].size() != shot.size()) return "loses a shot";
    (void)opp;
    return std::nullopt;
  };
  auto sum = games::testing::runConformance(c);
  // More than 99 games in 100 have to reach an end, which the preference for unhit ship cells
  // above makes possible.
  EXPECT_GT(sum.finished, sum.games * 99 / 100);
  EXPECT_GT(sum.timeouts, sum.games / 2);
  // A label joins the move, who made it and the answer, as in "shoot:turn:already_shot". A new
  // refusal code, or a change in which check comes first, therefore shows up in this list.
  expectEveryOutcome(
      sum, GetParam(),
      "after-end:no_such_action:finished after-end:shoot:finished "
      "auto:outsider:unknown_player auto:seat:ok auto:seat:placement_closed "
      "auto~:outsider:unknown_player auto~:seat:ok auto~:seat:placement_closed "
      "clear:outsider:unknown_player clear:seat:ok clear:seat:placement_closed "
      "clear~:outsider:unknown_player clear~:seat:ok clear~:seat:placement_closed pause "
      "place:outsider:unknown_player place:seat:ok place:seat:out_of_range "
      "place:seat:overlap place:seat:placement_closed place~:outsider:unknown_player "
      "place~:seat:bad_ship place~:seat:placement_closed ready:outsider:unknown_player "
      "ready:seat:fleet_incomplete ready:seat:ok ready~:outsider:unknown_player "
      "ready~:seat:fleet_incomplete ready~:seat:ok remove:outsider:unknown_player "
      "remove:seat:bad_ship remove:seat:ok remove:seat:placement_closed "
      "remove~:outsider:unknown_player remove~:seat:bad_ship remove~:seat:placement_closed "
      "restore shoot:other:not_your_turn shoot:outsider:unknown_player "
      "shoot:turn:already_shot shoot:turn:end shoot:turn:ok shoot~:other:not_your_turn "
      "shoot~:outsider:unknown_player shoot~:turn:out_of_range timeout:ok "
      "unknown:other:bad_action unknown:outsider:unknown_player unknown:seat:bad_action "
      "unknown:turn:bad_action won:0 won:1");
}

// The range leaves out its upper end and yields shards 0 to 4. With fewer, part of the seeds would
// go unplayed.
INSTANTIATE_TEST_SUITE_P(Shards, BattleshipReferee, ::testing::Range(0, 5));

}  // namespace
}  // namespace qv::games::grid::test
