#include <gtest/gtest.h>

#include <cstdio>
#include <queue>
#include <set>

#include "games_engine_cook/bot/cook_bot.h"
#include "games_engine_cook/testing/cook_fixtures.h"

namespace qv::games::cook {

// Reaches the bot's private steps.
struct CookBotProbe {
  CookBot& b;
  int& waitUntil() { return b.waitUntil_; }
  int& stuckCount() { return b.stuckCount_; }
  int& wanderTicks() { return b.wanderTicks_; }
  int& otherCell() { return b.otherCell_; }
  bool& humanIdle() { return b.humanIdle_; }
  void partner(const CookSim& s) { b.setPartner(s); }
  bool throwAcross(const CookSim& s, int pos, int target, int now, CookInput& out) {
    return b.throwAcross(s, s.chefs[b.idx_], pos, target, now, out);
  }
  void checkStuck(const CookSim& s, int now) { b.checkStuck(s, s.chefs[b.idx_], now); }
  bool feeder() const { return b.feeder_; }
  void decide(const CookSim& s, int now) { b.decide(s, now); }
  int goalStation() const { return b.goalStation_; }
  int goalPrio() const { return b.goalPrio_; }
  bool orderHas(int c) const { return b.orderHas_[c] != 0; }
  int unstickTicks() const { return b.unstickTicks_; }
  const std::vector<CookBotTask>& tasks() const { return b.board_.tasks; }
  // The priority of the task at cell, or -1.
  int priorityAt(int cell) const {
    for (const auto& t : b.board_.tasks) {
      if (t.cell == cell) return static_cast<int>(t.priority);
    }
    return -1;
  }
};

namespace {

using testing::place;
using testing::run;
using testing::tap;

CookDifficulty botDiff() {
  return CookDifficulty::fromId("normal");
}

TEST(CookBot, SeedSkillAndMistakes) {
  EXPECT_EQ(CookBot(0, 0x5EED0B07).rng().state(), 0x9E3779B9u);
  EXPECT_EQ(CookBot(1, (std::int64_t{7} << 32) | 0x5EED0B07).rng().state(), 0x9E3779B9u);
  EXPECT_EQ(CookBot(0, 1).rng().state(), 1u ^ 0x5EED0B07u);
  EXPECT_EQ(skillInfo(CookBotSkill::relaxed).label, "Relaxed");
  EXPECT_EQ(skillInfo(CookBotSkill::relaxed).reactionTicks, 12);
  EXPECT_EQ(skillInfo(CookBotSkill::chef).mistakePercent, 3);

  // A first goal draws one number, and two more for a mistake; a
  // replacement draws none.
  int mistakes = 0;
  for (std::int64_t seed = 1; seed <= 200; ++seed) {
    CookBot bot(0, seed);
    SeededRandom copy(0);
    copy.setState(bot.rng().state());
    bot.setGoal(1, -1, 5, 6, 50, 0);
    std::uint32_t u = copy.nextUint32();
    CookBotProbe probe{bot};
    if (u % 100 < 10) {
      ++mistakes;
      int ticks = static_cast<int>(copy.nextUint32() % 20) + 12;
      copy.nextInt(4);
      EXPECT_EQ(probe.wanderTicks(), ticks);
      EXPECT_GE(ticks, 12);
      EXPECT_LE(ticks, 31);
    } else {
      EXPECT_EQ(probe.wanderTicks(), 0);
    }
    EXPECT_EQ(bot.rng().state(), copy.state()) << seed;
    bot.setGoal(2, 3, 7, 8, 40, 5);
    EXPECT_EQ(bot.rng().state(), copy.state()) << seed;
  }
  EXPECT_GT(mistakes, 5);
  EXPECT_LT(mistakes, 40);
}

TEST(CookBot, BansBoardAndClaims) {
  CookBot bot(0, 1);
  const auto key = CookBot::banKey(1, 3, 99);
  EXPECT_EQ(key, (std::int64_t{1} << 20) | 4);
  EXPECT_EQ(CookBot::banKey(2, -1, 17), (std::int64_t{2} << 20) | 1017);
  bot.blacklist(key, 100, 50);
  EXPECT_TRUE(bot.banned(key, 149));
  EXPECT_FALSE(bot.banned(key, 150));
  bot.blacklist(key, 120, 100);  // the same key only moves its end
  EXPECT_EQ(bot.banCount(), 1u);
  EXPECT_TRUE(bot.banned(key, 219));
  for (int i = 0; i < 23; ++i) bot.blacklist(CookBot::banKey(1, -1, i), 120, 1000);
  EXPECT_EQ(bot.banCount(), 24u);
  const auto late = CookBot::banKey(2, 9, 0);
  bot.blacklist(late, 130, 50);  // 24 live bans: dropped
  EXPECT_FALSE(bot.banned(late, 131));
  bot.blacklist(late, 300, 50);  // the first expired entry is reused
  EXPECT_TRUE(bot.banned(late, 301));
  EXPECT_FALSE(bot.banned(key, 301));
  EXPECT_EQ(bot.banCount(), 24u);

  CookTaskBoard board;
  for (int cell : {10, 11, 12, 13}) board.noteHuman(cell, cell);
  board.noteHuman(11, 50);  // renewed, not added
  board.noteHuman(14, 60);  // replaces the oldest (10)
  EXPECT_EQ(board.humanCells, (std::array<std::int32_t, 4>{14, 11, 12, 13}));
  EXPECT_TRUE(board.claimed(11, 139));
  EXPECT_FALSE(board.claimed(11, 140));
  EXPECT_FALSE(board.claimed(10, 20));

  EXPECT_EQ(board.claimBest(0), nullptr);
  board.tasks = {{1, 0, 5, 50, 6, 50020, 1},  // the partner's
                 {1, 1, 7, 50, 8, 50030, -1},
                 {2, 2, 9, 50, 10, 50030, -1}};
  CookBotTask* t = board.claimBest(0);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->cell, 7);  // equal scores: the earlier
  EXPECT_EQ(t->claimedBy, 0);
  EXPECT_EQ(board.claimBest(0)->cell, 7);  // its own claim still counts
}

const std::vector<std::string> kOpen = {"############", "#ltBPCRW...#", "#..........#",
                                        "#..........#", "#..........#", "############"};

Json openMap(Json hazards = Json::array(), Json options = Json::object()) {
  return testing::levelMap("open-01", kOpen, {2, 3}, {9, 3}, {"salad", "soup"}, std::move(hazards),
                           std::move(options));
}

TEST(CookBot, EntryCostsFollowHazardsAndThePartner) {
  // Column 6: deep tide; column 8: shallow tide; row 4 slippery; a rail.
  Json hazards = Json::parse(R"([
      {"type": "tide", "cells": [[6, 2], [6, 3]], "period": 10, "flood": 2, "block": true},
      {"type": "tide", "cells": [[8, 2], [8, 3]], "period": 10, "flood": 2},
      {"type": "slippery", "cells": [[3, 4]]}])");
  CookLevel L = testing::level(openMap(hazards, Json{{"throw", true}}));
  CookSim s(botDiff(), false, L, 1);
  CookBot bot(0, 1);
  bot.init(s);
  CookBotProbe probe{bot};
  probe.partner(s);
  const int W = 12;
  const int partner = 3 * W + 9;
  // Flooded from tick 240 of every 300.
  struct Case {
    int cell;
    std::int32_t gParent;
    int now;
    int cost;
  };
  const Case cases[] = {
      {2 * W + 2, 0, 0, 10},     // floor
      {1 * W + 3, 0, 0, -1},     // the board
      {4 * W + 3, 0, 0, 14},     // slippery
      {partner, 0, 0, 40},       // the partner's cell
      {2 * W + 6, 0, 0, 10},     // deep, dry at arrival and 9 after
      {2 * W + 6, 0, 231, -1},   // floods within 9 ticks of arrival
      {2 * W + 6, 0, 230, 10},   // 239: still dry
      {2 * W + 6, 300, 30, -1},  // arrival 30 + 210 = 240: flooded
      {2 * W + 6, 0, 299, -1},   // flooded now
      {2 * W + 8, 0, 250, 15},   // shallow and flooded
      {2 * W + 8, 0, 235, 10},   // shallow: only the arrival counts
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bot.cost(s, c.cell, c.gParent, c.now), c.cost) << c.cell << " at " << c.now;
  }
}

TEST(CookBot, StandCellsTablesAndSight) {
  std::vector<std::string> rows = kOpen;
  rows[3] = "#....T.....#";
  CookLevel L = testing::level(testing::levelMap("table-01", rows, {2, 2}, {9, 4}));
  CookSim s(botDiff(), false, L, 1);
  CookBot bot(0, 1);
  bot.init(s);
  CookBotProbe probe{bot};
  probe.partner(s);
  const int W = 12;
  bot.field(s, 2 * W + 2, 0);
  // A free-standing counter target in open floor: the four sides tie on
  // distance only when equally far; the table at (5, 3) has its up side
  // (5, 2) nearest from (2, 2).
  const int table = 3 * W + 5;
  EXPECT_EQ(bot.standFor(s, table, -1, 0, 0), 2 * W + 5);
  // Mode 1 offers only sides whose facing slot holds an item.
  const int d = s.stationAt(table);
  EXPECT_EQ(bot.standFor(s, table, d, 1, 0), -1);
  place(s, 0, 6, 3, -1, 0, 0);  // east of the table, at tick 0: slot 1
  tap(s, 0, 1);
  EXPECT_EQ(s.slotOf(table, 1), 0);
  bot.field(s, 2 * W + 2, s.currentTick());
  EXPECT_EQ(bot.standFor(s, table, d, 1, s.currentTick()), 3 * W + 6);
  // After a quarter turn slot 1 faces side 2: down.
  EXPECT_EQ(bot.standFor(s, table, d, 1, 300), 4 * W + 5);

  // The partner on a side: skipped while idle, dearer while moving.
  place(s, 1, 5, 2, 0, 1);
  probe.partner(s);
  probe.humanIdle() = true;
  EXPECT_NE(bot.standFor(s, table, -1, 0, 0), 2 * W + 5);
  probe.humanIdle() = false;
  EXPECT_NE(bot.standFor(s, table, -1, 0, 0), 2 * W + 5);

  // Sight: a line within 210 units of the partner, at a point closer to it
  // than the chef is, is blocked.
  place(s, 1, 6, 2, 0, 1);
  probe.partner(s);
  EXPECT_FALSE(bot.los(s, 2 * 256 + 128, 2 * 256 + 128, 9 * 256 + 128, 2 * 256 + 128));
  EXPECT_TRUE(bot.los(s, 2 * 256 + 128, 4 * 256 + 128, 9 * 256 + 128, 4 * 256 + 128));
  EXPECT_TRUE(bot.los(s, 0, 0, 40, 40));  // within 63 units: always

  // Steering: zero within 12 units, slowing below 160 to at least 34.
  CookChef c;
  c.x = 1000;
  c.y = 1000;
  EXPECT_EQ(CookBot::steer(c, 1011, 1000, true), CookInput{});
  EXPECT_EQ(CookBot::steer(c, 1040, 1000, true), (CookInput{34, 0, 0}));
  EXPECT_EQ(CookBot::steer(c, 1080, 1000, true), (CookInput{63, 0, 0}));
  EXPECT_EQ(CookBot::steer(c, 1080, 1000, false), (CookInput{127, 0, 0}));
}

TEST(CookBot, ThrowLanesOfTwoToFourCells) {
  const std::vector<std::string> rows = {"############", "#ltBPRW....#", "#..........#",
                                         "#..........#", "#H.........#", "############"};
  CookLevel L = testing::level(testing::levelMap(
      "lane-01", rows, {2, 2}, {10, 2}, {"salad", "soup"}, Json::array(), Json{{"throw", true}}));
  CookSim s(botDiff(), false, L, 1);
  const int W = 12;
  const int hatch = 4 * W + 1;
  const int station = s.stationAt(hatch);
  for (int distance = 1; distance <= 5; ++distance) {
    CookBot bot(0, 1);
    bot.init(s);
    CookBotProbe probe{bot};
    probe.partner(s);
    place(s, 0, 1 + distance, 4, -1, 0, 0);  // facing the hatch, holding lettuce
    bot.setGoal(1, station, hatch, 4 * W + 2, 50, 0);
    CookInput in;
    bool thrown = probe.throwAcross(s, 4 * W + 1 + distance, hatch, 10, in);
    EXPECT_EQ(thrown, distance >= 2 && distance <= 4) << distance;
    if (thrown) {
      EXPECT_EQ(in, (CookInput{0, 0, 16})) << distance;
      EXPECT_EQ(bot.goalKind(), 0);  // the goal ends with the throw
    }
  }
  // Not yet facing: turn first.
  CookBot bot(0, 1);
  bot.init(s);
  CookBotProbe probe{bot};
  probe.partner(s);
  place(s, 0, 4, 4, 0, 1, 0);
  bot.setGoal(1, station, hatch, 4 * W + 2, 50, 0);
  CookInput in;
  ASSERT_TRUE(probe.throwAcross(s, 4 * W + 4, hatch, 10, in));
  EXPECT_EQ(in, (CookInput{-127, 0, 0}));
}

// A reference Dijkstra over the same entry costs.
std::vector<std::int32_t> dijkstra(const CookBot& bot, const CookSim& s, int start, int now) {
  const int n = s.level().width * s.level().height;
  const int cols = s.level().width;
  std::vector<std::int32_t> dist(n, CookBot::kFar);
  std::vector<bool> done(n, false);
  using Item = std::pair<std::int32_t, int>;
  std::priority_queue<Item, std::vector<Item>, std::greater<>> q;
  dist[start] = 0;
  q.push({0, start});
  while (!q.empty()) {
    auto [g, c] = q.top();
    q.pop();
    if (done[c]) continue;
    done[c] = true;
    const int steps[4][2] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};
    for (const auto& st : steps) {
      int x = c % cols + st[0], y = c / cols + st[1];
      if (x < 0 || y < 0 || x >= cols || y >= s.level().height) continue;
      int nb = y * cols + x;
      if (done[nb]) continue;
      int r = bot.cost(s, nb, g, now);
      if (r < 0) continue;
      if (g + r < dist[nb]) {
        dist[nb] = g + r;
        q.push({g + r, nb});
      }
    }
  }
  return dist;
}

TEST(CookBot, SearchMatchesAReferenceDijkstra) {
  SeededRandom r(2024);
  int compared = 0, unreachable = 0;
  for (int grid = 0; grid < 10000; ++grid) {
    const int w = 6 + r.nextInt(10), h = 5 + r.nextInt(8);
    CookLevel L;
    L.pack = CookContent::pack();
    L.id = "rand-" + std::to_string(grid);
    L.width = w;
    L.height = h;
    const int n = w * h;
    L.tiles.assign(n, kFloor);
    L.crates.assign(n, 0);
    L.stationIndex.assign(n, -1);
    auto& H = L.hazards;
    H.beltDx.assign(n, 0);
    H.beltDy.assign(n, 0);
    H.beltSpeed.assign(n, 0);
    H.beltReverse.assign(n, 0);
    H.slippery.assign(n, 0);
    H.tideOf.assign(n, -1);
    H.railOf.assign(n, -1);
    H.tides = {{300 + 30 * r.nextInt(20), 60 + 30 * r.nextInt(3), true},
               {300 + 30 * r.nextInt(20), 60, false}};
    for (int c = 0; c < n; ++c) {
      int x = c % w, y = c / w;
      if (x == 0 || y == 0 || x == w - 1 || y == h - 1 || r.nextInt(5) == 0) {
        L.tiles[c] = kWall;
      } else if (r.nextInt(12) == 0) {
        H.slippery[c] = 1;
      } else if (r.nextInt(10) == 0) {
        H.tideOf[c] = static_cast<std::int8_t>(r.nextInt(2));
      }
    }
    // A rail along row 1 carrying a counter from its first floor cell.
    CookRail rail;
    rail.tile = kCounter;
    for (int x = 1; x < w - 1; ++x) {
      int c = w + x;
      if (L.tiles[c] != kFloor || H.tideOf[c] >= 0) break;
      rail.cells.push_back(c);
    }
    if (rail.cells.size() >= 2) {
      rail.start = rail.cells[0];
      L.tiles[rail.start] = kCounter;
      L.stationIndex[rail.start] = 0;
      L.stationCells = {rail.start};
      for (int c : rail.cells) H.railOf[c] = 0;
      H.rails.push_back(rail);
    }
    std::vector<int> floors;
    for (int c = 0; c < n; ++c) {
      if (L.tiles[c] == kFloor) floors.push_back(c);
    }
    if (floors.size() < 3) continue;
    L.spawns = {floors[r.nextInt(static_cast<int>(floors.size()))],
                floors[r.nextInt(static_cast<int>(floors.size()))]};
    CookSim s(botDiff(), false, L, 1);
    CookBot bot(0, 1);
    bot.init(s);
    CookBotProbe probe{bot};
    probe.partner(s);
    const int start = L.spawns[0];
    const int now = r.nextInt(3000);
    auto ref = dijkstra(bot, s, start, now);
    bot.field(s, start, now);
    for (int c = 0; c < n; ++c) ASSERT_EQ(bot.fd(c), ref[c]) << "grid " << grid << " cell " << c;
    int target = floors[r.nextInt(static_cast<int>(floors.size()))];
    bool found = bot.search(s, start, target, now);
    ASSERT_EQ(found, ref[target] < CookBot::kFar) << "grid " << grid;
    if (found) {
      ASSERT_EQ(bot.g(target), ref[target]) << "grid " << grid;
      ++compared;
    } else {
      ++unreachable;
    }
  }
  EXPECT_GT(compared, 5000);
  EXPECT_GT(unreachable, 100);
}

// Grills and a counter; a pack whose grill products do not burn, with a
// patty dish beside the hot dog.
const std::vector<std::string> kGrills = {"############", "#bsmG.G.CRW#", "#..........#",
                                          "#..........#", "#C.........#", "############"};

std::shared_ptr<const CookPack> coolGrillPack() {
  Json doc = CookContent::data();
  for (auto& r : doc["recipes"]) {
    for (auto& st : r["steps"]) {
      if (st.value("at", "") == "grill") st["burnAfter"] = 0;
    }
  }
  doc["recipes"].push_back(Json::parse(R"({"id": "pattydish", "v": 1, "name": "Patty",
      "value": 30, "ttl": 80, "steps": [{"in": "patty", "at": "grill", "time": 6,
      "attend": false, "burnAfter": 0, "out": "patty_cooked"}], "plate": ["patty_cooked"],
      "ordered": false, "icon": "patty"})"));
  doc["levels"] = Json::array();
  return CookContent::parsePack(doc, [](const std::string& p) { ADD_FAILURE() << p; });
}

Json grillMap(const std::vector<std::string>& recipes, int plates = 3) {
  Json m = testing::levelMap("grill-01", kGrills, {2, 3}, {9, 3}, recipes);
  m["orders"] = Json{{"first", 1}, {"gap", {2, 2}}, {"max", 2}, {"ttl", 100}};
  m["options"]["plates"] = plates;
  return m;
}

constexpr int G = 12;  // width of the grill kitchen
constexpr int kSausage = 5, kPatty = 4;

void cookOn(CookSim& s, int col, int item) {
  place(s, 0, col, 2, 0, -1, item);
  tap(s, 0, 1);
}

void decideTasks(CookBot& bot, const CookSim& s) {
  CookBotProbe probe{bot};
  if (!bot.ready()) bot.init(s);
  probe.partner(s);
  bot.field(s, bot.index() == 0 ? 2 * G + 2 : 3 * G + 9, s.currentTick());
  bot.scan(s);
  bot.genTasks(s, s.currentTick());
}

TEST(CookBotTasks, TheMostUrgentOrderRanksFirst) {
  auto pack = coolGrillPack();
  CookLevel L = CookContent::parseLevel(grillMap({"hotdog", "pattydish"}), pack);
  std::set<std::string> firsts;
  for (std::int64_t seed = 1; seed <= 12; ++seed) {
    CookSim s(botDiff(), false, L, seed, false);
    run(s, 95);  // orders at ticks 30 and 90
    ASSERT_EQ(s.orders().size(), 2u);
    // One of each dish, so that each product has its own order.
    if (s.orders()[0] == s.orders()[1]) continue;
    firsts.insert(L.pack->recipes[s.orders()[0]].id);
    cookOn(s, 4, kSausage);
    cookOn(s, 6, kPatty);
    place(s, 0, 1, 3, -1, 0, kPlate);  // a plate waits on the counter (1, 4)
    place(s, 0, 1, 3, 0, 1, kPlate);
    tap(s, 0, 1);
    place(s, 0, 8, 3, 0, 1);
    run(s, 200);
    ASSERT_EQ(s.auxOf(G + 4) & 7, 2);
    ASSERT_EQ(s.auxOf(G + 6) & 7, 2);
    CookBot bot(0, 1);
    decideTasks(bot, s);
    // The first order is the most urgent: its product ranks 0.
    const bool hotdogFirst = L.pack->recipes[s.orders()[0]].id == "hotdog";
    EXPECT_EQ(CookBotProbe{bot}.priorityAt(G + 4), hotdogFirst ? 30 : 31) << seed;
    EXPECT_EQ(CookBotProbe{bot}.priorityAt(G + 6), hotdogFirst ? 31 : 30) << seed;
  }
  EXPECT_EQ(firsts.size(), 2u);  // both ways round were seen
}

TEST(CookBotTasks, BurningProductsUselessPlatesAndTheExtinguisher) {
  CookLevel L = testing::level(grillMap({"hotdog"}, 1));
  CookSim s(botDiff(), false, L, 3);
  run(s, 35);
  cookOn(s, 4, kSausage);
  place(s, 0, 8, 3, 0, 1);
  run(s, 200);
  ASSERT_EQ(s.auxOf(G + 4) & 7, 2);
  CookBot bot(0, 1);
  decideTasks(bot, s);
  // It can burn and a counter is free: taken off at 15 with nowhere to go yet.
  EXPECT_EQ(CookBotProbe{bot}.priorityAt(G + 4), 15);

  // A plate no open order accepts: 36, or 16 once no clean plate is left.
  const int lettucePlate = ((1 << L.pack->components[8].plateBit) << 8) + kPlate;
  place(s, 0, 1, 3, 0, 1, lettucePlate);
  tap(s, 0, 1);
  decideTasks(bot, s);
  EXPECT_EQ(CookBotProbe{bot}.priorityAt(4 * G + 1), 36);
  place(s, 0, 9, 2, 0, -1);  // take the rack's only plate
  tap(s, 0, 1);
  ASSERT_EQ(s.chefs[0].held, kPlate);
  s.chefs[0].held = kNoItem;
  decideTasks(bot, s);
  EXPECT_EQ(CookBotProbe{bot}.priorityAt(4 * G + 1), 16);

  // The extinguisher goes to a fire at priority 0, else back to its mount.
  std::vector<std::string> rows = kGrills;
  rows[4] = "#C.......E.#";
  Json m = grillMap({"hotdog"});
  m["rows"] = rows;
  m["legend"]["E"] = "mount";
  CookLevel F = testing::level(m);
  CookSim f(botDiff(), false, F, 3);
  CookBot keeper(0, 1);
  place(f, 0, 5, 3, 0, 1, kExtinguisher);
  keeper.init(f);
  CookBotProbe kp{keeper};
  kp.decide(f, f.currentTick());
  EXPECT_EQ(keeper.goalCell(), 4 * G + 9);
  EXPECT_EQ(keeper.goalPriority(), 0);
  // Held for long it is never thrown away.
  run(f, 400);
  kp.decide(f, f.currentTick());
  EXPECT_EQ(f.chefs[0].held, kExtinguisher);
  EXPECT_NE(keeper.goalCell(), -1);
}

const std::vector<std::string> kSplit = {"###########", "#lt.B#P.RW#", "#....H....#", "#....#....#",
                                         "###########"};
constexpr int S = 11;

TEST(CookBotTasks, FeederPlansOneOrderAndHandsOverThroughTheHatch) {
  Json m = testing::levelMap("split-01", kSplit, {2, 2}, {7, 2}, {"salad", "soup"});
  m["orders"] = Json{{"first", 1}, {"gap", {2, 2}}, {"max", 2}, {"ttl", 100}};
  CookLevel L = testing::level(m);
  CookSim s(botDiff(), false, L, 11);
  run(s, 95);
  ASSERT_EQ(s.orders().size(), 2u);
  CookBot bot(0, 1);
  bot.init(s);
  CookBotProbe probe{bot};
  place(s, 0, 2, 2, 0, -1, 9);  // holding chopped tomato
  probe.decide(s, s.currentTick());
  EXPECT_TRUE(probe.feeder());
  const auto& first = L.pack->recipes[s.orders()[0]];
  const auto& second = L.pack->recipes[s.orders()[1]];
  for (int c : first.plate) EXPECT_TRUE(probe.orderHas(c)) << first.id;
  if (first.id != second.id) {
    for (int c : second.plate) EXPECT_FALSE(probe.orderHas(c)) << second.id;
  }
  // The pot is out of reach on the other side: the tomato goes onto the hatch.
  EXPECT_TRUE(bot.dest(s, 9, -1, true, s.currentTick()));
  EXPECT_EQ(bot.destCell(), 2 * S + 5);
}

TEST(CookBotLoop, ChefOneBacksOffFirstChefZeroAfterThreeChecks) {
  CookLevel L = testing::level(openMap());
  for (int idx : {1, 0}) {
    CookSim s(botDiff(), false, L, 1);
    place(s, idx, 4, 3, 1, 0);
    place(s, 1 - idx, 5, 3, -1, 0);  // one cell away
    CookBot bot(idx, 77);
    bot.init(s);
    CookBotProbe probe{bot};
    bot.setGoal(1, -1, 1 * 12 + 10, 2 * 12 + 10, 50, 0);
    probe.wanderTicks() = 0;
    probe.checkStuck(s, 20);  // the first check only takes the position
    int backedOff = -1;
    for (int check = 1; check <= 3 && backedOff < 0; ++check) {
      int now = 20 + 20 * check;
      probe.checkStuck(s, now);
      if (probe.waitUntil() > 0) backedOff = now;
    }
    ASSERT_GT(backedOff, 0) << idx;
    EXPECT_EQ(backedOff, idx == 1 ? 40 : 80) << idx;
    EXPECT_EQ(probe.waitUntil(), backedOff + 40 + 10 * idx);
    EXPECT_EQ(probe.unstickTicks(), 14);
  }
}

// Two bots on small kitchens with a rail cart, a rotating table, deep and
// shallow water, and none of counters and assembly tables: each gets
// orders served over a few seeds.
TEST(CookBotLoop, BotsServeOnSmallKitchens) {
  struct Case {
    const char* id;
    std::vector<std::string> rows;
    std::pair<int, int> spawn0, spawn1;
    const char* hazards;
  };
  const Case cases[] = {
      {"bare-01",
       {"###########", "#ltB.PX.RW#", "#.........#", "#.........#", "###########"},
       {2, 2},
       {7, 3},
       "[]"},
      {"rail-01",
       {"############", "#ltBP...RWX#", "#..........#", "#..C.......#", "#..........#",
        "############"},
       {2, 2},
       {9, 4},
       R"([{"type": "moving", "from": [3, 3], "to": [8, 3], "step": 2}])"},
      {"water-01",
       {"############", "#ltBPC..RWX#", "#..........#", "#....T.....#", "#..........#",
        "############"},
       {2, 2},
       {9, 4},
       R"([{"type": "tide", "cells": [[7, 2], [7, 3], [7, 4]], "period": 12, "flood": 3,
            "block": true},
           {"type": "tide", "cells": [[2, 4], [3, 4]], "period": 10, "flood": 4}])"},
  };
  for (const auto& c : cases) {
    Json m = testing::levelMap(c.id, c.rows, c.spawn0, c.spawn1, {"salad", "soup"},
                               Json::parse(c.hazards), Json{{"throw", true}});
    CookLevel L = testing::level(m);
    int served = 0;
    for (std::int64_t seed = 1; seed <= 4; ++seed) {
      CookSim s(botDiff(), false, L, seed);
      CookBot a(0, seed), b(1, seed, CookBotSkill::chef);
      while (!s.finished) {
        s.setInput(0, a.step(s));
        s.setInput(1, b.step(s));
        s.tick();
      }
      served += s.served;
    }
    EXPECT_GT(served, 0) << c.id;
  }
}

TEST(CookBot, LevelsOverFourThousandCellsLeaveTheBotIdle) {
  CookLevel L = testing::level(openMap());
  L.width = 70;
  L.height = 60;
  L.tiles.assign(70 * 60, kFloor);
  CookSim s(botDiff(), false, L, 1);
  CookBot bot(0, 1);
  EXPECT_EQ(bot.step(s), CookInput{});
  EXPECT_EQ(bot.step(s), CookInput{});
}

TEST(CookBot, FinishedKitchenGivesTheZeroInput) {
  CookLevel L = testing::level(openMap());
  CookSim s(botDiff(), false, L, 1);
  CookBot bot(1, 1);
  while (!s.finished) s.tick();
  EXPECT_EQ(bot.step(s), CookInput{});
}

}  // namespace
}  // namespace qv::games::cook
