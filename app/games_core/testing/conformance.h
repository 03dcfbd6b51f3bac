#pragma once
// Conformance harness for any game definition: plays seeded random games
// from both seats (legal and illegal actions, time-outs, pauses), with
// every action and snapshot passed as JSON text, and checks after every
// step what every session owes the controller:
//  - a rejection carries a reason, does not finish, and leaves the
//    snapshot and both views unchanged;
//  - two sessions from the same players and seed stay identical;
//  - snapshot -> restore into a fresh session (seed 0) gives the same views
//    and snapshot, and the restored session then plays on identically;
//  - snapshots end with "rng", "timer", "tally"; the turn is a player or
//    none; a winner announced by a result stands in both views;
//  - after the end every action and time-out is refused;
//  - a pending reveal (RevealFollowUp) is taken away after its delay;
//  - the game's own predicate of what a view must hide.
// Failures are reported through GoogleTest.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "games_core/game_definition.h"

namespace qv::games::testing {

struct ConformanceCase {
  const GameDefinition* definition = nullptr;
  Json setup = Json::object();
  std::vector<std::string> players = {"alice", "bob"};
  // Actions worth trying now, mostly legal ones; the harness adds unknown
  // types, mangled data and senders outside the game.
  std::function<std::vector<GameAction>(const GameSession&, SeededRandom&)> actions;
  // A message when view (of viewer) shows what it must not; snapshot is
  // the session's full state at that moment.
  std::function<std::optional<std::string>(const Json& snapshot, const Json& view,
                                           const std::string& viewer)>
      hides;
  // Keys of the snapshot and the views that a refusal may still change
  // (a game that tells the refused player why, such as word race's
  // notices); everything else must stay as it was.
  std::vector<std::string> refusalKeys;
  // The keys every snapshot ends with, in order.
  std::vector<std::string> snapshotTail = {"rng", "timer", "tally"};
  int games = 40;
  int maxSteps = 400;
  std::int64_t firstSeed = 1;
  // Per step: chance of letting the running turn timer run out.
  double timeoutChance = 0.08;
  // Per step: chance of a snapshot -> restore round trip.
  double restoreChance = 0.12;
};

struct ConformanceSummary {
  int games = 0;
  int finished = 0;
  int accepted = 0;
  int rejected = 0;
  int timeouts = 0;
  int restores = 0;
};

ConformanceSummary runConformance(const ConformanceCase& c);

// Helpers for predicates and generators.
// A copy of action with every data value replaced by a value of another
// kind (text, real, negative, huge, null, list, object, boolean).
GameAction mangled(const GameAction& action, SeededRandom& rng);
// True when j holds key with a non-null value.
bool hasValue(const Json& j, const char* key);

}  // namespace qv::games::testing
