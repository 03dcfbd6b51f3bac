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
// In referee mode time runs on a VirtualScheduler and the harness keeps the
// host's timers as the games controller does: after every accepted action
// and every fired timer both are cancelled and, while the game plays, set
// again: the turn timer's remaining time + 50 ms, then onTimeout when the
// turn has run out (else set again); a pending reveal's revealDelay, then
// hideMismatch. Waits let these fire, pauses cancel them, and after every
// step the snapshot's JSON text is restored into a fresh session whose
// views (per seat and for an outsider) and snapshot must equal the live
// one's.
// Failures are reported through GoogleTest.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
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
  // When given, these seeds are played instead of `games` from firstSeed:
  // seeds chosen because together they meet every outcome that a long run
  // of plain seeds meets (see runConformance).
  std::vector<std::int64_t> seeds;
  // Per step: chance of letting the running turn timer run out.
  double timeoutChance = 0.08;
  // Per step: chance of a snapshot -> restore round trip.
  double restoreChance = 0.12;
  // Host timers on virtual time and a restore check after every step (see
  // above); timeoutChance then is the chance of a wait.
  bool referee = false;
  // When set, the reason every action and time-out after the end must get.
  std::string finishedReason;
};

struct ConformanceSummary {
  int games = 0;
  int finished = 0;
  int accepted = 0;
  int rejected = 0;
  int timeouts = 0;
  int restores = 0;
  int waits = 0;  // referee mode: waits on virtual time
  int hides = 0;  // reveals taken away by their follow-up
  // Games that met each outcome: "<action>:<by>:<result>" (action type,
  // "~" after it when mangled; by "turn", "other", "seat" while no one has
  // the turn, or "outsider"; result "ok", "end" or the refusal's reason),
  // "after-end:<action>:<reason>", "timeout:<result>", "hide", "pause",
  // "restore" (time-outs, pauses and restores with "@pending" while a
  // reveal waits to be taken away), and how the game ended: "won:<seat>",
  // "draw", "unfinished".
  std::map<std::string, int> outcomes;
};

// Plays the case's games. With QV_CONFORMANCE_SWEEP=N in the environment it
// first plays N plain seeds from firstSeed and prints a small set of them
// that meets every outcome those N meet, each at least three times where
// they do (the seeds to give the case).
ConformanceSummary runConformance(const ConformanceCase& c);

// The outcomes of `expected` (separated by spaces) that `sum` never met.
std::vector<std::string> missedOutcomes(const ConformanceSummary& sum, std::string_view expected);

// Helpers for predicates and generators.
// A copy of action with every data value replaced by a value of another
// kind (text, real, negative, huge, null, list, object, boolean).
GameAction mangled(const GameAction& action, SeededRandom& rng);
// True when j holds key with a non-null value.
bool hasValue(const Json& j, const char* key);

}  // namespace qv::games::testing
