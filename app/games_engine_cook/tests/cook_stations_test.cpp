#include <gtest/gtest.h>

#include "games_engine_cook/testing/cook_fixtures.h"

namespace qv::games::cook {
namespace {

using testing::hold;
using testing::place;
using testing::run;
using testing::tap;

// Components of the built-in pack.
constexpr int kLettuce = 0, kTomato = 1, kLettuceChopped = 8, kTomatoChopped = 9, kSoup = 10;

const std::vector<std::string> kKitchen = {"############", "#lt.BPGCRXE#", "#..........#",
                                           "#..........#", "#KD.T.CC..W#", "############"};
constexpr int W = 12;
constexpr int cellAt(int x, int y) {
  return x + y * W;
}

CookLevel kitchen(Json options = Json{{"plates", 3}}) {
  return testing::level(testing::levelMap("kitchen-01", kKitchen, {3, 2}, {8, 3}, {"salad", "soup"},
                                          Json::array(), std::move(options)));
}

int events(const CookSim& s, int kind) {
  int n = 0;
  for (const auto& e : s.events()) n += e.kind == kind ? 1 : 0;
  return n;
}

TEST(CookStations, PotFillsCooksBurnsAndCatchesFire) {
  CookLevel L = kitchen();
  CookSim s(CookDifficulty::fromId("normal"), false, L, 1);
  const int pot = cellAt(5, 1);
  place(s, 0, 5, 2, 0, -1, kTomatoChopped);
  tap(s, 0, 1);
  EXPECT_EQ(s.slotOf(pot, 0), kTomatoChopped);
  EXPECT_EQ(s.auxOf(pot) & 7, 0);  // one of three
  s.chefs[0].held = kTomatoChopped;
  tap(s, 0, 1);
  EXPECT_EQ(s.auxOf(pot) & 7, 0);
  s.chefs[0].held = kLettuce;  // fits no step of the pot
  tap(s, 0, 1);
  EXPECT_EQ(s.chefs[0].held, kLettuce);
  s.chefs[0].held = kTomatoChopped;
  tap(s, 0, 1);
  EXPECT_EQ(s.auxOf(pot) & 7, 1);  // cooking

  // Taking one out stops it and hands back the last one put in.
  tap(s, 0, 1);
  EXPECT_EQ(s.chefs[0].held, kTomatoChopped);
  EXPECT_EQ(s.auxOf(pot) & 7, 0);
  tap(s, 0, 1);
  EXPECT_EQ(s.auxOf(pot) & 7, 1);

  // Working the pot does not hurry an unattended step.
  int before = s.prog()[s.stationAt(pot)];
  hold(s, 0, 2, 20);
  EXPECT_EQ(s.prog()[s.stationAt(pot)], before + 20);
  run(s, 300);
  EXPECT_EQ(s.auxOf(pot) & 7, 2);
  EXPECT_EQ(s.slotOf(pot, 0), kSoup);
  EXPECT_EQ(events(s, 3), 1);
  run(s, 240);  // burn after 8 s
  EXPECT_EQ(s.auxOf(pot) & 7, 3);
  EXPECT_EQ(s.slotOf(pot, 0), kBurnt);
  run(s, 300);  // the pot's fire time of 10 s
  EXPECT_TRUE(s.auxOf(pot) & 8);
  EXPECT_EQ(s.slotOf(pot, 0), kNoItem);
  int fires = events(s, 10);
  run(s, 120);  // spreads east then west; south is floor, north a wall
  EXPECT_EQ(events(s, 10), fires + 2);
  const auto& ev = s.events();
  EXPECT_EQ(ev[ev.size() - 2].value, cellAt(6, 1));
  EXPECT_EQ(ev.back().value, cellAt(4, 1));

  // A spray of 30 ticks across the chef's line puts out all three.
  place(s, 0, 5, 2, 0, -1, kExtinguisher);
  hold(s, 0, 2, 29);
  EXPECT_TRUE(s.auxOf(pot) & 8);
  s.tick();  // the count restarts after letting go
  hold(s, 0, 2, 30);
  for (int x : {4, 5, 6}) {
    EXPECT_EQ(s.auxOf(cellAt(x, 1)) & 0x18, 16) << x;
  }
  EXPECT_EQ(events(s, 11), 3);
  // Cooling stations are blocked for 150 ticks.
  s.chefs[0].held = kTomatoChopped;
  tap(s, 0, 1);
  EXPECT_EQ(s.chefs[0].held, kTomatoChopped);
  run(s, 150);
  tap(s, 0, 1);
  EXPECT_EQ(s.chefs[0].held, kNoItem);
}

TEST(CookStations, NoFireWithoutTheDifficultyOrADrill) {
  CookLevel L = kitchen();
  CookSim s(CookDifficulty::fromId("relaxed"), false, L, 1);
  place(s, 0, 5, 2, 0, -1, kTomatoChopped);
  for (int i = 0; i < 3; ++i) {
    s.chefs[0].held = kTomatoChopped;
    tap(s, 0, 1);
  }
  run(s, 300 + 360 + 3000);  // relaxed burns after 150 % of 8 s
  EXPECT_EQ(s.auxOf(cellAt(5, 1)), 3);
  EXPECT_EQ(s.slotOf(cellAt(5, 1), 0), kBurnt);
  // The burnt food goes to the trash.
  tap(s, 0, 1);
  EXPECT_EQ(s.chefs[0].held, kBurnt);
  place(s, 0, 9, 2, 0, -1, kBurnt);
  tap(s, 0, 1);
  EXPECT_EQ(s.chefs[0].held, kNoItem);

  Json drill = Json{{"plates", 3}, {"drill", true}};
  CookLevel D = kitchen(drill);
  CookSim d(CookDifficulty::fromId("relaxed"), false, D, 1);
  place(d, 0, 5, 2, 0, -1);
  for (int i = 0; i < 3; ++i) {
    d.chefs[0].held = kTomatoChopped;
    tap(d, 0, 1);
  }
  run(d, 300 + 360 + 300);
  EXPECT_TRUE(d.auxOf(cellAt(5, 1)) & 8);
}

TEST(CookStations, BoardNeedsTheWorkButtonAndKeepsItsProgress) {
  CookLevel L = kitchen();
  CookSim s(CookDifficulty::fromId("normal"), false, L, 1);
  const int board = cellAt(4, 1);
  place(s, 0, 4, 2, 0, -1, kLettuce);
  tap(s, 0, 1);
  hold(s, 0, 2, 45);
  EXPECT_EQ(s.prog()[s.stationAt(board)], 45);
  run(s, 30);
  EXPECT_EQ(s.prog()[s.stationAt(board)], 45);
  EXPECT_EQ(s.slotOf(board, 0), kLettuce);
  hold(s, 0, 2, 45);
  EXPECT_EQ(s.slotOf(board, 0), kLettuceChopped);
  EXPECT_EQ(s.events().back().kind, 2);
  // While working the chef stays rooted.
  s.chefs[0].held = kNoItem;
  place(s, 0, 4, 2, 0, -1, kTomato);
  tap(s, 0, 1);  // a full board takes nothing more
  EXPECT_EQ(s.chefs[0].held, kTomato);
}

TEST(CookStations, PlatesRackTrashSinkAndMount) {
  CookLevel L = kitchen();
  CookSim s(CookDifficulty::fromId("normal"), false, L, 1);
  const int rack = cellAt(8, 1), board = cellAt(4, 1), sink = cellAt(1, 4);
  // A plate from the rack, the board's chopped lettuce onto it.
  place(s, 0, 4, 2, 0, -1, kLettuceChopped);
  tap(s, 0, 1);
  place(s, 0, 8, 2, 0, -1);
  tap(s, 0, 1);
  EXPECT_EQ(s.chefs[0].held, kPlate);
  EXPECT_EQ(s.slotOf(rack, 0), 2);
  place(s, 0, 4, 2, 0, -1, kPlate);
  tap(s, 0, 1);
  int bit = L.pack->components[kLettuceChopped].plateBit;
  EXPECT_EQ(s.chefs[0].held, ((1 << bit) << 8) + kPlate);
  EXPECT_EQ(s.slotOf(board, 0), kNoItem);
  // The trash empties it and keeps the plate.
  place(s, 0, 9, 2, 0, -1, s.chefs[0].held);
  tap(s, 0, 1);
  EXPECT_EQ(s.chefs[0].held, kPlate);
  // Back onto the rack.
  place(s, 0, 8, 2, 0, -1, kPlate);
  tap(s, 0, 1);
  EXPECT_EQ(s.slotOf(rack, 0), 3);

  // The sink takes up to four dirty plates and washes one per 120 ticks.
  place(s, 0, 1, 3, 0, 1);
  for (int i = 0; i < 5; ++i) {
    s.chefs[0].held = kDirtyPlate;
    tap(s, 0, 1);
  }
  EXPECT_EQ(s.slotOf(sink, 0), 4);
  EXPECT_EQ(s.chefs[0].held, kDirtyPlate);
  s.chefs[0].held = kNoItem;
  hold(s, 0, 2, 119);
  EXPECT_EQ(s.slotOf(sink, 1), 0);
  hold(s, 0, 2, 1);
  EXPECT_EQ(s.slotOf(sink, 1), 1);
  EXPECT_EQ(s.slotOf(sink, 0), 3);
  tap(s, 0, 1);
  EXPECT_EQ(s.chefs[0].held, kPlate);

  // The mount hands out the extinguisher and takes it back.
  place(s, 0, 10, 2, 0, -1);
  tap(s, 0, 1);
  EXPECT_EQ(s.chefs[0].held, kExtinguisher);
  tap(s, 0, 1);
  EXPECT_EQ(s.chefs[0].held, kNoItem);

  // An unlimited rack stays at 99.
  std::vector<std::string> rows = kKitchen;
  rows[4] = "#K..T.CC..W#";
  CookLevel U = testing::level(testing::levelMap("kitchen-02", rows, {3, 2}, {8, 3}));
  CookSim u(CookDifficulty::fromId("normal"), false, U, 1);
  EXPECT_EQ(u.slotOf(rack, 0), 99);
  place(u, 0, 8, 2, 0, -1);
  tap(u, 0, 1);
  EXPECT_EQ(u.slotOf(rack, 0), 99);
  tap(u, 0, 1);
  EXPECT_EQ(u.slotOf(rack, 0), 99);
  EXPECT_EQ(u.chefs[0].held, kNoItem);
}

TEST(CookStations, RotatingTableQuarters) {
  CookLevel L = kitchen();
  CookSim s(CookDifficulty::fromId("normal"), false, L, 1);
  const int table = cellAt(4, 4);
  place(s, 0, 3, 4, 1, 0, kLettuce);  // west of the table
  tap(s, 0, 1);
  EXPECT_EQ(s.slotOf(table, 3), kLettuce);
  run(s, 300 - s.currentTick());  // one turn
  place(s, 0, 3, 4, 1, 0, kTomato);
  tap(s, 0, 1);
  EXPECT_EQ(s.slotOf(table, 2), kTomato);
}

const std::vector<std::string> kYard = {"##############", "#lt.BPCR....W#", "#............#",
                                        "#.CCCC.......#", "#............#", "#.....C......#",
                                        "#............#", "##############"};
constexpr int Y = 14;
constexpr int yard(int x, int y) {
  return x + y * Y;
}

CookLevel yardLevel(Json hazards) {
  return testing::level(testing::levelMap("yard-01", kYard, {1, 2}, {12, 6}, {"salad", "soup"},
                                          std::move(hazards), Json{{"throw", true}}));
}

TEST(CookHazards, BeltsMoveOneCounterAtATime) {
  CookLevel L = yardLevel(Json::parse(
      R"([{"type": "conveyor", "cells": [[2, 3], [3, 3], [4, 3], [5, 3]], "dir": "e"}])"));
  ASSERT_EQ(L.hazards.beltSpeed[yard(2, 3)], 10);
  CookSim s(CookDifficulty::fromId("normal"), false, L, 1);
  place(s, 0, 2, 2, 0, 1, kLettuce);
  tap(s, 0, 1);
  place(s, 0, 3, 2, 0, 1, kTomato);
  tap(s, 0, 1);
  place(s, 0, 1, 5, 0, 1);
  run(s, 25 - s.currentTick());  // tick 25: 256 / 10 = 25
  EXPECT_EQ(s.slotOf(yard(2, 3), 0), kLettuce);
  EXPECT_EQ(s.slotOf(yard(3, 3), 0), kNoItem);
  EXPECT_EQ(s.slotOf(yard(4, 3), 0), kTomato);
  run(s, 25);
  EXPECT_EQ(s.slotOf(yard(3, 3), 0), kLettuce);
  EXPECT_EQ(s.slotOf(yard(5, 3), 0), kTomato);
  run(s, 50);
  EXPECT_EQ(s.slotOf(yard(4, 3), 0), kLettuce);  // the last counter keeps its item
  EXPECT_EQ(s.slotOf(yard(5, 3), 0), kTomato);
}

TEST(CookHazards, RailCartWaitsForChefsAndTurnsAtTheEnd) {
  CookLevel L = yardLevel(Json::parse(R"([{"type": "moving", "from": [6, 5], "to": [8, 5],
                                           "step": 1}])"));
  CookSim s(CookDifficulty::fromId("normal"), false, L, 1);
  EXPECT_EQ(s.tileAt(yard(6, 5)), kCounter);
  place(s, 1, 7, 5, 0, 1);
  run(s, 60);
  EXPECT_EQ(s.railPos[0], 0);
  place(s, 1, 7, 3, 0, 1);
  s.tick();
  EXPECT_EQ(s.railPos[0], 1);
  EXPECT_EQ(s.tileAt(yard(6, 5)), kFloor);
  EXPECT_EQ(s.tileAt(yard(7, 5)), kCounter);
  EXPECT_EQ(s.cellOf(s.stationAt(yard(7, 5))), yard(7, 5));
  run(s, 31);
  EXPECT_EQ(s.railPos[0], 2);
  run(s, 31);
  EXPECT_EQ(s.railPos[0], 1);  // turned round at the end
  EXPECT_EQ(s.railDir[0], -1);
}

TEST(CookHazards, Throwing) {
  CookLevel L = yardLevel(Json::parse(R"([{"type": "wind", "period": 6, "gust": 1,
                                           "delay": 10}])"));
  CookSim s(CookDifficulty::fromId("normal"), false, L, 1);
  // Three full counters, then a free one four cells away.
  for (int x : {2, 3, 4}) {
    place(s, 0, x, 2, 0, 1, kLettuce);
    tap(s, 0, 1);
  }
  run(s, 180 - s.currentTick() + 40);  // out of the gust
  place(s, 0, 1, 3, 1, 0, kTomato);
  tap(s, 0, 16);
  EXPECT_EQ(s.flightKind[0], 1);
  EXPECT_EQ(s.flightTarget[0], yard(5, 3));
  EXPECT_EQ(s.flightTicks[0], 14 - 2);  // 2·4 + 6, two ticks of it gone
  s.chefs[0].held = kLettuce;
  tap(s, 0, 16);  // one item in flight at a time
  EXPECT_EQ(s.chefs[0].held, kLettuce);
  run(s, 12);
  EXPECT_EQ(s.slotOf(yard(5, 3), 0), kTomato);
  EXPECT_EQ(s.flightKind[0], 0);

  // A wall two cells ahead: nothing to aim at.
  place(s, 0, 11, 2, 1, 0, kTomato);
  tap(s, 0, 16);
  EXPECT_EQ(s.chefs[0].held, kTomato);
  // Plates do not fly.
  place(s, 0, 8, 4, 1, 0, kPlate);
  tap(s, 0, 16);
  EXPECT_EQ(s.chefs[0].held, kPlate);

  // To the other chef two cells away: caught after 10 ticks, in a gust 20.
  run(s, 360 - s.currentTick());  // tick 360: a gust
  place(s, 0, 7, 4, 1, 0, kTomato);
  place(s, 1, 9, 4, -1, 0);
  s.setInput(0, {0, 0, 16});
  s.tick();
  s.setInput(0, {0, 0, 0});
  EXPECT_EQ(s.flightKind[0], 2);
  EXPECT_EQ(s.flightTicks[0], 20 - 1);
  run(s, 19);
  EXPECT_EQ(s.chefs[1].held, kTomato);
  EXPECT_EQ(s.events().back().kind, 1);

  // A catcher with full hands loses it.
  run(s, 200);
  place(s, 0, 7, 4, 1, 0, kTomato);
  place(s, 1, 9, 4, -1, 0, kLettuce);
  tap(s, 0, 16);
  run(s, 20);
  EXPECT_EQ(s.events().back().kind, 15);
  EXPECT_EQ(s.chefs[1].held, kLettuce);
}

}  // namespace
}  // namespace qv::games::cook
