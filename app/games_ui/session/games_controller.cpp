/*
 * Runs one match at a time, either between the two people of a friends call or as self-play on one
 * device. The host owns the rules session, applies both sides' moves and sends numbered states;
 * the guest queues numbered actions until a state acknowledges them. sync() opens a transport to
 * the peer, hellos tell what the peer can play, and invite, accept and play move lifecycle_
 * forward. Timers and callbacks compare a captured generation, session or transport with the
 * present one, because resetSession() may have run meanwhile. notify() plays cues and tells the
 * views.
 */
#include "games_ui/session/games_controller.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "base/clock.h"
#include "base/detached_task.h"
#include "feature_api/feature_host_api.h"
#include "feature_api/game_server_session.h"
#include "feature_api/hubs.h"
#include "feature_api/room_consent_registry.h"
#include "feature_api/signaling_service.h"
#include "feature_clients/games_client.h"
#include "games_core/game_action.h"
#include "games_core/game_bests.h"
#include "games_ui/realtime/realtime_session_runner.h"
#include "games_ui/realtime/signaling_realtime_channel.h"
#include "games_ui/stage/model/synth_events.h"
#include "games_ui/stage/style/style_settings.h"

namespace qv::games {

namespace {

using stage::StageEvent;

// Yields a shared null for a missing key or a non-object, so lookups in a peer's payload can be
// nested without checks. The result refers into `j`: don't pass a temporary and keep the
// reference.
const Json& member(const Json& j, const char* key) {
  static const Json kNull;
  if (!j.is_object()) return kNull;
  const auto it = j.find(key);
  return it == j.end() ? kNull : *it;
}

std::optional<std::string> textOf(const Json& j) {
  if (j.is_string()) return j.get<std::string>();
  return std::nullopt;
}

std::optional<std::int64_t> intOf(const Json& j) {
  if (j.is_number_integer()) {
    // An unsigned value above INT64_MAX would turn negative in the conversion, so it counts as no
    // integer. A float such as 3.0 is refused as well.
    if (j.is_number_unsigned() && j.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return std::nullopt;
    }
    return j.get<std::int64_t>();
  }
  return std::nullopt;
}

// Keys are strings in JSON already; a map stays a map, anything else is {}.
Json mapOr(const Json& j) {
  return j.is_object() ? j : Json::object();
}

// Counts lead bytes only: continuation bytes (10xxxxxx) are skipped, and a lead of 0xF0 or more
// counts twice because such a character needs a surrogate pair. One letter plus one emoji is 1 + 4
// = 5 bytes and 1 + 2 = 3 units.
std::size_t utf16Units(const std::string& utf8) {
  std::size_t units = 0;
  for (const char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c & 0xC0) == 0x80) continue;
    units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

// Replaces invalid UTF-8 instead of throwing, so a size or a fallback text can be had from
// whatever a peer sent.
std::string dumpSafe(const Json& j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

GamesController::GamesController(std::vector<GameDefinition> definitions, Services s)
    : definitions_(std::move(definitions)),
      host_(s.host),
      clock_(s.clock),
      scheduler_(s.scheduler),
      linkStats_(s.linkStats),
      gate_(s.suspendGate),
      stageCover_(s.stageCover),
      styleSettings_(s.styleSettings),
      callContext_(s.host),
      sounds_(s.systemSounds, [this] { return soundMuted; }),
      view_(std::make_shared<const Json>(Json::object())),
      lastSendAt_(-1'000'000'000),
      passStartedAt_(s.clock.monotonicMs()) {
  // Stores positions in definitions_. emplace keeps the first entry, so a second definition with
  // the same id can't be reached by id.
  for (std::size_t i = 0; i < definitions_.size(); ++i) byId_.emplace(definitions_[i].id, i);
  // Both point to the same empty view, so the first cueSounds() sees no change to play. The far
  // negative lastSendAt_ likewise lets the very first action go out without a wait.
  cueView_ = view_;
}

GamesController::~GamesController() {
  dispose();
}

std::int64_t GamesController::nowMs() const {
  return clock_.monotonicMs();
}

// Yields 0 to 2147483647, so a seed fits a signed 32-bit integer on the other side too.
std::int64_t GamesController::secureInt31() const {
  return static_cast<std::int64_t>(QRandomGenerator::system()->bounded(0x80000000u));
}

std::string GamesController::newSessionId() const {
  // Eight hex digits and the terminating zero.
  char text[9];
  std::snprintf(text, sizeof text, "%08x", QRandomGenerator::system()->generate());
  return text;
}

// ---- state read by the views ----

bool GamesController::gamesAllowed() const {
  // Self-play needs no call.
  if (selfPlay_) return true;
  // The participant list counts this side too, so two means exactly one peer. With a third person
  // in the call, sync() ends or suspends the match.
  const auto& call = host_.currentCall();
  return call && call->kind == feature::ActivityKind::friendsCall &&
         host_.participants().size() == 2;
}

GamePhase GamesController::phase() const {
  return lifecycle_ ? lifecycle_->phase() : GamePhase::idle;
}

GamesStatus GamesController::status() const {
  if (!gamesAllowed()) return GamesStatus::unavailable;
  // A match in progress outranks what the hello said. Support and readiness of the peer are looked
  // at only when no match is on, so a reopened link does not throw players back to "checking".
  switch (phase()) {
    case GamePhase::invited:
      return isHost_ ? GamesStatus::inviting : GamesStatus::invited;
    case GamePhase::accepted:
    case GamePhase::ready:
    case GamePhase::playing:
      return GamesStatus::playing;
    case GamePhase::result:
      return GamesStatus::finished;
    case GamePhase::idle:
    case GamePhase::ended:
      break;
  }
  if (peerUnsupported_) return GamesStatus::peerUnsupported;
  if (!peerReady_ || resuming_) return GamesStatus::checking;
  return GamesStatus::idle;
}

bool GamesController::wantsFullStage() const {
  if (disposed_) return false;
  if (!styleSettings_.pause || backgrounded_ || !dockExpanded_) return false;
  const GamesStatus st = status();
  return st == GamesStatus::inviting || st == GamesStatus::invited || st == GamesStatus::playing ||
         st == GamesStatus::finished;
}

std::string GamesController::peerId() const {
  if (selfPlay_) return otherSeat();
  return callContext_.peerId();
}
std::string GamesController::selfId() const {
  if (selfPlay_) return selfPlay_->seat;
  return callContext_.selfId();
}

std::string GamesController::peerName() const {
  if (selfPlay_) return selfPlaySeatLabel(otherSeat());
  const auto* p = callContext_.peer();
  return p == nullptr ? std::string() : p->displayName;
}

bool GamesController::isMyTurn() const {
  return turn_ && *turn_ == selfId();
}

// Null when no match is on, and also when gameId_ names a game this build doesn't define; callers
// have to cover both.
const GameDefinition* GamesController::definition() const {
  if (!gameId_) return nullptr;
  const auto it = byId_.find(*gameId_);
  return it == byId_.end() ? nullptr : &definitions_[it->second];
}

std::optional<std::string> GamesController::stageGameId() const {
  const GameDefinition* def = definition();
  return def != nullptr ? std::optional<std::string>(def->id) : std::nullopt;
}

std::vector<const GameDefinition*> GamesController::availableGames() const {
  std::vector<const GameDefinition*> out;
  for (const auto& d : definitions_) {
    // Before the peer's hello, every turn-based game is listed; afterwards only those the peer
    // named. A realtime game needs the hello in any case, as it also depends on the peer's "rt"
    // capability.
    if (peerReady_ && !peerGames_.contains(d.id)) continue;
    if (d.kind != GameKind::turnBased && !(peerReady_ && peerRealtime_)) continue;
    out.push_back(&d);
  }
  return out;
}

// ---- plumbing ----

GameEnvelope GamesController::env(const std::string& type, std::optional<std::string> gameId,
                                  std::optional<std::string> sessionId, std::int64_t seq,
                                  Json payload) const {
  GameEnvelope e;
  e.v = 1;
  // A missing id means that of the current match. Messages about another match, such as a refused
  // invitation or a closed session, must pass their ids, or they would name the wrong one.
  e.gameId = gameId ? *gameId : gameId_.value_or("games");
  e.sessionId = sessionId ? *sessionId : sessionId_.value_or("none");
  e.seq = seq;
  e.type = type;
  e.payload = std::move(payload);
  return e;
}

// Reports false at once when there is no transport, so a caller that counts on `done` is not left
// waiting.
void GamesController::send(const GameEnvelope& envelope, std::function<void(bool)> done) {
  if (!transport_) {
    if (done) done(false);
    return;
  }
  transport_->send(envelope, std::move(done));
}

// Call this when the fields agree with each other: cueSounds() compares them with the last call,
// and a half-updated match would play a false turn or result. The views are told last.
void GamesController::notify() {
  if (disposed_) return;
  cueSounds();
  syncGate();
  changed_.emit();
}

void GamesController::syncGate() {
  gate_.claim(this, wantsFullStage());
}

void GamesController::diag(const std::string& key, const std::string& text) {
  if (const auto& sink = linkStats_.diag()) sink(key, text);
}

// True only for the match that is on. Whatever arrives late for an earlier session id fails here
// and is ignored by the handlers.
bool GamesController::matches(const GameEnvelope& e) const {
  return lifecycle_ && lifecycle_->phase() != GamePhase::ended && sessionId_ &&
         e.sessionId == *sessionId_;
}

// ---- call lifecycle ----

void GamesController::sync() {
  // Safe to repeat at each change of the call: a transport to the same peer is kept. If the peer
  // has changed, the old match is closed first, while the old transport can still carry the
  // goodbye. The store is bound before that because maybeResume() needs its client.
  if (disposed_) return;
  bindStore();
  if (gamesAllowed()) {
    if (!transport_ || transport_->peerId() != peerId()) {
      suspendOrClose(GameEndReason::left);
      openTransport();
    }
    maybeResume();
  } else {
    suspendOrClose(GameEndReason::left);
    closeTransport();
  }
  notify();
}

void GamesController::openTransport() {
  closeTransport();
  const std::string peer = peerId();
  if (peer.empty()) return;
  transport_ = std::make_unique<SignalingGameTransport>(peer, host_.signalingService());
  ++transportSerial_;
  const auto& call = host_.currentCall();
  if (call && call->kind == feature::ActivityKind::friendsCall) {
    transport_->setControlUnitLimit(kFriendLinkMaxUnits);
  }
  peerReady_ = peerUnsupported_ = peerRealtime_ = false;
  peerHelloExtras_ = Json::object();
  peerGames_.clear();
  // The callbacks below keep this pointer only to compare it. If the transport has been replaced
  // by the time they run, they do nothing.
  SignalingGameTransport* current = transport_.get();
  incomingSub_ = transport_->incoming().subscribe([this](const GameEnvelope& e) { onEnvelope(e); });
  readySub_ = transport_->readyChanges().subscribe([this, current](bool) {
    if (!disposed_ && transport_.get() == current) sendHello();
  });
  sendHello();
  // Silence marks the peer as unsupported but is not final: a hello that comes later clears the
  // flag in onHello().
  helloTimer_ = scheduler_.after(kHelloTimeout, [this, current] {
    if (disposed_ || transport_.get() != current || peerReady_) return;
    peerUnsupported_ = true;
    notify();
  });
}

void GamesController::closeTransport() {
  helloTimer_.cancel();
  incomingSub_ = {};
  readySub_ = {};
  // Moved out first, so that transport_ is already null if disposing calls back into this object.
  auto old = std::move(transport_);
  if (old) old->dispose();
  peerReady_ = peerRealtime_ = peerUnsupported_ = false;
}

void GamesController::suspendOrClose(GameEndReason reason) {
  if (!lifecycle_ || lifecycle_->phase() == GamePhase::ended) return;
  if (persisted()) {
    suspend();
  } else {
    closeSession(reason);
  }
}

// Drops the local match without telling the peer and without an entry in closedSessions_, since
// the server's copy is to be taken up again. closeSession() does both.
void GamesController::suspend() {
  if (!lifecycle_ || lifecycle_->phase() == GamePhase::ended) return;
  diag("games.suspend",
       "session=" + sessionId_.value_or("") + " host=" + (isHost_ ? "true" : "false"));
  resetSession();
  revokeConsent();
  endNotice_.reset();
}

// The order matters. The message and rememberClosed() read the session id that resetSession()
// clears, and the message needs the transport, so both come first. `quiet` suppresses the end
// notice, and `revoke` is false when the consent has already gone or was not given, as in
// self-play.
void GamesController::closeSession(GameEndReason reason, bool notifyPeer, bool quiet, bool revoke) {
  if (!lifecycle_) return;
  if (lifecycle_->phase() != GamePhase::ended && notifyPeer && transport_) {
    const bool left = reason == GameEndReason::left;
    send(env(left ? "GAME_LEAVE" : "GAME_END", std::nullopt, std::nullopt, 0,
             Json{{"reason", std::string(nameOf(reason))}}));
  }
  if (lifecycle_->phase() != GamePhase::ended) rememberClosed(reason);
  lifecycle_->end(reason);
  endOnServer(reason);
  resetSession();
  if (revoke) revokeConsent();
  endNotice_ = quiet ? std::nullopt : std::optional<GameEndReason>(reason);
}

void GamesController::resetSession() {
  // Invalidates the callbacks that captured the old generation, including timers that are not
  // cancelled here, such as stateRetryTimer_. Players, setup and tally stay on purpose: a rematch
  // swaps the first, reuses the second, and the tally counts the whole call.
  ++generation_;
  stopRealtime();
  rtResult_.reset();
  inviteTimer_.cancel();
  turnTimer_.cancel();
  followUpTimer_.cancel();
  seatFollowTimer_.cancel();
  session_.reset();
  lifecycle_.reset();
  gameId_.reset();
  sessionId_.reset();
  isHost_ = false;
  invitation_.reset();
  stateSeq_ = 0;
  ackSeq_ = 0;
  pendingActions_.clear();
  ackError_.reset();
  refusal_.reset();
  refusalAck_ = 0;
  timeUp_.reset();
  timeUpSeen_ = 0;
  dupResyncTimer_.cancel();
  lastActor_.reset();
  actionSeq_ = 0;
  outbox_.clear();
  outboxNext_ = 0;
  outboxTimer_.cancel();
  lastStateSeq_ = 0;
  guestEpoch_ = 0;
  numberAfterHostAck_ = false;
  serverSessionId_.reset();
  epoch_ = 0;
  serverSeq_ = 0;
  mirrored_ = false;
  committing_ = false;
  commitDirty_ = false;
  commitRetryTimer_.cancel();
  view_ = std::make_shared<const Json>(Json::object());
  timerView_ = Json::object();
  ++timerSerial_;
  turn_.reset();
  winner_.reset();
  finished_ = false;
}

void GamesController::grantConsent() {
  const auto& call = host_.currentCall();
  if (!call) return;
  host_.consents().grant(call->roomId, kGamesModuleId);
  consentHeld_ = true;
}

void GamesController::revokeConsent() {
  const auto& call = host_.currentCall();
  // Revokes only a consent this controller holds. The flag is cleared even when the call is
  // already gone and there is no room to revoke it for.
  if (consentHeld_ && call && !call->roomId.empty()) {
    host_.consents().revoke(call->roomId, kGamesModuleId);
  }
  consentHeld_ = false;
}

void GamesController::noteCutGame() {
  const GamePhase p = phase();
  // A session the server keeps is suspended, not ended: the next call
  // takes it up again, so "the game ended" would be untrue.
  if (lifecycle_ && !persisted() &&
      (p == GamePhase::accepted || p == GamePhase::ready || p == GamePhase::playing)) {
    callEndedNotice_ = true;
  }
}

void GamesController::onAppBackgrounded() {
  if (disposed_) return;
  backgrounded_ = true;
  syncGate();
  setRealtimePaused(true);
  // The rules' clock stops with the app, and the host's timers are cancelled because they were set
  // for a running clock. onAppResumed() sets them again through scheduleHost().
  if (session_) session_->pause();
  turnTimer_.cancel();
  followUpTimer_.cancel();
}

void GamesController::onAppResumed() {
  if (disposed_) return;
  backgrounded_ = false;
  syncGate();
  setRealtimePaused(false);
  if (session_) {
    session_->resume();
    scheduleHost();
    // Sent as a resync because the pause has shifted the turn clock, so the guest's last timer no
    // longer agrees with the host's.
    if (phase() == GamePhase::playing || phase() == GamePhase::result) broadcastState(true);
  }
}

void GamesController::onCallEnded() {
  if (disposed_) return;
  // Must come before the match is closed, since it reads the phase that resetSession() wipes.
  // Unlike onPeerGone(), the end of the call also clears the tally and lets the next call try a
  // resume.
  noteCutGame();
  suspendOrClose(GameEndReason::callEnded);
  closeTransport();
  resumingTransport_ = 0;
  lostLeases_.clear();
  tally_.reset();
  endNotice_.reset();
  notify();
}

void GamesController::onPeerGone() {
  if (disposed_) return;
  noteCutGame();
  suspendOrClose(GameEndReason::left);
  closeTransport();
  notify();
}

bool GamesController::takeCallEndedNotice() {
  return std::exchange(callEndedNotice_, false);
}

void GamesController::onConsentRevoked() {
  if (disposed_) return;
  if (lifecycle_ && lifecycle_->phase() != GamePhase::ended) {
    // The consent is gone already; GAME_LEAVE needs none.
    consentHeld_ = false;
    closeSession(GameEndReason::left, true, false, false);
  }
  notify();
}

void GamesController::clearEndNotice() {
  if (!endNotice_) return;
  endNotice_.reset();
  notify();
}

void GamesController::setDockExpanded(bool expanded, const void* dock) {
  if (expanded) {
    dockShownBy_.insert(dock);
  } else {
    dockShownBy_.erase(dock);
  }
  // Several docks can show the game at once, and only the first to open and the last to close
  // count. With two open, closing one leaves the set non-empty and dockExpanded_ true, so nothing
  // changes and this returns.
  if (dockShownBy_.empty() != dockExpanded_) return;
  dockExpanded_ = !dockShownBy_.empty();
  // Whatever the game's state and the pause setting: the full-screen game
  // hides the stage, so the stage need not draw.
  if (stageCover_ != nullptr && !disposed_) stageCover_->claim(this, dockExpanded_);
  syncGate();
}

void GamesController::dispose() {
  if (disposed_) return;
  // disposed_ is set near the end, because send() callbacks, notify() and the close path do
  // nothing once it is true. Self-play goes first, so that what follows deals with a match against
  // a peer only.
  endSelfPlay();
  stateRetryTimer_.cancel();
  outboxTimer_.cancel();
  dupResyncTimer_.cancel();
  // Still live: GAME_END callEnded goes to the peer.
  suspendOrClose(GameEndReason::callEnded);
  closeTransport();
  clientSubs_.clear();
  boundClient_ = nullptr;
  disposed_ = true;
  gate_.claim(this, false);
  if (stageCover_ != nullptr) stageCover_->claim(this, false);
  bus_.dispose();
}

// ---- stored sessions ----

void GamesController::maybeResume() {
  if (disposed_ || resuming_ || !gamesAllowed()) return;
  if (lifecycle_ && lifecycle_->phase() != GamePhase::ended) return;
  // One attempt per transport: the serial is remembered on starting, so repeated sync() calls
  // don't ask the server again. A retryable failure or the end of the call resets it to 0.
  if (!transport_ || transportSerial_ == resumingTransport_) return;
  if (boundClient_ == nullptr || !boundClient_->isReady()) return;
  resumingTransport_ = transportSerial_;
  base::runDetached(resume(), "games resume");
}

// Tells whether the answer to a resume still belongs to the situation that asked for it: the same
// attempt, the same transport, and games still allowed.
bool GamesController::stale(std::uint64_t attempt) const {
  return disposed_ || attempt != resumeGeneration_ || !transport_ ||
         transportSerial_ != resumingTransport_ || !gamesAllowed();
}

QCoro::Task<> GamesController::resume() {
  // The controller may be destroyed while the coroutine is suspended, so `alive` is tested after
  // each wait before a member is touched.
  auto alive = guard_.token();
  const std::uint64_t attempt = ++resumeGeneration_;
  const std::uint64_t transport = transportSerial_;
  v2::GamesClient* client = boundClient_;
  const std::optional<std::string> conv = client->convIdFor(peerId());
  if (!conv) co_return;
  resuming_ = true;
  notify();
  try {
    std::optional<feature::GameServerSession> record = co_await client->resume(*conv);
    if (alive && !stale(attempt) && record) {
      diag("games.resume", "found session=" + record->sessionId);
      co_await adopt(client, std::move(*record), attempt);
    }
  } catch (const feature::GameServerException& e) {
    if (alive) {
      diag("games.resume", "failed " + e.codeText());
      // Opens the way for another attempt on this transport at the next sync(), but only if no
      // newer transport has taken over the marker.
      if (e.retryable() && resumingTransport_ == transport) resumingTransport_ = 0;
    }
  } catch (...) {
    // The flag must not outlive a failed attempt: while resuming_ is set, status() stays at
    // "checking" and invite() refuses.
    if (alive && attempt == resumeGeneration_) {
      resuming_ = false;
      notify();
    }
    throw;
  }
  if (!alive) co_return;
  if (attempt == resumeGeneration_) {
    resuming_ = false;
    notify();
  }
}

GameLifecycle GamesController::lifecycleFor(const feature::GameServerSession& record) {
  GameLifecycle life;
  // Walks through each step in order instead of setting a phase, so the stored match arrives by
  // the same transitions as a played one. Status 0 is an invitation not yet accepted.
  life.step(GameStep::invite);
  if (record.statusCode == 0) return life;
  life.step(GameStep::accept);
  life.step(GameStep::ready);
  life.step(GameStep::play);
  if (record.finished) life.step(GameStep::result);
  return life;
}

// Takes the server's copy as the guest's picture of the match, as onState() does with the host's.
// View, timer and scores pass through text to become this module's own Json.
void GamesController::applyGuestRecord(const feature::GameServerSession& record) {
  view_ = std::make_shared<const Json>(mapOr(Json::parse(record.view.dump())));
  turn_ = record.currentPlayer;
  winner_ = record.winner;
  timerView_ = mapOr(Json::parse(record.timer.dump()));
  ++timerSerial_;
  finished_ = record.finished;
  if (record.scores.is_object() && !record.scores.empty()) {
    try {
      tally_.restore(Json::parse(record.scores.dump()));
    } catch (...) {
      // A malformed tally keeps ours.
    }
  }
  if (!lifecycle_) return;
  if (lifecycle_->phase() == GamePhase::accepted) {
    lifecycle_->step(GameStep::ready);
    lifecycle_->step(GameStep::play);
  } else if (lifecycle_->phase() == GamePhase::playing && finished_) {
    lifecycle_->step(GameStep::result);
  }
}

// ---- peer protocol ----

void GamesController::onEnvelope(const GameEnvelope& e) {
  if (disposed_) return;
  // peerId() is empty once the peer has left, and an empty id counts as blocked, so late messages
  // stop here as well.
  if (callContext_.isBlocked(peerId())) return;
  if (e.v != 1) {
    // An invitation in another envelope version still gets an answer, or the inviter would wait
    // for its timeout. Other messages of that version are dropped.
    if (e.type == "GAME_INVITE") declineInvitation(e, "versionMismatch");
    return;
  }
  const std::string& t = e.type;
  if (t == "GAME_HELLO") {
    onHello(e);
  } else if (t == "GAME_INVITE") {
    onInvite(e);
  } else if (t == "GAME_ACCEPT") {
    onAccept(e);
  } else if (t == "GAME_DECLINE") {
    if (!matches(e) || !isHost_) return;
    const auto reason = textOf(member(e.payload, "reason")).value_or("");
    GameEndReason end = GameEndReason::declined;
    if (reason == "versionMismatch") end = GameEndReason::versionMismatch;
    if (reason == "busy" || reason == "unsupported") end = GameEndReason::unsupportedPeer;
    closeSession(end, false);
    notify();
  } else if (t == "GAME_ACTION") {
    onAction(e);
  } else if (t == "GAME_STATE") {
    onState(e);
  } else if (t == "GAME_RESYNC") {
    if (!matches(e) || !isHost_) return;
    if (isRealtime()) {
      // The guest lost the snapshot stream: a checkpoint, never a state.
      if (rtRunner_) {
        if (auto cp = rtRunner_->checkpointJson()) {
          Json payload = {{"op", "checkpoint"}};
          for (auto& [k, v] : cp->items()) payload[k] = v;
          sendRtCtrl(std::move(payload));
        }
      }
      return;
    }
    // A state before the guest's acceptance would start its game alone.
    if (session_ && (phase() == GamePhase::playing || phase() == GamePhase::result)) {
      broadcastState(true);
    }
  } else if (t == "GAME_RT_CTRL") {
    onRtCtrl(e);
  } else if (t == "GAME_END" || t == "GAME_LEAVE") {
    if (!matches(e)) return;
    const auto name = textOf(member(e.payload, "reason"));
    closeSession(name ? endReasonFromName(*name) : GameEndReason::left, false);
    notify();
  }
}

void GamesController::declineInvitation(const GameEnvelope& e, const char* reason) {
  // Uses the ids of the refused invitation, since this side may be idle or in a different match.
  send(env("GAME_DECLINE", e.gameId, e.sessionId, 0, Json{{"reason", reason}}));
}

void GamesController::sendHello(bool reply) {
  Json payload = Json::object();
  // Marks an answer. The receiver of a reply sends nothing back, which stops two sides from
  // greeting each other for ever.
  if (reply) payload["reply"] = true;
  payload["proto"] = 1;
  payload["rt"] = 1;
  Json games = Json::array();
  for (const auto& d : definitions_) games.push_back(d.id);
  payload["games"] = std::move(games);
  // The session this side is in, so a peer that ended it can say so.
  if (lifecycle_ && phase() != GamePhase::ended && sessionId_ && gameId_ && !selfPlay_) {
    payload["session"] = {{"id", *sessionId_}, {"game", *gameId_}};
  }
  const auto& extras = GameExtensions::helloExtras();
  if (!extras.empty()) {
    Json map = Json::object();
    for (const auto& [id, provider] : extras) {
      try {
        map[id] = provider ? provider() : Json::object();
      } catch (...) {
        // A provider that throws costs its game the extras, not the hello itself: the id stays
        // listed with an empty object.
        map[id] = Json::object();
      }
    }
    payload["extras"] = std::move(map);
  }
  send(env("GAME_HELLO", "games", "hello", 0, std::move(payload)));
}

void GamesController::onHello(const GameEnvelope& e) {
  peerGames_.clear();
  const Json& games = member(e.payload, "games");
  if (games.is_array()) {
    for (const auto& g : games) {
      if (g.is_string()) peerGames_.insert(g.get<std::string>());
    }
  }
  peerRealtime_ = member(e.payload, "rt") == 1;
  peerHelloExtras_ = mapOr(member(e.payload, "extras"));
  peerReady_ = true;
  peerUnsupported_ = false;
  helloTimer_.cancel();
  // Answers a first hello so that both sides know each other even if the peer opened its link
  // after ours had sent. The capabilities above are stored before this, as resyncPeer() and the
  // views read them.
  if (member(e.payload, "reply") != true) sendHello(true);
  const Json& theirs = member(e.payload, "session");
  const auto theirId = textOf(member(theirs, "id"));
  const auto theirGame = textOf(member(theirs, "game"));
  if (theirId && theirGame) answerClosed(*theirGame, *theirId);
  resyncPeer();
  notify();
}

// A hello is a peer link (re)opened: whatever went over the link while it
// was down may be lost, in whichever phase the match stands.
void GamesController::resyncPeer() {
  // What is repeated may arrive twice, and the receivers allow for it: onInvite() answers a known
  // invitation with at most another acceptance, onAccept() in a running match sends a state, and a
  // state with an old number is ignored.
  if (!lifecycle_ || selfPlay_) return;
  const GamePhase p = phase();
  if (isHost_) {
    if (p == GamePhase::invited && invitation_) {
      send(*invitation_);
    } else if (session_ && (p == GamePhase::playing || p == GamePhase::result)) {
      broadcastState(true);
    }
    return;
  }
  if (p == GamePhase::accepted) {
    send(env("GAME_ACCEPT"));
  } else if (p == GamePhase::playing || p == GamePhase::result) {
    send(env("GAME_RESYNC"));
  }
}

void GamesController::rememberClosed(GameEndReason reason) {
  if (!sessionId_ || selfPlay_) return;
  // Removes an earlier entry first, so a session appears once, with its latest reason, and takes
  // one of the eight places. The oldest falls out.
  std::erase_if(closedSessions_, [this](const auto& c) { return c.first == *sessionId_; });
  closedSessions_.emplace_back(*sessionId_, reason);
  while (closedSessions_.size() > 8) closedSessions_.pop_front();
}

// A peer still in a session this side ended (its end was lost with the
// link) hears the end again instead of waiting for this side for ever. Only
// consent-free kinds name such a session: consent goes with the session.
bool GamesController::answerClosed(const std::string& gameId, const std::string& sessionId) {
  // The current match is never answered as closed. A true result tells onInvite() that the
  // invitation was a late copy for a finished session and needs no further handling.
  if (sessionId_ && *sessionId_ == sessionId) return false;
  const auto it = std::find_if(closedSessions_.begin(), closedSessions_.end(),
                               [&](const auto& c) { return c.first == sessionId; });
  if (it == closedSessions_.end()) return false;
  const GameEndReason reason = it->second;
  const Json why = {{"reason", std::string(nameOf(reason))}};
  const char* answer = reason == GameEndReason::declined ? "GAME_DECLINE"
                       : reason == GameEndReason::left   ? "GAME_LEAVE"
                                                         : "GAME_END";
  send(env(answer, gameId, sessionId, 0, why));
  return true;
}

bool GamesController::invite(const std::string& gameId, bool rematch, std::optional<Json> setup) {
  if (disposed_) return false;
  const auto it = byId_.find(gameId);
  if (it == byId_.end()) return false;
  const GamePhase p = phase();
  // A finished match blocks a new invitation unless it is a rematch; without a match, or after one
  // has ended, the way is free.
  const bool free = !lifecycle_ || p == GamePhase::idle || p == GamePhase::ended ||
                    (rematch && p == GamePhase::result);
  if (!free || resuming_ || !gamesAllowed() || !transport_ || !peerReady_ ||
      !peerGames_.contains(gameId)) {
    return false;
  }
  const GameDefinition& def = definitions_[it->second];
  if (def.kind == GameKind::realtime && realtimeRefusal(def)) return false;

  std::vector<std::string> players;
  if (rematch && players_.size() == 2) {
    // The seats are swapped, so that whoever came second in the last match is first in this one.
    players = {players_[1], players_[0]};
  } else {
    players = {selfId(), peerId()};
  }
  // Copied before setup_ is overwritten below. A rematch without a setup of its own plays with the
  // last one again.
  const Json previousSetup = setup_;
  resetSession();
  const std::string sid = newSessionId();
  setup_ = setup ? mapOr(*setup) : (rematch ? previousSetup : Json::object());
  players_ = players;
  gameSeed_ = secureInt31();
  styleSeed_ = secureInt31();
  std::optional<std::string> pack = packFor ? packFor(gameId) : std::nullopt;
  stylePack_ = pack.value_or("flat");
  packFixed_ = pinsPack ? pinsPack(gameId) : false;
  // The rules may throw or return nothing. Both leave no session, and the match then fails before
  // an id, a lifecycle or a consent exists that would need undoing.
  try {
    session_ = def.create(players_, gameSeed_, sid, setup_, clock_);
  } catch (...) {
    session_.reset();
  }
  if (!session_) return false;
  gameId_ = gameId;
  sessionId_ = sid;
  isHost_ = true;
  lifecycle_.emplace();
  lifecycle_->step(GameStep::invite);
  endNotice_.reset();
  grantConsent();

  Json payload = Json::object();
  Json list = Json::array();
  for (const auto& id : players_) list.push_back(id);
  payload["players"] = std::move(list);
  if (rematch) payload["rematch"] = true;
  if (!setup_.empty()) payload["setup"] = setup_;
  Json style = {{"pack", stylePack_}, {"seed", styleSeed_}};
  if (packFixed_) style["fixed"] = true;
  payload["style"] = std::move(style);
  // Taken before the coroutine starts, because it can run at once up to its first wait and may
  // already have closed the match. The check after it then avoids arming a timeout for a session
  // that is gone.
  const std::uint64_t gen = generation_;
  // The invitation goes out once the server session is open (or at once
  // when the session is not mirrored).
  base::runDetached(
      openThenInvite(sid, env("GAME_INVITE", gameId_, sessionId_, 0, std::move(payload))),
      "games open");
  if (disposed_ || gen != generation_) return true;

  inviteTimer_ = scheduler_.after(kInviteTimeout, [this, gen] {
    if (disposed_ || gen != generation_ || !isHost_ || phase() != GamePhase::invited) return;
    closeSession(GameEndReason::timeout);
    notify();
  });
  notify();
  return true;
}

void GamesController::onInvite(const GameEnvelope& e) {
  if (answerClosed(e.gameId, e.sessionId)) return;
  const GamePhase p = phase();
  // The same invitation again, not a new one. It must not reset the match, which may be under way.
  if (matches(e) && !isHost_ && gameId_ && e.gameId == *gameId_) {
    // The host sent it again (the link came back): our acceptance may be
    // what it lost.
    if (p == GamePhase::accepted) send(env("GAME_ACCEPT"));
    return;
  }
  const bool rematchOfThis = p == GamePhase::result && member(e.payload, "rematch") == true &&
                             gameId_ && e.gameId == *gameId_;
  if (lifecycle_ && p != GamePhase::idle && p != GamePhase::ended && !rematchOfThis) {
    declineInvitation(e, "busy");
    return;
  }
  // A correct peer lists exactly the two of us.
  std::vector<std::string> players;
  const Json& list = member(e.payload, "players");
  if (list.is_array()) {
    for (const auto& id : list)
      players.push_back(id.is_string() ? id.get<std::string>() : dumpSafe(id));
  }
  // The count and the set are both needed: the list {A, A} has two entries but one seat, and {A,
  // B, B} has the right seats but three entries.
  const std::set<std::string> seats(players.begin(), players.end());
  const bool ours = players.size() == 2 && seats == std::set<std::string>{selfId(), peerId()};
  if (!byId_.contains(e.gameId) || !gamesAllowed() || !ours) {
    declineInvitation(e, "unsupported");
    return;
  }
  resetSession();
  gameId_ = e.gameId;
  sessionId_ = e.sessionId;
  isHost_ = false;
  lifecycle_.emplace();
  lifecycle_->step(GameStep::invite);
  players_ = players;
  setup_ = mapOr(member(e.payload, "setup"));
  const Json& style = member(e.payload, "style");
  stylePack_ = textOf(member(style, "pack")).value_or("flat");
  styleSeed_ = intOf(member(style, "seed")).value_or(0);
  packFixed_ = member(style, "fixed") == true;
  endNotice_.reset();
  const std::uint64_t gen = generation_;
  inviteTimer_ = scheduler_.after(kInviteTimeout, [this, gen] {
    if (disposed_ || gen != generation_ || isHost_ || phase() != GamePhase::invited) return;
    // Ends quietly and sends nothing, as the host runs the same timeout for its own invitation.
    closeSession(GameEndReason::timeout, false, true);
    notify();
  });
  notify();
}

void GamesController::accept() {
  if (disposed_ || isHost_ || phase() != GamePhase::invited) return;
  inviteTimer_.cancel();
  lifecycle_->step(GameStep::accept);
  lastStateSeq_ = 0;
  // Granted before the send below, because GAME_ACCEPT is a kind that requires consent.
  grantConsent();
  if (sessionId_) base::runDetached(acceptOnServer(*sessionId_), "games accept");
  send(env("GAME_ACCEPT"));
  notify();
}

void GamesController::decline() {
  if (disposed_ || isHost_ || phase() != GamePhase::invited) return;
  // Sent by hand because closeSession() would send GAME_END instead; it is therefore told below
  // not to notify the peer.
  send(env("GAME_DECLINE", std::nullopt, std::nullopt, 0, Json{{"reason", "declined"}}));
  declineOnServer();
  closeSession(GameEndReason::declined, false, true);
  notify();
}

void GamesController::onAccept(const GameEnvelope& e) {
  if (!isHost_ || !matches(e)) return;
  if (phase() == GamePhase::playing || phase() == GamePhase::result) {
    // Accepted again: the guest never saw a state.
    if (session_) broadcastState(true);
    return;
  }
  if (phase() != GamePhase::invited) return;
  inviteTimer_.cancel();
  // The guest's acceptance makes the match start at once on this side; the guest itself follows
  // with the first state that it receives.
  lifecycle_->step(GameStep::accept);
  lifecycle_->step(GameStep::ready);
  lifecycle_->step(GameStep::play);
  // An acceptance may arrive while the app is in the background. The clock then stays stopped
  // until onAppResumed(), or the first turn would run out unseen.
  if (backgrounded_ && session_) session_->pause();
  if (isRealtime()) {
    startRealtime();
    notify();
    return;
  }
  broadcastState();
  scheduleHost();
  notify();
}

bool GamesController::rematch() {
  if (!gameId_ || phase() != GamePhase::result) return false;
  if (selfPlay_) return startSelfPlay(*gameId_, std::nullopt, true);
  return invite(*gameId_, true);
}

void GamesController::leave() {
  if (disposed_ || !lifecycle_) return;
  closeSession(GameEndReason::left);
  notify();
}

// ---- host authority ----

bool GamesController::tooLargeJson(const Json& action) const {
  // An action that can't be encoded counts as too large, so callers have one refusal to handle and
  // no exception.
  try {
    return utf16Units(action.dump()) > kMaxActionChars;
  } catch (...) {
    return true;  // not encodable
  }
}

bool GamesController::tooLarge(const GameAction& action) const {
  try {
    return tooLargeJson(action.toJson());
  } catch (...) {
    return true;
  }
}

void GamesController::play(const GameAction& action) {
  if (disposed_) return;
  // The developer options can be switched off during a match; the next move then ends self-play
  // instead of being played.
  if (selfPlay_ && !developerOptions()) {
    endSelfPlay();
    return;
  }
  if (phase() != GamePhase::playing) return;
  const GameDefinition* def = definition();
  if (def != nullptr && def->kind != GameKind::turnBased) return;
  if (tooLarge(action)) {
    diag("games.action", "dropped: over " + std::to_string(kMaxActionChars) + " characters");
    return;
  }
  if (selfPlay_) {
    selfPlay_->manual = false;
    hostApply(action, selfPlay_->seat);
    return;
  }
  if (isHost_) {
    hostApply(action, selfId());
    return;
  }
  Json payload = {{"action", action.toJson()}};
  if (guestEpoch_ > 0) payload["epoch"] = guestEpoch_;
  // The number is only borrowed here and taken with ++actionSeq_ after the size check. If a
  // dropped action used up a number, the host would wait for it and hold back all that follow.
  GameEnvelope e = env("GAME_ACTION", std::nullopt, std::nullopt, actionSeq_ + 1, payload);
  // The signal must fit its kind's limit too: 2048 characters can be
  // 6 KB of UTF-8, which would block the outbox head for ever.
  if (!feature::SignalingService::fitsWire(Json{{"e", e.toJson()}}, 4096)) {
    diag("games.action", "dropped: over the GAME_ACTION limit");
    return;
  }
  if (outbox_.empty()) passStartedAt_ = nowMs();
  ++actionSeq_;
  outbox_.push_back(std::move(e));
  pumpOutbox();
}

void GamesController::pumpOutbox() {
  // Sends the queue in passes, one action per kPump. outboxNext_ is the next to send; past the
  // end, it waits until kPassMs after the pass began and then starts again from the oldest action
  // without an acknowledgement. An active timer means that a call is already due.
  if (disposed_ || outbox_.empty() || outboxTimer_.active()) return;
  const std::int64_t now = nowMs();
  if (outboxNext_ >= outbox_.size()) {
    if (now - passStartedAt_ < kPassMs) {
      outboxTimer_ = scheduler_.after(kPump, [this] { pumpOutbox(); });
      return;
    }
    outboxNext_ = 0;
    passStartedAt_ = now;
  }
  if (now - lastSendAt_ < kPump.count()) {
    // Waits only for what is left of the interval, so a move made shortly after another goes out
    // on time rather than a full interval later.
    outboxTimer_ = scheduler_.after(base::Millis(kPump.count() - (now - lastSendAt_)),
                                    [this] { pumpOutbox(); });
    return;
  }
  const GameEnvelope e = outbox_[outboxNext_];
  lastSendAt_ = now;
  ++outboxNext_;
  // The next step is armed before sending, because the callback may come at once and only moves
  // the index back; the retry then rides on this timer.
  outboxTimer_ = scheduler_.after(kPump, [this] { pumpOutbox(); });
  const std::uint64_t gen = generation_;
  auto alive = guard_.token();
  send(e, [this, alive, gen](bool ok) {
    if (ok || !alive || disposed_ || gen != generation_) return;
    if (outboxNext_ > 0) --outboxNext_;
  });
}

void GamesController::onAck(std::int64_t ack) {
  bool removed = false;
  // An acknowledgement covers all numbers up to it. With 4, 5 and 6 queued, two sent and ack 5,
  // only 6 remains and outboxNext_ drops from 2 to 0, so it still points at 6.
  while (!outbox_.empty() && outbox_.front().seq <= ack) {
    outbox_.pop_front();
    if (outboxNext_ > 0) --outboxNext_;
    removed = true;
  }
  if (removed) passStartedAt_ = nowMs();
  if (outbox_.empty()) outboxTimer_.cancel();
}

void GamesController::onAction(const GameEnvelope& e) {
  if (!matches(e) || !isHost_ || phase() != GamePhase::playing) return;
  // An action without a number takes no part in the ordering and is applied as it comes.
  if (e.seq < 1) {
    applyGuestAction(e);
    return;
  }
  if (e.seq == ackSeq_ + 1) {
    ackSeq_ = e.seq;
    applyGuestAction(e);
    // Plays what was waiting for the gap to close. With ackSeq_ at 3, action 5 is stored; when 4
    // arrives, 4 and then 5 are applied. The phase is tested each time, since one of them may
    // finish the match.
    while (phase() == GamePhase::playing) {
      const auto it = pendingActions_.find(ackSeq_ + 1);
      if (it == pendingActions_.end()) break;
      const GameEnvelope next = it->second;
      pendingActions_.erase(it);
      ackSeq_ = next.seq;
      applyGuestAction(next);
    }
    return;
  }
  if (e.seq > ackSeq_ + 1) {
    // Only numbers within the window are stored, which bounds the map; those further ahead come
    // again with the guest's next pass.
    if (e.seq <= ackSeq_ + kAheadWindow) pendingActions_.insert_or_assign(e.seq, e);
    return;
  }
  const std::uint64_t gen = generation_;
  // An old number means that the guest is still resending, so it has missed the acknowledgement.
  // The state sent after the delay carries ackSeq_ and ends that.
  dupResyncTimer_ = scheduler_.after(kResyncDelay, [this, gen] {
    if (disposed_ || gen != generation_ || !session_) return;
    broadcastState(true);
  });
}

void GamesController::applyGuestAction(const GameEnvelope& e) {
  const Json& raw = member(e.payload, "action");
  std::optional<GameAction> action;
  if (raw.is_object() && !tooLargeJson(raw)) {
    try {
      action = GameAction::fromJson(raw);
    } catch (...) {
      action.reset();
    }
  }
  if (!action) {
    // The number has already been counted in onAction(), so the refusal goes back with that
    // acknowledgement and the guest's queue moves on instead of repeating a move that can't be
    // read.
    ackError_ = "invalid";
    broadcastState();
    notify();
    return;
  }
  hostApply(*action, peerId());
}

void GamesController::hostApply(const GameAction& action, const std::string& actor) {
  if (!session_ || phase() != GamePhase::playing) return;
  ActionResult result;
  try {
    result = session_->apply(action, actor);
  } catch (...) {
    result = ActionResult::rejected("error");
  }
  // A refusal is shown where the move was made. For the guest it travels as ackErr in the next
  // state and stays until another guest action replaces it; for this side it is a local notice,
  // with a new serial so that the same reason twice counts as two.
  if (actor != selfId()) {
    ackError_ = result.ok ? std::nullopt : result.reason;
    if (!result.ok && !ackError_) ackError_ = "error";
  } else if (!result.ok) {
    refusal_ = Refusal{result.reason.value_or("error"), ++refusals_};
  }
  if (result.ok) {
    refusal_.reset();
    timeUp_.reset();
    lastActor_ = actor;
    // Comes before the broadcast, so the state that carries the last move also says that the match
    // is finished. The broadcast follows a refusal too, because the guest needs the
    // acknowledgement.
    if (result.finished) finishHost(result.winner);
  }
  broadcastState();
  if (result.ok) scheduleHost();
  notify();
}

void GamesController::noteRefusal(const std::string& reason) {
  if (status() != GamesStatus::playing) return;
  refusal_ = Refusal{reason, ++refusals_};
  notify();
}

void GamesController::finishHost(const std::optional<std::string>& winner) {
  // The phase check makes the result count once: after the step to result, a second call returns
  // here and can't add to the tally again.
  if (phase() != GamePhase::playing) return;
  lifecycle_->step(GameStep::result);
  tally_.recordResult(players_, winner);
  try {
    if (session_) session_->creditCallTally(tally_);
  } catch (...) {
    // The game's own crediting failed; the result stands.
  }
  turnTimer_.cancel();
  followUpTimer_.cancel();
}

void GamesController::broadcastState(bool resync) {
  if (!session_ || disposed_) return;
  if (selfPlay_) {
    // Nothing leaves the device.
    publishSelfPlay();
    return;
  }
  const GameDefinition* def = definition();
  if (def != nullptr && def->kind != GameKind::turnBased) return;
  Json own;
  Json guestView;
  std::optional<std::string> current;
  Json timer;
  try {
    // Each seat gets its own view from the rules, so what one player must not see is left out
    // before anything is sent.
    own = session_->viewFor(selfId());
    guestView = session_->viewFor(peerId());
    current = session_->currentPlayer();
    timer = session_->timer().toJson();
  } catch (...) {
    return;
  }
  // The host's own fields are updated before the size checks below, so this side shows the move
  // even when the state can't be sent.
  view_ = std::make_shared<const Json>(mapOr(own));
  turn_ = current;
  finished_ = phase() == GamePhase::result;
  winner_ = textOf(member(own, "winner"));
  timerView_ = mapOr(timer);
  ++timerSerial_;

  Json payload = Json::object();
  payload["view"] = guestView;
  payload["turn"] = current ? Json(*current) : Json();
  payload["finished"] = finished_;
  payload["winner"] = winner_ ? Json(*winner_) : Json();
  payload["timer"] = timer;
  payload["tally"] = tally_.toJson();
  payload["ack"] = ackSeq_;
  if (ackError_) payload["ackErr"] = *ackError_;
  if (timeUp_) {
    payload["timeUp"] = {{"n", timeUp_->serial},
                         {"player", timeUp_->player ? Json(*timeUp_->player) : Json()}};
  }
  if (resync) payload["resync"] = true;
  if (mirrored_) payload["epoch"] = epoch_;

  // The number is taken only once the state is known to fit. A refused state would otherwise leave
  // a gap, and the guest would answer the next one with a request for a resync.
  const GameEnvelope e = env("GAME_STATE", std::nullopt, std::nullopt, stateSeq_ + 1, payload);
  // A state over the kind's limit would be refused at every retry, and one
  // over the peer link's control limit would be reported sent and lost:
  // refuse it here, once, with a clear line.
  const Json wire = Json{{"e", e.toJson()}};
  std::size_t units = 0;
  std::size_t limit = 16384;
  bool fits = feature::SignalingService::fitsWire(wire, 16384);
  // The two limits use different measures: fitsWire tests the kind's 16384, the peer link counts
  // UTF-16 units of the whole control text, with the type included. The state must pass both.
  if (fits && transport_ && transport_->controlUnitLimit()) {
    Json full = {{"type", "GAME_STATE"}};
    full["e"] = wire["e"];
    units = utf16Units(dumpSafe(full));
    limit = *transport_->controlUnitLimit();
    fits = units <= limit;
  } else if (!fits) {
    units = dumpSafe(wire).size();
  }
  if (!fits) {
    diag("games.state",
         "state too large: " + std::to_string(units) + " > " + std::to_string(limit));
    return;
  }
  ++stateSeq_;
  const std::uint64_t gen = generation_;
  GameSession* rules = session_.get();
  auto alive = guard_.token();
  send(e, [this, alive, gen, rules](bool ok) {
    // `rules` is compared and never dereferenced, so it does no harm if that session has been
    // destroyed.
    if (ok || !alive || disposed_ || gen != generation_ || session_.get() != rules) return;
    armStateRetry();
  });
  // A resync repeats the present position and so asks for no further commit.
  if (!resync) scheduleCommit();
}

void GamesController::armStateRetry() {
  // With the link down the peer's hello brings a resync when it is back;
  // retrying meanwhile built and refused a state every 80 ms.
  if (!host_.signalingService().ready()) return;
  const std::uint64_t gen = generation_;
  GameSession* rules = session_.get();
  stateRetryTimer_ = scheduler_.after(kResyncDelay, [this, gen, rules] {
    if (disposed_ || gen != generation_ || session_.get() != rules || !rules) return;
    broadcastState(true);
  });
}

// A new lease is a new host session: it numbers our actions and its states
// from the start. Whichever tells the guest first (the host's state over the
// call or the server's record) starts the numbering over; an action numbered
// for the old host would wait at the new one for ever.
void GamesController::followHostEpoch(std::int64_t epoch) {
  if (epoch == guestEpoch_) return;
  // From 0 there was no known host session before, so the numbers already in use are valid and
  // only the epoch is stored.
  if (guestEpoch_ != 0) {
    lastStateSeq_ = 0;
    actionSeq_ = 0;
    outbox_.clear();
    outboxNext_ = 0;
    outboxTimer_.cancel();
  }
  guestEpoch_ = epoch;
}

void GamesController::onState(const GameEnvelope& e) {
  if (isHost_ || !matches(e) || phase() == GamePhase::invited) return;
  const bool resync = member(e.payload, "resync") == true;
  // Handled before anything else, since a new host session counts its states from 1 and the number
  // check below would take them for old ones.
  if (const auto epoch = intOf(member(e.payload, "epoch")); epoch && *epoch > 0) {
    followHostEpoch(*epoch);
  }
  if (const auto ack = intOf(member(e.payload, "ack"))) {
    if (std::exchange(numberAfterHostAck_, false) && *ack > 0) {
      // Adopted from the server while the host kept its session: it has
      // taken actions up to "ack" already, none of them the ones queued here.
      std::int64_t next = *ack;
      // Gives the queued actions the numbers that the host expects next. With ack 7 and two queued
      // they become 8 and 9, actionSeq_ becomes 9, and sending starts again at the front.
      for (GameEnvelope& queued : outbox_) queued.seq = ++next;
      actionSeq_ = next;
      outboxNext_ = 0;
    }
    // Done before the number check, so that even a state that is too old or ahead of a gap can
    // clear the queue.
    onAck(*ack);
  }
  if (e.seq <= lastStateSeq_) return;
  // After state 4, state 6 means that 5 was lost, so a fresh one is requested and 6 is not shown.
  // A state marked as a resync may jump ahead because it is that answer.
  if (e.seq != lastStateSeq_ + 1 && !resync) {
    send(env("GAME_RESYNC"));
    return;
  }
  lastStateSeq_ = e.seq;
  // The host names what it refused of our actions up to "ack".
  if (const auto ack = intOf(member(e.payload, "ack")); ack && *ack > refusalAck_) {
    refusalAck_ = *ack;
    if (const auto err = textOf(member(e.payload, "ackErr"))) {
      refusal_ = Refusal{*err, ++refusals_};
    } else {
      refusal_.reset();
    }
  } else if (refusal_) {
    refusal_.reset();
  }
  // The host keeps naming an expiry until the next accepted move.
  if (const Json& t = member(e.payload, "timeUp"); t.is_object()) {
    // The serial tells a new expiry from the repetition of a known one, so the notice appears once
    // for each.
    if (const auto n = intOf(member(t, "n")); n && *n != timeUpSeen_) {
      timeUpSeen_ = *n;
      timeUp_ = TimeUp{textOf(member(t, "player")), ++refusals_};
    }
  } else {
    timeUp_.reset();
  }
  // The first state is the guest's sign that the host has started; until then it stays at
  // accepted.
  if (phase() == GamePhase::accepted) {
    lifecycle_->step(GameStep::ready);
    lifecycle_->step(GameStep::play);
  }
  view_ = std::make_shared<const Json>(mapOr(member(e.payload, "view")));
  turn_ = textOf(member(e.payload, "turn"));
  winner_ = textOf(member(e.payload, "winner"));
  timerView_ = mapOr(member(e.payload, "timer"));
  ++timerSerial_;
  if (const Json& t = member(e.payload, "tally"); t.is_object()) {
    try {
      tally_.restore(t);
    } catch (...) {
      // A malformed tally keeps ours.
    }
  }
  finished_ = member(e.payload, "finished") == true;
  if (finished_ && phase() == GamePhase::playing) lifecycle_->step(GameStep::result);
  notify();
}

std::optional<GamesController::FollowUp> GamesController::duckFollowUp(GameSession& session) {
  auto* f = dynamic_cast<RevealFollowUp*>(&session);
  if (f == nullptr || !f->pendingHide()) return std::nullopt;
  // The closure holds a raw pointer into the session. scheduleHost() compares the session before
  // it runs the closure, so the pointer is not used after a reset.
  return FollowUp{f->revealDelay(), [f] { f->hideMismatch(); }};
}

// Sets both timers afresh and so may be called after each change. It does nothing for the guest,
// who has no session_, nor for realtime games, in the background or outside play.
void GamesController::scheduleHost() {
  turnTimer_.cancel();
  followUpTimer_.cancel();
  const GameDefinition* def = definition();
  if (!session_ || (def != nullptr && def->kind != GameKind::turnBased) || backgrounded_ ||
      phase() != GamePhase::playing) {
    return;
  }
  GameSession* rules = session_.get();
  if (rules->timer().running()) {
    const auto remaining =
        std::chrono::duration_cast<base::Millis>(rules->timer().remaining()).count();
    turnTimer_ = scheduler_.after(base::Millis(remaining + kTurnSlackMs), [this, rules] {
      if (disposed_ || session_.get() != rules || phase() != GamePhase::playing) return;
      // The clock may have been paused or restarted since the timer was set. If time is left, the
      // timer is set again for the rest instead of ending the turn early.
      if (!rules->timer().isExpired()) {
        scheduleHost();
        return;
      }
      std::optional<std::string> whose;
      try {
        // Asked before onTimeout(), which may pass the turn on; afterwards the answer could name
        // the wrong player.
        whose = rules->currentPlayer();
      } catch (...) {
        whose.reset();
      }
      ActionResult r;
      try {
        r = rules->onTimeout();
      } catch (...) {
        r = ActionResult::rejected("error");
      }
      // A clock that acted is said in both seats, not only heard.
      if (r.ok) timeUp_ = TimeUp{whose, ++refusals_};
      if (r.ok && r.finished) finishHost(r.winner);
      broadcastState();
      scheduleHost();
      notify();
    });
  }
  std::optional<FollowUp> next;
  // The first provider with an answer wins, and the built-in reveal rule is asked last. A provider
  // that throws counts as having none.
  for (const auto& provider : followUps) {
    if (!provider) continue;
    try {
      next = provider(*rules);
    } catch (...) {
      next.reset();
    }
    if (next) break;
  }
  if (!next) next = duckFollowUp(*rules);
  if (next) {
    followUpTimer_ = scheduler_.after(next->delay, [this, rules, run = next->run] {
      if (disposed_ || session_.get() != rules || phase() != GamePhase::playing) return;
      try {
        if (run) run();
      } catch (...) {
        // A failing follow-up changes nothing.
      }
      broadcastState();
      scheduleHost();
      notify();
    });
  }
}

// ---- self-play ----

bool GamesController::developerOptions() const {
  return host_.devBuild();
}

std::string GamesController::selfPlaySeatLabel(const std::string& playerId) {
  return playerId == kSeatA ? "Player A" : "Player B";
}

std::string GamesController::otherSeat() const {
  const std::string seat = selfPlay_ ? selfPlay_->seat : std::string(kSeatA);
  // The pair comes from players_, so it stays right after a rematch has swapped the order. The
  // constants serve only before there are two players.
  if (players_.size() == 2) return players_[0] == seat ? players_[1] : players_[0];
  return seat == kSeatA ? kSeatB : kSeatA;
}

bool GamesController::startSelfPlay(const std::string& gameId, std::optional<Json> setup,
                                    bool rematch) {
  if (disposed_ || !developerOptions()) return false;
  const auto it = byId_.find(gameId);
  if (it == byId_.end()) return false;
  const GameDefinition& def = definitions_[it->second];
  if (def.kind == GameKind::realtime) return false;

  const std::vector<std::string> previousPlayers = players_;
  const Json previousSetup = setup_;
  resetSession();
  // Self-play results must not enter the personal bests. The mute is lifted in endSelfPlay() and
  // on the failure path below; each further way out would have to do so too.
  GameBests::setMuted(true);
  selfPlay_ = std::make_unique<SelfPlay>();
  if (rematch && previousPlayers.size() == 2) {
    players_ = {previousPlayers[1], previousPlayers[0]};
  } else {
    players_ = {kSeatA, kSeatB};
  }
  setup_ = setup ? mapOr(*setup) : (rematch ? previousSetup : Json::object());
  gameSeed_ = secureInt31();
  std::optional<std::string> pack = packFor ? packFor(gameId) : std::nullopt;
  stylePack_ = pack.value_or("flat");
  styleSeed_ = secureInt31();
  packFixed_ = pinsPack ? pinsPack(gameId) : false;
  const std::string sid = newSessionId();
  try {
    session_ = def.create(players_, gameSeed_, sid, setup_, clock_);
  } catch (...) {
    session_.reset();
  }
  if (!session_) {
    selfPlay_.reset();
    GameBests::setMuted(false);
    notify();
    return false;
  }
  gameId_ = gameId;
  sessionId_ = sid;
  isHost_ = true;
  endNotice_.reset();
  lifecycle_.emplace();
  lifecycle_->step(GameStep::invite);
  lifecycle_->step(GameStep::accept);
  lifecycle_->step(GameStep::ready);
  lifecycle_->step(GameStep::play);
  std::optional<std::string> current;
  try {
    current = session_->currentPlayer();
  } catch (...) {
    current.reset();
  }
  // The view starts at the seat that is to move, or at the first player if the rules name nobody.
  selfPlay_->seat = current.value_or(players_.front());
  publishSelfPlay();
  // The opening position plays no effects.
  cueView_ = view_;
  cueTurn_ = turn_;
  scheduleHost();
  notify();
  return true;
}

void GamesController::endSelfPlay() {
  if (!selfPlay_) return;
  seatFollowTimer_.cancel();
  // selfPlay_ is still set during this call, which keeps the session out of closedSessions_. It is
  // reset afterwards, and the peer is not told.
  if (lifecycle_) closeSession(GameEndReason::left, false, true, false);
  selfPlay_.reset();
  GameBests::setMuted(false);
  notify();
}

void GamesController::selfPlaySwitchSeat() {
  if (!selfPlay_ || !session_ || phase() != GamePhase::playing) return;
  // Without this flag, the followStep() inside publishSelfPlay() would turn the seat straight back
  // to the player on turn.
  selfPlay_->manual = true;
  selfPlay_->seat = otherSeat();
  publishSelfPlay();
  // A switch by hand replays nothing.
  cueView_ = view_;
  cueTurn_ = turn_;
  notify();
}

void GamesController::followStep() {
  SelfPlay& sp = *selfPlay_;
  std::optional<std::string> current;
  try {
    current = session_->currentPlayer();
  } catch (...) {
    current.reset();
  }
  // A seat chosen by hand is kept until the turn comes round to it, or until nobody is on turn;
  // from then on the seat follows the turn again.
  if (sp.manual) {
    if (current && *current != sp.seat) return;
    sp.manual = false;
    return;
  }
  if (!current || *current == sp.seat) return;
  // Most games change seats together with the move. Battleship first stays on the seat that fired,
  // so the outcome can be seen, and changes when the timer below runs.
  if (gameId_ != "battleship" || sp.followNow) {
    const std::string old = sp.seat;
    sp.seat = *current;
    // otherView is what the new seat saw before the move. As the old view for cueSounds(), it
    // makes the effects come from one seat's before and after; comparing two different seats would
    // show changes that nobody made.
    std::optional<Json> replay = sp.followNow && sp.heldView ? sp.heldView : sp.otherView;
    sp.heldView.reset();
    if (replay) {
      // The move plays as the new seat sees it: as the opponent's.
      cueView_ = std::make_shared<const Json>(std::move(*replay));
      cueTurn_ = old;
    }
    return;
  }
  if (sp.followPending) return;
  sp.followPending = true;
  // Kept aside, because publishSelfPlay() overwrites otherView at each call and may run again
  // before the delay is over.
  sp.heldView = sp.otherView;
  SelfPlay* record = selfPlay_.get();
  seatFollowTimer_ = scheduler_.after(kBattleshipFollow, [this, record] {
    if (disposed_ || selfPlay_.get() != record) return;
    record->followPending = false;
    record->followNow = true;
    publishSelfPlay();
    record->followNow = false;
    notify();
  });
}

void GamesController::publishSelfPlay() {
  if (!selfPlay_ || !session_) return;
  // Runs before the views are taken, as it may change the seat they are taken for.
  if (phase() == GamePhase::playing) followStep();
  SelfPlay& sp = *selfPlay_;
  const std::string other = otherSeat();
  Json own;
  Json theirs;
  std::optional<std::string> current;
  Json timer;
  try {
    own = session_->viewFor(sp.seat);
    theirs = session_->viewFor(other);
    current = session_->currentPlayer();
    timer = session_->timer().toJson();
  } catch (...) {
    return;
  }
  view_ = std::make_shared<const Json>(mapOr(own));
  turn_ = current;
  finished_ = phase() == GamePhase::result;
  winner_ = textOf(member(own, "winner"));
  timerView_ = mapOr(timer);
  ++timerSerial_;
  // Stored last: followStep() needs the previous value when the next move is published.
  sp.otherView = mapOr(theirs);
}

// ---- cues ----

void GamesController::cueSounds() {
  // Compares the match with what the last call saw and plays only the changes, so calling it again
  // without a change is silent.
  const bool hasSession = sessionId_.has_value();
  const std::string self = selfId();
  const bool invitedHere = phase() == GamePhase::invited && !isHost_;
  const bool myTurn = hasSession && !finished_ && turn_ && *turn_ == self;
  const bool finishedHere = hasSession && finished_;
  const bool playing = hasSession && status() == GamesStatus::playing;

  // A new session starts with a clean memory. Otherwise a rematch that opens on this player's turn
  // would play no turn cue if the last match had ended on it.
  if (sessionId_ != cueSession_) {
    cueSession_ = sessionId_;
    cueMyTurn_ = false;
    cueFinished_ = false;
  }
  if (playing && !cuePlaying_) {
    bus_.emitAt(StageEvent::roundStart);
    sounds_.turn();
  }
  cuePlaying_ = playing;
  if (hasSession) {
    // Compares pointers, not contents: each new state puts a new object in view_. Whoever had the
    // turn before the change made the move, so cueTurn_ and not turn_ decides whether it was the
    // remote side.
    if (view_ != cueView_) {
      const bool remote = cueTurn_ && *cueTurn_ != self;
      for (const StageEvent ev : stage::synthEvents(gameId_.value_or(""), *cueView_, *view_)) {
        bus_.emitAt(ev, remote);
      }
      cueView_ = view_;
      cueTurn_ = turn_;
    }
  } else {
    // Without a match, the memory follows silently, so the emptied view of a closed game triggers
    // no effects.
    cueView_ = view_;
    cueTurn_.reset();
  }
  if (invitedHere && !cueInvited_) {
    sounds_.win();
    bus_.emitAt(StageEvent::invite);
  }
  if (myTurn && !cueMyTurn_) {
    sounds_.turn();
    bus_.emitAt(StageEvent::turnStart);
  } else if (!myTurn && cueMyTurn_ && !finishedHere) {
    bus_.emitAt(StageEvent::turnEnd);
  }
  if (finishedHere && !cueFinished_) {
    if (!winner_) {
      sounds_.turn();
      bus_.emitAt(StageEvent::draw);
    } else if (*winner_ == self) {
      sounds_.win();
      bus_.emitAt(StageEvent::win);
    } else {
      sounds_.win();
      bus_.emitAt(StageEvent::lose);
    }
  }
  // Remembered last, after all the comparisons above have used the old values.
  cueInvited_ = invitedHere;
  cueMyTurn_ = myTurn;
  cueFinished_ = finishedHere;
}

}  // namespace qv::games
