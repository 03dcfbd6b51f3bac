// A small turn game for the session tests: players take turns to "tap"; the
// first to reach the target wins. A turn clock of 5 s passes the turn on
// timeout; "peek" shows a card that the host hides again after 300 ms
// (passing the turn); switches make the rules throw or the view grow.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "games_core/game_definition.h"
#include "games_core/game_session.h"

namespace qv::games::testing {

struct TestGameSwitches {
  bool throwInApply = false;
  std::size_t padUnits = 0;     // extra text in every view
  int applied = 0;              // accepted taps, counted on the rules object
  std::map<int, int> appliedN;  // how often each tap's "n" was applied
  std::vector<int> order;       // the "n" of every "note", as applied
  bool openTurn = false;        // nobody holds the turn; the clock runs all the same
};

class TestTurnGame final : public GameSession, public RevealFollowUp {
 public:
  TestTurnGame(const SessionParams& p, int target, TestGameSwitches* switches);
  ActionResult apply(const GameAction& action, const std::string& by) override;
  Json viewFor(const std::string& viewer) const override;
  Json snapshot() const override { return viewFor(""); }
  void restore(const Json&) override {}
  ActionResult onTimeout() override;
  std::optional<std::string> currentPlayer() const override;
  bool isFinished() const override { return winner_.has_value(); }
  bool pendingHide() const override { return peeking_; }
  std::chrono::milliseconds revealDelay() const override { return std::chrono::milliseconds(300); }
  void hideMismatch() override;

 private:
  void passTurn();
  int target_;
  TestGameSwitches* switches_;
  int seat_ = 0;
  int taps_[2] = {0, 0};
  int timeouts_ = 0;
  bool peeking_ = false;
  std::optional<std::string> winner_;
};

GameDefinition testGameDefinition(int target = 5, TestGameSwitches* switches = nullptr,
                                  std::string id = "tapper");

// A game of one move: "end" finishes it without a winner.
GameDefinition endlessDrawDefinition(std::string id, GameCategory category);

}  // namespace qv::games::testing
