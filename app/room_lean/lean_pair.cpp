/*
 * Runs one call pairing as a state machine fed by three inputs: tick for time, onMessage for the
 * peer's messages and onLinkEvent for the link. An attempt is identified by sid_, and messages or
 * queued entries with another sid are kept away from the current link. sendOffer or onOffer opens
 * an attempt, startLink creates its link, and endAttempt lets the link go and sets the time of the
 * next try. State changes go through set, which logs them and tells the engine, except for the
 * final one in dispose. After each suspension the coroutines check that the pair still exists
 * before touching it.
 */
#include "room_lean/lean_pair.h"

#include <cxxabi.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <typeinfo>
#include <variant>

#include "base/bounded_json.h"
#include "base/detached_task.h"
#include "lean/lean_device_key.h"
#include "lean/lean_kill_switch.h"
#include "lean/lean_session_id.h"
#include "room_media/core/call_diag_log.h"

namespace qv::room_lean {

namespace {

// Indexed by the enum's numeric value, so the order must match LeanPairState: connected is 2 and
// gives the third name.
constexpr const char* kPairStateNames[] = {"signalling", "connecting",  "connected", "reconnecting",
                                           "retrying",   "unreachable", "blocked",   "closed"};

std::string pairErrorTypeName(const std::exception& e) {
  const char* mangled = typeid(e).name();
  int status = 0;
  // The demangler returns a malloc buffer, or null on failure, when the mangled name is used
  // instead. The text is copied into a string before free, which accepts null.
  char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && readable ? readable : mangled;
  std::free(readable);
  return name;
}

std::optional<nlohmann::json> pairObjectOf(const std::string& text) {
  auto value = app::parseJsonBounded(text);
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

// Keeps the link until its disposal has finished.
QCoro::Task<void> pairDisposeLink(std::shared_ptr<LeanPairLink> link) {
  auto disposing = link->dispose();
  co_await std::move(disposing);
}

}  // namespace

const char* leanPairStateName(LeanPairState state) noexcept {
  return kPairStateNames[static_cast<int>(state)];
}

std::string toString(LeanPairState state) {
  return std::string("LeanPairState.") + leanPairStateName(state);
}

// The side with the smaller id is the initiator: own "a1" against peer "b2" offers, while the
// other device compares the other way round and answers. The comparison reads ownId_ and peerId_,
// so both must stay declared before initiator_.
LeanPair::LeanPair(std::shared_ptr<const room_media::LeanCallBinding> binding,
                   std::string peerSession, LeanPairHost& host,
                   std::shared_ptr<lean::LeanDeviceKey> deviceKey, LeanPairCallbacks callbacks,
                   std::string peerId, std::string roomKeyId, std::string ownId)
    : binding_(std::move(binding)),
      peerSession_(std::move(peerSession)),
      host_(host),
      deviceKey_(std::move(deviceKey)),
      cb_(std::move(callbacks)),
      peerId_(std::move(peerId)),
      roomKeyId_(std::move(roomKeyId)),
      ownId_(std::move(ownId)),
      initiator_(ownId_ < peerId_),
      clock_(host.clock()) {
  if (!binding_ || !deviceKey_) throw std::invalid_argument("a pair needs a binding and a key");
  attemptStart_ = lastOffer_ = lastSignal_ = clock_.now();
}

LeanPair::~LeanPair() {
  // Turns off the callbacks and coroutines that hold a token before the link goes. The link then
  // moves into a detached task that owns it, because a destructor cannot wait for its disposal.
  guard_.invalidate();
  subscriptions_.clear();
  if (link_ && !disposed_) base::runDetached(pairDisposeLink(std::move(link_)), "call pair link");
}

bool LeanPair::connected() const {
  return (state_ == LeanPairState::connected || state_ == LeanPairState::reconnecting) && link_ &&
         link_->established();
}

std::vector<std::uint8_t> LeanPair::ownKey() const {
  const auto key = deviceKey_->publicKey();
  return {key.begin(), key.end()};
}

void LeanPair::log(const std::string& line) const {
  room_media::callDiag("lean", line);
}

// ---- the attempt ----

void LeanPair::start() {
  if (started_ || disposed_) return;
  started_ = true;
  if (initiator_) {
    sendOffer();
  } else {
    // A responder cannot offer, so it asks for one. An initiator that still believes it is
    // connected ends that link and offers again; in other states it ignores the message.
    send(LeanSigMessage::restart());
  }
}

void LeanPair::sendOffer() {
  // A fresh sid makes late answers, signals and byes of earlier attempts fail the sid comparison.
  // The per-attempt flags and counters are reset with it.
  sid_ = lean::LeanSessionId::generate();
  peerKey_.reset();
  answered_ = false;
  byeSent_ = false;
  offerSends_ = 1;
  signalRepeats_ = 0;
  ++attempts_;
  attemptStart_ = lastOffer_ = clock_.now();
  retryAt_.reset();
  log("call pair: offer to " + peerId_ + " (attempt " + std::to_string(attempts_) + ")");
  // Offers are never queued: the tick repeats them instead.
  if (cb_.send) cb_.send(LeanSigMessage::offer(ownKey(), sid_));
  set(LeanPairState::signalling, std::string());
}

// Only answers and signals are kept when the connection does not take them. At 16 entries the
// oldest one is dropped to make room.
void LeanPair::send(const LeanSigMessage& message) {
  if (disposed_) return;
  const bool taken = cb_.send && cb_.send(message);
  if (taken) return;
  if (message.op() != LeanSigOp::answer && message.op() != LeanSigOp::signal) return;
  if (outbox_.size() >= kOutboxSize) outbox_.pop_front();
  outbox_.push_back(message);
}

void LeanPair::flushOutbox() {
  // The queue is emptied first because send may append to outbox_ again. Entries refused once more
  // return in their old order, and those of an earlier sid are discarded.
  auto queued = std::move(outbox_);
  outbox_.clear();
  for (const auto& message : queued)
    if (message.sid() == sid_) send(message);
}

void LeanPair::tick() {
  if (disposed_ || !started_) return;
  // Links let go of since the last tick are released here, outside their own events.
  retired_.clear();
  flushOutbox();
  const std::int64_t now = clock_.now();
  switch (state_) {
    case LeanPairState::signalling:
      // With no answer, the offer goes out at 0 and 6000 ms, the second send reaching
      // kMaxOfferSends. At 20000 ms the pair becomes unreachable, and from 22000 ms a tick starts
      // a new attempt with a new sid. A responder just waits for an offer.
      if (!initiator_) break;
      if (now - attemptStart_ >= kNoAnswerMs) {
        set(LeanPairState::unreachable, std::string("no answer"));
        retryAt_ = now + kRetryMs;
      } else if (offerSends_ < kMaxOfferSends && now - lastOffer_ >= kOfferRepeatMs) {
        if (cb_.send) cb_.send(LeanSigMessage::offer(ownKey(), sid_));
        ++offerSends_;
        lastOffer_ = now;
      }
      break;
    case LeanPairState::unreachable:
    case LeanPairState::retrying:
      if (initiator_ && retryAt_ && now >= *retryAt_) sendOffer();
      break;
    case LeanPairState::connecting:
      // After 2000 ms without a local signal the latest one is sent again, at most three times per
      // attempt. A new signal from the link restarts the wait but not the count.
      if (now - lastSignal_ >= kSignalRepeatMs && signalRepeats_ < kMaxSignalRepeats) {
        lastSignal_ = now;
        ++signalRepeats_;
        base::runDetached(repeatSignal(), "call pair signal repeat");
      }
      break;
    default:
      break;
  }
}

QCoro::Task<void> LeanPair::repeatSignal() {
  // One read at a time: a slow currentSignal must not let later ticks pile up further repeats.
  if (repeatRunning_) co_return;
  auto alive = guard_.token();
  repeatRunning_ = true;
  std::optional<std::string> text;
  const auto link = link_;
  try {
    if (link && !link->established()) {
      auto reading = link->currentSignal();
      text = co_await std::move(reading);
    }
  } catch (...) {
    // The flag is cleared on failure too, or no signal would ever be repeated again. The token is
    // checked first because the pair may be gone by then.
    if (alive) repeatRunning_ = false;
    throw;
  }
  if (!alive) co_return;
  repeatRunning_ = false;
  // A signal of a link replaced meanwhile belongs to no current attempt.
  if (!text || disposed_ || state_ != LeanPairState::connecting || link_ != link) co_return;
  auto object = pairObjectOf(*text);
  if (!object) co_return;
  send(LeanSigMessage::signal(std::move(*object), sid_));
}

// Sends what the link wants to tell the peer. A responder's first envelope becomes the answer,
// carrying its own key, and is stored so that a repeated offer can be answered again. Later ones,
// and all of the initiator's, go out as plain signals.
void LeanPair::linkEnvelope(const nlohmann::ordered_json& envelope) {
  if (disposed_) return;
  const auto lean = envelope.find("lean");
  if (lean == envelope.end() || !lean->is_object()) return;
  auto object = pairObjectOf(lean->dump());
  if (!object) return;
  lastSignal_ = clock_.now();
  if (initiator_ || answered_) {
    send(LeanSigMessage::signal(std::move(*object), sid_));
    return;
  }
  answered_ = true;
  storedAnswer_ = object->dump();
  send(LeanSigMessage::answer(ownKey(), std::move(*object), sid_));
}

// ---- incoming ----

QCoro::Task<void> LeanPair::onMessage(LeanSigMessage message) {
  if (disposed_ || state_ == LeanPairState::blocked) co_return;
  // Taken before the switch, since the offer and answer cases move the message away.
  const bool current = message.sid() == sid_;
  switch (message.op()) {
    case LeanSigOp::offer: {
      auto handling = onOffer(std::move(message));
      co_await std::move(handling);
      break;
    }
    case LeanSigOp::answer: {
      auto handling = onAnswer(std::move(message));
      co_await std::move(handling);
      break;
    }
    case LeanSigOp::signal:
      if (link_ && current) {
        // The local share keeps the link alive if the attempt ends while the envelope is being
        // applied.
        const auto link = link_;
        auto applying = link->onEnvelope(room_media::LeanEnvelope{message.leanJson()});
        co_await std::move(applying);
      }
      break;
    case LeanSigOp::decline:
      if (current && (state_ == LeanPairState::signalling || state_ == LeanPairState::connecting))
        endAttempt("peer declined (" + message.reason() + ")", false,
                   {.state = LeanPairState::unreachable});
      break;
    case LeanSigOp::bye:
      // The initiator offers again at the next tick. A responder gets the same time set but does
      // not act on it, and waits for the peer's offer.
      if (current && link_) endAttempt("peer ended the attempt", false, {.retryNow = initiator_});
      break;
    case LeanSigOp::restart:
      if (initiator_ && connected()) endAttempt("peer restarted", false, {.retryNow = true});
      break;
  }
}

// Checks come before any change of state: a declined offer leaves a running attempt untouched. The
// decline carries the offer's own sid, so the peer can match it to its attempt.
QCoro::Task<void> LeanPair::onOffer(LeanSigMessage message) {
  if (!host_.runtimeReady()) {
    send(LeanSigMessage::decline("unavailable", message.sid()));
    co_return;
  }
  if (initiator_) {
    send(LeanSigMessage::decline("role", message.sid()));
    co_return;
  }
  if (link_ && message.sid() == sid_) {
    // A repeated offer of this attempt: our answer may have been lost.
    if (storedAnswer_)
      if (auto object = pairObjectOf(*storedAnswer_))
        send(LeanSigMessage::answer(ownKey(), std::move(*object), sid_));
    co_return;
  }
  const auto& id = *message.id();
  if (!binding_->allows(std::span<const std::uint8_t>(id))) {
    send(LeanSigMessage::decline("not bound", message.sid()));
    co_return;
  }
  // The old attempt ends before sid_ changes, because the bye must carry the old sid. It is quiet
  // so that the engine does not see a short retrying state between the two attempts.
  if (link_) endAttempt("replaced by a new offer", true, {.quiet = true, .retryNow = true});
  sid_ = message.sid();
  peerKey_ = id;
  answered_ = false;
  byeSent_ = false;
  storedAnswer_.reset();
  signalRepeats_ = 0;
  lastSignal_ = clock_.now();
  ++attempts_;
  if (startLink(false)) {
    set(LeanPairState::connecting, std::string());
  } else {
    send(LeanSigMessage::decline("unavailable", sid_));
  }
}

QCoro::Task<void> LeanPair::onAnswer(LeanSigMessage message) {
  // An answer counts only while signalling, so a duplicate arriving after the link has started is
  // ignored.
  if (!initiator_ || state_ != LeanPairState::signalling || message.sid() != sid_) co_return;
  const auto& id = *message.id();
  if (!binding_->allows(std::span<const std::uint8_t>(id))) {
    endAttempt("peer key not bound", true, {.state = LeanPairState::unreachable});
    co_return;
  }
  peerKey_ = id;
  if (!startLink(true)) {
    endAttempt("unavailable", true, {});
    co_return;
  }
  set(LeanPairState::connecting, std::string());
  signalRepeats_ = 0;
  lastSignal_ = clock_.now();
  // set has just run the engine's callback, which may have dropped the link, so link_ is looked at
  // again.
  if (link_) {
    const auto link = link_;
    auto applying = link->onEnvelope(room_media::LeanEnvelope{message.leanJson()});
    co_await std::move(applying);
  }
}

// Creates the link for the current sid_ and peerKey_, wires it up and starts it. Returns false
// when no link could be made or it does not want to start; the caller then tells the peer or ends
// the attempt.
bool LeanPair::startLink(bool initiator) {
  if (!peerKey_) return false;
  LeanCallLinkRequest request;
  request.deviceKey = deviceKey_;
  // The link is told to expect just the key that passed the binding's check.
  request.expectedPeerKeys = {std::vector<std::uint8_t>(peerKey_->begin(), peerKey_->end())};
  request.label = "call:" + roomKeyId_;
  request.initiator = initiator;
  // The responder gets 15000 ms and the initiator 12000 ms, so the responder's limit is 3000 ms
  // longer.
  request.deadlineMs = initiator ? kInitiatorDeadlineMs : kResponderDeadlineMs;
  request.peerId = peerId_;
  request.roomKey = binding_->preSharedKey;
  // The link can outlive the pair while it is being disposed, so the callback tests the token
  // before using this.
  request.envelope = [this, alive = guard_.token()](const nlohmann::ordered_json& envelope) {
    if (alive) linkEnvelope(envelope);
  };
  request.sessionId.assign(sid_.begin(), sid_.end());
  request.roomKeyId = roomKeyId_;
  std::shared_ptr<LeanPairLink> link;
  try {
    link = host_.newCallLink(std::move(request));
  } catch (const std::exception& e) {
    log("call pair: link not created: " + pairErrorTypeName(e));
    return false;
  }
  if (!link) return false;
  // link_ is set before begin, because events raised inside begin are handled at once and work on
  // link_. The subscriptions and the frame sink are in place by then for the same reason.
  link_ = link;
  subscriptions_.clear();
  subscriptions_.push_back(link->events().subscribe(
      [this](const room_media::LeanLinkEvent& event) { onLinkEvent(event); }));
  subscriptions_.push_back(link->controlIn().subscribe([this](const std::string& text) {
    if (!disposed_ && cb_.controlText) cb_.controlText(*this, text);
  }));
  subscriptions_.push_back(link->tactileWires().subscribe([this](const nlohmann::json& message) {
    if (!disposed_ && cb_.tactile) cb_.tactile(*this, message);
  }));
  link->setFrameSink([this, alive = guard_.token()](const room_media::LeanInboundFrame& frame) {
    if (alive && !disposed_ && cb_.frame) cb_.frame(*this, peerId_, frame);
  });
  const auto actions = link->begin();
  // The link may have given up inside begin.
  if (link_ != link) return false;
  // begin answers with a list of actions, and the connection is started only if StartLean is among
  // them. Otherwise the new link is dropped again.
  const bool starts = std::any_of(actions.begin(), actions.end(), [](const auto& action) {
    return std::holds_alternative<lean::StartLean>(action);
  });
  if (!starts) {
    base::runDetached(dropLink(), "call pair drop link");
    return false;
  }
  // Runs detached, so true means that the start is under way, not that the link is connected. The
  // outcome arrives through onLinkEvent.
  base::runDetached(link->startConnection(), "call pair link start");
  return true;
}

// ---- link events ----

void LeanPair::onLinkEvent(const room_media::LeanLinkEvent& event) {
  if (disposed_) return;
  using namespace room_media;  // the link's event names
  if (const auto* e = std::get_if<LeanLinkRecordingRefused>(&event)) {
    if (cb_.recordingRefused) cb_.recordingRefused(*this, e->value);
  } else if (const auto* e = std::get_if<LeanLinkPeerRecording>(&event)) {
    if (cb_.peerRecording) cb_.peerRecording(*this, e->active, e->kinds);
  } else if (std::holds_alternative<LeanLinkPeerDenied>(event)) {
    // Goes straight to blocked without endAttempt, so no retry time is set. In that state tick
    // sends no offers and onMessage ignores the peer.
    if (auto old = takeLink()) base::runDetached(pairDisposeLink(std::move(old)), "call pair link");
    set(LeanPairState::blocked, std::string("blocked identity"));
  } else if (std::holds_alternative<LeanLinkPeerStop>(event)) {
    if (cb_.peerStop) cb_.peerStop(*this);
  } else if (const auto* e = std::get_if<LeanLinkPathChanged>(&event)) {
    // A path change only moves between connected and reconnecting; during setup it is ignored. No
    // reason is passed, so the last one stays.
    if (state_ == LeanPairState::connected || state_ == LeanPairState::reconnecting)
      set(e->up ? LeanPairState::connected : LeanPairState::reconnecting);
  } else if (const auto* e = std::get_if<LeanLinkLost>(&event)) {
    // A changed network is retried at the next tick, other losses after 2000 ms. Either way the
    // peer gets a bye.
    endAttempt("path lost (" + e->reason + ")", true, {.retryNow = e->reason == "network changed"});
  } else if (const auto* e = std::get_if<LeanLinkGaveUp>(&event)) {
    noteUdpBlocked(e->reason);
    endAttempt(e->reason, true, {});
  } else if (std::holds_alternative<LeanLinkProven>(event)) {
    if (state_ != LeanPairState::connected) set(LeanPairState::connected, std::string());
  } else if (std::holds_alternative<LeanLinkEstablished>(event)) {
    set(LeanPairState::connected, std::string());
    // The callback run by set may have let the link go, so it is checked before being handed out.
    if (link_ && cb_.linkReady) cb_.linkReady(*this, *link_);
  }
}

// Only writes a diagnostic line and does not affect retries. Matching ignores case and looks for
// parts of words: "Deadline passed" matches "deadline". The first match ends the search, so there
// is at most one line.
void LeanPair::noteUdpBlocked(const std::string& reason) {
  std::string lower = reason;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* word : {"path", "timeout", "deadline", "unreachable", "nopath"}) {
    if (lower.find(word) != std::string::npos) {
      room_media::callDiag("carrier", "lean attempt failed, reason: udpBlocked (" + reason + ")");
      return;
    }
  }
}

// ---- ending, states ----

void LeanPair::endAttempt(const std::string& reason, bool bye, EndOptions options) {
  log("call pair " + peerId_ + ": attempt ended: " + reason);
  if (bye && link_) sendBye();
  retryAt_ = clock_.now() + (options.retryNow ? 0 : kRetryMs);
  // A QCoro task runs at once up to its first suspension, so link_ is already empty when this line
  // returns. onOffer relies on that: a later drop would take the new link instead.
  base::runDetached(dropLink(), "call pair drop link");
  if (!options.quiet) set(options.state, reason);
}

void LeanPair::sendBye() {
  // At most one bye per attempt; sendOffer and onOffer clear the flag. It is not queued if the
  // connection refuses it.
  if (byeSent_) return;
  byeSent_ = true;
  if (cb_.send) cb_.send(LeanSigMessage::bye(sid_));
}

void LeanPair::set(LeanPairState state, std::optional<std::string> reason) {
  const LeanPairState old = state_;
  state_ = state;
  // Without a reason the previous one stays. Setting the same state again can still update the
  // reason, but it neither logs nor calls the engine.
  if (reason) reason_ = *reason;
  if (old == state) return;
  auto& diag = room_media::CallDiagLog::instance();
  if (state == LeanPairState::connected) {
    // An interruption is tracked only for a pair that has been connected once: leaving connected
    // begins it and the next connected ends it. Blocked and closed are final and do not begin one.
    diag.end("call.interrupted", "pair connected again");
  } else if (wasConnected_ && state != LeanPairState::closed && state != LeanPairState::blocked) {
    diag.begin("call.interrupted",
               std::string("pair ") + leanPairStateName(state) + " " + reason.value_or(""));
  }
  if (state == LeanPairState::connected) wasConnected_ = true;
  // Gives for example "retrying (path lost (timeout)) attempt=2".
  std::string line = leanPairStateName(state);
  if (reason && !reason->empty()) line += " (" + *reason + ")";
  room_media::callDiag("pair.state", line + " attempt=" + std::to_string(attempts_));
  // Comes last, since the callback may call back into the pair and change its state again.
  if (cb_.changed) cb_.changed(*this);
}

std::shared_ptr<LeanPairLink> LeanPair::takeLink() {
  // Unsubscribing first keeps late events of the old link from being taken for those of its
  // successor.
  subscriptions_.clear();
  auto old = std::move(link_);
  link_.reset();
  // Released on the next tick at the earliest, never inside its own event.
  if (old) retired_.push_back(old);
  return old;
}

QCoro::Task<void> LeanPair::dropLink() {
  auto old = takeLink();
  if (!old) co_return;
  auto disposing = pairDisposeLink(std::move(old));
  co_await std::move(disposing);
}

// ---- from the engine ----

void LeanPair::retryNow() {
  if (disposed_ || !started_ || !initiator_) return;
  // Acts only while waiting between attempts, so a running one is not cut off. sendOffer clears
  // retryAt_, which keeps the next tick from offering a second time.
  if (state_ == LeanPairState::unreachable || state_ == LeanPairState::retrying) sendOffer();
}

void LeanPair::block() {
  const auto old = takeLink();
  if (old) old->block();
  std::optional<std::vector<std::uint8_t>> identity;
  // The key from the signalling is preferred; the link's own view of the peer is used only when
  // there is none. If neither is known, nothing goes on the deny list, but the pair is still
  // blocked.
  if (peerKey_) {
    identity.emplace(peerKey_->begin(), peerKey_->end());
  } else if (old) {
    identity = old->peerIdentity();
  }
  if (identity) {
    try {
      host_.denyList().add(*identity);
      try {
        // Errors of the deny list or the callback are swallowed, so the pair reaches the blocked
        // state in any case.
        if (cb_.denied) cb_.denied(*this, *identity);
      } catch (...) {
      }
    } catch (...) {
    }
  }
  outbox_.clear();
  set(LeanPairState::blocked, std::string("blocked"));
}

QCoro::Task<void> LeanPair::dispose(bool announce) {
  if (disposed_) co_return;
  // The bye needs the link, so it is sent before the drop. A blocked peer is not told.
  if (announce && link_ && state_ != LeanPairState::blocked) sendBye();
  // Set before the wait, so that messages, ticks and link events arriving meanwhile do nothing and
  // a second call returns at once.
  disposed_ = true;
  outbox_.clear();
  auto alive = guard_.token();
  auto dropping = dropLink();
  co_await std::move(dropping);
  // The pair may have been destroyed while the link was being disposed; its members must not be
  // touched then.
  if (!alive) co_return;
  retired_.clear();
  // Assigned directly instead of through set, so closing neither logs a state line nor calls the
  // engine's changed callback.
  state_ = LeanPairState::closed;
}

}  // namespace qv::room_lean
