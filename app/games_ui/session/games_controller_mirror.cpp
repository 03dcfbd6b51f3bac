// The server copy of a turn-based session: opening, acceptance, commits
// under the host's lease, adoption in a later call, and the server's events.
#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "base/completer.h"
#include "base/detached_task.h"
#include "feature_api/feature_host_api.h"
#include "feature_api/game_server_session.h"
#include "feature_api/signaling_service.h"
#include "feature_clients/games_client.h"
#include "games_ui/session/games_controller.h"

namespace qv::games {

namespace mirror_detail {

// A request that did not answer within its limit.
struct ServerTimedOut {};

// The arguments of one open call, kept together so that openOnServer can send the same request
// again after an earlier session has been left.
struct OpenRequest {
  std::string convId;
  std::string gameId;
  std::string sessionId;
  nlohmann::json setup, state, tally, timer, view;
};

// openWithin fills one of the three members. leaveEarlier never sets `session`, so its success
// reads as neither refused nor timed out.
struct Outcome {
  std::optional<feature::GameServerSession> session;
  std::optional<std::string> refused;  // the server's key
  bool timedOut = false;
};

// The server's maps arrive as plain JSON; the game model keeps key order.
Json orderedMap(const nlohmann::json& j) {
  // Null, an array or a scalar becomes an empty object, so callers can pass the result on without
  // checking its type.
  if (!j.is_object()) return Json::object();
  try {
    // The two JSON types are converted through text. A dump or parse that throws also ends as an
    // empty object.
    return Json::parse(j.dump());
  } catch (...) {
    return Json::object();
  }
}

// Catching everything here hands a failure to whoever awaits the completer, instead of losing it
// in the detached task.
template <typename T>
QCoro::Task<> feedCompleter(QCoro::Task<T> task, base::Completer<T> done) {
  try {
    done.complete(co_await std::move(task));
  } catch (...) {
    done.fail(std::current_exception());
  }
}

// within() passes a value through its completer, so a task without a result needs one to go
// through it.
QCoro::Task<bool> doneAsTrue(QCoro::Task<> task) {
  co_await std::move(task);
  co_return true;
}

// The task's result, or ServerTimedOut after `limit`; the request itself
// runs on and its late answer is dropped.
template <typename T>
QCoro::Task<T> within(base::Scheduler& scheduler, base::Millis limit, QCoro::Task<T> task) {
  // The detached task and the timer each hold a copy of this completer, and whichever settles it
  // first decides what the caller sees.
  base::Completer<T> done(scheduler);
  base::runDetached(feedCompleter(std::move(task), done), "games server request");
  base::TimerHandle timer =
      scheduler.after(limit, [done]() mutable { done.failWith(ServerTimedOut{}); });
  co_return co_await done;
}

// Used for requests that run detached: nobody awaits them, so a failure would have no one to
// handle it.
QCoro::Task<> ignoringFailure(QCoro::Task<> task) {
  try {
    co_await std::move(task);
  } catch (...) {
    // Declines and leaves report nothing.
  }
}

// `completed` has no case of its own because onServerEnded returns before mapping it. A value not
// listed here counts as the other side having left.
GameEndReason endReasonOfServer(v2::GameServerEnd end) {
  switch (end) {
    case v2::GameServerEnd::declined:
      return GameEndReason::declined;
    case v2::GameServerEnd::expired:
    case v2::GameServerEnd::abandoned:
      return GameEndReason::timeout;
    case v2::GameServerEnd::removed:
    case v2::GameServerEnd::opponentDeleted:
      return GameEndReason::blocked;
    default:
      return GameEndReason::left;
  }
}

// Takes references across a suspension, so the caller must keep the client and the request alive
// until it has awaited the result. Exceptions other than the two caught here pass through to the
// caller.
QCoro::Task<Outcome> openWithin(base::Scheduler& scheduler, v2::GamesClient& client,
                                const OpenRequest& r) {
  Outcome out;
  try {
    out.session = co_await within(
        scheduler, GamesController::kServerLimit,
        client.open(r.convId, r.gameId, r.sessionId, r.setup, r.state, r.tally, r.timer, r.view));
  } catch (const feature::GameServerException& e) {
    out.refused = e.codeText();
  } catch (const ServerTimedOut&) {
    out.timedOut = true;
  }
  co_return out;
}

// Finds and leaves the session the server keeps for the conversation.
QCoro::Task<Outcome> leaveEarlier(base::Scheduler& scheduler, v2::GamesClient& client,
                                  const std::string& convId) {
  // Two requests in a row, each with its own limit, so this can take up to twice kServerLimit.
  // Finding no earlier session counts as success.
  Outcome out;
  try {
    auto earlier = co_await within(scheduler, GamesController::kServerLimit, client.resume(convId));
    if (earlier) {
      co_await within(scheduler, GamesController::kServerLimit,
                      doneAsTrue(client.leave(earlier->sessionId)));
    }
  } catch (const feature::GameServerException& e) {
    out.refused = e.codeText();
  } catch (const ServerTimedOut&) {
    out.timedOut = true;
  }
  co_return out;
}

}  // namespace mirror_detail

using mirror_detail::endReasonOfServer;
using mirror_detail::ignoringFailure;
using mirror_detail::orderedMap;

// Without a chosen game there is no definition, and the answer is no.
bool GamesController::mirrorable() const {
  const GameDefinition* def = definition();
  return def != nullptr && def->kind != GameKind::realtime;
}

bool GamesController::persisted() const {
  // Comparing the two ids keeps a server id left from another session from counting. mirrored_ is
  // not asked, because a guest has a server record without ever committing to it.
  return serverSessionId_ && sessionId_ && *serverSessionId_ == *sessionId_ && mirrorable();
}

void GamesController::bindStore() {
  v2::GamesClient* client = host_.gameStatePort();
  // Binding the same client again must not add a second set of subscriptions. A different client
  // drops the old set first.
  if (client == boundClient_) return;
  clientSubs_.clear();
  boundClient_ = client;
  resumingTransport_ = 0;
  // A null client stays stored as boundClient_, which the other methods read as "no server".
  if (client == nullptr) return;
  clientSubs_.push_back(client->readyChanges().subscribe([this] {
    if (disposed_) return;
    resumingTransport_ = 0;
    maybeResume();
    // Moves made while the client was not ready are still uncommitted, so the present state goes
    // out now instead of waiting for the retry timer.
    if (mirrored_ && session_) scheduleCommit();
  }));
  clientSubs_.push_back(client->states().subscribe(
      [this](const feature::GameServerSession& s) { onServerState(s); }));
  clientSubs_.push_back(
      client->ended().subscribe([this](const v2::GameEndedEvent& e) { onServerEnded(e); }));
  clientSubs_.push_back(
      client->hostMoved().subscribe([this](const v2::GameHostMovedEvent& e) { onHostMoved(e); }));
}

QCoro::Task<> GamesController::openThenInvite(std::string sessionId, GameEnvelope invitation) {
  auto alive = guard_.token();
  // A refused or timed out open returns normally, so the invitation goes out with or without a
  // server record. Opening first means that a record, if there is one, exists before the peer can
  // accept.
  co_await openOnServer(sessionId);
  // The wait may have outlived the controller, the session or its invited phase. `alive` is tested
  // first because the other tests read members.
  if (!alive || disposed_ || sessionId_ != sessionId || phase() != GamePhase::invited) co_return;
  invitation_ = invitation;
  send(invitation);
}

QCoro::Task<> GamesController::openOnServer(std::string sessionId) {
  bindStore();
  v2::GamesClient* client = boundClient_;
  if (client == nullptr || !session_ || !mirrorable() || !client->isReady()) co_return;
  const std::optional<std::string> conv = client->convIdFor(peerId());
  if (!conv) co_return;
  Json state, view, timer;
  // Everything is read from the session before the first wait, so a second open sends the same
  // starting state as the first.
  try {
    state = session_->snapshot();
    view = session_->viewFor(peerId());
    timer = session_->timer().toJson();
  } catch (...) {
    co_return;  // rules that cannot show themselves are not mirrored
  }
  mirror_detail::OpenRequest request{*conv,
                                     gameId_.value_or(""),
                                     sessionId,
                                     nlohmann::json::parse(setup_.dump()),
                                     nlohmann::json::parse(state.dump()),
                                     nlohmann::json::parse(tally_.toJson().dump()),
                                     nlohmann::json::parse(timer.dump()),
                                     nlohmann::json::parse(view.dump())};
  auto alive = guard_.token();
  mirror_detail::Outcome result = co_await mirror_detail::openWithin(scheduler_, *client, request);
  if (result.refused == "exists") {
    // The server still holds an earlier session for this friend: leave it
    // and open again. Every step has the same limit, so the invitation is
    // never held past its own timer.
    if (!alive || disposed_ || host_.gameStatePort() != client) co_return;
    result = co_await mirror_detail::leaveEarlier(scheduler_, *client, *conv);
    // The client is a raw pointer held across waits, so it is used again only while the host still
    // offers the same one.
    if (!alive || disposed_ || host_.gameStatePort() != client) co_return;
    // Opening again is tried once. At worst the invitation waits for four requests: open, resume,
    // leave, open. If leaving failed, its refusal or time-out is what gets logged below.
    if (!result.refused && !result.timedOut) {
      result = co_await mirror_detail::openWithin(scheduler_, *client, request);
    }
  }
  // Tested on its own before diag, which already needs a living controller. After a refusal or a
  // time-out mirrored_ is not set here, and the game can go on without a server copy.
  if (!alive) co_return;
  if (result.refused) {
    diag("games.open", "refused " + *result.refused);
    co_return;
  }
  if (result.timedOut) {
    diag("games.open", "timeout");
    co_return;
  }
  const std::optional<feature::GameServerSession>& opened = result.session;
  // The session may have ended or been replaced during the wait, and its record must not be tied
  // to the present one.
  if (!alive || disposed_ || sessionId_ != sessionId || !opened) co_return;
  serverSessionId_ = sessionId;
  // The lease epoch and the sequence number go out with each commit, so both must be in place
  // before mirrored_ lets scheduleCommit work.
  epoch_ = opened->leaseEpoch;
  serverSeq_ = opened->seq;
  mirrored_ = true;
}

// The guest's half of opening. It leaves mirrored_ alone, so scheduleCommit stays idle on this
// side and the host remains the one that commits.
QCoro::Task<> GamesController::acceptOnServer(std::string sessionId) {
  v2::GamesClient* client = boundClient_;
  if (client == nullptr || sessionId.empty() || !mirrorable() || !client->isReady() ||
      !client->convIdFor(peerId())) {
    co_return;
  }
  auto alive = guard_.token();
  feature::GameServerSession record;
  try {
    record = co_await client->accept(sessionId);
  } catch (const feature::GameServerException& e) {
    if (alive) diag("games.accept", "refused " + e.codeText());
    co_return;
  } catch (...) {
    co_return;
  }
  // The answer counts only if the same session is still the present one.
  if (!alive || disposed_ || sessionId_ != sessionId) co_return;
  serverSessionId_ = sessionId;
  serverSeq_ = record.seq;
  epoch_ = record.leaseEpoch;
  guestEpoch_ = record.leaseEpoch;
}

void GamesController::declineOnServer() {
  v2::GamesClient* client = boundClient_;
  // Works from sessionId_, since serverSessionId_ is filled by an acceptance and a declined
  // invitation need not have one.
  if (client == nullptr || !sessionId_ || !mirrorable() || !client->isReady() ||
      !client->convIdFor(peerId())) {
    return;
  }
  base::runDetached(ignoringFailure(client->decline(*sessionId_)), "games decline");
}

// A call that merely ended leaves the server's record standing, so that adopt can pick the game up
// in a later call. Other reasons leave the session there too.
void GamesController::endOnServer(GameEndReason reason) {
  if (boundClient_ == nullptr || !serverSessionId_ || serverSessionId_ != sessionId_ ||
      reason == GameEndReason::callEnded) {
    return;
  }
  base::runDetached(ignoringFailure(boundClient_->leave(*serverSessionId_)), "games leave");
}

void GamesController::scheduleCommit() {
  if (disposed_ || !mirrored_ || !session_ || !mirrorable()) return;
  // Marks the state as changed and starts a pump only if none is running. Three moves made during
  // one commit therefore lead to a single further commit, which carries the latest state.
  commitDirty_ = true;
  if (!committing_) base::runDetached(pumpCommit(), "games commit");
}

QCoro::Task<> GamesController::pumpCommit() {
  auto alive = guard_.token();
  // Remembered to notice, after each wait, that the controller has moved on to another session.
  const std::uint64_t gen = generation_;
  committing_ = true;
  while (commitDirty_ && !disposed_ && gen == generation_) {
    v2::GamesClient* client = boundClient_;
    if (!session_ || client == nullptr || !serverSessionId_ || !mirrored_) break;
    // commitDirty_ is still true at this point, so the change is not forgotten while the client is
    // away.
    if (!client->isReady()) {
      retryCommitLater();
      break;
    }
    // Cleared before the state is read and sent, not after the answer: a move made during the wait
    // sets it again, and the loop then sends once more.
    commitDirty_ = false;
    // After the wait this pointer is only compared with session_, never followed, because the
    // session may have been replaced by then.
    GameSession* rules = session_.get();
    // A copy, because serverSessionId_ can be reset while the commit is on its way.
    const std::string sid = *serverSessionId_;
    v2::GameCommit commit;
    try {
      commit.leaseEpoch = epoch_;
      commit.seq = serverSeq_;
      commit.state = nlohmann::json::parse(rules->snapshot().dump());
      std::string viewSeat = peerId();
      if (std::find(players_.begin(), players_.end(), std::string("selfplay-a")) !=
          players_.end()) {
        // Self-play stores the seat that is not being played.
        viewSeat = selfId() == "selfplay-a" ? "selfplay-b" : "selfplay-a";
      }
      commit.peerView = nlohmann::json::parse(rules->viewFor(viewSeat).dump());
      commit.turn = rules->currentPlayer();
      commit.winner = winner_;
      // Either sign is enough: the rules may report the end, or the controller may already be
      // showing the result.
      commit.finished = rules->isFinished() || phase() == GamePhase::result;
      commit.timer = nlohmann::json::parse(rules->timer().toJson().dump());
      commit.scores = nlohmann::json::parse(tally_.toJson().dump());
      commit.lastActor = lastActor_;
    } catch (...) {
      // The dirty flag is already cleared, so a state that cannot be written is not tried again
      // until the next scheduleCommit.
      break;
    }
    // The error is carried out of the handler because co_await is not allowed inside a catch
    // block, and the conflict case below has to wait for the server.
    std::optional<std::string> key;
    bool retryable = false;
    try {
      const v2::GameCommitResult result = co_await client->commit(sid, std::move(commit));
      if (!alive) co_return;
      // An answer for an earlier session must not overwrite the present one's sequence number.
      if (gen != generation_ || session_.get() != rules) break;
      serverSeq_ = result.seq;
      // Back to the loop condition, which sends again only if something changed during the wait.
      continue;
    } catch (const feature::GameServerException& e) {
      key = e.codeText();
      retryable = e.retryable();
    } catch (...) {
      // Any other failure ends the pump.
    }
    if (!alive) co_return;
    // Without a key the failure did not come as a GameServerException. The pump stops without a
    // retry, and the next change starts it again.
    if (!key || gen != generation_ || session_.get() != rules) break;
    if (*key == "stale_host") {
      onLostLease(sid);
      break;
    }
    // The sequence number may just be behind. If the server is at 9 and we sent 7 under the same
    // lease, adoptServerSeq takes over 9 and the loop sends a fresh snapshot with it.
    if (*key == "conflict") {
      const bool caughtUp = co_await adoptServerSeq(client, sid);
      if (!alive) co_return;
      if (caughtUp && gen == generation_) {
        commitDirty_ = true;
        continue;
      }
      break;
    }
    if (retryable) {
      // The flag was cleared before sending, so it is set again to keep this state due. The timer
      // then starts a new pump, since this one ends here.
      commitDirty_ = true;
      retryCommitLater();
      break;
    }
    diag("games.commit", "refused " + *key);
    // These two refusals switch the mirror off for the session. After another refusal it stays on,
    // and the next change is tried as usual.
    if (*key == "bad_phase" || *key == "not_found") mirrored_ = false;
    break;
  }
  // A pump of an earlier session leaves the present one's flag alone.
  if (gen == generation_) committing_ = false;
}

void GamesController::retryCommitLater() {
  const std::uint64_t gen = generation_;
  // The generation is captured by value, so a timer set for an earlier session does nothing in a
  // later one.
  commitRetryTimer_ = scheduler_.after(kCommitRetry, [this, gen] {
    if (disposed_ || gen != generation_ || !mirrored_ || !session_) return;
    scheduleCommit();
  });
}

// Answers whether the pump may commit again. A missing conversation, a failed request or a record
// of another session gives false, which ends the pump without a retry.
QCoro::Task<bool> GamesController::adoptServerSeq(v2::GamesClient* client, std::string sessionId) {
  const std::optional<std::string> conv = client->convIdFor(peerId());
  if (!conv) co_return false;
  auto alive = guard_.token();
  const std::uint64_t gen = generation_;
  std::optional<feature::GameServerSession> record;
  try {
    record = co_await client->resume(*conv);
  } catch (...) {
    co_return false;
  }
  if (!alive || gen != generation_ || !record || record->sessionId != sessionId) co_return false;
  // The same epoch means the lease is still ours and just the number differed. Taking the number
  // under another epoch would let this side write over the new host's state, so that case gives
  // the session up.
  if (record->leaseEpoch == epoch_) {
    serverSeq_ = record->seq;
    co_return true;
  }
  onLostLease(sessionId);
  co_return false;
}

// The record and the attempt number are taken by value because they are used after the claim has
// suspended. The checks up to the branch touch no state.
QCoro::Task<> GamesController::adopt(v2::GamesClient* client, feature::GameServerSession s,
                                     std::uint64_t attempt) {
  const auto def = byId_.find(s.gameId);
  if (def == byId_.end()) co_return;
  const GameDefinition& definition = definitions_[def->second];
  // The two codes accepted are told apart below: 1 is a running game, 0 an invitation still
  // waiting for its answer.
  if (definition.kind == GameKind::realtime || (s.statusCode != 0 && s.statusCode != 1)) co_return;
  // A local session that has not ended takes precedence over the server's record.
  if (lifecycle_ && lifecycle_->phase() != GamePhase::ended) co_return;
  const std::string self = selfId();
  const std::string peer = peerId();
  // Both seats must be held by this user and this peer, in either order.
  const bool ours =
      (s.hostId == self && s.guestId == peer) || (s.hostId == peer && s.guestId == self);
  // A session whose lease this controller has lost is not claimed back by it.
  if (!ours || lostLeases_.contains(s.sessionId)) co_return;
  const std::vector<std::string> players = {s.hostId, s.guestId};
  std::string text;

  if (s.hostId == self) {
    auto alive = guard_.token();
    feature::GameServerSession s2;
    try {
      // Claiming makes this side the committing host. Its answer, not the record passed in,
      // supplies the epoch, sequence number and full state used below.
      s2 = co_await client->claim(s.sessionId);
    } catch (const feature::GameServerException& e) {
      if (alive) diag("games.resume", "claim refused " + e.codeText());
      co_return;
    }
    if (!alive || stale(attempt) || !s2.fullState) co_return;
    const Json setup = orderedMap(s2.setup);
    // The rules are created and restored in a local first, so a definition or saved state that
    // throws leaves the controller as it was.
    std::unique_ptr<GameSession> rules;
    try {
      rules = definition.create(players, 0, s2.sessionId, setup, clock_);
      rules->restore(orderedMap(*s2.fullState));
    } catch (const std::exception& e) {
      diag("games.restore", std::string("failed ") + e.what());
      co_return;
    } catch (...) {
      diag("games.restore", "failed unknown error");
      co_return;
    }
    // No early return follows from here on. The reset comes before the assignments so that the
    // adopted values are the ones that remain.
    resetSession();
    session_ = std::move(rules);
    gameId_ = s2.gameId;
    sessionId_ = s2.sessionId;
    isHost_ = true;
    players_ = players;
    setup_ = setup;
    serverSessionId_ = s2.sessionId;
    epoch_ = s2.leaseEpoch;
    serverSeq_ = s2.seq;
    mirrored_ = true;
    lifecycle_ = lifecycleFor(s2);
    endNotice_.reset();
    if (s2.scores.is_object() && !s2.scores.empty()) {
      try {
        tally_.restore(orderedMap(s2.scores));
      } catch (...) {
        // A malformed tally keeps ours.
      }
    }
    grantConsent();
    // Taken after the reset, so the timer below belongs to the adopted session.
    const std::uint64_t gen = generation_;
    if (s2.statusCode == 1) {
      // Pausing comes first, so the broadcast and the scheduling do not start from a running
      // session.
      if (backgrounded_) session_->pause();
      broadcastState(true);
      scheduleHost();
    } else {
      // The adopted invitation gets a full kInviteTimeout from now, not the rest of its earlier
      // one.
      inviteTimer_ = scheduler_.after(kInviteTimeout, [this, gen] {
        if (disposed_ || gen != generation_ || !isHost_ || phase() != GamePhase::invited) return;
        closeSession(GameEndReason::timeout);
        notify();
      });
    }
    text = "host session=" + s2.sessionId + " seq=" + std::to_string(serverSeq_);
  } else {
    // The guest claims nothing and builds no rules here: what it shows comes from the record,
    // through applyGuestRecord.
    resetSession();
    gameId_ = s.gameId;
    sessionId_ = s.sessionId;
    isHost_ = false;
    players_ = players;
    setup_ = orderedMap(s.setup);
    serverSessionId_ = s.sessionId;
    epoch_ = guestEpoch_ = s.leaseEpoch;
    serverSeq_ = s.seq;
    // The host may have gone on without a break: our numbering follows its
    // next acknowledgement rather than starting at 1 under its last one.
    numberAfterHostAck_ = true;
    lifecycle_ = lifecycleFor(s);
    endNotice_.reset();
    grantConsent();
    if (s.statusCode == 1) {
      applyGuestRecord(s);
    } else {
      const std::uint64_t gen = generation_;
      inviteTimer_ = scheduler_.after(kInviteTimeout, [this, gen] {
        if (disposed_ || gen != generation_ || isHost_ || phase() != GamePhase::invited) return;
        closeSession(GameEndReason::timeout, false, true);
        notify();
      });
    }
    text = "guest session=" + s.sessionId + " seq=" + std::to_string(serverSeq_);
  }
  diag("games.resume", text);
  notify();
}

void GamesController::onServerState(const feature::GameServerSession& s) {
  // Applies to the guest alone, since the host is the source of these states.
  if (disposed_ || isHost_ || !sessionId_ || s.sessionId != *sessionId_) return;
  if (!lifecycle_ || lifecycle_->phase() == GamePhase::ended || s.statusCode == 0) return;
  // Drops repeats and late arrivals: at 12, records 11 and 12 are ignored and 13 is taken.
  if (s.seq <= serverSeq_) return;
  // The number and the epoch move on even when the record itself is then passed over in favour of
  // the host's own states.
  serverSeq_ = s.seq;
  if (s.leaseEpoch > 0) followHostEpoch(s.leaseEpoch);
  // While the host is reachable over the call its own states lead; while
  // the peer link is down the server's record is the latest there is.
  if (peerReady_ && host_.signalingService().ready() && !view_->empty()) return;
  applyGuestRecord(s);
  notify();
}

void GamesController::onServerEnded(const v2::GameEndedEvent& e) {
  // Compared with sessionId_, so an end is also noticed on a side that has no serverSessionId_.
  if (disposed_ || !sessionId_ || e.sessionId != *sessionId_) return;
  if (e.end == v2::GameServerEnd::completed) return;  // the peers finish it themselves
  serverSessionId_.reset();                           // ended there already: no leave
  closeSession(endReasonOfServer(e.end), false);
  notify();
}

void GamesController::onHostMoved(const v2::GameHostMovedEvent& e) {
  // Only a higher epoch means the lease went elsewhere: holding 4, an event with 4 or less changes
  // nothing and one with 5 gives the session up. An empty serverSessionId_ equals no id, so it
  // needs no test of its own.
  if (disposed_ || !isHost_ || serverSessionId_ != e.sessionId || epoch_ >= e.leaseEpoch) return;
  onLostLease(e.sessionId);
}

// Reached from a refused commit, from adoptServerSeq and from onHostMoved. The callers pass a
// string of their own, not a reference into serverSessionId_, so the id does not depend on what
// suspend does to that member.
void GamesController::onLostLease(const std::string& id) {
  if (serverSessionId_ != id) return;
  // Recorded before suspending, so that a later adopt already finds the id and turns the session
  // down.
  lostLeases_.insert(id);
  suspend();
  notify();
}

}  // namespace qv::games
