/*
 * Drives the cooking simulation tick by tick on small hand-drawn rooms and checks movement,
 * orders, serving, the event list and the setup of a session. A test builds a level, places chefs
 * or puts items straight into their hands, feeds input and runs a set number of ticks. Many
 * expected values hang on exact tick counts, so an extra tick in a test shifts the later ones.
 * Times in the level maps are seconds, at 30 ticks each.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "games_engine_cook/testing/cook_fixtures.h"

namespace qv::games::cook {
namespace {

using testing::hold;
using testing::place;
using testing::run;
using testing::tap;

CookDifficulty normal() {
  return CookDifficulty::fromId("normal");
}

// Rooms are 20 cells wide and a cell's index is row * 20 + column: the rack R at (7, 1) is 27. A
// cell measures 256 units, so its centre lies 128 past its edge.
const std::vector<std::string> kRoom = {
    "####################", "#lt.BPCRW..........#", "#..................#", "#..................#",
    "#..................#", "#..................#", "####################"};

Json roomMap(Json options = Json::object(), Json hazards = Json::array()) {
  return testing::levelMap("room-01", kRoom, {2, 3}, {15, 3}, {"salad", "soup"}, std::move(hazards),
                           std::move(options));
}

TEST(CookMove, StickDeadZoneScalingAndTopSpeed) {
  CookLevel L = testing::level(roomMap());
  CookSim s(normal(), false, L, 1);
  // A copy, not a reference, so that it keeps the position from before the run.
  const CookChef start = s.chefs[0];
  // A push of 11 out of 127 lies in the dead zone: the chef neither moves nor turns.
  s.setInput(0, {11, 0, 0});
  run(s, 5);
  EXPECT_EQ(s.chefs[0].x, start.x);
  EXPECT_EQ(s.chefs[0].fx, 0);
  EXPECT_EQ(s.chefs[0].fy, 1);

  // A full diagonal has length 179 and is scaled back to the circle: 127 * 127 / 179 gives 90 per
  // axis. Speed then grows by 5 a tick up to 38 * 90 / 127 = 26.
  s.setInput(0, {127, 127, 0});
  run(s, 1);
  EXPECT_EQ(s.chefs[0].vx, 5);
  EXPECT_EQ(s.chefs[0].fx, 1);
  EXPECT_EQ(s.chefs[0].fy, 1);
  run(s, 6);
  EXPECT_EQ(s.chefs[0].vx, 26);  // (90, 90) of 127 at a top speed of 38
  EXPECT_EQ(s.chefs[0].vy, 26);
  // Letting go stops at 8 units a tick.
  s.setInput(0, {0, 0, 0});
  run(s, 1);
  EXPECT_EQ(s.chefs[0].vx, 18);
  EXPECT_EQ(CookSim::isqrt(127 * 127 * 2), 179);
  EXPECT_EQ(CookSim::isqrt(0), 0);
  // One below 38 * 38 = 1444, so the root must round down.
  EXPECT_EQ(CookSim::isqrt(1443), 37);
}

TEST(CookMove, DashesInTheFacingDirectionOncePerCooldown) {
  CookLevel L = testing::level(roomMap(Json{{"dash", true}}));
  CookSim s(normal(), false, L, 1);
  place(s, 0, 4, 3, 1, 0);
  // Taken before the tap so that the whole dash is measured: 8 * 76 = 608 units, a little over two
  // cells.
  int x0 = s.chefs[0].x;
  tap(s, 0, 8);
  EXPECT_EQ(s.events().back().kind, 16);
  run(s, 6);
  EXPECT_EQ(s.chefs[0].x - x0, 8 * 76);
  auto dashes = [&] {
    int n = 0;
    for (const auto& e : s.events()) n += e.kind == 16 ? 1 : 0;
    return n;
  };
  tap(s, 0, 8);  // within 60 ticks: nothing
  EXPECT_EQ(dashes(), 1);
  EXPECT_EQ(s.chefs[0].dashTicks, 0);
  run(s, 60);
  // Back to the first cell, so that both dashes start with the same free floor ahead.
  place(s, 0, 4, 3, 1, 0);
  tap(s, 0, 8);
  EXPECT_EQ(dashes(), 2);

  // Without the dash option the same button leaves the chef at the centre of its cell.
  CookLevel plain = testing::level(roomMap());
  CookSim t(normal(), false, plain, 1);
  place(t, 0, 4, 3, 1, 0);
  tap(t, 0, 8);
  EXPECT_EQ(t.chefs[0].x, 4 * 256 + 128);
}

TEST(CookMove, ChefsKeepApartButMayLeave) {
  CookLevel L = testing::level(roomMap());
  CookSim s(normal(), false, L, 1);
  place(s, 0, 5, 3, 1, 0);
  place(s, 1, 8, 3, -1, 0);
  s.setInput(0, {127, 0, 0});
  s.setInput(1, {-127, 0, 0});
  for (int t = 0; t < 90; ++t) {
    s.tick();
    int dx = s.chefs[0].x - s.chefs[1].x, dy = s.chefs[0].y - s.chefs[1].y;
    // Compares squares, which keeps the check in whole numbers; 180 is the least distance between
    // two centres.
    ASSERT_GE(dx * dx + dy * dy, 180 * 180) << "tick " << t;
  }
  // Inside the other's circle, walking away is free.
  place(s, 0, 5, 3, 1, 0);
  // Sets an overlap by hand, 100 units instead of 180, which walking together does not produce
  // above.
  s.chefs[1].x = s.chefs[0].x + 100;
  s.chefs[1].y = s.chefs[0].y;
  s.setInput(0, {-127, 0, 0});
  s.setInput(1, {0, 0, 0});
  int x = s.chefs[0].x;
  run(s, 5);
  EXPECT_LT(s.chefs[0].x, x - 40);
}

TEST(CookMove, RisingWaterNeverTrapsButBlocksOtherDeepCells) {
  Json tide = Json::parse(R"([{"type": "tide", "cells": [[6, 2], [6, 3], [6, 4], [7, 2], [7, 3],
      [7, 4]], "period": 10, "flood": 2, "block": true}])");
  CookLevel L = testing::level(roomMap(Json{{"throw", true}}, tide));
  CookSim s(normal(), false, L, 1);
  // The flood fills the last 2 of every 10 seconds, ticks 240 to 299. The two walks below take 50
  // ticks and so end before it falls.
  run(s, 240);  // high tide from tick 240 of every 300
  place(s, 0, 6, 3, 1, 0);
  s.setInput(0, {127, 0, 0});
  run(s, 30);
  // 90 is half the least distance between chefs: the centre stops that far before the edge of cell
  // 7.
  EXPECT_LE(s.chefs[0].x, 7 * 256 - 90);  // stopped before the next deep cell
  s.setInput(0, {-127, 0, 0});
  run(s, 20);
  EXPECT_LT(s.chefs[0].x, 6 * 256 - 90);  // out of the water
  // And at low tide deep cells are floor again.
  s.setInput(0, {0, 0, 0});
  // Tick 350 in all, 50 into the next period, when the water is low.
  run(s, 60);
  place(s, 0, 5, 3, 1, 0);
  s.setInput(0, {127, 0, 0});
  run(s, 30);
  EXPECT_GT(s.chefs[0].x, 8 * 256);
}

Json ordersMap(int ttl, int max, const std::vector<std::string>& recipes = {"salad"}) {
  Json m = testing::levelMap("orders-01", kRoom, {2, 3}, {15, 3}, recipes);
  // The first order comes at tick 30 and the next ones 60 ticks apart; ttl is in seconds too, so
  // 20 means 600 ticks.
  m["orders"] = Json{{"first", 1}, {"gap", {2, 2}}, {"max", max}, {"ttl", ttl}};
  return m;
}

TEST(CookOrders, FullBoardWaitsExpiryCostsAndEndlessEnds) {
  CookLevel L = testing::level(ordersMap(300, 3));
  CookSim s(normal(), false, L, 1);
  run(s, 150);
  EXPECT_EQ(s.orders().size(), 3u);  // ticks 30, 90, 150
  // The order due at tick 210 finds three on the board, so none is added and the next try moves on
  // by 60 ticks.
  run(s, 60);
  EXPECT_EQ(s.orders().size(), 3u);
  EXPECT_EQ(s.nextOrderTick, 270);

  CookLevel shortLived = testing::level(ordersMap(20, 4));
  CookSim m(normal(), false, shortLived, 1);
  run(m, 630);
  EXPECT_EQ(m.missed, 1);  // the order of tick 30 lived 600 ticks
  EXPECT_EQ(m.score, 0);
  EXPECT_EQ(m.combo, 0);
  EXPECT_EQ(m.timeLeft, 5400 - 630);

  // Endless play ends at the fifth miss, not by the clock. The limit of 20000 ticks keeps the loop
  // from hanging if that end does not come.
  CookSim e(normal(), true, shortLived, 1);
  while (!e.finished && e.currentTick() < 20000) e.tick();
  ASSERT_TRUE(e.finished);
  EXPECT_EQ(e.missed, 5);
  const auto& ev = e.events();
  ASSERT_GE(ev.size(), 2u);
  EXPECT_EQ(ev[ev.size() - 2].kind, 8);
  EXPECT_EQ(ev.back().kind, 9);
  EXPECT_EQ(ev.back().tick, ev[ev.size() - 2].tick);
  EXPECT_EQ(e.timeLeft, 0x3fffffff);
  e.tick();
  EXPECT_EQ(e.currentTick(), ev.back().tick);  // finished: ticks do nothing
}

// Builds the item number of a plate with both salad parts: kPlate in the low part, and one bit per
// component from bit 8 up. Plate bits 0 and 1, for example, would give 3 * 256 + kPlate. A missing
// component id throws at the lookup.
int saladPlate(const CookLevel& L) {
  const auto& p = *L.pack;
  int mask = 0;
  for (const char* id : {"lettuce_chopped", "tomato_chopped"}) {
    mask |= 1 << p.components[p.componentIndex.at(id)].plateBit;
  }
  return (mask << 8) + kPlate;
}

TEST(CookServe, TipsStreaksAndWrongDishes) {
  Json m = ordersMap(100, 4);
  m["options"]["plates"] = 3;
  CookLevel L = testing::level(m);
  CookSim s(normal(), false, L, 1);
  run(s, 30);  // the first order opens at tick 30
  ASSERT_EQ(s.orders().size(), 1u);
  place(s, 0, 8, 2, 0, -1, saladPlate(L));  // under the window (8, 1)
  // Input set by hand so that exactly one tick passes and the full tip is still due.
  s.setInput(0, {0, 0, 1});
  s.tick();  // served in the tick after the order: 3000 ticks left of 3000
  s.setInput(0, {0, 0, 0});
  EXPECT_EQ(s.score, 60);  // 40 + a tip of 20
  EXPECT_EQ(s.combo, 1);
  EXPECT_EQ(s.events().back().kind, 5);
  EXPECT_EQ(s.chefs[0].held, kNoItem);
  // The served plate was put into the hands, not taken from the rack, so the rack's 3 become 4.
  EXPECT_EQ(s.slotOf(27, 0), 4);  // the rack (7, 1) got the plate back

  run(s, 59);  // next order at tick 90
  s.chefs[0].held = saladPlate(L);
  tap(s, 0, 1);
  EXPECT_EQ(s.combo, 2);
  // The second dish in a row counts double: 2 * (40 + 20) = 120, for a total of 180.
  EXPECT_EQ(s.score, 60 + 2 * 60);

  // A plate no order wants stays in the hands.
  s.chefs[0].held = kPlate;
  tap(s, 0, 1);
  EXPECT_EQ(s.events().back().kind, 6);
  EXPECT_EQ(s.chefs[0].held, kPlate);

  // After 600 quiet ticks the streak starts over.
  run(s, 700);
  s.chefs[0].held = saladPlate(L);
  int before = s.score;
  tap(s, 0, 1);
  EXPECT_EQ(s.combo, 1);
  // Without a streak a dish brings at most 40 + 20 = 60, while a doubled one brings 80 even with
  // no tip.
  EXPECT_LT(s.score - before, 2 * 40);
}

TEST(CookServe, PlatesComeBackToTheReturn) {
  std::vector<std::string> rows = kRoom;
  // Adds the return D at (2, 5); in the plain room above, the served plate went straight to the
  // rack.
  rows[5] = "#KD................#";
  Json m = testing::levelMap("plates-01", rows, {2, 3}, {15, 3}, {"salad"});
  m["orders"] = Json{{"first", 1}, {"gap", {2, 2}}, {"max", 4}, {"ttl", 100}};
  m["options"]["plates"] = 2;
  CookLevel L = testing::level(m);
  CookSim s(normal(), false, L, 1);
  run(s, 30);
  place(s, 0, 8, 2, 0, -1, saladPlate(L));
  tap(s, 0, 1);
  EXPECT_EQ(s.slotOf(5 * 20 + 2, 0), 1);  // the return holds one dirty plate
  EXPECT_EQ(s.slotOf(27, 0), 2);          // the rack does not count it
  bool returned = false;
  // Searches the whole list, since the return need not be the last event.
  for (const auto& e : s.events()) returned = returned || (e.kind == 13 && e.value == 5 * 20 + 2);
  EXPECT_TRUE(returned);
}

TEST(CookEvents, KeepTheNewestTwentyFour) {
  CookLevel L = testing::level(roomMap());
  CookSim s(normal(), false, L, 1);
  place(s, 0, 1, 2, 0, -1);  // under the lettuce crate (1, 1)
  for (int i = 0; i < 25; ++i) {
    tap(s, 0, 1);  // a lettuce: event 0
    // Empties the hands so that the next tap takes a lettuce again.
    s.chefs[0].held = kNoItem;
  }
  EXPECT_EQ(s.eventSeq, 25);
  ASSERT_EQ(s.events().size(), 24u);
  // Numbers start at 1, so the 25th event pushes out number 1.
  EXPECT_EQ(s.events().front().seq, 2);
  EXPECT_EQ(s.events().back().value, 21);  // the crate cell
}

TEST(CookRegistration, SetupReadsLevelSwapDifficultyAndModes) {
  const GameDefinition& d = cookDefinition();
  EXPECT_EQ(d.id, "cook");
  EXPECT_EQ(d.kind, GameKind::realtime);
  EXPECT_EQ(d.category, GameCategory::cooperative);
  SessionParams p{"m", {"ann", "ben"}, 42};
  auto kitchen = [&](const char* setup) {
    // Takes ownership over from the base pointer. The cast is unchecked and relies on this
    // definition creating a CookSim.
    auto g = d.createRealtime(p, Json::parse(setup));
    return std::unique_ptr<CookSim>(static_cast<CookSim*>(g.release()));
  };
  auto plain = kitchen("{}");
  EXPECT_EQ(plain->level().id, "bistro-01");
  EXPECT_EQ(plain->difficulty().name(), "normal");
  EXPECT_EQ(plain->players(), (std::vector<std::string>{"ann", "ben"}));
  EXPECT_FALSE(plain->endless());
  EXPECT_FALSE(plain->competitive());
  auto swapped = kitchen(R"({"swap": 1, "diff": "chef", "mode": "endless", "scoring": "competitive",
                             "level": "dock-04"})");
  EXPECT_EQ(swapped->players(), (std::vector<std::string>{"ben", "ann"}));
  EXPECT_EQ(swapped->difficulty().name(), "chef");
  EXPECT_TRUE(swapped->endless());
  EXPECT_TRUE(swapped->competitive());
  EXPECT_EQ(swapped->level().id, "dock-04");
  // Unknown values fall back instead of failing: a swap other than 1 keeps the seats, "hard"
  // becomes normal and "timed" is not endless. An unknown level gives tutorial-01, whereas a setup
  // without a level gives bistro-01.
  auto odd = kitchen(R"({"swap": 2, "diff": "hard", "level": "nowhere", "mode": "timed"})");
  EXPECT_EQ(odd->players().front(), "ann");
  EXPECT_EQ(odd->difficulty().name(), "normal");
  EXPECT_EQ(odd->level().id, "tutorial-01");
  EXPECT_FALSE(odd->endless());

  // The other way to create a session turns moves down with the reason "realtime".
  auto session = d.create({"ann", "ben"}, 42);
  EXPECT_EQ(session->apply(GameAction("move"), "ann").reason, "realtime");
}

}  // namespace
}  // namespace qv::games::cook
