/*
 * Tracks one match from phase to phase and gives phases, steps and end reasons their names. Steps
 * that end the match go through end; the others are looked up in a table by the present phase.
 * Nothing leads out of ended, so a new match needs a new GameLifecycle.
 */
#include "games_core/game_lifecycle.h"

#include <array>

namespace qv::games {

namespace {

// Indexed by the value of GameEndReason in both directions, so the order must stay that of the
// enum.
constexpr std::array<std::string_view, 10> kEndReasonNames = {
    "declined",        "left",      "blocked",         "callEnded", "removedByFlag",
    "unsupportedPeer", "completed", "versionMismatch", "timeout",   "tooSlow"};

struct Transition {
  GamePhase from;
  GameStep step;
  GamePhase to;
};

// A rematch goes back to ready, so it needs no second invitation. No pair of from and step occurs
// twice, so the row order does not matter.
constexpr std::array<Transition, 6> kTransitions = {{
    {GamePhase::idle, GameStep::invite, GamePhase::invited},
    {GamePhase::invited, GameStep::accept, GamePhase::accepted},
    {GamePhase::accepted, GameStep::ready, GamePhase::ready},
    {GamePhase::ready, GameStep::play, GamePhase::playing},
    {GamePhase::playing, GameStep::result, GamePhase::result},
    {GamePhase::result, GameStep::rematch, GamePhase::ready},
}};

}  // namespace

std::string_view nameOf(GamePhase phase) noexcept {
  constexpr std::array<std::string_view, 7> names = {"idle",    "invited", "accepted", "ready",
                                                     "playing", "result",  "ended"};
  return names[static_cast<std::size_t>(phase)];
}

std::string_view nameOf(GameStep step) noexcept {
  constexpr std::array<std::string_view, 9> names = {
      "invite", "accept", "decline", "ready", "play", "result", "rematch", "leave", "complete"};
  return names[static_cast<std::size_t>(step)];
}

std::string_view nameOf(GameEndReason reason) noexcept {
  return kEndReasonNames[static_cast<std::size_t>(reason)];
}

GameEndReason endReasonFromName(std::string_view name) noexcept {
  for (std::size_t i = 0; i < kEndReasonNames.size(); ++i) {
    if (kEndReasonNames[i] == name) return static_cast<GameEndReason>(i);
  }
  return GameEndReason::left;
}

bool GameLifecycle::step(GameStep s) noexcept {
  if (phase_ == GamePhase::ended) return false;
  switch (s) {
    case GameStep::decline:
      return end(GameEndReason::declined);
    case GameStep::leave:
      return end(GameEndReason::left);
    case GameStep::complete:
      return end(GameEndReason::completed);
    default:
      break;
  }
  // A step without a matching row changes nothing: in playing, result moves on to
  // GamePhase::result, while accept gives false.
  for (const auto& t : kTransitions) {
    if (t.from == phase_ && t.step == s) {
      phase_ = t.to;
      return true;
    }
  }
  return false;
}

bool GameLifecycle::end(GameEndReason) noexcept {
  if (phase_ == GamePhase::ended) return false;
  phase_ = GamePhase::ended;
  return true;
}

}  // namespace qv::games
