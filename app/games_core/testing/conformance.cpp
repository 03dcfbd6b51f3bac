/*
 * Plays seeded random games against sessions kept in step: a main one, a twin made from the same
 * seed and, once a restore round trip has run, a mirror restored from the main one's snapshot. A
 * separate generator picks each step, which then runs on every session; the results are compared,
 * and a shared check compares snapshots and views. That check remembers the last good state, so a
 * refusal that moved nothing costs little. A failed step ends its game, and no further game starts
 * once the current test has a failure.
 */
#include "games_core/testing/conformance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <utility>

#include "base/virtual_clock.h"
#include "base/virtual_scheduler.h"

namespace qv::games::testing {

namespace {

// A case must not list this name among its players, because action() recognises the outsider by
// comparing names.
const std::string kOutsider = "mallory";

// Dumping and parsing again hands a session only what survives as text, so values that live only
// in memory show up as differences.
Json throughText(const Json& j) {
  return Json::parse(j.dump());
}

GameAction actionThroughText(const GameAction& a) {
  return GameAction::fromJson(throughText(a.toJson()));
}

// Draws from [0, 1), so p = 0 never holds and p = 1 always does. One draw is used whatever p is.
bool chance(SeededRandom& rng, double p) {
  return rng.nextDouble() < p;
}

// Works on its own copy and returns anything that is not an object unchanged.
Json without(Json j, const std::vector<std::string>& keys) {
  if (j.is_object()) {
    for (const auto& k : keys) j.erase(k);
  }
  return j;
}

// The view each viewer would be sent.
struct Views {
  // In the order of viewers_, players first and the outsider last; equality therefore compares
  // viewer by viewer.
  std::vector<Json> of;
  bool operator==(const Views&) const = default;
};

// One game from one seed. Having sched_ set is what marks referee mode throughout the class. Step
// methods return false once they have reported a failure, and play() then gives up the game.
class GameRun {
 public:
  // The seed is altered for drive_ so that the harness does not draw the same sequence as a
  // session seeded with it. The case and the summary are kept by reference and must outlive the
  // run.
  GameRun(const ConformanceCase& c, std::int64_t seed, ConformanceSummary& sum)
      : c_(c), seed_(seed), sum_(sum), drive_(seed ^ 0x5A5A5A5A) {
    viewers_ = c.players;
    viewers_.push_back(kOutsider);
    if (c.referee) sched_ = std::make_unique<base::VirtualScheduler>(clock_);
  }

  // A game that fails returns early and adds nothing to the finished count or the outcomes.
  void play() {
    main_ = make(seed_);
    twin_ = make(seed_);
    mirror_ = nullptr;
    // This first check also fills the memo that apply() uses to judge the first refusal.
    if (!checkState("start")) return;
    if (sched_) arm();
    for (int step = 0; step < c_.maxSteps && !main_->isFinished(); ++step) {
      step_ = step;
      // Outside referee mode a pending reveal is taken away only half the time, so that the other
      // kinds of step also meet a session still showing it.
      if (sched_) {
        if (!refereeStep()) return;
      } else if (pendingHide(*main_) && chance(drive_, 0.5)) {
        if (!hide()) return;
      } else if (main_->timer().running() && chance(drive_, c_.timeoutChance)) {
        if (!timeout()) return;
      } else if (chance(drive_, 0.02)) {
        if (!pauseResume()) return;
      } else {
        if (!action()) return;
      }
      // Runs after the step that ended the game too, so finished sessions are also restored.
      if (chance(drive_, c_.restoreChance) && !restoreRoundTrip()) return;
    }
    if (main_->isFinished()) {
      ++sum_.finished;
      // Has to come before afterEnd(), whose refused steps overwrite the last_ that endOutcome()
      // reads.
      met(endOutcome());
      afterEnd();
    } else {
      met("unfinished");
    }
    // met_ is a set, so an outcome met ten times in this game adds one; the totals count games,
    // not occurrences.
    for (const auto& o : met_) ++sum_.outcomes[o];
  }

 private:
  // Every session is built on the same clock_, so one advance moves time for all of them.
  std::unique_ptr<GameSession> make(std::int64_t seed) {
    return c_.definition->create(c_.players, seed, "match-1", c_.setup, clock_);
  }

  void met(std::string outcome) { met_.insert(std::move(outcome)); }
  // Time-outs, pauses and restores while a reveal waits to be taken away
  // are outcomes of their own.
  std::string phased(const char* what) {
    // Callers evaluate this before the step runs, so the label tells whether a reveal was pending
    // beforehand.
    return pendingHide(*main_) ? what + std::string("@pending") : what;
  }

  // Seats count from zero: a win by the first player gives "won:0". A winner who is not among the
  // players gives "won:?".
  std::string endOutcome() const {
    if (!last_.winner) return "draw";
    for (std::size_t i = 0; i < c_.players.size(); ++i)
      if (c_.players[i] == *last_.winner) return "won:" + std::to_string(i);
    return "won:?";
  }

  std::string where() const {
    return c_.definition->id + " seed " + std::to_string(seed_) + " step " + std::to_string(step_);
  }

  Views viewsOf(const GameSession& s) const {
    Views v;
    for (const auto& p : viewers_) v.of.push_back(s.viewFor(p));
    return v;
  }

  // What a refusal must leave alone: each view without the keys the case lets a refusal change.
  Views refusalView(const GameSession& s) const {
    if (c_.refusalKeys.empty()) return viewsOf(s);
    Views v;
    for (const auto& p : viewers_) v.of.push_back(without(s.viewFor(p), c_.refusalKeys));
    return v;
  }

  // The three sessions agree and every invariant of one state holds.
  bool checkState(const char* what) {
    // Taken before any view is asked for, so that a second snapshot further down can show whether
    // viewFor moved the session.
    Json snap = main_->snapshot();
    // Unmoved since the last check (a refusal): the twin and the mirror ran
    // the same code on the same state.
    const bool unmoved = memoValid_ && memoClockUs_ == clock_.monotonicUs() && memoSnap_ == snap;
    if (!unmoved && twin_->snapshot() != snap) {
      ADD_FAILURE() << where() << " (" << what << "): same seed, different game\n"
                    << snap.dump() << "\n"
                    << twin_->snapshot().dump();
      return false;
    }
    if (!unmoved && mirror_ && mirror_->snapshot() != snap) {
      ADD_FAILURE() << where() << " (" << what << "): restored session drifted\n"
                    << snap.dump() << "\n"
                    << mirror_->snapshot().dump();
      return false;
    }
    // In referee mode an unmoved state keeps the views it was checked with:
    // state outside the snapshot that a refusal changed would show in the
    // next restore check.
    lastSeen_ = unmoved;
    // The memo can stay as it is here, since it already describes this very state.
    if (sched_ && unmoved) return true;
    Views views = viewsOf(*main_);
    // In referee mode every new state's snapshot is restored and its views
    // compared below; the long-lived mirror then only has to stay in step.
    if (mirror_ && !sched_ && !(viewsOf(*mirror_) == views)) {
      ADD_FAILURE() << where() << " (" << what << "): restored session shows other views";
      return false;
    }
    // A state already checked (a refusal, a wait that fired nothing) needs
    // neither the restore nor the predicate again.
    const bool seen = unmoved && memoViews_ == views;
    // Outside referee mode the views must match as well as the snapshot; apply() reads this to
    // tell whether a refusal changed anything.
    lastSeen_ = seen;
    // In referee mode the restored session's check covers this.
    if (sched_ && !seen && !restoresAlike(snap, views, what)) return false;
    if (!sched_ && main_->snapshot() != snap) {
      ADD_FAILURE() << where() << ": viewFor changed the session";
      return false;
    }
    // Snapshots end with the base state.
    if (!snap.is_object() || snap.size() < c_.snapshotTail.size()) {
      ADD_FAILURE() << where() << ": snapshot is not an object with the base keys";
      return false;
    }
    // Walks snapshot and expected tail backwards together: with the default tail the last key must
    // be "tally", then "timer", then "rng". The size check above keeps the iterator from running
    // past the beginning.
    auto it = snap.end();
    for (auto key = c_.snapshotTail.rbegin(); key != c_.snapshotTail.rend(); ++key) {
      --it;
      if (it.key() != *key) {
        ADD_FAILURE() << where() << ": snapshot must end with its base keys; found " << it.key()
                      << " where " << *key << " belongs";
        return false;
      }
    }
    // No current player is allowed; a name outside the case's players is not.
    if (auto turn = main_->currentPlayer()) {
      bool known = false;
      for (const auto& p : c_.players) known = known || p == *turn;
      if (!known) {
        ADD_FAILURE() << where() << ": turn of " << *turn << ", who does not play";
        return false;
      }
    }
    // A state already seen has passed this predicate. Views and viewers share their index, so
    // views.of[i] is what viewers_[i] would get.
    if (c_.hides && !seen) {
      for (std::size_t i = 0; i < viewers_.size(); ++i) {
        if (auto leak = c_.hides(snap, views.of[i], viewers_[i])) {
          ADD_FAILURE() << where() << ": view of " << viewers_[i] << " " << *leak << "\n"
                        << views.of[i].dump();
          return false;
        }
      }
    }
    // Reached only when all checks passed, so the memo never describes a state that failed.
    // Snapshot and views are moved out here and cannot be used afterwards.
    memoValid_ = true;
    memoClockUs_ = clock_.monotonicUs();
    memoSnap_ = std::move(snap);
    memoViews_ = std::move(views);
    return true;
  }

  bool compareResults(const ActionResult& a, const ActionResult& b, const char* what) {
    if (!(a == b)) {
      ADD_FAILURE() << where() << ": " << what << " gave different results in twin sessions";
      return false;
    }
    return true;
  }

  // Applies the same step to every session and checks the result.
  // `outcome` names the step for the summary ("<action>:<by>"); the result
  // is added to it.
  template <class Step>
  bool apply(const char* what, Step&& step, const std::string& outcome = {}) {
    // When nothing has moved since the last check, a refusal must leave
    // the state that check saw; otherwise the state is taken now.
    const bool memo = c_.refusalKeys.empty() && memoValid_ && memoClockUs_ == clock_.monotonicUs();
    // Stays empty when the memo can stand in for it. A case with refusal keys always takes this
    // fuller route, because the memo comparison would count its permitted changes as a fault.
    const Json before = memo ? Json() : without(main_->snapshot(), c_.refusalKeys);
    const Views viewsBefore = memo ? Views() : refusalView(*main_);
    ActionResult r;
    // Stands until all sessions agree, so a step that throws or diverges does not leave the
    // previous step's result behind.
    last_ = ActionResult::rejected("error");
    try {
      // The step is called once per session, so it must do the same thing each time; anything
      // random has to be chosen before apply() is called.
      r = step(*main_);
      if (!compareResults(r, step(*twin_), what)) return false;
      if (mirror_ && !compareResults(r, step(*mirror_), what)) return false;
      last_ = r;
      if (!outcome.empty())
        met(outcome + ":" + (r.ok ? (r.finished ? "end" : "ok") : r.reason.value_or("")));
    } catch (const std::exception& e) {
      ADD_FAILURE() << where() << ": " << what << " threw " << e.what();
      return false;
    }
    if (!r.ok) {
      ++sum_.rejected;
      if (!r.reason || r.reason->empty() || r.finished || r.winner) {
        ADD_FAILURE() << where() << ": " << what << " rejected without a reason or as an end";
        return false;
      }
      // checkState() compares with the memo itself. If the refusal moved the state, the memo has
      // by then been replaced by the new state, which is why the message prints it as "after".
      if (memo) {
        if (!checkState(what)) return false;
        if (!lastSeen_) {
          ADD_FAILURE() << where() << ": " << what << " rejected (" << *r.reason
                        << ") but changed the game\nafter " << memoSnap_.dump();
          return false;
        }
        return true;
      }
      // The permitted keys are stripped from both sides before comparing.
      if (without(main_->snapshot(), c_.refusalKeys) != before ||
          !(refusalView(*main_) == viewsBefore)) {
        ADD_FAILURE() << where() << ": " << what << " rejected (" << *r.reason
                      << ") but changed the game\nbefore " << before << "\nafter  "
                      << main_->snapshot().dump();
        return false;
      }
    } else {
      ++sum_.accepted;
      if (r.reason) {
        ADD_FAILURE() << where() << ": accepted " << what << " carries a reason";
        return false;
      }
      // The result and the session must agree in both directions: no announced end while play goes
      // on, and no silent end.
      if (r.finished != main_->isFinished()) {
        ADD_FAILURE() << where() << ": " << what
                      << (r.finished ? " finished but the session plays on"
                                     : " ended the session without a finishing result");
        return false;
      }
      if (r.winner && !r.finished) {
        ADD_FAILURE() << where() << ": " << what << " names a winner without an end";
        return false;
      }
      // Only the players' views are held to naming the winner; the outsider's view is not checked
      // for it.
      if (r.finished && r.winner) {
        for (const auto& p : c_.players) {
          Json v = main_->viewFor(p);
          if (!v.contains("winner") || v["winner"] != *r.winner) {
            ADD_FAILURE() << where() << ": winner " << *r.winner << " missing from the view of "
                          << p;
            return false;
          }
        }
      }
    }
    return checkState(what);
  }

  // Picks an action and a sender independently, so legal moves by the wrong player and broken
  // moves by the right one both occur.
  bool action() {
    std::vector<GameAction> candidates =
        c_.actions ? c_.actions(*main_, drive_) : std::vector<GameAction>{};
    GameAction a;
    std::string kind;
    // Of ten values, 0 sends an unknown or empty type, 1 a mangled candidate, and 2 to 9 a
    // candidate as offered. Without candidates it is always the unknown type.
    int pick = drive_.nextInt(10);
    if (candidates.empty() || pick == 0) {
      a = GameAction(drive_.nextBool() ? "no_such_action" : "");
      kind = "unknown";
    } else if (pick == 1) {
      a = mangled(candidates[drive_.nextInt(static_cast<int>(candidates.size()))], drive_);
      kind = a.type + "~";
    } else {
      a = candidates[drive_.nextInt(static_cast<int>(candidates.size()))];
      kind = a.type;
    }
    // Mostly the player on turn, else either seat, rarely an outsider.
    std::string by;
    auto turn = main_->currentPlayer();
    // Of twenty values, 0 is the outsider (5%), 1 to 11 the player on turn (55%), and 12 to 19 a
    // random seat (40%). With two seats the last group is on turn half the time, making 75% in
    // all.
    int who = drive_.nextInt(20);
    if (who == 0) {
      by = kOutsider;
    } else if (turn && who < 12) {
      by = *turn;
    } else {
      by = c_.players[drive_.nextInt(static_cast<int>(c_.players.size()))];
    }
    // Judged by name and not by how the sender was picked, so a random seat that happens to be on
    // turn counts as "turn".
    const char* role = by == kOutsider ? "outsider"
                       : !turn         ? "seat"
                       : by == *turn   ? "turn"
                                       : "other";
    GameAction sent = actionThroughText(a);
    std::string what = "apply " + a.toJson().dump() + " by " + by;
    if (!apply(
            what.c_str(), [&](GameSession& s) { return s.apply(sent, by); }, kind + ":" + role))
      return false;
    // The host sets its timers again after every accepted action.
    if (sched_ && last_.ok) arm();
    return true;
  }

  // Referee mode: one step of play, a wait on virtual time or a pause.
  bool refereeStep() {
    const bool pending = pendingHide(*main_);
    const double r = drive_.nextDouble();
    // With a reveal pending, half the steps wait, which gives the follow-up timer a chance to
    // fire; the rest act while the reveal still stands.
    if (pending ? r < 0.5 : r < c_.timeoutChance) return wait();
    if (chance(drive_, 0.02)) return pauseResume();
    return action();
  }

  // Lets time pass: a short while, exactly to the host's turn timer, or
  // long enough for several turns to run out.
  bool wait() {
    ++sum_.waits;
    // 0 to 3 waits 1 to 1500 ms, 4 to 7 waits until the turn timer is due, and 8 or 9 waits 1 to
    // 200000 ms. When no turn timer runs, 4 to 7 keep the short wait.
    const int pick = drive_.nextInt(10);
    std::int64_t ms = 1 + drive_.nextInt(1500);
    if (pick >= 4 && pick < 8 && main_->timer().running()) {
      // Must use the same rounding and the same 50 ms as arm(): with 3000 ms left both give 3050,
      // so the wait reaches the host's timer.
      ms = std::chrono::duration_cast<base::Millis>(main_->timer().remaining()).count() + 50;
    } else if (pick >= 8) {
      ms = 1 + drive_.nextInt(200000);
    }
    // Timer callbacks run inside advance() and cannot return a failure to play(), so they leave it
    // in this flag, which is reset before each wait.
    refereeOk_ = true;
    sched_->advance(base::Millis(ms));
    return refereeOk_ && checkState("wait");
  }

  // The host's timers, set as the games controller sets them.
  void arm() {
    // Cancelling comes before the early return, so a finished or paused game is left with no
    // timers; pauseResume() and afterEnd() rely on that.
    turnTimer_.cancel();
    followUp_.cancel();
    if (main_->isFinished() || paused_) return;
    if (main_->timer().running()) {
      const auto remaining =
          std::chrono::duration_cast<base::Millis>(main_->timer().remaining()).count();
      // The cast drops any fraction of a millisecond, and the added 50 ms more than makes up for
      // it.
      turnTimer_ = sched_->after(base::Millis(remaining + 50), [this] { onTurnTimer(); });
    }
    if (pendingHide(*main_)) {
      auto* f = dynamic_cast<RevealFollowUp*>(main_.get());
      // The full delay starts again each time the timers are set, for instance after an accepted
      // action.
      followUp_ = sched_->after(f->revealDelay(), [this] { onFollowUp(); });
    }
  }

  void onTurnTimer() {
    if (!refereeOk_ || main_->isFinished()) return;
    // The turn may have time left when the host's timer fires; the timers are then set anew from
    // what remains, without a time-out.
    if (!main_->timer().isExpired()) {
      arm();
      return;
    }
    ++sum_.timeouts;
    refereeOk_ = apply(
        "host turn timer", [](GameSession& s) { return s.onTimeout(); }, phased("timeout"));
    // Set again even when the time-out was refused, unlike in action(), which does so only after
    // an accepted result.
    if (refereeOk_) arm();
  }

  void onFollowUp() {
    if (!refereeOk_) return;
    ++sum_.hides;
    met("hide");
    // hideMismatch goes straight to each session and not through apply(), since it yields no
    // result to compare; checkState() then compares the outcome.
    for (GameSession* s : {main_.get(), twin_.get(), mirror_.get()}) {
      if (!s) continue;
      if (!pendingHide(*s)) {
        ADD_FAILURE() << where() << ": sessions disagree on a pending reveal";
        refereeOk_ = false;
        return;
      }
      dynamic_cast<RevealFollowUp*>(s)->hideMismatch();
    }
    refereeOk_ = checkState("hideMismatch");
    if (refereeOk_) arm();
  }

  // The snapshot's text restored into a fresh session shows what the live
  // session shows.
  bool restoresAlike(const Json& snap, const Views& views, const char* what) {
    const std::string text = snap.dump();
    // Whatever the snapshot leaves out keeps the value seed 0 gave it, and so can show up as a
    // difference.
    auto fresh = make(0);
    try {
      fresh->restore(Json::parse(text));
    } catch (const std::exception& e) {
      ADD_FAILURE() << where() << " (" << what << "): own snapshot refused: " << e.what() << "\n"
                    << text;
      return false;
    }
    if (!(viewsOf(*fresh) == views)) {
      ADD_FAILURE() << where() << " (" << what << "): restored session shows other views";
      return false;
    }
    // Taken after the views, so that a view that changes its session shows.
    if (fresh->snapshot() != snap) {
      ADD_FAILURE() << where() << " (" << what << "): restored snapshot differs\n"
                    << text << "\n"
                    << fresh->snapshot().dump();
      return false;
    }
    return true;
  }

  bool timeout() {
    auto left = main_->timer().remaining();
    // Whole milliseconds keep the stored and the live timers in step.
    auto ms = (left.count() + 999) / 1000;
    clock_.advance(std::chrono::milliseconds(ms));
    ++sum_.timeouts;
    if (!main_->timer().isExpired()) {
      ADD_FAILURE() << where() << ": timer not expired after its remaining time";
      return false;
    }
    return apply(
        "onTimeout", [](GameSession& s) { return s.onTimeout(); }, phased("timeout"));
  }

  // False as well for games that do not implement RevealFollowUp, so callers may cast without a
  // null check once this is true.
  static bool pendingHide(GameSession& s) {
    auto* f = dynamic_cast<RevealFollowUp*>(&s);
    return f && f->pendingHide();
  }

  // The controller takes a pending reveal away after its delay.
  bool hide() {
    auto* f = dynamic_cast<RevealFollowUp*>(main_.get());
    clock_.advance(f->revealDelay());
    met("hide");
    for (GameSession* s : {main_.get(), twin_.get(), mirror_.get()}) {
      if (!s) continue;
      if (!pendingHide(*s)) {
        ADD_FAILURE() << where() << ": sessions disagree on a pending reveal";
        return false;
      }
      dynamic_cast<RevealFollowUp*>(s)->hideMismatch();
    }
    return checkState("hideMismatch");
  }

  bool pauseResume() {
    met(phased("pause"));
    // Every session is paused before the shared clock moves; one left running would lose an hour
    // and drift from the others.
    for (GameSession* s : {main_.get(), twin_.get(), mirror_.get()}) {
      if (s) s->pause();
    }
    if (sched_) {
      // The host keeps no timers while the application is in the background.
      paused_ = true;
      // With paused_ set, this only cancels.
      arm();
      sched_->advance(std::chrono::hours(1));
    } else {
      clock_.advance(std::chrono::hours(1));
    }
    if (!checkState("paused")) return false;
    for (GameSession* s : {main_.get(), twin_.get(), mirror_.get()}) {
      if (s) s->resume();
    }
    if (sched_) {
      // Cleared before arm(), which would otherwise set no timers.
      paused_ = false;
      arm();
    }
    return checkState("resumed");
  }

  // Unlike restoresAlike(), this keeps the restored session: it replaces the mirror and plays
  // every later step alongside the others.
  bool restoreRoundTrip() {
    ++sum_.restores;
    met(phased("restore"));
    std::string text = main_->snapshot().dump();
    auto fresh = make(0);
    try {
      fresh->restore(Json::parse(text));
    } catch (const std::exception& e) {
      ADD_FAILURE() << where() << ": own snapshot refused: " << e.what() << "\n" << text;
      return false;
    }
    // Checked by itself so that a generator that was not restored is named directly, before it
    // surfaces as a later drift.
    if (fresh->rng().state() != main_->rng().state()) {
      ADD_FAILURE() << where() << ": restored generator differs";
      return false;
    }
    mirror_ = std::move(fresh);
    memoValid_ = false;  // the new mirror is compared in full
    return checkState("restore");
  }

  void afterEnd() {
    std::vector<GameAction> candidates =
        c_.actions ? c_.actions(*main_, drive_) : std::vector<GameAction>{};
    // Keeps the list from being empty when the case offers nothing for a finished game.
    candidates.push_back(GameAction("no_such_action"));
    for (const auto& a : candidates) {
      for (const auto& by : viewers_) {
        std::string what = "after the end " + a.toJson().dump() + " by " + by;
        bool stillOk = apply(
            what.c_str(),
            [&](GameSession& s) {
              ActionResult r = s.apply(a, by);
              // apply() takes an accepted action as valid, so acceptance after the end has to be
              // reported here. The callback runs per session, and each one reports for itself.
              if (r.ok) ADD_FAILURE() << where() << ": " << what << " accepted";
              checkFinishedReason(r, what.c_str());
              return r;
            },
            "after-end:" + a.type);
        if (!stillOk) return;
      }
    }
    apply("onTimeout after the end", [&](GameSession& s) {
      ActionResult r = s.onTimeout();
      if (r.ok) ADD_FAILURE() << where() << ": time-out accepted after the end";
      checkFinishedReason(r, "onTimeout after the end");
      return r;
    });
    if (sched_) {
      // An ended game keeps no host timer.
      arm();
      // arm() has just cancelled both timers and set none, so anything still pending was scheduled
      // elsewhere or not cancelled.
      if (sched_->pendingCount() != 0) ADD_FAILURE() << where() << ": timers after the end";
    }
  }

  void checkFinishedReason(const ActionResult& r, const char* what) {
    // A result without a reason also differs from the expected text, so it is reported too.
    if (!c_.finishedReason.empty() && r.reason != c_.finishedReason) {
      ADD_FAILURE() << where() << ": " << what << " refused with " << r.reason.value_or("no reason")
                    << ", not " << c_.finishedReason;
    }
  }

  const ConformanceCase& c_;
  std::int64_t seed_;
  ConformanceSummary& sum_;
  SeededRandom drive_;
  base::VirtualClock clock_;
  // Built on clock_ and therefore declared after it; the timer handles follow, so they are
  // destroyed before the scheduler.
  std::unique_ptr<base::VirtualScheduler> sched_;  // referee mode
  base::TimerHandle turnTimer_;
  base::TimerHandle followUp_;
  bool paused_ = false;
  bool refereeOk_ = true;
  // The main session's result from the latest apply(), stored once the sessions agreed on it.
  ActionResult last_;
  // What the last successful check saw of the main session.
  bool memoValid_ = false;
  std::int64_t memoClockUs_ = 0;
  Json memoSnap_;
  Views memoViews_;
  bool lastSeen_ = false;  // the last check found the state it had checked before
  std::vector<std::string> viewers_;
  std::set<std::string> met_;
  std::unique_ptr<GameSession> main_;
  std::unique_ptr<GameSession> twin_;
  // Null until the first restoreRoundTrip(), so loops over the three sessions must skip it.
  std::unique_ptr<GameSession> mirror_;
  int step_ = 0;
};

}  // namespace

// Keys stay and each value is drawn at random, so a replacement may by chance be legal, such as
// true for a boolean field. The harness therefore does not demand a refusal.
GameAction mangled(const GameAction& action, SeededRandom& rng) {
  static const Json kOdd[] = {Json("x"),     Json(1.5),      Json(-1),   Json(99999), Json(nullptr),
                              Json::array(), Json::object(), Json(true), Json("1")};
  GameAction out(action.type);
  for (auto it = action.data.begin(); it != action.data.end(); ++it) {
    out.data[it.key()] = kOdd[rng.nextInt(static_cast<int>(std::size(kOdd)))];
  }
  // An action without data gets an unexpected member instead, so that it too differs from the
  // original.
  if (out.data.empty()) out.data["extra"] = kOdd[rng.nextInt(static_cast<int>(std::size(kOdd)))];
  return out;
}

bool hasValue(const Json& j, const char* key) {
  return j.is_object() && j.contains(key) && !j[key].is_null();
}

namespace {

// With firstSeed 1 the games get 1, 7920, 15839 and so on. playShard() in rules_support.h repeats
// this formula, and the two must change together. The cast makes the product 64-bit.
std::int64_t plainSeed(const ConformanceCase& c, int g) {
  return c.firstSeed + static_cast<std::int64_t>(g) * 7919;
}

// Plays `games` plain seeds and prints a small set of them (greedily) that
// meets every outcome they meet, each in three games where it can.
void printOutcomeCover(const ConformanceCase& c, int games) {
  std::vector<std::pair<std::int64_t, std::vector<std::string>>> played;
  std::map<std::string, int> need;
  for (int g = 0; g < games; ++g) {
    // A fresh summary per game, so its outcomes are exactly what this one seed met.
    ConformanceSummary one;
    GameRun run(c, plainSeed(c, g), one);
    run.play();
    std::vector<std::string> met;
    for (const auto& [o, n] : one.outcomes) {
      met.push_back(o);
      // Capped at three: an outcome met by one game needs one chosen seed, and one met by five
      // games needs three.
      need[o] = std::min(need[o] + 1, 3);
    }
    played.emplace_back(plainSeed(c, g), std::move(met));
  }
  // Kept for printing, because the loop below counts need down to zero.
  const std::map<std::string, int> all = need;
  std::vector<std::int64_t> chosen;
  // Each round takes the seed that meets the most outcomes still needed, the earliest one on a
  // tie. It stops when no seed gains anything.
  for (;;) {
    std::size_t best = played.size();
    int bestGain = 0;
    for (std::size_t i = 0; i < played.size(); ++i) {
      int gain = 0;
      for (const auto& o : played[i].second) gain += need[o] > 0 ? 1 : 0;
      if (gain > bestGain) best = i, bestGain = gain;
    }
    if (best == played.size()) break;
    for (const auto& o : played[best].second) need[o] = std::max(0, need[o] - 1);
    chosen.push_back(played[best].first);
    // An emptied list gains nothing, so no seed is chosen twice and the loop must end.
    played[best].second.clear();
  }
  std::sort(chosen.begin(), chosen.end());
  std::printf("%s: %zu outcomes in %d seeds; these %zu meet them all:\n  seeds = {",
              c.definition->id.c_str(), all.size(), games, chosen.size());
  for (std::size_t i = 0; i < chosen.size(); ++i)
    std::printf("%s%lld", i ? ", " : "", static_cast<long long>(chosen[i]));
  std::printf("}\n  outcomes = \"");
  bool first = true;
  for (const auto& [o, n] : all)
    std::printf("%s%s", std::exchange(first, false) ? "" : " ", o.c_str());
  std::printf("\"\n");
}

}  // namespace

ConformanceSummary runConformance(const ConformanceCase& c) {
  ConformanceSummary sum;
  if (!c.definition) {
    ADD_FAILURE() << "conformance case without a definition";
    return sum;
  }
  // The sweep uses plain seeds even when the case lists its own. Its games report failures as
  // usual, and one of those keeps the loop below from starting.
  if (const char* sweep = std::getenv("QV_CONFORMANCE_SWEEP"))
    printOutcomeCover(c, std::atoi(sweep));
  const int games = c.seeds.empty() ? c.games : static_cast<int>(c.seeds.size());
  // HasFailure covers the whole current test, so a failure from before this call also stops the
  // games.
  for (int g = 0; g < games && !::testing::Test::HasFailure(); ++g) {
    ++sum.games;
    GameRun run(c, c.seeds.empty() ? plainSeed(c, g) : c.seeds[g], sum);
    run.play();
  }
  return sum;
}

// Keeps the order of expected, and a name listed twice is reported twice if missed.
std::vector<std::string> missedOutcomes(const ConformanceSummary& sum, std::string_view expected) {
  std::vector<std::string> missed;
  while (!expected.empty()) {
    // For "draw won:0" the first end is 4; the last name has no space after it, so the minimum
    // gives the remaining length, 5.
    const auto end = std::min(expected.find(' '), expected.size());
    const std::string o(expected.substr(0, end));
    if (!o.empty() && !sum.outcomes.contains(o)) missed.push_back(o);
    // Skips the space as well, limited to what is left. Doubled spaces give an empty name, which
    // is ignored above.
    expected.remove_prefix(std::min(end + 1, expected.size()));
  }
  return missed;
}

}  // namespace qv::games::testing
