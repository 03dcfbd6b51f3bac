/*
 * Runs one peer's lean connection from the selector's first decision through signalling, relay and
 * stream fallback, network changes and teardown. runStart creates the connection and wires its
 * callbacks; onEvent feeds what happens to the selector, and handleActions turns the selector's
 * answers into phases, events and teardown. Coroutines take a guard token, and often the
 * generation, and check them after an await, because the link may have been destroyed or torn down
 * meanwhile. ready() gates audio, control and tactile sends. A set of connected links and one FEC
 * value are shared by all links and have no lock.
 */
#include "room_media/lean/lean_peer_link.h"

#include <algorithm>
#include <typeinfo>

#include "base/completer.h"
#include "base/detached_task.h"
#include "lean/lean_device_key.h"
#include "lean/lean_exception.h"
#include "room_media/core/call_diag_log.h"
#include "room_media/lean/lean_in_band.h"
#include "room_media/lean/lean_relay_label.h"

namespace qv::room_media {

namespace {

// Raw pointers to links that hold a connection. runStart inserts a link, teardown and the
// destructor erase it; a pointer left behind would be followed by setEncoderFecAll.
std::set<LeanPeerLink*>& connectedLinks() {
  static std::set<LeanPeerLink*> links;
  return links;
}
// The last value given to setEncoderFecAll, kept so that connections created later can be told it
// too. At 0 a new connection is left at its own setting.
std::uint32_t& classFec() {
  static std::uint32_t fec = 0;
  return fec;
}

// Falling back and running on the other transport look the same from outside, so both become
// fellBack. A value outside the listed ones ends up as failed.
LeanLinkPhase phaseOf(lean::SelectorPhase phase) {
  switch (phase) {
    case lean::SelectorPhase::idle:
      return LeanLinkPhase::idle;
    case lean::SelectorPhase::tryingLean:
      return LeanLinkPhase::trying;
    case lean::SelectorPhase::leanActive:
      return LeanLinkPhase::active;
    case lean::SelectorPhase::fallingBack:
    case lean::SelectorPhase::dcActive:
      return LeanLinkPhase::fellBack;
    case lean::SelectorPhase::failed:
      break;
  }
  return LeanLinkPhase::failed;
}

// Goes by position in the SelectorAction variant, so reordering its alternatives would mislabel
// the log without a compile error.
const char* actionName(const lean::SelectorAction& action) {
  switch (action.index()) {
    case 0:
      return "NoAction";
    case 1:
      return "StartLean";
    case 2:
      return "TearDownLean";
    default:
      return "GiveUp";
  }
}

template <class F>
void ignoringErrors(F&& f) {
  try {
    f();
  } catch (...) {
  }
}

// LeanException is tested first, so it keeps its own name whatever standard class it derives from.
// A plain std::runtime_error comes out as "Exception".
std::string errorType(const std::exception& e) {
  if (dynamic_cast<const lean::LeanException*>(&e)) return "LeanException";
  if (dynamic_cast<const std::logic_error*>(&e)) return "StateError";
  return "Exception";
}

const char* eventName(const lean::LeanEvent& event) {
  // The order has to match the alternatives of lean::LeanEvent, since the variant index picks the
  // name. An index past the end reads as "LeanEvent".
  static constexpr const char* kNames[] = {"LeanEstablished",
                                           "LeanHandshakeFailed",
                                           "LeanClosed",
                                           "LeanBlocked",
                                           "LeanMessage",
                                           "LeanStreamCfgEvent",
                                           "LeanPeerStop",
                                           "LeanTactileWatchdog",
                                           "LeanStopAcked",
                                           "LeanPeerRecording",
                                           "LeanRecordingPermitted",
                                           "LeanRecordingRefused",
                                           "LeanRecordingFailClosed",
                                           "LeanPathDead",
                                           "LeanKeysRotated",
                                           "LeanRekeyFailed",
                                           "LeanRtt",
                                           "LeanDecisionChanged",
                                           "LeanSignatureRequested",
                                           "LeanLossyMessage",
                                           "LeanIceStateChanged",
                                           "LeanPairSelected",
                                           "LeanIceRestarted",
                                           "LeanGatheringDone",
                                           "LeanGatherFailed",
                                           "LeanConsentLost",
                                           "LeanConsentRestored",
                                           "LeanLocalSignal",
                                           "LeanIoFailed",
                                           "LeanRelayBound",
                                           "LeanRelayRejected",
                                           "LeanRelayLost",
                                           "LeanRelayHandOverRefused",
                                           "LeanRelayExpired",
                                           "LeanSignatureProvided"};
  return event.index() < std::size(kNames) ? kNames[event.index()] : "LeanEvent";
}

const char* iceStateName(lean::LeanIceState s) {
  switch (s) {
    case lean::LeanIceState::newState:
      return "new";
    case lean::LeanIceState::checking:
      return "checking";
    case lean::LeanIceState::connected:
      return "connected";
    case lean::LeanIceState::completed:
      return "completed";
    case lean::LeanIceState::disconnected:
      break;
  }
  return "disconnected";
}

}  // namespace

// Completes the waiters of a relay request when the request ends.
struct LeanRelayWaiterWake {
  // Shared with the link, so the list outlives a link destroyed while its relay request is still
  // running.
  std::shared_ptr<std::vector<base::Completer<bool>>> waiters;
  ~LeanRelayWaiterWake() {
    // The list is emptied before anyone is woken, so a waiter that resumes at once and touches the
    // list does not disturb this loop.
    for (auto& w : std::exchange(*waiters, {})) w.complete(true);
  }
};

const char* leanLinkPhaseName(LeanLinkPhase phase) noexcept {
  static constexpr const char* kNames[] = {"idle",     "trying", "active",
                                           "fellBack", "failed", "closed"};
  // Indexed by the enum's value; the names must stay in the order of LeanLinkPhase.
  return kNames[static_cast<int>(phase)];
}

// selector_ reads p_.linkKey and p_.leanDeadlineMs after params has been moved into p_. Members
// are initialised in the order they are declared, so p_ has to be declared ahead of selector_.
LeanPeerLink::LeanPeerLink(LeanTransportHost& host, Params params)
    : host_(host),
      p_(std::move(params)),
      selector_(lean::TransportLeanFlag::force, host.negativeCache(), p_.linkKey,
                leanLinkClassName(host.linkClass()), p_.leanDeadlineMs, kFirstAudioWindowMs,
                lean::SystemClock(host.clock())) {}

// Invalidating the guard turns the tokens held by suspended coroutines false, so they return
// instead of touching a destroyed link.
LeanPeerLink::~LeanPeerLink() {
  connectedLinks().erase(this);
  guard_.invalidate();
}

void LeanPeerLink::diag(const std::string& line) const {
  callDiag("lean", line);
}

// Does nothing once finish() has closed the streams, so an event meant to be the last one has to
// be emitted before finish().
void LeanPeerLink::emit(LeanLinkEvent event) {
  if (!streamsClosed_) events_.emit(event);
}

// Only asks the selector and records its phase; no connection is created here, and the actions go
// back to the caller to act on. The remote offer is fixed to the single token lean1. A GiveUp is
// announced straight away because handleActions is not involved.
lean::SelectorActions LeanPeerLink::begin() {
  const auto local = lean::TransportOffer::forFlag();
  const auto remote = offerFromTokens({"lean1"});
  auto actions = selector_.begin(local, remote);
  state_.phase = phaseOf(selector_.phase());
  std::string names;
  for (const auto& a : actions) names += (names.empty() ? "" : ",") + std::string(actionName(a));
  diag(std::string("begin: flag=force initiator=") + (p_.initiator ? "true" : "false") +
       " remote=[lean1] actions=[" + names + "]");
  for (const auto& a : actions)
    if (const auto* g = std::get_if<lean::GiveUp>(&a)) emit(LeanLinkGaveUp{g->reason});
  return actions;
}

QCoro::Task<void> LeanPeerLink::startConnection() {
  // starting_ covers the time runStart is suspended, when connection_ is still null and a second
  // call would otherwise create a second connection. It is cleared on a throw as well, so that a
  // later call can try again.
  if (connection_ || finished_ || starting_) co_return;
  starting_ = true;
  auto alive = guard_.token();
  try {
    auto running = runStart(generation_);
    co_await std::move(running);
  } catch (...) {
    if (alive) starting_ = false;
    throw;
  }
  if (alive) starting_ = false;
}

// Tells whether work begun in an earlier generation should stop. teardown raises generation_, so a
// coroutine that slept through one sees a mismatch even if the other flags look normal. A phase of
// failed does not count by itself.
bool LeanPeerLink::gone(std::uint64_t generation) const {
  return finished_ || blocked_ || generation != generation_ ||
         state_.phase == LeanLinkPhase::fellBack || state_.phase == LeanLinkPhase::closed;
}

QCoro::Task<void> LeanPeerLink::runStart(std::uint64_t g) {
  auto alive = guard_.token();
  if (gone(g)) co_return;
  // The signature is discarded and a throw from the key is ignored, so the start goes on either
  // way.
  if (p_.context.deviceKey)
    ignoringErrors(
        [&] { p_.context.deviceKey->sign(std::vector<std::uint8_t>(32, 0), [](auto, auto) {}); });
  auto stunTask = host_.resolveStun();
  auto stun = co_await std::move(stunTask);
  // The token is tested first: after an await the link may no longer exist, and gone() reads its
  // members.
  if (!alive || gone(g)) co_return;
  auto addressTask = host_.localAddresses();
  auto addresses = co_await std::move(addressTask);
  if (!alive || gone(g)) co_return;
  // The baseline for migration: migrate looks for an address that is not in this list, and
  // dropStaleInterfaces removes those the host no longer has.
  knownAddresses_ = addresses;
  callDiag("attempt.start", std::string(p_.initiator ? "initiator" : "responder") +
                                " link=" + leanLinkClassName(currentClass()) +
                                " sockets=" + std::to_string(addresses.size()) +
                                " stun=" + std::to_string(stun.size()) + " relayApi=true");
  const auto& runtime = host_.runtime();
  lean::LeanSessionConfig session(
      p_.initiator ? lean::LeanRole::initiator : lean::LeanRole::responder, p_.sessionId, p_.psk,
      p_.context.deviceKey, p_.context.expectedPeerKeys, runtime.killSwitch(), runtime.denyList(),
      currentClass());
  lean::LeanConnectionConfig config{session, addresses, addresses.empty(), stun};
  try {
    connection_ = runtime.createConnection(config);
  } catch (const std::exception& e) {
    callDiag("lean.fail", "createConnection threw " + errorType(e) + ": " + e.what() +
                              " (local addresses=" + std::to_string(addresses.size()) + ")");
    // Reported to the selector as a failed attempt, so that its fallback decision is carried out
    // rather than leaving the link in trying.
    earlyFailure();
    co_return;
  }
  connectedLinks().insert(this);
  if (classFec() > 0) ignoringErrors([&] { connection_->setEncoderFec(classFec()); });
  // The listeners go in before scheduleDrain and localSignal, so whatever those calls raise
  // already has someone to receive it.
  signalSub_ = connection_->listenLocalSignals([this](const std::string& s) { sendEnvelope(s); });
  eventSub_ = connection_->listenEvents([this](const lean::LeanEvent& e) { onEvent(e); });
  // Only the initiator asks for a relay. This timer is the latest trigger for a slow attempt; an
  // ICE disconnect or a dead path may ask sooner, and ensureRelay makes a single request whichever
  // comes first.
  if (p_.initiator)
    relayTimer_ = host_.scheduler().after(kRelayArm, [this] {
      if (!pairSelected_) ensureRelay();
    });
  armStream(kStreamArm);
  connection_->setOnIncomingView([this](const lean::LeanIncomingView& v) { onInboundView(v); });
  connection_->scheduleDrain();
  tickTimer_ = host_.scheduler().every(kTick, [this] {
    if (finished_) return;
    // handleActions emits events and notifies the host, and either may lead to this link's
    // destruction. The token is therefore checked before selector_ and tickTimer_ are used again.
    auto alive = guard_.token();
    lean::SelectorActions actions = selector_.tick();
    const bool idle = std::all_of(actions.begin(), actions.end(), [](const auto& a) {
      return std::holds_alternative<lean::NoAction>(a);
    });
    // A tick that decided nothing changed nothing to tell.
    if (!idle) handleActions(actions);
    // Only the attempt's deadline needs the tick: lean active or given up,
    // the selector never decides anything on it again.
    if (alive && selector_.phase() != lean::SelectorPhase::tryingLean) tickTimer_.cancel();
  });
  keepAliveTimer_ = host_.scheduler().every(kKeepAlive, [this] { keepAlive(); });
  // With no snapshot, the next address reading becomes the baseline instead of counting as a
  // change.
  addressSnapshot_.reset();
  if (host_.addressesNotified()) {
    // Read for the baseline now and then only when the kernel says the
    // addresses may have changed.
    addressSub_ = host_.addressChanges().subscribe([this] { pollAddresses(); });
    pollAddresses();
  } else {
    pollTimer_ = host_.scheduler().every(kAddressPoll, [this] { pollAddresses(); });
  }
  std::string first;
  try {
    first = connection_->localSignal();
  } catch (const std::exception& e) {
    callDiag("lean.fail", "localSignal threw " + errorType(e) + ": " + e.what() +
                              " (local addresses=" + std::to_string(addresses.size()) +
                              ", gone=" + (gone(g) ? "true" : "false") + ")");
    // If the link ended in the meantime there is no attempt left to fail, so the error is only
    // logged.
    if (!gone(g)) earlyFailure();
    co_return;
  }
  if (gone(g)) co_return;
  sendEnvelope(first);
  // Signals that arrived before the connection existed are applied now, in arrival order and after
  // our own first signal has gone out. The token and gone() are checked on each round because
  // applying one may end the link.
  while (!queuedSignals_.empty()) {
    if (!alive || gone(g)) co_return;
    std::string text = std::move(queuedSignals_.front());
    queuedSignals_.pop_front();
    auto applying = applyRemoteSignal(std::move(text));
    co_await std::move(applying);
  }
  if (alive && !gone(g)) host_.scheduleNotify();
}

void LeanPeerLink::earlyFailure() {
  // Once the selector has left tryingLean the attempt is decided, and a late failure must not be
  // reported to it again.
  if (selector_.phase() == lean::SelectorPhase::tryingLean)
    handleActions(selector_.onLeanFailed(lean::LeanFailure::iceFailed));
}

// Carries out the selector's decisions in order. StartLean and NoAction do nothing themselves, but
// let the phase become active if the selector is now leanActive. TearDownLean alone leaves the
// phase as it was, while GiveUp sets it to failed.
void LeanPeerLink::handleActions(const lean::SelectorActions& actions) {
  bool startOrNone = false;
  for (const auto& action : actions) {
    if (!std::holds_alternative<lean::NoAction>(action))
      diag(std::string("selector action ") + actionName(action));
    if (std::holds_alternative<lean::TearDownLean>(action)) {
      state_.established = false;
      base::runDetached(teardown(), "lean teardown");
      // The selector was given the host's negative cache at construction, so the host is asked to
      // save it after a torn-down attempt.
      host_.persistNegativeCache();
    } else if (const auto* g = std::get_if<lean::GiveUp>(&action)) {
      state_.phase = LeanLinkPhase::failed;
      emit(LeanLinkGaveUp{g->reason});
    } else {
      startOrNone = true;
    }
  }
  if (startOrNone && selector_.phase() == lean::SelectorPhase::leanActive)
    state_.phase = LeanLinkPhase::active;
  host_.scheduleNotify();
}

bool LeanPeerLink::ready() const {
  // Trying is accepted as well as active. The phase turns active only when the peer's first audio
  // arrives, so if both ends waited for active before sending, neither would ever get there.
  return !finished_ && !blocked_ && connection_ && state_.established &&
         (state_.phase == LeanLinkPhase::trying || state_.phase == LeanLinkPhase::active);
}

lean::LeanLinkClass LeanPeerLink::currentClass() const {
  // setLinkClass stores an override that wins from then on; until then the host's own reading is
  // used.
  return classOverride_.value_or(host_.linkClass());
}

// ---- signalling ----

std::string LeanPeerLink::streamHint(const std::string& signal) const {
  // With a stream relay known, {"a":1} becomes {"a":1,"stream":true}; ordered_json keeps the
  // existing members in their order. Text that does not parse, or is not an object, goes out
  // untouched, as parsing is told not to throw.
  if (!host_.streamRelay()) return signal;
  auto value = nlohmann::ordered_json::parse(signal, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return signal;
  value["stream"] = true;
  return value.dump();
}

void LeanPeerLink::sendEnvelope(const std::string& signal) {
  if (finished_ || blocked_) return;
  const std::string text = streamHint(signal);
  std::optional<std::vector<std::string>> tokens;
  // Only the first envelope carries the transport tokens; later ones hold the signal alone.
  if (!firstSignalSent_) {
    tokens = LeanEnvelope::firstTokens();
    firstSignalSent_ = true;
  }
  if (p_.envelope) p_.envelope(LeanEnvelope::build(p_.peerId, tokens, text));
}

QCoro::Task<void> LeanPeerLink::onEnvelope(LeanEnvelope envelope) {
  if (finished_ || blocked_ || !envelope.signalJson) co_return;
  if (!connection_) {
    // runStart may still be waiting for STUN or addresses, so early signals are held until it
    // drains them. The queue is bounded, and signals beyond kMaxQueuedSignals are dropped.
    if (queuedSignals_.size() < LeanEnvelope::kMaxQueuedSignals)
      queuedSignals_.push_back(std::move(*envelope.signalJson));
    co_return;
  }
  auto applying = applyRemoteSignal(std::move(*envelope.signalJson));
  co_await std::move(applying);
}

QCoro::Task<void> LeanPeerLink::applyRemoteSignal(std::string text) {
  // Read before the signal goes to the connection, so the relay address and stream hint are kept
  // even if the connection then refuses the text.
  handOverNote(text);
  if (!connection_) co_return;
  ignoringErrors([&] { connection_->addRemoteSignal(text); });
  co_return;
}

void LeanPeerLink::handOverNote(const std::string& text) {
  const bool mentionsStream = text.find("\"stream\"") != std::string::npos;
  // Skips the parse when nothing new can be learned. With a relay address already held, a signal
  // is parsed only if it mentions "stream" and the peer has not advertised one yet. Without an
  // address, each signal is parsed.
  if (relayAddress_ && !(mentionsStream && !peerAdvertisedStream_)) return;
  const auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return;
  // Only a JSON true counts, not a string or a number, and only the first one triggers
  // streamAdvertisement.
  if (auto s = value.find("stream"); s != value.end() && *s == true && !peerAdvertisedStream_) {
    peerAdvertisedStream_ = true;
    streamAdvertisement();
  }
  if (relayAddress_) return;
  const auto relay = value.find("relay");
  if (relay == value.end() || !relay->is_object()) return;
  const auto addr = relay->find("addr");
  if (addr == relay->end() || !addr->is_string() || addr->get_ref<const std::string&>().empty())
    return;
  // A peer's address is used only as a host and port we can parse.
  const auto parsed = app::GroupSeat::hostPort(addr->get<std::string>());
  if (!parsed) {
    callDiag("carrier", "peer relay address dropped: not a host and port");
    return;
  }
  // Kept as the peer wrote it, for ensureStream to use. The first accepted address stays; a later
  // one is ignored by the check above.
  relayAddress_ = addr->get<std::string>();
}

QCoro::Task<std::optional<std::string>> LeanPeerLink::currentSignal() {
  if (!connection_ || finished_) co_return std::nullopt;
  try {
    co_return streamHint(connection_->localSignal());
  } catch (...) {
    co_return std::nullopt;
  }
}

// ---- events ----

void LeanPeerLink::onEvent(const lean::LeanEvent& event) {
  if (finished_) return;
  std::string line = std::string("event ") + eventName(event);
  if (const auto* ice = std::get_if<lean::LeanIceStateChanged>(&event))
    line += std::string(" ") + iceStateName(ice->state);
  diag(line);
  // Read before the handlers run, because they can move the selector on. The same event means two
  // things: while trying, it is a failed attempt for the selector to judge; afterwards, it is a
  // working link going down or being lost.
  const bool trying = selector_.phase() == lean::SelectorPhase::tryingLean;
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, lean::LeanEstablished>) {
          CallDiagLog::instance().end("net.outage", "link re-established");
          // Has to be set before afterEstablished, whose control messages go out only when ready()
          // holds, and ready() requires it.
          state_.established = true;
          state_.peerIdentity = e.peerIdentity;
          handleActions(selector_.onLeanEstablished());
          afterEstablished();
          emit(LeanLinkEstablished{});
        } else if constexpr (std::is_same_v<E, lean::LeanPairSelected>) {
          onPairSelected(e.relayed);
        } else if constexpr (std::is_same_v<E, lean::LeanHandshakeFailed>) {
          // A denial ends the link for good. The flag and phase are set before listeners hear of
          // it, and the event is emitted before finish(), which would otherwise suppress it.
          if (e.failure == lean::HandshakeFailure::denied) {
            diag("handshake refused: the peer is blocked");
            blocked_ = true;
            state_.phase = LeanLinkPhase::closed;
            state_.established = false;
            emit(LeanLinkPeerDenied{});
            base::runDetached(teardown(), "lean teardown");
            finish();
          } else if (trying) {
            handleActions(selector_.onLeanFailed(lean::LeanFailure::handshakeRejected));
          } else {
            lost("handshake failed");
          }
        } else if constexpr (std::is_same_v<E, lean::LeanIceStateChanged>) {
          if (e.state == lean::LeanIceState::disconnected) onIceDisconnected();
        } else if constexpr (std::is_same_v<E, lean::LeanIoFailed>) {
          if (trying) {
            handleActions(selector_.onLeanFailed(lean::LeanFailure::iceFailed));
          } else {
            lost("I/O failure");
          }
        } else if constexpr (std::is_same_v<E, lean::LeanRelayLost> ||
                             std::is_same_v<E, lean::LeanRelayRejected>) {
          callDiag("relay.problem", eventName(event));
          host_.scheduleNotify();
        } else if constexpr (std::is_same_v<E, lean::LeanDecisionChanged>) {
          host_.scheduleNotify();
        } else if constexpr (std::is_same_v<E, lean::LeanConsentRestored>) {
          pathUp();
        } else if constexpr (std::is_same_v<E, lean::LeanConsentLost>) {
          if (trying) {
            handleActions(selector_.onLeanFailed(lean::LeanFailure::remoteGone));
          } else {
            pathDown();
          }
        } else if constexpr (std::is_same_v<E, lean::LeanPathDead>) {
          // Asked for even while trying, since a relay may still save the attempt. The grace
          // period applies only to a link that had left trying.
          ensureRelay();
          if (!trying) pathDown();
        } else if constexpr (std::is_same_v<E, lean::LeanRecordingRefused>) {
          emit(LeanLinkRecordingRefused{e.recording});
        } else if constexpr (std::is_same_v<E, lean::LeanRecordingFailClosed>) {
          emit(LeanLinkRecordingRefused{e.recording});
        } else if constexpr (std::is_same_v<E, lean::LeanPeerRecording>) {
          emit(LeanLinkPeerRecording{e.active, static_cast<std::uint32_t>(e.value)});
        } else if constexpr (std::is_same_v<E, lean::LeanTactileWatchdog>) {
          // The running count goes to the mapper with each report, so successive reports carry
          // different numbers.
          ++watchdogReports_;
          for (auto& m : LeanTactileMapper::staleToWires(e.stale, devices_, watchdogReports_))
            if (!streamsClosed_) tactileWires_.emit(m);
        } else if constexpr (std::is_same_v<E, lean::LeanPeerStop>) {
          if (!streamsClosed_) tactileWires_.emit(nlohmann::json{{"type", "TOY_STOP"}, {"v", 1}});
          emit(LeanLinkPeerStop{});
          host_.scheduleNotify();
        } else if constexpr (std::is_same_v<E, lean::LeanMessage> ||
                             std::is_same_v<E, lean::LeanLossyMessage>) {
          handleControl(e.bytes);
        } else if constexpr (std::is_same_v<E, lean::LeanClosed>) {
          const auto reason = e.reason();
          if (trying) {
            handleActions(selector_.onLeanFailed(reason == lean::LeanCloseReason::backlogOverflow
                                                     ? lean::LeanFailure::backlogOverflow
                                                     : lean::LeanFailure::remoteGone));
          } else if (!blocked_) {
            // Reached only when this side did not block the link; a close that follows our own
            // block is not reported as a loss.
            lost(reason == lean::LeanCloseReason::backlogOverflow ? "backlog overflow"
                 : e.byPeer                                       ? "closed by the peer"
                                                                  : "closed");
          }
        }
      },
      event);
}

void LeanPeerLink::afterEstablished() {
  // On the stream relay the link is described as cellular, constrained and expensive, whatever the
  // real network is.
  if (onStream_)
    ignoringErrors([&] { connection_->setLink(lean::LeanLinkClass::cellular, true, true); });
  sendControlText(leanTactileCapsMessage(false));
  announceAudioCaps();
  host_.scheduleNotify();
}

void LeanPeerLink::announceAudioCaps() {
  // Nothing goes out before the link is ready, and afterEstablished makes the announcement then; a
  // class change before that is therefore not lost.
  if (!ready()) return;
  const bool exp = expensive_;
  callDiag("audio.caps", std::string("local plat=desktop link=") +
                             leanLinkClassName(currentClass()) + " exp=" + (exp ? "1" : "0"));
  sendControlText(leanAudioCapsMessage(leanLinkClassName(currentClass()), exp));
}

void LeanPeerLink::handleControl(std::span<const std::uint8_t> bytes) {
  auto input = classifyLeanControl(bytes);
  if (auto* caps = std::get_if<LeanControlAudioCaps>(&input)) {
    const std::string before = remoteCaps_ ? remoteCaps_->tripleText() : "?/?/?";
    const bool hadCaps = remoteCaps_.has_value();
    remoteCaps_ = caps->caps;
    // Logged only for the first message or when the triple differs, so repeated identical caps do
    // not fill the log.
    if (!hadCaps || remoteCaps_->tripleText() != before)
      callDiag("audio.caps", remoteCaps_->diagText());
    // Answers the peer's caps once. Without the flag, two links running this code would reply to
    // each other's replies without end.
    if (!answeredCaps_) {
      answeredCaps_ = true;
      announceAudioCaps();
    }
    host_.scheduleNotify();
  } else if (auto* tactile = std::get_if<LeanControlTactile>(&input)) {
    state_.remoteTactile = tactile->ok;
    host_.scheduleNotify();
  } else if (auto* text = std::get_if<LeanControlText>(&input)) {
    if (!streamsClosed_) controlIn_.emit(text->text);
  }
}

// ---- inbound ----

void LeanPeerLink::onFirstAudio() {
  // Called for each incoming audio item, but does work only while the selector is still trying, so
  // later frames cost one comparison.
  if (selector_.phase() != lean::SelectorPhase::tryingLean) return;
  handleActions(selector_.onFirstAudio());
  if (selector_.phase() == lean::SelectorPhase::leanActive) {
    // handleActions sets this only when the list held a StartLean or NoAction; setting it again
    // covers an empty list.
    state_.phase = LeanLinkPhase::active;
    emit(LeanLinkProven{});
    host_.scheduleNotify();
  }
}

void LeanPeerLink::onInboundView(const lean::LeanIncomingView& view) {
  if (finished_ || blocked_) return;
  switch (view.kind()) {
    case lean::LeanIncomingKind::audio: {
      onFirstAudio();
      const auto payload = view.payload();
      // inbound_ is reused for each frame and its bytes point into the view's payload. A sink that
      // wants the audio after it returns has to copy it.
      inbound_.frameNumber = view.tick();
      inbound_.bytes = payload.data();
      inbound_.length = payload.size();
      inbound_.voiced = view.marked();
      inbound_.frameMs = view.frameMs() == 40 ? 40 : 20;
      inbound_.kind = view.frameClass();
      if (audioSink_) {
        // A throwing sink is logged and stopped here, so the error does not travel back into the
        // connection that is delivering the view.
        try {
          audioSink_(inbound_);
        } catch (const std::exception& e) {
          diag(std::string("audio sink failed: ") + errorType(e));
        } catch (...) {
          diag("audio sink failed: unknown");
        }
      }
      break;
    }
    case lean::LeanIncomingKind::tactile: {
      const auto item = view.toIncoming();
      if (auto map = LeanTactileMapper::decode(item, devices_); map && !streamsClosed_)
        tactileWires_.emit(*map);
      break;
    }
    default:
      break;
  }
}

// ---- path ----

void LeanPeerLink::pathDown() {
  // A running grace timer means the path is already known to be down. Returning here keeps
  // repeated reports from extending the wait or restarting ICE each time.
  if (graceTimer_.active() || finished_) return;
  diag("path down, waiting for it to return");
  CallDiagLog::instance().begin(
      "path.down", std::string("grace 35s relayed=") + (state_.relayed ? "true" : "false"));
  emit(LeanLinkPathChanged{false});
  // Only the initiator restarts, so the two ends do not both begin a restart for the same outage.
  if (p_.initiator && connection_) ignoringErrors([&] { connection_->restartIce(); });
  graceTimer_ = host_.scheduler().after(kGrace, [this] { lost("path not restored"); });
}

void LeanPeerLink::pathUp() {
  // Consent can be reported as restored without a preceding pathDown; then there is nothing to
  // undo and no event to send.
  if (!graceTimer_.active()) return;
  graceTimer_.cancel();
  CallDiagLog::instance().end("path.down", "path restored");
  CallDiagLog::instance().end("net.outage", "restored");
  emit(LeanLinkPathChanged{true});
}

void LeanPeerLink::lost(const std::string& reason) {
  if (finished_ || blocked_) return;
  diag("pair lost: " + reason);
  CallDiagLog::instance().end("path.down", "lost: " + reason);
  graceTimer_.cancel();
  // fellBack makes ready() false and gone() true, which stops sends and pending start work. The
  // connection itself is not torn down here.
  state_.phase = LeanLinkPhase::fellBack;
  state_.established = false;
  emit(LeanLinkLost{reason});
  host_.scheduleNotify();
}

// ---- sends ----

bool LeanPeerLink::sendControlText(const std::string& text) {
  // ready() covers the established flag and the phase, so text sent too early is refused with
  // false rather than queued.
  if (!connection_ || !ready()) return false;
  try {
    connection_->sendControlJson({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  } catch (const lean::LeanException&) {
    return false;
  }
  return true;
}

bool LeanPeerLink::sendLossyText(const std::string& text) {
  // Text over kMaxLossyBytes is refused whole; it is neither split nor sent by the reliable route.
  if (!connection_ || !ready() || text.size() > kMaxLossyBytes) return false;
  try {
    connection_->sendLossyJson({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  } catch (const lean::LeanException&) {
    return false;
  }
  return true;
}

bool LeanPeerLink::sendTactileWire(const nlohmann::json& message) {
  // Noted even while the link is not ready, because devices_ is what the encoder and decoder
  // consult for later messages. A message without a type compares as null and is skipped.
  if (message.is_object() && message.value("type", nlohmann::json()) == "TOY_STATUS")
    devices_.noteOwnStatus(message);
  if (!connection_ || !ready()) return false;
  const auto encoded = LeanTactileMapper::encode(message, devices_);
  if (std::holds_alternative<TactileNotMapped>(encoded)) return false;
  // A stop is carried out before the mute and capability checks below, so neither of them can hold
  // it back.
  if (std::holds_alternative<TactileStopRequest>(encoded)) {
    emergencyStop();
    return true;
  }
  try {
    // Muted output counts as handled and returns true; false is left for messages this link could
    // not deliver.
    if (connection_->tactileMuted()) return true;
  } catch (const lean::LeanException&) {
    return false;
  }
  if (!state_.remoteTactile) return false;
  for (const auto& frame : std::get<TactileFrames>(encoded).frames) {
    try {
      connection_->sendTactile(frame);
    } catch (const lean::LeanException& e) {
      // Frames before this one have already gone out. Becoming muted halfway still counts as
      // handled; another status makes the whole message a false, even though part of it was sent.
      return e.status() == lean::LeanStatus::muted;
    }
  }
  return true;
}

void LeanPeerLink::emergencyStop() {
  ignoringErrors([&] {
    // The runtime's kill switch, the one also given to each session config, is engaged first and
    // even when this link has no connection. Each step ignores its own errors, so a failure in one
    // does not skip the other.
    if (host_.runtime().killSwitch()) host_.runtime().killSwitch()->engage();
  });
  if (connection_) ignoringErrors([&] { connection_->emergencyStop(); });
  host_.scheduleNotify();
}

std::int64_t LeanPeerLink::elapsedMs() {
  const std::int64_t now = host_.clock().monotonicMs();
  // Only forward steps are added, and lastMono_ keeps the highest reading. With readings 500, 480
  // and 530 the total is 0, 0 and 30.
  if (lastMono_ && now > *lastMono_) elapsed_ += now - *lastMono_;
  if (!lastMono_ || now > *lastMono_) lastMono_ = now;
  return elapsed_;
}

std::int64_t LeanPeerLink::nextTick(std::optional<std::int64_t> n) {
  const std::int64_t elapsed = elapsedMs();
  std::int64_t base;
  if (n || lastNumberedTick_ < 0) {
    // Whole 20 ms slots since the first reading: 130 ms gives slot 6. For a numbered frame this
    // matters only the first time, when it fixes the offset; later ones follow their own number.
    base = elapsed / 20;
  } else {
    // Continues from the last numbered frame: tick 12 at 300 ms and an unnumbered send at 700 ms
    // give 12 + 20 = 32.
    base = lastNumberedTick_ + (elapsed - lastNumberedElapsed_) / 20;
  }
  // lastTick_ starts at -1, so the first floor is 0. No tick falls below the floor, which makes a
  // duplicate or late frame number take the next free tick instead of repeating one.
  const std::int64_t floor = lastTick_ + 1;
  std::int64_t tick = std::max(floor, base);
  if (n) {
    // Peer-facing numbers come from our own capture clock, but a caller may
    // pass anything: differences saturate instead of overflowing.
    if (!tickOffset_) {
      std::int64_t offset = 0;
      if (__builtin_sub_overflow(*n, tick, &offset)) offset = 0;
      tickOffset_ = offset;
    }
    std::int64_t wanted = 0;
    if (__builtin_sub_overflow(*n, *tickOffset_, &wanted)) wanted = floor;
    tick = std::max(floor, wanted);
  }
  // A frame number that leaps far ahead is cut to kMaxTickJump past the last tick. The following
  // frames then climb by at most that much each until they catch up.
  if (lastTick_ != -1 && tick - lastTick_ > kMaxTickJump) tick = lastTick_ + kMaxTickJump;
  return tick;
}

void LeanPeerLink::noteSent(std::int64_t tick, int frameMs, bool numbered) {
  // Call only after a send that succeeded; a refused frame leaves its tick free. A 40 ms frame at
  // tick 30 records 31, so the next one starts at 32 or later.
  lastTick_ = tick + (frameMs == 40 ? 1 : 0);
  lastSendElapsed_ = elapsed_;
  if (numbered) {
    lastNumberedTick_ = tick;
    lastNumberedElapsed_ = elapsed_;
  }
}

bool LeanPeerLink::sendAudioFrame(int frameMs, std::span<const std::uint8_t> payload, bool voiced,
                                  std::optional<std::int64_t> n) {
  if (!connection_ || !ready()) return false;
  // The tick is chosen before the send but recorded after it, so nextTick and noteSent belong
  // together with no other send in between.
  const std::int64_t tick = nextTick(n);
  try {
    connection_->sendAudio(static_cast<std::uint64_t>(tick), payload,
                           lean::AudioFlags{voiced, frameMs == 40 ? 40 : 20});
  } catch (const lean::LeanException&) {
    return false;
  }
  noteSent(tick, frameMs, n.has_value());
  return true;
}

bool LeanPeerLink::sendAudioRange(std::span<const std::uint8_t> bytes, int frameMs,
                                  std::size_t length, std::size_t offset, bool voiced,
                                  std::int64_t frameNumber) {
  if (!connection_ || !ready()) return false;
  const std::int64_t tick = nextTick(frameNumber);
  try {
    connection_->sendAudioRange(static_cast<std::uint64_t>(tick), bytes, offset, length,
                                frameMs == 40 ? 40 : 20, voiced);
  } catch (const lean::LeanException&) {
    return false;
  }
  noteSent(tick, frameMs, true);
  return true;
}

void LeanPeerLink::keepAlive() {
  if (!ready()) return;
  const std::int64_t elapsed = elapsedMs();
  // Real audio resets the quiet time as well, so an empty frame goes out only after 400 ms without
  // a successful send. Before the first send there is no time to compare, and one goes out at
  // once.
  if (lastSendElapsed_ && elapsed - *lastSendElapsed_ < 400) return;
  sendAudioFrame(20, {}, false);
}

void LeanPeerLink::setEncoderFecAll(std::uint32_t value) {
  if (value == classFec()) return;
  // Stored before the loop, and runStart reads it for new connections, so links that connect later
  // get the same value. Errors are ignored per link, so one refusal does not keep the value from
  // the others.
  classFec() = value;
  for (LeanPeerLink* link : connectedLinks())
    if (link->connection_) ignoringErrors([&] { link->connection_->setEncoderFec(value); });
}

bool LeanPeerLink::announceRecording(std::uint32_t id, std::uint8_t kinds, bool active) {
  // Needs an established connection but does not look at the phase, unlike the sends gated by
  // ready().
  if (!connection_ || !state_.established || finished_ || blocked_) return false;
  try {
    if (active) {
      connection_->beginRecording(id, kinds);
    } else {
      connection_->endRecording(id);
    }
  } catch (const std::exception& e) {
    diag(std::string("recording notice refused: ") + e.what());
    // False tells the caller that the connection did not accept the notice, whichever standard
    // exception it threw.
    return false;
  }
  return true;
}

std::optional<lean::EncoderDecision> LeanPeerLink::decision() const {
  if (!connection_) return std::nullopt;
  try {
    return connection_->decision();
  } catch (...) {
    return std::nullopt;
  }
}

void LeanPeerLink::onResume(std::chrono::microseconds duration) {
  if (connection_) ignoringErrors([&] { connection_->onResume(duration); });
  host_.scheduleNotify();
}

// ---- lifecycle ----

QCoro::Task<void> LeanPeerLink::teardown() {
  diag("connection torn down");
  // Makes work started earlier recognise itself as stale: runStart, migrate, the migration check
  // and the relay and stream attempts compare their saved generation with this one.
  ++generation_;
  // graceTimer_ is not in this list; lost(), finish() and dispose() cancel it themselves.
  for (auto* t : {&migrationTimer_, &pollTimer_, &debounceTimer_, &tickTimer_, &keepAliveTimer_,
                  &relayTimer_, &streamTimer_})
    t->cancel();
  addressSub_ = {};
  // Moved out first, so a callback that arrives during disposal finds connection_ null, and a
  // second teardown has nothing left to dispose.
  auto connection = std::move(connection_);
  connectedLinks().erase(this);
  if (connection) {
    // Callbacks and subscriptions go before dispose(), so events raised while disposing do not
    // reach this link.
    ignoringErrors([&] { connection->setOnIncomingView({}); });
    signalSub_ = {};
    eventSub_ = {};
    ignoringErrors([&] { connection->dispose(); });
  }
  // Gives back the relay allocation, if there is one, after the connection that used it has been
  // disposed.
  release();
  co_return;
}

void LeanPeerLink::finish() {
  // Blocking, a denial and dispose() all end here, and the check makes sure the host hears of the
  // end once.
  if (finished_) return;
  finished_ = true;
  graceTimer_.cancel();
  tickTimer_.cancel();
  keepAliveTimer_.cancel();
  streamsClosed_ = true;
  // Kept last, because the host may let go of the link in response, and no member is touched after
  // it.
  host_.linkEnded(this);
}

void LeanPeerLink::block() {
  if (blocked_) return;
  blocked_ = true;
  // The identity is known only after a handshake. A link blocked before that closes all the same,
  // but adds nothing to the deny list.
  if (state_.peerIdentity)
    ignoringErrors([&] { host_.runtime().denyList()->add(*state_.peerIdentity); });
  // Has to come before teardown(), which moves the connection out of connection_.
  if (connection_) ignoringErrors([&] { connection_->block(); });
  state_.phase = LeanLinkPhase::closed;
  state_.established = false;
  base::runDetached(teardown(), "lean teardown");
  finish();
}

QCoro::Task<void> LeanPeerLink::dispose() {
  if (finished_) co_return;
  diag("pair disposed");
  graceTimer_.cancel();
  if (!blocked_) {
    state_.phase = LeanLinkPhase::closed;
    state_.established = false;
  }
  auto tearing = teardown();
  co_await std::move(tearing);
  finish();
}

// ---- relays ----

void LeanPeerLink::ensureRelay() {
  // The responder does not allocate; it learns the address from the initiator's signals.
  // relayAttempted_ is set before the request starts and is not cleared when it fails, so
  // overlapping triggers lead to one request.
  if (!p_.initiator || relayAttempted_ || finished_ || blocked_) return;
  relayAttempted_ = true;
  base::runDetached(ensureRelayRun(), "lean relay");
}

QCoro::Task<void> LeanPeerLink::ensureRelayRun() {
  auto alive = guard_.token();
  const std::uint64_t g = generation_;
  // While this is true, awaitRelay joins the waiters instead of returning at once.
  relayRunning_ = true;
  // Whatever the outcome, a stream attempt waiting for the relay goes on.
  LeanRelayWaiterWake wake{relayWaiters_};
  auto allocating = allocate();
  auto allocation = co_await std::move(allocating);
  if (alive) relayRunning_ = false;
  if (!alive || !allocation) co_return;
  // The answer came too late for this connection. allocate() has already stored the allocation's
  // id, so it is returned rather than left held at the relay.
  if (finished_ || blocked_ || !connection_ || g != generation_) {
    release();
    co_return;
  }
  try {
    connection_->setRelayGrant(*allocation);
    diag("relay grant handed to the connection");
  } catch (const std::exception& e) {
    diag("relay grant refused: " + errorType(e));
    release();
  }
}

QCoro::Task<std::optional<lean::LeanRelayAllocation>> LeanPeerLink::allocate() {
  auto alive = guard_.token();
  LeanRelayPort* relay = host_.relay();
  if (!relay) {
    diag("relay allocation refused or unavailable");
    co_return std::nullopt;
  }
  try {
    // The whole request gets 2.5 s; an answer after that is not used.
    base::Completer<std::optional<app::LeanRelayGrant>> answer(host_.scheduler());
    // The lambda captures nothing and takes what it needs as parameters. A coroutine copies its
    // parameters into its frame, whereas captures live in the lambda object, which may be gone
    // before the detached request finishes.
    auto request =
        [](LeanRelayPort* port, std::string label,
           base::Completer<std::optional<app::LeanRelayGrant>> done) -> QCoro::Task<void> {
      try {
        auto asking = port->allocate(std::move(label));
        done.complete(co_await std::move(asking));
      } catch (...) {
        done.fail(std::current_exception());
      }
    };
    base::runDetached(request(relay, relayFingerprintLabel(p_.callId), answer),
                      "lean relay allocate");
    // The timer and the request share one completer through copies, and whichever finishes first
    // decides what the await below yields.
    auto timeout = host_.scheduler().after(kRelayTimeout, [answer]() mutable {
      answer.failWith(std::runtime_error("TimeoutException"));
    });
    auto grant = co_await answer;
    if (!alive) co_return std::nullopt;
    if (!grant) {
      diag("relay allocation refused or unavailable");
      co_return std::nullopt;
    }
    auto resolving = host_.resolveHostPort(grant->relayAddr);
    auto resolved = co_await std::move(resolving);
    if (!alive) co_return std::nullopt;
    if (!resolved) {
      diag("relay address " + grant->relayAddr + " did not resolve");
      // Stored only so that release() can return the allocation; without an address to use, it is
      // of no further value here.
      allocId_ = grant->allocId;
      release();
      co_return std::nullopt;
    }
    diag("relay allocated " + std::to_string(grant->allocId));
    if (grant->stream) streamAdvertisement();
    // From here on the allocation belongs to the link, and release() in teardown or after a direct
    // pair gives it back.
    allocId_ = grant->allocId;
    relayAddress_ = *resolved;
    std::vector<std::vector<std::uint8_t>> tokens;
    for (const auto& t : grant->legTokens) tokens.push_back(*leanInBandUnhex(t, 16));
    co_return lean::LeanRelayAllocation(*resolved, grant->allocId, std::move(tokens));
  } catch (const std::exception& e) {
    // The timeout is a runtime_error recognised by its text, so changing the message in the timer
    // above would make it log as a plain Exception.
    if (alive)
      diag(std::string("relay allocation failed: ") +
           (std::string(e.what()) == "TimeoutException" ? "TimeoutException" : errorType(e)));
    co_return std::nullopt;
  }
}

void LeanPeerLink::release() {
  if (!allocId_) return;
  // The id is taken out before the request starts, so calling release() again from another path
  // does not return the same allocation twice.
  const std::int64_t id = *std::exchange(allocId_, std::nullopt);
  LeanRelayPort* relay = host_.relay();
  if (!relay) return;
  // Works only with its own parameters and no member of the link, so it can finish after the link
  // is gone. Errors are dropped.
  auto run = [](LeanRelayPort* port, std::int64_t allocId) -> QCoro::Task<void> {
    try {
      auto releasing = port->release(allocId, kReleaseTimeout);
      co_await std::move(releasing);
    } catch (...) {
    }
  };
  base::runDetached(run(relay, id), "lean relay release");
}

void LeanPeerLink::onPairSelected(bool relayed) {
  callDiag("path.selected", relayed ? "RELAY" : "direct");
  // Set by softNetworkChange, so this branch runs only for a pair that follows a network change. A
  // change at 5000 ms with the pair selected at 5420 ms logs gap_ms=420; the exchange clears the
  // start, so the next pair is not counted again.
  if (changeStartMs_) {
    const std::int64_t gap =
        host_.clock().monotonicMs() - *std::exchange(changeStartMs_, std::nullopt);
    std::string rtt = "n/a";
    if (connection_)
      ignoringErrors([&] {
        // The rtt is divided by 1000 for the log, so a count of 48500 is printed as 48 ms.
        if (auto r = connection_->stats().rtt) rtt = std::to_string(r->count() / 1000);
      });
    callDiag("path.migrate.validated", "rtt=" + rtt + "ms path=" + (relayed ? "RELAY" : "direct"));
    callDiag("path.migrate.done",
             "gap_ms=" + std::to_string(gap) +
                 " (change to new path selected; the old path carried audio meanwhile)");
    migrationTimer_.cancel();
    CallDiagLog::instance().end("net.outage", "migrated");
    if (connection_ && !onStream_) base::runDetached(dropStaleInterfaces(), "lean drop interfaces");
  }
  pairSelected_ = true;
  // A pair is found, so the fallbacks still waiting on their timers are not needed.
  relayTimer_.cancel();
  streamTimer_.cancel();
  state_.relayed = relayed;
  // A direct pair does not use the relay, so its allocation is given back early instead of at
  // teardown.
  if (!relayed) release();
  host_.scheduleNotify();
}

QCoro::Task<void> LeanPeerLink::dropStaleInterfaces() {
  auto alive = guard_.token();
  auto reading = host_.localAddresses();
  auto list = co_await std::move(reading);
  if (!alive || !connection_) co_return;
  // With known addresses A and B and a current list of B and C, A is dropped and B stays. C is not
  // added here; migrate does that. If the connection refuses, the loop stops and the address stays
  // in the list for a later pass.
  for (auto it = knownAddresses_.begin(); it != knownAddresses_.end();) {
    if (std::find(list.begin(), list.end(), *it) == list.end()) {
      try {
        connection_->dropInterface(*it);
      } catch (...) {
        co_return;
      }
      it = knownAddresses_.erase(it);
    } else {
      ++it;
    }
  }
}

void LeanPeerLink::onIceDisconnected() {
  // Worked out before ensureRelay(), which sets relayAttempted_ and would make this false.
  const bool relayPending = p_.initiator && !relayAttempted_ && !pairSelected_;
  ensureRelay();
  const bool responderWaiting = p_.responderWaitsForRelay && !pairSelected_;
  const bool streamPending =
      host_.streamRelay() && !streamAttempted_ && connection_ && connection_->streamSupported();
  // A disconnect fails the attempt only when no fallback is open: a relay about to be requested, a
  // responder told to wait for one, or a stream not yet tried. Otherwise the attempt goes on until
  // its deadline.
  if (selector_.phase() == lean::SelectorPhase::tryingLean && !relayPending && !responderWaiting &&
      !streamPending)
    handleActions(selector_.onLeanFailed(lean::LeanFailure::iceFailed));
}

// ---- stream relay ----

void LeanPeerLink::streamAdvertisement() {
  // Read before the host is told, because noteStreamAdvertised may be what makes streamRelay()
  // available.
  const bool known = host_.streamRelay().has_value();
  host_.noteStreamAdvertised();
  // Known already: the stream timer was armed at connection start.
  if (known || !host_.streamRelay()) return;
  // The stream attempt begins only after another timer, so the deadline is moved out to leave it
  // time to run.
  selector_.extendLeanDeadline(kStreamDeadlineExtensionMs);
  armStream(kStreamArm);
}

void LeanPeerLink::armStream(base::Millis after) {
  if (!host_.streamRelay()) return;
  streamTimer_ = host_.scheduler().after(after, [this] {
    // Checked when the timer fires, not when it is armed, since a pair may be selected or the link
    // may end in between.
    if (!pairSelected_ && !finished_ && !blocked_)
      base::runDetached(ensureStream(), "lean stream relay");
  });
}

QCoro::Task<void> LeanPeerLink::awaitRelay() {
  // There are three cases: no request made yet, so it is run and awaited here; one under way, so
  // this joins its waiters; or one already over, so it returns at once. It reports no result, and
  // the caller looks at relayAddress_ afterwards.
  if (!relayAttempted_) {
    relayAttempted_ = true;
    auto running = ensureRelayRun();
    co_await std::move(running);
    co_return;
  }
  if (!relayRunning_) co_return;
  base::Completer<bool> done(host_.scheduler());
  relayWaiters_->push_back(done);
  co_await done;
}

QCoro::Task<void> LeanPeerLink::ensureStream() {
  auto alive = guard_.token();
  const auto config = host_.streamRelay();
  if (!config || streamAttempted_ || !connection_ || !connection_->streamSupported()) co_return;
  const std::uint64_t g = generation_;
  // Set before the first await, so a second timer or caller arriving while this one is suspended
  // does not start another attempt.
  streamAttempted_ = true;
  callDiag("carrier",
           "lean attempt failed, reason: udpBlocked (no pair after 3500 ms); trying the stream "
           "relay");
  if (p_.initiator && !relayAddress_ && !finished_ && !blocked_) {
    auto waiting = awaitRelay();
    co_await std::move(waiting);
    if (!alive) co_return;
  }
  if (!relayAddress_ || finished_ || blocked_) {
    // An initiator still without an address after awaiting the relay will not get one, so the
    // attempt ends for good. A responder clears the flag and looks again after kStreamRetry.
    if (p_.initiator || finished_ || blocked_) {
      callDiag("carrier", "stream relay not possible: no relay allocation");
      co_return;
    }
    // The responder waits for the initiator's relay address in a signal.
    streamAttempted_ = false;
    armStream(kStreamRetry);
    co_return;
  }
  auto resolving = host_.resolveHostPort(config->address);
  auto resolved = co_await std::move(resolving);
  if (!alive) co_return;
  if (!resolved || finished_ || blocked_) {
    callDiag("carrier", "stream relay not possible: " + config->address + " did not resolve");
    co_return;
  }
  // The resolve may have outlasted a teardown, in which case the connection it was meant for is
  // gone.
  if (g != generation_ || !connection_) co_return;
  // The two ends take different addresses according to their role, so they do not clash on the
  // stream.
  const std::string virtualAddress =
      p_.initiator ? kInitiatorStreamAddress : kResponderStreamAddress;
  try {
    // The stream is attached before the relay is moved to its virtual address. onStream_ is set
    // only after both calls succeed, so a throw from either leaves the link treated as an ordinary
    // one.
    connection_->attachStream(*resolved, virtualAddress + ":9", *relayAddress_, config->serverName);
    connection_->moveRelay(virtualAddress);
    onStream_ = true;
    ignoringErrors([&] { connection_->setLink(lean::LeanLinkClass::cellular, true, true); });
    callDiag("carrier", "stream relay attached (TLS to " + config->serverName +
                            "), link class set to constrained");
  } catch (const std::exception& e) {
    callDiag("carrier", "stream relay failed: " + errorType(e));
  }
}

// ---- link class and migration ----

void LeanPeerLink::setLinkClass(lean::LeanLinkClass cls, bool constrained, bool expensive) {
  // Read before the override is stored; afterwards currentClass() would return the new value and
  // no change would be seen.
  const lean::LeanLinkClass previous = currentClass();
  const bool expensiveChanged = expensive != expensive_;
  classOverride_ = cls;
  expensive_ = expensive;
  if (previous != cls || expensiveChanged) announceAudioCaps();
  callDiag("net.link", std::string(leanLinkClassName(cls)) + (expensive ? " expensive" : "") +
                           (constrained ? " constrained" : "") + " (was " +
                           leanLinkClassName(previous) + ")");
  if (connection_) {
    ignoringErrors([&] {
      // On the stream relay the connection keeps the constrained description, and the real class
      // is used only for the log, the caps and the migration check.
      if (onStream_) {
        connection_->setLink(lean::LeanLinkClass::cellular, true, true);
      } else {
        connection_->setLink(cls, constrained, expensive);
      }
    });
  }
  // Only a move between two known classes starts a migration. Going from unknown to cellular is a
  // first reading, not a change of network, and so is skipped.
  if (previous != cls && previous != lean::LeanLinkClass::unknown &&
      cls != lean::LeanLinkClass::unknown && connection_ && !finished_ && !blocked_ &&
      state_.phase != LeanLinkPhase::fellBack && state_.phase != LeanLinkPhase::closed)
    softNetworkChange(previous, cls, "link-class");
}

void LeanPeerLink::pollAddresses() {
  if (!connection_ || finished_ || blocked_ || state_.phase == LeanLinkPhase::fellBack ||
      state_.phase == LeanLinkPhase::closed)
    return;
  base::runDetached(pollAddressesRun(), "lean address poll");
}

QCoro::Task<void> LeanPeerLink::pollAddressesRun() {
  auto alive = guard_.token();
  auto reading = host_.localAddresses();
  auto list = co_await std::move(reading);
  if (!alive) co_return;
  const std::set<std::string> now(list.begin(), list.end());
  // The first reading after a start or a class change only sets the baseline.
  if (!addressSnapshot_) {
    addressSnapshot_ = now;
    co_return;
  }
  // The addresses went back to the baseline before the debounce ran out, so a short flap causes no
  // migration.
  if (now == *addressSnapshot_) {
    debounceTimer_.cancel();
    co_return;
  }
  // Further differences do not restart the timer, so a network that keeps changing is still
  // handled once kAddressDebounce has passed since the first one.
  if (debounceTimer_.active()) co_return;
  debounceTimer_ = host_.scheduler().after(
      kAddressDebounce, [this] { base::runDetached(debounceFired(), "lean address debounce"); });
}

QCoro::Task<void> LeanPeerLink::debounceFired() {
  auto alive = guard_.token();
  auto reading = host_.localAddresses();
  auto list = co_await std::move(reading);
  if (!alive) co_return;
  const std::set<std::string> now(list.begin(), list.end());
  // Read afresh and compared again. If the baseline was A and the host now has A and B, the pair
  // becomes the new baseline and a migration starts; if only A is left, nothing happens. A
  // baseline cleared by a class change also ends it here.
  if (!addressSnapshot_ || now == *addressSnapshot_) co_return;
  addressSnapshot_ = now;
  if (connection_ && !finished_ && !blocked_)
    softNetworkChange(currentClass(), currentClass(), "address-change");
}

void LeanPeerLink::softNetworkChange(lean::LeanLinkClass from, lean::LeanLinkClass to,
                                     const std::string& reason) {
  if (!connection_) return;
  // A class change usually brings new addresses with it. Clearing the baseline and the pending
  // debounce keeps those from starting a second migration for the same event.
  if (reason != "address-change") {
    addressSnapshot_.reset();
    debounceTimer_.cancel();
    // Notified, nothing else would take the new baseline.
    if (addressSub_.active()) pollAddresses();
  }
  CallDiagLog::instance().begin("net.outage", std::string("network changed ") +
                                                  leanLinkClassName(from) + " to " +
                                                  leanLinkClassName(to) + " (" + reason + ")");
  callDiag("path.migrate.start", std::string("from=") + leanLinkClassName(from) +
                                     " to=" + leanLinkClassName(to) + " reason=" + reason +
                                     " relayed=" + (state_.relayed ? "true" : "false") +
                                     " onStream=" + (onStream_ ? "true" : "false"));
  changeStartMs_ = host_.clock().monotonicMs();
  // Zeroed first, so if stats() throws, the later check compares against 0 rather than a count
  // from an earlier change.
  bytesAtChange_ = 0;
  ignoringErrors([&] { bytesAtChange_ = connection_->stats().receivedCount; });
  base::runDetached(migrate(generation_), "lean migrate");
}

QCoro::Task<void> LeanPeerLink::migrate(std::uint64_t g) {
  auto alive = guard_.token();
  std::optional<std::string> fresh;
  if (!onStream_) {
    auto reading = host_.localAddresses();
    auto list = co_await std::move(reading);
    if (!alive) co_return;
    // Takes the first address not known before. With A known and a list of A, B and C, the
    // connection is told about B. On the stream relay no address is sought and nullopt is passed.
    for (const auto& a : list)
      if (std::find(knownAddresses_.begin(), knownAddresses_.end(), a) == knownAddresses_.end()) {
        fresh = a;
        break;
      }
  }
  if (finished_ || blocked_ || g != generation_ || !connection_) co_return;
  try {
    if (onStream_) {
      connection_->networkChanged(std::nullopt);
    } else {
      connection_->networkChanged(fresh);
      // Added only after networkChanged accepted it, so a refused address still counts as new at
      // the next change.
      if (fresh) knownAddresses_.push_back(*fresh);
    }
    if (state_.relayed) ignoringErrors([&] { connection_->moveRelay(fresh); });
  } catch (const std::exception& e) {
    callDiag("path.migrate.failed",
             "reason=" + errorType(e) + ", falling back to the network check");
  }
  // Armed even when the change was refused, so the check still decides whether the old path
  // survived. It carries the generation it belongs to.
  migrationTimer_ = host_.scheduler().after(kMigrationCheck, [this, g] { migrationCheck(g); });
}

void LeanPeerLink::migrationCheck(std::uint64_t g) {
  // The timer may belong to a connection that has since been replaced or torn down; the generation
  // tells.
  if (g != generation_ || !connection_ || finished_ || blocked_) return;
  std::uint64_t received = 0;
  ignoringErrors([&] { received = connection_->stats().receivedCount; });
  // A count of 1200 at the change and 1201 now is enough to call the path alive, unless a grace
  // period is running, which means the path has been reported down. If stats() throws, received
  // stays 0 and the path counts as dead.
  if (received > bytesAtChange_ && !graceTimer_.active()) {
    CallDiagLog::instance().end("net.outage", "path survived, no reconnect");
    if (changeStartMs_) {
      callDiag("path.migrate.done", "gap_ms=0 (old path survived, no new pair needed)");
      changeStartMs_.reset();
    }
    return;
  }
  callDiag("path.migrate.failed", "reason=no data 4s after the change, new attempt");
  // Cleared before the link is given up, so a pair selected later is not logged as the end of this
  // migration.
  changeStartMs_.reset();
  callDiag("net.reconnect", "no data after the network change, new attempt");
  lost("network changed");
}

}  // namespace qv::room_media
