/*
 * Implements the rules of two small games for session tests and a helper that sends an envelope
 * without going through the controller. A definition's factory builds a new rules object for each
 * session, while the switches it captures belong to the test and keep counting across sessions. In
 * the turn game, taps, timeouts and hidden peeks all hand over through passTurn, which also
 * restarts the clock.
 */
#include "games_ui/session/testing/test_game.h"

#include <stdexcept>

#include "games_ui/session/testing/session_rig.h"

namespace qv::games::testing {

TestTurnGame::TestTurnGame(const SessionParams& p, int target, TestGameSwitches* switches)
    : GameSession(p.players, p.seed, *p.clock), target_(target), switches_(switches) {
  // The clock runs from construction, so the first seat can time out before anyone has moved.
  timer().start(std::chrono::seconds(5));
}

ActionResult TestTurnGame::apply(const GameAction& action, const std::string& by) {
  // Thrown before any field changes, so a failing call leaves the game as it was.
  if (switches_ != nullptr && switches_->throwInApply) throw std::runtime_error("rules broke");
  if (winner_) return ActionResult::rejected("finished");
  // Handled ahead of the turn check and without passTurn, so a note changes neither seat nor
  // clock. One without "n" is logged as 0.
  if (action.type == "note") {
    // Anyone, any time: marks the order in which actions were applied.
    if (switches_ != nullptr) switches_->order.push_back(action.data.value("n", 0));
    return ActionResult::accepted();
  }
  if (by != players()[static_cast<std::size_t>(seat_)])
    return ActionResult::rejected("not_your_turn");
  if (action.type == "peek") {
    peeking_ = true;
    return ActionResult::accepted();
  }
  if (action.type != "tap") return ActionResult::rejected("unknown");
  ++taps_[seat_];
  if (switches_ != nullptr) {
    ++switches_->applied;
    if (action.data.contains("n")) ++switches_->appliedN[action.data["n"].get<int>()];
  }
  // With a target of 2 the taps A, B, A give counts 2 and 1, and A wins on the third. The seat is
  // not passed then, so "turn" in the view still names the winner.
  if (taps_[seat_] >= target_) {
    winner_ = by;
    timer().stop();
    return ActionResult::ended(by);
  }
  passTurn();
  return ActionResult::accepted();
}

void TestTurnGame::passTurn() {
  // Flips between 0 and 1, so the game works for two players only.
  seat_ = 1 - seat_;
  timer().start(std::chrono::seconds(5));
}

void TestTurnGame::hideMismatch() {
  peeking_ = false;
  passTurn();
}

ActionResult TestTurnGame::onTimeout() {
  ++timeouts_;
  passTurn();
  return ActionResult::accepted();
}

// An open turn hides only who is to move: seat_ still decides whose tap is accepted and whom a
// timeout passes over.
std::optional<std::string> TestTurnGame::currentPlayer() const {
  if (winner_ || (switches_ != nullptr && switches_->openTurn)) return std::nullopt;
  return players()[static_cast<std::size_t>(seat_)];
}

// Only "me" depends on the viewer. With it erased, the views of both seats for one state compare
// equal.
Json TestTurnGame::viewFor(const std::string& viewer) const {
  Json v = {{"taps", Json::array({taps_[0], taps_[1]})},
            {"turn", players()[static_cast<std::size_t>(seat_)]},
            {"peek", peeking_},
            {"timeouts", timeouts_},
            {"moves", taps_[0] + taps_[1]},
            {"me", viewer}};
  if (winner_) v["winner"] = *winner_;
  if (switches_ != nullptr && switches_->padUnits > 0)
    v["pad"] = std::string(switches_->padUnits, 'x');
  return v;
}

// The switches are held by pointer and must outlive the sessions made from this definition. Null
// gives the plain game.
GameDefinition testGameDefinition(int target, TestGameSwitches* switches, std::string id) {
  GameDefinition d;
  d.id = std::move(id);
  d.title = "Tapper";
  d.factory = [target, switches](const SessionParams& p) -> std::unique_ptr<GameSession> {
    return std::make_unique<TestTurnGame>(p, target, switches);
  };
  return d;
}

namespace {

class DrawGame final : public GameSession {
 public:
  explicit DrawGame(const SessionParams& p) : GameSession(p.players, p.seed, *p.clock) {}
  ActionResult apply(const GameAction& action, const std::string&) override {
    // The sender is not checked, so either seat may end the game, once; a second "end" is
    // rejected.
    if (action.type != "end" || over_) return ActionResult::rejected("unknown");
    over_ = true;
    return ActionResult::ended();
  }
  Json viewFor(const std::string&) const override { return Json{{"over", over_}}; }
  Json snapshot() const override { return viewFor(""); }
  void restore(const Json&) override {}
  std::optional<std::string> currentPlayer() const override {
    return over_ ? std::nullopt : std::optional<std::string>(players()[0]);
  }
  bool isFinished() const override { return over_; }

 private:
  bool over_ = false;
};

}  // namespace

GameDefinition endlessDrawDefinition(std::string id, GameCategory category) {
  GameDefinition d;
  d.id = std::move(id);
  d.title = "Draw";
  d.category = category;
  d.factory = [](const SessionParams& p) -> std::unique_ptr<GameSession> {
    return std::make_unique<DrawGame>(p);
  };
  return d;
}

// The envelope travels under "e", with its own type repeated as the signal type; one without a
// type makes at() throw. The task is not awaited, so the caller does not learn how the send went.
void rawSend(Side& from, const Json& envelope) {
  auto task = from.host.signalingService().send(envelope.at("type").get<std::string>(),
                                                Json{{"e", envelope}}, from.peerId);
  (void)task;
}

}  // namespace qv::games::testing
