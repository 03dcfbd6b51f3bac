#pragma once
// Shared by the rules' tests: readable results and small builders over
// the two-seat table.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "games_core/game_session.h"
#include "games_core/testing/conformance.h"
#include "games_core/testing/two_seat.h"

namespace qv::games {

inline void PrintTo(const ActionResult& r, std::ostream* os) {
  *os << testing::describe(r);
}

}  // namespace qv::games

namespace qv::games::testing::rules {

using games::testing::kOutsiderSeat;
using games::testing::SeatStep;
using games::testing::TwoSeatTable;

inline ActionResult ok() {
  return ActionResult::accepted();
}
inline ActionResult no(const char* reason) {
  return ActionResult::rejected(reason);
}
inline ActionResult ends(std::optional<std::string> winner = std::nullopt) {
  return ActionResult::ended(std::move(winner));
}

// base with the members of changes laid over it (null removes a member).
inline Json with(Json base, const Json& changes) {
  for (auto it = changes.begin(); it != changes.end(); ++it) {
    if (it->is_null()) {
      base.erase(it.key());
    } else {
      base[it.key()] = it.value();
    }
  }
  return base;
}

// Replaces the table's game by its own snapshot with changes laid over.
inline void setState(TwoSeatTable& t, const Json& changes) {
  t.session().restore(with(t.snapshot(), changes));
}

// Seeded games of def played in referee mode, as the host's controller
// plays them, for rules that refuse everything after the end with
// finishedReason.
inline ConformanceCase refereeCase(const GameDefinition& def, int games, int maxSteps,
                                   std::string finishedReason = "finished") {
  ConformanceCase c;
  c.definition = &def;
  c.referee = true;
  c.finishedReason = std::move(finishedReason);
  c.games = games;
  c.maxSteps = maxSteps;
  c.restoreChance = 0.05;
  return c;
}

// One shard of a long seeded run, so that shards run side by side: shard k
// of n plays the k-th n-th of the first `plain` plain seeds, and shard 0
// also `chosen`, seeds that meet every outcome a run of many more plain
// seeds meets (QV_CONFORMANCE_SWEEP prints them, see runConformance). Only
// shard 0 can be held to meeting them all.
inline void playShard(ConformanceCase& c, int plain, int shard, int shards,
                      const std::vector<std::int64_t>& chosen) {
  for (int g = plain * shard / shards; g < plain * (shard + 1) / shards; ++g)
    c.seeds.push_back(c.firstSeed + static_cast<std::int64_t>(g) * 7919);
  if (shard != 0) return;
  for (std::int64_t seed : chosen) {
    const std::int64_t g = (seed - c.firstSeed) / 7919;
    if ((seed - c.firstSeed) % 7919 != 0 || g >= plain / shards) c.seeds.push_back(seed);
  }
}

// Shard 0 of a run (see playShard) meets every outcome of `outcomes`,
// separated by spaces: the ones the long run meets.
inline void expectEveryOutcome(const ConformanceSummary& sum, int shard,
                               std::string_view outcomes) {
  if (shard == 0) {
    EXPECT_EQ(missedOutcomes(sum, outcomes), std::vector<std::string>{});
  }
}

}  // namespace qv::games::testing::rules
