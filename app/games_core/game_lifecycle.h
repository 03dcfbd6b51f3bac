#pragma once
// The phases of one match from the invitation to its end.
#include <optional>
#include <string_view>

namespace qv::games {

enum class GamePhase { idle, invited, accepted, ready, playing, result, ended };
enum class GameStep { invite, accept, decline, ready, play, result, rematch, leave, complete };
enum class GameEndReason {
  declined,
  left,
  blocked,
  callEnded,
  removedByFlag,
  unsupportedPeer,
  completed,
  versionMismatch,
  timeout,
  tooSlow,
};

std::string_view nameOf(GamePhase phase) noexcept;
std::string_view nameOf(GameStep step) noexcept;
// The name that travels in "GAME_END" and "GAME_LEAVE".
std::string_view nameOf(GameEndReason reason) noexcept;
// A received name; an unknown one reads as left.
GameEndReason endReasonFromName(std::string_view name) noexcept;

class GameLifecycle {
 public:
  GamePhase phase() const noexcept { return phase_; }
  // True when the phase changed. decline, leave and complete end the match
  // from any phase but ended; other steps follow the transition table.
  bool step(GameStep step) noexcept;
  // Moves to ended; false when already ended. The reason is the caller's.
  bool end(GameEndReason reason) noexcept;

 private:
  GamePhase phase_ = GamePhase::idle;
};

}  // namespace qv::games
