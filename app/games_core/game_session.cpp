/*
 * Holds what the sessions share: players, generator, tally and turn timer, with helpers that write
 * the last three to a snapshot and read them back. The realtime session adds no state of its own
 * and refuses every action.
 */
#include "games_core/game_session.h"

#include "games_core/json_read.h"

namespace qv::games {

GameSession::GameSession(std::vector<std::string> players, std::int64_t seed,
                         const base::Clock& clock)
    : players_(std::move(players)), rng_(seed), timer_(clock) {}

ActionResult GameSession::onTimeout() {
  return ActionResult::rejected("timeout");
}

void GameSession::pause() {
  timer_.pause();
}

void GameSession::resume() {
  timer_.resume();
}

void GameSession::creditCallTally(ScoreTally&) {}

void GameSession::recordResult(const std::optional<std::string>& winner) {
  tally_.recordResult(players_, winner);
}

// The result refers either into players_ or to the argument itself, so do not keep it longer than
// both live.
const std::string& GameSession::opponentOf(const std::string& player) const noexcept {
  for (const auto& p : players_) {
    if (p != player) return p;
  }
  return player;
}

bool GameSession::isPlayer(const std::string& id) const noexcept {
  for (const auto& p : players_) {
    if (p == id) return true;
  }
  return false;
}

// New keys go to the end of the ordered object, so a game calls this after writing its own fields.
void GameSession::writeBaseState(Json& snapshot) const {
  snapshot["rng"] = rng_.state();
  snapshot["timer"] = timer_.toJson();
  snapshot["tally"] = tally_.toJson();
}

void GameSession::restoreRng(const Json& snapshot, bool required) {
  // Optional covers only an absent or null "rng"; one of the wrong type still throws, unlike an
  // optional timer.
  if (!required && !member(snapshot, "rng")) return;
  rng_.setState(readRng(snapshot));
}

void GameSession::restoreTimer(const Json& snapshot, bool required) {
  const Json* t = member(snapshot, "timer");
  if (!required && (!t || !t->is_object())) return;
  timer_.restore(readObject(snapshot, "timer"));
}

void GameSession::restoreTally(const Json& snapshot) {
  if (const Json* t = member(snapshot, "tally"); t && t->is_object()) tally_.restore(*t);
}

ActionResult RealtimeLifecycleSession::apply(const GameAction&, const std::string&) {
  return ActionResult::rejected("realtime");
}

Json RealtimeLifecycleSession::viewFor(const std::string&) const {
  return Json::object();
}

Json RealtimeLifecycleSession::snapshot() const {
  Json s = Json::object();
  writeBaseState(s);
  return s;
}

// The players are not in the snapshot and must come from the constructor. A throw from the timer
// leaves the generator already replaced.
void RealtimeLifecycleSession::restore(const Json& snapshot) {
  restoreRng(snapshot);
  restoreTimer(snapshot);
  restoreTally(snapshot);
}

}  // namespace qv::games
