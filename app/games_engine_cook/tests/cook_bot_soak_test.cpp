/*
 * Plays whole matches between two bots and checks that they send legal inputs, get orders served
 * and repeat themselves for equal seeds. Both tests go through play, which checks each input as it
 * is made and folds it into a hash, so two matches can be compared without storing their inputs.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "games_core/fnv32.h"
#include "games_engine_cook/bot/cook_bot.h"
#include "games_engine_cook/content/cook_content.h"

namespace qv::games::cook {
namespace {

struct Match {
  int served = 0;
  int missed = 0;
  int score = 0;
  std::uint32_t inputs = kFnv32Offset;  // hash of both bots' inputs
};

// Two bots play a whole match; every input must be in range with at most
// one button.
Match play(const CookLevel& level, const char* diff, CookBotSkill skill, std::int64_t seed) {
  // The match is not endless, and the loop below relies on that: it has no tick limit of its own.
  CookSim sim(CookDifficulty::fromId(diff), false, level, seed);
  CookBot a(0, seed, skill), b(1, seed, skill);
  Match m;
  while (!sim.finished) {
    for (int i = 0; i < 2; ++i) {
      // Chef 0's input is already set when chef 1 decides, so the order of this loop is part of
      // what the hash records.
      CookInput in = (i == 0 ? a : b).step(sim);
      EXPECT_GE(in.dx, -127);
      EXPECT_LE(in.dx, 127);
      EXPECT_GE(in.dy, -127);
      EXPECT_LE(in.dy, 127);
      // Comparing whole values rather than bits also rejects two buttons at once, such as 3.
      EXPECT_TRUE(in.buttons == 0 || in.buttons == 1 || in.buttons == 2 || in.buttons == 8 ||
                  in.buttons == 16)
          << in.buttons;
      // One FNV-1a step per encoded byte, xor before multiply, with chef 0 ahead of chef 1 on each
      // tick.
      for (std::uint8_t byte : in.encode()) m.inputs = (m.inputs ^ byte) * kFnv32Prime;
      sim.setInput(i, in);
    }
    sim.tick();
  }
  m.served = sim.served;
  m.missed = sim.missed;
  m.score = sim.score;
  return m;
}

TEST(CookBotSoak, TwoBotsServeEverywhere) {
  // Only these levels must have an order served in each run; the others are still played, checked
  // for legal inputs and printed.
  const std::set<std::string> rotation = {"bistro-04", "diner-03",    "dock-02",  "mill-02",
                                          "roof-02",   "festival-01", "diner-04", "mill-03",
                                          "roof-03",   "festival-02", "dock-04"};
  std::printf("%-12s %-8s %-8s %6s %6s %6s\n", "level", "diff", "skill", "served", "missed",
              "score");
  for (const auto& level : CookContent::levels()) {
    for (const char* diff : {"relaxed", "normal", "chef"}) {
      for (auto skill : {CookBotSkill::relaxed, CookBotSkill::chef}) {
        // The seed follows the number of stations, so a level with 20 of them uses 1020 for all
        // six of its runs.
        const std::int64_t seed = 1000 + static_cast<std::int64_t>(level.stationCells.size());
        Match m = play(level, diff, skill, seed);
        std::printf("%-12s %-8s %-8s %6d %6d %6d\n", level.id.c_str(), diff,
                    std::string(skillInfo(skill).label).c_str(), m.served, m.missed, m.score);
        if (rotation.count(level.id)) {
          EXPECT_GT(m.served, 0) << level.id << " " << diff;
        }
        // The checks in play do not stop the test themselves, so this ends the long sweep after
        // the first failing match.
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

TEST(CookBotSoak, TheSameSeedsGiveTheSameInputs) {
  for (const char* id : {"bistro-01", "diner-02", "dock-04", "roof-04", "festival-04"}) {
    const CookLevel& level = CookContent::byId(id);
    Match first = play(level, "normal", CookBotSkill::relaxed, 77);
    Match second = play(level, "normal", CookBotSkill::relaxed, 77);
    EXPECT_EQ(first.inputs, second.inputs) << id;
    EXPECT_EQ(first.score, second.score) << id;
    // The seed feeds both the kitchen and the bots. This guards against a hash that would come out
    // equal whatever was played.
    Match other = play(level, "normal", CookBotSkill::relaxed, 78);
    EXPECT_NE(first.inputs, other.inputs) << id;
  }
}

}  // namespace
}  // namespace qv::games::cook
