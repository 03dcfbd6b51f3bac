#pragma once
// The rules object of one match. Sessions run on the host only: the games
// controller feeds them the players' actions, asks them for each player's
// view, wakes them when their turn timer runs out and stores their
// snapshots. A session draws every random choice from its own generator in
// a fixed order, so the same players and seed always give the same game.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "games_core/game_action.h"
#include "games_core/json.h"
#include "games_core/score_tally.h"
#include "games_core/seeded_random.h"
#include "games_core/turn_timer.h"

namespace qv::games {

class GameSession {
 public:
  // players in seat order (seat 0 invited); the generator starts from the
  // low 32 bits of seed; the timer reads the clock's monotonic time.
  GameSession(std::vector<std::string> players, std::int64_t seed, const base::Clock& clock);
  virtual ~GameSession() = default;
  GameSession(const GameSession&) = delete;
  GameSession& operator=(const GameSession&) = delete;

  // Never throws for bad input: an illegal action is a rejection that
  // leaves the session exactly as it was.
  virtual ActionResult apply(const GameAction& action, const std::string& by) = 0;
  // What viewer may see now; hides what the other player must not see yet.
  virtual Json viewFor(const std::string& viewer) const = 0;
  // Everything needed to rebuild the session; ends with "rng", "timer" and
  // "tally".
  virtual Json snapshot() const = 0;
  // Replaces the whole state. Throws FormatError or TypeError for a
  // snapshot the game cannot accept; the session must then be dropped.
  virtual void restore(const Json& snapshot) = 0;
  // The turn timer ran out. The base refuses with "timeout".
  virtual ActionResult onTimeout();
  // The player who must act now; none when both, nobody, or game over.
  virtual std::optional<std::string> currentPlayer() const = 0;
  virtual bool isFinished() const = 0;
  // The application went to the background and came back.
  virtual void pause();
  virtual void resume();
  // Called once after a finishing result was booked in the call's tally.
  virtual void creditCallTally(ScoreTally& callTally);

  const std::vector<std::string>& players() const noexcept { return players_; }
  SeededRandom& rng() noexcept { return rng_; }
  const SeededRandom& rng() const noexcept { return rng_; }
  TurnTimer& timer() noexcept { return timer_; }
  const TurnTimer& timer() const noexcept { return timer_; }
  ScoreTally& tally() noexcept { return tally_; }
  const ScoreTally& tally() const noexcept { return tally_; }

 protected:
  // One finished game in the session's own tally.
  void recordResult(const std::optional<std::string>& winner);
  // The first player other than player; player itself when there is none.
  const std::string& opponentOf(const std::string& player) const noexcept;
  bool isPlayer(const std::string& id) const noexcept;

  // Appends "rng", "timer" and "tally".
  void writeBaseState(Json& snapshot) const;
  // "rng" must be an integer (its low 32 bits are kept); when optional, an
  // absent one keeps the present state.
  void restoreRng(const Json& snapshot, bool required = true);
  // "timer" must be an object; when optional, an absent one (or one of
  // another type) leaves the timer as it is.
  void restoreTimer(const Json& snapshot, bool required = true);
  // "tally" is taken only when it is an object.
  void restoreTally(const Json& snapshot);

 private:
  std::vector<std::string> players_;
  SeededRandom rng_;
  ScoreTally tally_;
  TurnTimer timer_;
};

// The reveal follow-up that some games offer: a reveal that the controller
// takes away by itself after a delay.
class RevealFollowUp {
 public:
  virtual bool pendingHide() const = 0;
  virtual std::chrono::milliseconds revealDelay() const = 0;
  virtual void hideMismatch() = 0;

 protected:
  ~RevealFollowUp() = default;
};

// The session of the realtime game: it carries players, tally and timer so
// that lifecycle and tally code can treat the realtime match like the
// others; the simulation itself is made by the definition's realtime
// factory.
class RealtimeLifecycleSession final : public GameSession {
 public:
  using GameSession::GameSession;

  ActionResult apply(const GameAction& action, const std::string& by) override;
  Json viewFor(const std::string& viewer) const override;
  Json snapshot() const override;
  void restore(const Json& snapshot) override;
  std::optional<std::string> currentPlayer() const override { return std::nullopt; }
  bool isFinished() const override { return false; }
};

}  // namespace qv::games
