/*
 * Runs one session's toy control in both directions: peers driving local toys, and the local user
 * driving theirs. Inbound messages enter through handle(), which finds the sender among the joined
 * peers and hands the parsed body to the handler for its kind; consent then decides what takes
 * effect. Outbound levels wait in a peer's blender until pump() sends them, while grants, stops
 * and patterns go through reliable(), which retries from an outbox. Receivers, players and sources
 * belong to one engine generation, so syncEngine() has to run before they are touched.
 * CallSimpleTarget spreads one level or pattern over the peers that can be driven.
 */
#include "toys_ui/session/toy_control_session.h"

#include <algorithm>
#include <cmath>

#include "base/detached_task.h"
#include "toys/core/toy_json.h"
#include "toys_ui/controller/toy_controller.h"

namespace qv::toys_ui {

namespace {

using toys::ConsentChange;
using toys::ConsentChangeReason;
using toys::ControlMode;

// The order in which modes are checked; sensors is never a driving mode.
constexpr ControlMode kDriveModes[] = {ControlMode::voice, ControlMode::onScreen,
                                       ControlMode::pattern, ControlMode::videoTracking,
                                       ControlMode::audio};
// Unlike kDriveModes this includes sensors, so clearing with this list leaves no mode behind.
const std::vector<ControlMode> kAllModes = {ControlMode::voice,   ControlMode::onScreen,
                                            ControlMode::pattern, ControlMode::videoTracking,
                                            ControlMode::audio,   ControlMode::sensors};
// What a call offer names; onGrant() ignores a call offer that holds neither of these two.
const std::vector<ControlMode> kOfferModes = {ControlMode::onScreen, ControlMode::pattern};

// Kinds other than rotate and linear are all driven as scalar, so callers need no case for a kind
// they don't know.
toys::ControlKind controlKindFor(toys::ToyFeatureKind kind) {
  switch (kind) {
    case toys::ToyFeatureKind::rotate:
      return toys::ControlKind::rotate;
    case toys::ToyFeatureKind::linear:
      return toys::ControlKind::linear;
    default:
      return toys::ControlKind::scalar;
  }
}

// An empty set is read as "all modes": a change that names none clears everything, while {audio}
// clears audio alone.
std::vector<ControlMode> modesOf(const toys::ControlModes& modes) {
  if (modes.empty()) return kAllModes;
  return {modes.begin(), modes.end()};
}

}  // namespace

// Starting lastHeartbeat_ at the current time puts the first heartbeat one full interval after
// construction. Members are initialised in declaration order, so clock_ has to be declared before
// lastHeartbeat_.
ToyControlSession::ToyControlSession(bool callWide, ToyController& controller,
                                     std::optional<std::string> hostId, SessionKind kind,
                                     std::string localId, std::string roomId, Send send,
                                     toys::Clock clock)
    : callWide_(callWide),
      controller_(controller),
      hostId_(std::move(hostId)),
      kind_(kind),
      localId_(std::move(localId)),
      roomId_(std::move(roomId)),
      send_(std::move(send)),
      clock_(std::move(clock)),
      lastHeartbeat_(clock_()) {}

// dispose() returns at once on a second call, so the owner may already have called it.
ToyControlSession::~ToyControlSession() {
  dispose();
}

// ---- Queries.

std::vector<const ToyPeerControl*> ToyControlSession::peers() const {
  // The pointers are borrowed from peers_ and end when the peer leaves or the session is disposed.
  std::vector<const ToyPeerControl*> out;
  for (const auto& p : peers_) out.push_back(p.get());
  return out;
}

const ToyPeerControl* ToyControlSession::peer(const std::string& id) const {
  return find(id);
}

// Peers are held by unique_ptr, so a pointer from here survives other peers joining, but not this
// one leaving. Code that calls out to callbacks therefore keeps the id and looks the peer up
// again.
ToyPeerControl* ToyControlSession::find(const std::string& id) {
  for (auto& p : peers_)
    if (p->id == id) return p.get();
  return nullptr;
}

const ToyPeerControl* ToyControlSession::find(const std::string& id) const {
  for (const auto& p : peers_)
    if (p->id == id) return p.get();
  return nullptr;
}

// False as long as no host is known.
bool ToyControlSession::localIsHost() const {
  return kind_ == SessionKind::liveRoom && hostId_ && *hostId_ == localId_;
}

// peerJoined() never stores the local id, so this is false on the host's own side.
bool ToyControlSession::hostPresent() const {
  return kind_ == SessionKind::liveRoom && hostId_ && find(*hostId_) != nullptr;
}

// Says whether the local member has consented, not whether the host is there; recomputeActive()
// pairs it with hostPresent().
bool ToyControlSession::hostMayControlMe() const {
  return kind_ == SessionKind::liveRoom && !localIsHost() && liveConsent_ &&
         liveConsent_->isControlled(localId_);
}

// Reads the consent without creating it, so the answer is false until wide() has first been used.
bool ToyControlSession::allowHapticControl() const {
  return wideConsent_ && wideConsent_->localAllows();
}

// The modes in which the local user may drive this peer, in kDriveModes order. An unknown peer, or
// one without consent yet, gives an empty list, which callers read as "may not drive".
std::vector<ControlMode> ToyControlSession::allowedModes(const std::string& peerId) const {
  std::vector<ControlMode> out;
  const ToyPeerControl* p = find(peerId);
  if (p == nullptr || p->consent == nullptr) return out;
  for (const ControlMode m : kDriveModes)
    if (p->consent->canControl(localId_, m, p->id)) out.push_back(m);
  return out;
}

std::vector<const ToyPeerControl*> ToyControlSession::controllablePeers() const {
  std::vector<const ToyPeerControl*> out;
  for (const auto& p : peers_)
    if (!allowedModes(p->id).empty()) out.push_back(p.get());
  return out;
}

// A paused peer doesn't count even if its grant stands, because pumpSend() sends it nothing.
bool ToyControlSession::videoGranted() const {
  for (const auto& p : peers_) {
    if (p->pause != PauseReason::none) continue;
    const auto modes = allowedModes(p->id);
    if (std::find(modes.begin(), modes.end(), ControlMode::videoTracking) != modes.end())
      return true;
  }
  return false;
}

// Asks in the host's direction: the host is the controller and the local user the target.
bool ToyControlSession::liveSensorsShared() const {
  if (kind_ != SessionKind::liveRoom || localIsHost() || !hostId_ || !liveConsent_) return false;
  return liveConsent_->canControl(*hostId_, ControlMode::sensors, localId_);
}

// The reverse of allowedModes(): here the peer is the controller and the local user the target.
bool ToyControlSession::canControlMe(const ToyPeerControl& p, ControlMode mode) const {
  return p.consent != nullptr && p.consent->canControl(p.id, mode, localId_);
}

// A listener may dispose of the session during emit(), so work() tests disposed_ again for itself.
void ToyControlSession::notify() {
  if (!disposed_) changes_.emit();
  work();
}

// Signals that there may be something for pump() to do; nothing is sent from here.
void ToyControlSession::work() {
  if (!disposed_ && onWork) onWork();
}

// ---- Engine and receivers.

// Receivers hold parts of the engine they were built over; a stopped or
// replaced engine takes them with it before anything can reach them.
bool ToyControlSession::syncEngine() {
  toys::Hapticore* engine = controller_.engine();
  const std::uint64_t generation = controller_.engineGeneration();
  // The pointer alone is not enough: a new engine can be allocated at the old one's address, and
  // then only the generation differs.
  if (engine_ != nullptr && (engine != engine_ || generation != engineGeneration_)) {
    releaseAllReceivers();
  }
  // On false engine_ is null, so callers may use engine_ only after a true result.
  if (engine == nullptr) return false;
  engine_ = engine;
  engineGeneration_ = generation;
  return true;
}

// Consent pointers are kept, so attachReceiver() can build new receivers once there is an engine
// again.
void ToyControlSession::releaseAllReceivers() {
  // The engine is gone: drop the objects without touching its parts.
  for (auto& p : peers_) {
    p->receiver.reset();
    p->source.reset();
    p->player.reset();
  }
  callReceiver_.reset();
  callPlayer_.reset();
  callSource_.reset();
  engine_ = nullptr;
}

// Created on first use and subscribed at once, so later changes reach onWideConsent(). The
// receivers of a call keep working with this same object.
toys::CallWideConsent& ToyControlSession::wide() {
  if (!wideConsent_) {
    wideConsent_ = std::make_unique<toys::CallWideConsent>(localId_, roomId_);
    wideSub_ =
        wideConsent_->changes().subscribe([this](const ConsentChange& c) { onWideConsent(c); });
  }
  return *wideConsent_;
}

// The host is fixed when the object is built, which is why setHost() throws it away instead of
// updating it.
toys::LiveRoomConsent& ToyControlSession::live() {
  if (!liveConsent_) {
    liveConsent_ = std::make_unique<toys::LiveRoomConsent>(hostId_.value_or(localId_), roomId_);
    liveSub_ =
        liveConsent_->changes().subscribe([this](const ConsentChange& c) { onLiveConsent(c); });
  }
  return *liveConsent_;
}

// p.consent is a borrowed pointer to an object shared by the peers. In a live room without a known
// host it stays null, and setHost() fills it in later.
void ToyControlSession::ensureConsent(ToyPeerControl& p) {
  if (p.consent != nullptr) return;
  if (callWide_) {
    p.consent = &wide();
  } else if (kind_ == SessionKind::liveRoom && hostId_) {
    p.consent = &live();
  }
}

// Can be called repeatedly: it does nothing when a receiver exists, when consent is missing or
// when no engine runs. Whichever of these arrives last, the next call completes the set-up.
void ToyControlSession::attachReceiver(ToyPeerControl& p) {
  if (p.consent == nullptr || p.receiver) return;
  if (!syncEngine()) return;
  toys::Hapticore& engine = *engine_;
  if (callWide_) {
    // In a call the peers share one source, player and receiver, so their input meets in a single
    // mixer source and a newly started pattern replaces the one before it.
    if (!callSource_) {
      callSource_ = std::make_shared<toys::RemoteSource>(engine.clock(), "remote:call");
      engine.mixer().addSource(callSource_);
    }
    if (!callPlayer_) callPlayer_ = std::make_shared<RemotePatternPlayer>(engine, "call");
    if (!callReceiver_) {
      callReceiver_ = std::make_shared<toys::RemoteControlReceiver>(
          engine.clock(), wide(), localId_, engine.mixer(), engine.registry(), engine.safety(),
          callSource_);
    }
    p.source = callSource_;
    p.player = callPlayer_;
    p.receiver = callReceiver_;
    return;
  }
  if (kind_ != SessionKind::liveRoom) return;
  // A member is driven by the host alone; the host drives every member.
  if (!localIsHost() && (!hostId_ || p.id != *hostId_)) return;
  // Here each peer has its own source, for example "remote:ann" for the id "ann", so one peer can
  // be silenced without touching the others.
  p.source = std::make_shared<toys::RemoteSource>(engine.clock(), "remote:" + p.id);
  engine.mixer().addSource(p.source);
  p.player = std::make_shared<RemotePatternPlayer>(engine, p.id);
  p.receiver = std::make_shared<toys::RemoteControlReceiver>(engine.clock(), *p.consent, localId_,
                                                             engine.mixer(), engine.registry(),
                                                             engine.safety(), p.source);
}

// In a call the objects are shared, so only this peer's references are dropped and dispose() shuts
// the objects down at the end. Otherwise receiver and player are shut down before their source
// leaves the mixer, and that needs a running engine.
void ToyControlSession::disposeReceiver(ToyPeerControl& p) {
  if (!callWide_ && syncEngine()) {
    if (p.receiver) p.receiver->dispose();
    if (p.player) p.player->dispose();
    if (p.source) engine_->mixer().removeSource(p.source->id());
  }
  p.receiver.reset();
  p.player.reset();
  p.source.reset();
}

void ToyControlSession::attachEngine() {
  if (disposed_) return;
  // Must come before the loop: attachReceiver() returns early for a peer that still holds a
  // receiver, so those of an old engine have to be dropped first.
  syncEngine();
  for (auto& p : peers_) attachReceiver(*p);
  work();
}

void ToyControlSession::setHost(const std::string& id) {
  hostId_ = id;
  // Cancelled before end(), so nothing the old consent reports while ending comes back through
  // onLiveConsent().
  liveSub_.cancel();
  if (liveConsent_) liveConsent_->end();
  // The old receivers were built on a reference to the live consent, and the peers point to it, so
  // both are cleared before it is destroyed below.
  for (auto& p : peers_) {
    p->consent = nullptr;
    disposeReceiver(*p);
  }
  liveConsent_.reset();
  // A second pass, because live() must build the new consent for the new host after the old one is
  // gone.
  for (auto& p : peers_) {
    ensureConsent(*p);
    attachReceiver(*p);
  }
}

// syncEngine() first empties the pointers if the engine has gone, so the null checks below also
// cover that case.
void ToyControlSession::stopPlayerAndSource(ToyPeerControl& p) {
  syncEngine();
  if (p.player) p.player->stop();
  if (p.source) p.source->clear();
}

// ---- Peers.

void ToyControlSession::peerJoined(const std::string& id, const std::string& name, bool isHost) {
  // The local user is never stored as a peer; other code relies on find(localId_) being null.
  if (disposed_ || id == localId_) return;
  ToyPeerControl* p = find(id);
  // A repeated join keeps the existing peer with its pause and blender, and refreshes the name.
  if (p == nullptr) {
    peers_.push_back(std::make_unique<ToyPeerControl>());
    p = peers_.back().get();
    p->id = id;
  }
  p->name = name;
  controller_.peerNames()[id] = name;
  // This also holds when no host was known yet, since an empty optional differs from any id.
  if (kind_ == SessionKind::liveRoom && isHost && hostId_ != id) {
    setHost(id);
    p = find(id);
  }
  ensureConsent(*p);
  if (callWide_) wide().addMember(id);
  attachReceiver(*p);
  // Completes a consent given before the host arrived, or renews it for a host that left and came
  // back.
  if (kind_ == SessionKind::liveRoom && !localIsHost() && hostId_ && id == *hostId_ &&
      consentGiven_) {
    consentLive();
  }
  // Looked up again because consentLive() notifies listeners, which may have removed the peer.
  if (ToyPeerControl* again = find(id)) {
    resendOffers(*again);
    reliable(std::string(kToyHello), WireJson{{"v", 1}}, id);
  }
  notify();
}

void ToyControlSession::peerLeft(const std::string& id) {
  if (disposed_) return;
  const auto it =
      std::find_if(peers_.begin(), peers_.end(), [&](const auto& p) { return p->id == id; });
  if (it == peers_.end()) return;
  // The peer leaves the list before its consent is changed, so the handlers that run from that
  // change no longer find or count it. The local pointer keeps it alive until the end of this
  // method.
  std::unique_ptr<ToyPeerControl> p = std::move(*it);
  peers_.erase(it);
  if (callWide_) {
    // The player is shared and outlives this peer, so a pattern the peer was driving has to be
    // stopped here.
    if (patternDriver_ == id) {
      syncEngine();
      if (callPlayer_) callPlayer_->stop();
      patternDriver_.reset();
    }
    if (lastControllerName_ == p->name) lastControllerName_.reset();
    if (wideConsent_) wideConsent_->removeMember(id);
  } else if (kind_ == SessionKind::liveRoom && liveConsent_) {
    // When the host goes, the local member leaves the consent; on the host's side the departed
    // member does. consentGiven_ stays set, so a returning host is accepted again by peerJoined().
    if (!localIsHost() && hostId_ == id) {
      liveConsent_->leave(localId_);
    } else if (localIsHost()) {
      liveConsent_->leave(id);
    }
  }
  p->blender.clearAll();
  disposeReceiver(*p);
  controller_.peerNames().erase(id);
  recomputeActive();
  syncSensors();
  notify();
}

// Active means that control is possible in some direction with a peer who is present. In a call,
// allowing control with no peers is not active; one peer and the local permission are enough.
// onActiveChanged fires on a real change only, so this can be called after any event.
void ToyControlSession::recomputeActive() {
  if (disposed_) return;
  bool result = false;
  if (wideConsent_) {
    if (wideConsent_->localAllows() && !peers_.empty()) {
      result = true;
    } else {
      for (const auto& p : peers_)
        if (wideConsent_->granted().contains(p->id)) result = true;
    }
  }
  if (liveConsent_) {
    if (localIsHost()) {
      for (const auto& p : peers_)
        if (liveConsent_->consentedMembers().contains(p->id)) result = true;
    } else if (hostMayControlMe() && hostPresent()) {
      result = true;
    }
  }
  if (result == active_) return;
  active_ = result;
  if (onActiveChanged) onActiveChanged(result);
}

// One peer with sensor access is enough to turn sharing on, and it goes off when the last one
// loses it.
void ToyControlSession::syncSensors() {
  bool shared = false;
  for (const auto& p : peers_)
    if (canControlMe(*p, ControlMode::sensors)) shared = true;
  controller_.setSensorSharing(shared);
}

// ---- Handshakes.

void ToyControlSession::setAllowHapticControl(bool allow) {
  // The test for an unchanged value keeps repeated calls from sending grants and notifications
  // again.
  if (disposed_ || kind_ == SessionKind::liveRoom || allow == allowHapticControl()) return;
  if (allow) {
    wide().grant(localId_);
    // Allowing control anew lifts every pause, including one set by a peer's stop.
    for (auto& p : peers_) p->pause = PauseReason::none;
    for (auto& p : peers_) {
      // Checked in each round because sending runs outside code, which could withdraw the
      // permission while offers are still going out.
      if (!allowHapticControl()) break;
      reliable(std::string(kToyGrant), grantPayload("offer", kOfferModes, true), p->id, 0, true);
    }
  } else {
    // Consent is withdrawn and local output silenced before the peers are told, so stopping
    // doesn't depend on a delivery.
    wide().revoke(localId_);
    syncEngine();
    if (callPlayer_) callPlayer_->stop();
    if (callSource_) callSource_->clear();
    for (auto& p : peers_) {
      reliable(std::string(kToyGrant), grantPayload("revoke", std::nullopt, true), p->id, 0, true);
    }
  }
  recomputeActive();
  if (onCallHapticAllowed) onCallHapticAllowed(allow);
  if (onStatusAll) onStatusAll();
  notify();
}

// Joins, hellos and heartbeats all come through here, so a lost offer is made up for. Being
// urgent, it replaces a grant still queued for this peer instead of piling up behind it.
void ToyControlSession::resendOffers(ToyPeerControl& p) {
  if (!callWide_ || !allowHapticControl()) return;
  reliable(std::string(kToyGrant), grantPayload("offer", kOfferModes, true), p.id, 0, true);
}

void ToyControlSession::reconsentLive(bool withSensors) {
  if (disposed_) return;
  // Opens the gate in consentLive(); without it setShareToyControl(true) does nothing.
  shareRequested_ = true;
  shareSensors_ = withSensors;
  consentLive();
}

void ToyControlSession::consentLive() {
  if (disposed_ || kind_ != SessionKind::liveRoom || localIsHost() || !shareRequested_) return;
  // Kept even if no host is known yet: peerJoined() sees it and finishes the consent when the host
  // arrives.
  consentGiven_ = true;
  if (!hostId_) {
    notify();
    return;
  }
  toys::LiveRoomConsent& consent = live();
  // Peers who joined before this consent existed still have a null pointer.
  for (auto& p : peers_)
    if (p->consent == nullptr) p->consent = &consent;
  consent.join(localId_);
  consent.setSensors(localId_, shareSensors_);
  if (ToyPeerControl* host = find(*hostId_)) {
    // The receiver is attached before the accept goes out, because onControl() drops commands that
    // arrive without one.
    attachReceiver(*host);
    repeatAccept();
  }
  recomputeActive();
  syncSensors();
  notify();
}

// Sent on consent, on the host's hello and on each heartbeat. It reads the current consent every
// time, so after a revoke the repeats stop, and sensors are named only while they are shared.
void ToyControlSession::repeatAccept() {
  if (!consentGiven_ || !hostMayControlMe() || !hostId_) return;
  std::vector<ControlMode> modes = {ControlMode::onScreen, ControlMode::pattern, ControlMode::audio,
                                    ControlMode::voice, ControlMode::videoTracking};
  if (liveConsent_ && liveConsent_->sensorMembers().contains(localId_))
    modes.push_back(ControlMode::sensors);
  reliable(std::string(kToyGrant), grantPayload("accept", modes, false), *hostId_);
}

void ToyControlSession::setShareToyControl(bool share) {
  if (disposed_ || kind_ != SessionKind::liveRoom || localIsHost()) return;
  if (!share) {
    revokeLive();
  } else if (shareRequested_) {
    // Switching sharing back on doesn't restore sensors; that takes reconsentLive(true).
    shareSensors_ = false;
    consentLive();
  }
}

void ToyControlSession::revokeLive() {
  if (disposed_ || kind_ != SessionKind::liveRoom || localIsHost()) return;
  // Cleared first, so that neither a heartbeat nor a rejoining host brings the accept back.
  consentGiven_ = false;
  if (!liveConsent_) {
    notify();
    return;
  }
  if (hostId_) {
    // The host's output is silenced before consent is withdrawn and the message is sent.
    if (ToyPeerControl* host = find(*hostId_)) stopPlayerAndSource(*host);
  }
  shareSensors_ = false;
  liveConsent_->revoke(localId_);
  if (hostId_)
    reliable(std::string(kToyGrant), grantPayload("revoke", std::nullopt, false), *hostId_);
  recomputeActive();
  notify();
}

// The host of a live room has given no consent of its own, so nothing happens there.
void ToyControlSession::revokeAll() {
  if (disposed_) return;
  if (callWide_) {
    setAllowHapticControl(false);
  } else if (kind_ == SessionKind::liveRoom && !localIsHost()) {
    revokeLive();
  }
}

void ToyControlSession::onGrant(ToyPeerControl& p, const toys::RemoteCommand& command) {
  // Copied because p may be destroyed by a listener during notify(); the id is still needed after
  // it.
  const std::string id = p.id;
  if (callWide_) {
    const toys::ControlModes* modes = nullptr;
    // In a call an offer and an accept have the same effect.
    if (const auto* o = command.as<toys::GrantOfferCommand>()) modes = &o->modes;
    if (const auto* a = command.as<toys::GrantAcceptCommand>()) modes = &a->modes;
    bool couldNot = false;
    if (modes != nullptr) {
      if (!modes->contains(ControlMode::onScreen) && !modes->contains(ControlMode::pattern)) return;
      // Heartbeats repeat offers, so lifting the pause on each one would undo the peer's stop
      // within an interval. It is lifted only if the peer's permission had been gone, which makes
      // this offer a new one.
      if (allowedModes(id).empty() && p.pause == PauseReason::peer) p.pause = PauseReason::none;
      // Taken before the grant below, to tell newly gained control from a repeated offer.
      couldNot = allowedModes(id).empty();
      wide().grant(id);
    } else if (command.as<toys::GrantRevokeCommand>() != nullptr) {
      wide().revoke(id);
    }
    recomputeActive();
    notify();
    if (ToyPeerControl* again = find(id); again && couldNot) {
      // Control is new, so the peer is asked for its toy status at once. Setting lastHello keeps
      // pump() from sending a second hello straight after.
      again->lastHello = now();
      reliable(std::string(kToyHello), WireJson{{"v", 1}}, id);
    }
    return;
  }
  if (kind_ != SessionKind::liveRoom || !localIsHost()) return;  // members ignore grants
  toys::LiveRoomConsent& consent = live();
  if (p.consent == nullptr) p.consent = &consent;
  const toys::ControlModes* modes = nullptr;
  if (const auto* o = command.as<toys::GrantOfferCommand>()) modes = &o->modes;
  if (const auto* a = command.as<toys::GrantAcceptCommand>()) modes = &a->modes;
  if (modes != nullptr) {
    consent.join(id);
    // Set from every accept, so one without sensors withdraws an earlier sensor consent.
    consent.setSensors(id, modes->contains(ControlMode::sensors));
    if (ToyPeerControl* again = find(id)) attachReceiver(*again);
  } else {
    // No mode list means a revoke: the member's consent goes, and with it the levels and pattern
    // meant for that member.
    consent.revoke(id);
    if (ToyPeerControl* again = find(id)) afterRevoke(*again, kAllModes);
  }
  recomputeActive();
  notify();
}

// A hello asks for a repeat of what may have been lost: a member answers its host with the accept,
// and a call peer gets the offer and the local status.
void ToyControlSession::onHello(ToyPeerControl& p) {
  if (kind_ == SessionKind::liveRoom) {
    if (!localIsHost() && hostId_ && p.id == *hostId_) repeatAccept();
    return;
  }
  const std::string id = p.id;
  resendOffers(p);
  if (onStatusTo) onStatusTo(id);
}

void ToyControlSession::onWideConsent(const ConsentChange& change) {
  if (disposed_) return;
  // Joining and granting take nothing away, so clean-up is for the other reasons.
  if (change.reason != ConsentChangeReason::joined &&
      change.reason != ConsentChangeReason::granted) {
    if (ToyPeerControl* p = find(change.memberId)) afterRevoke(*p, kAllModes);
    // find() returned null for the local id, so this case is handled apart: the local user
    // withdrew, and what peers are playing here must stop.
    if (change.memberId == localId_) {
      syncEngine();
      if (callPlayer_) callPlayer_->stop();
      if (callSource_) callSource_->clear();
    }
  }
  recomputeActive();
  notify();
}

void ToyControlSession::onLiveConsent(const ConsentChange& change) {
  if (disposed_) return;
  if (change.reason != ConsentChangeReason::joined) {
    ToyPeerControl* p = nullptr;
    // The host cleans up for the member who changed. A member has a single counterpart, the host,
    // whoever the change is about.
    if (localIsHost()) {
      p = find(change.memberId);
    } else if (hostId_) {
      p = find(*hostId_);
    }
    // Skips a peer that isn't tied to this consent object.
    if (p != nullptr && p->consent == liveConsent_.get()) afterRevoke(*p, modesOf(change.modes));
  }
  recomputeActive();
  syncSensors();
  notify();
}

// Levels are cleared for the given modes alone, and pattern state only if pattern is among them:
// revoking {audio} leaves a running pattern as it is. In a call the player isn't stopped here,
// because it is shared and another peer may be driving it.
void ToyControlSession::afterRevoke(ToyPeerControl& p, const std::vector<ControlMode>& modes) {
  p.blender.clearModes(modes);
  if (std::find(modes.begin(), modes.end(), ControlMode::pattern) == modes.end()) return;
  if (kind_ == SessionKind::liveRoom) {
    syncEngine();
    if (p.player) p.player->stop();
  }
  p.outgoingPattern.reset();
}

// ---- Stops and pauses.

void ToyControlSession::stopEverything() {
  if (disposed_) return;
  syncEngine();
  for (auto& p : peers_) {
    // Urgent, so the stop goes out now instead of waiting behind queued messages.
    reliable(std::string(kToyStop), WireJson{{"v", 1}}, p->id, 0, true);
    if (p->player) p->player->stop();
    if (p->source) p->source->clear();
    // The pause keeps new levels and patterns from reaching peers the local user could drive,
    // until resumeLocalPauses() or a fresh permission lifts it.
    if (!allowedModes(p->id).empty()) {
      p->blender.clearAll();
      p->outgoingPattern.reset();
      p->pause = PauseReason::local;
    }
  }
  notify();
}

// Pauses set by a peer's stop stay; they end with that peer's new offer or with
// setAllowHapticControl(true).
void ToyControlSession::resumeLocalPauses() {
  if (disposed_) return;
  for (auto& p : peers_)
    if (p->pause == PauseReason::local) p->pause = PauseReason::none;
  notify();
}

// Silences incoming control without changing consent or pauses, so a peer's next command takes
// effect again.
void ToyControlSession::clearRemoteOutput() {
  if (disposed_) return;
  syncEngine();
  for (auto& p : peers_) {
    if (p->source) p->source->clear();
    if (p->player) p->player->stop();
  }
}

void ToyControlSession::transportReady() {
  if (disposed_ || kind_ == SessionKind::liveRoom) return;
  // Sending can run callbacks that change peers_, so the loop walks copied ids and looks each one
  // up.
  std::vector<std::string> ids;
  for (const auto& p : peers_) ids.push_back(p->id);
  for (const auto& id : ids) {
    if (ToyPeerControl* p = find(id)) resendOffers(*p);
    reliable(std::string(kToyHello), WireJson{{"v", 1}}, id);
  }
  if (onStatusAll) onStatusAll();
  work();
}

// ---- Reliable delivery.

void ToyControlSession::reliable(std::string kind, WireJson body, std::string to, int tries,
                                 bool urgent) {
  if (disposed_) return;
  // New messages queue behind a waiting one to keep their order. Retries and urgent messages skip
  // that: with a failed pattern waiting, a new hello is queued but a stop is sent at once.
  if (outbox_.empty() || tries > 0 || urgent) {
    // A queued grant to the same peer is now out of date. If an old offer were retried after this
    // revoke, the peer would believe it had control again.
    if (urgent && tries == 0 && kind == kToyGrant) {
      std::erase_if(outbox_, [&](const Delivery& d) { return d.kind == kToyGrant && d.to == to; });
    }
    base::runDetached(deliver(Delivery{std::move(kind), std::move(body), std::move(to), tries}),
                      "toy delivery");
    return;
  }
  outbox_.push_back(Delivery{std::move(kind), std::move(body), std::move(to), 0});
  work();
}

QCoro::Task<> ToyControlSession::deliver(Delivery delivery) {
  // The session can be destroyed while the send is awaited. The token lives in the coroutine, so
  // it can be tested before any member is read.
  auto alive = guard_.token();
  bool ok = false;
  try {
    // Named first: g++ 12 destroys a temporary inside co_await twice.
    QCoro::Task<bool> sent = send_(delivery.kind, delivery.payload, delivery.to);
    ok = co_await std::move(sent);
  } catch (...) {
    ok = false;
  }
  // alive must be tested first: if it is false, disposed_ no longer exists.
  if (!alive || ok || disposed_) co_return;
  // A failed message waits for the next pump, and after kMaxRetries retries it is dropped, so it
  // is sent at most kMaxRetries + 1 times.
  if (delivery.tries < kMaxRetries) {
    ++delivery.tries;
    outbox_.push_back(std::move(delivery));
    work();
  }
}

void ToyControlSession::flushOutbox() {
  if (outbox_.empty()) return;
  // Emptied before the loop, because reliable() tests outbox_ and a failing delivery may already
  // add to it while the loop runs.
  std::vector<Delivery> pending = std::move(outbox_);
  outbox_.clear();
  for (auto& d : pending)
    reliable(std::move(d.kind), std::move(d.payload), std::move(d.to), d.tries);
}

// ---- The pump.

void ToyControlSession::pump() {
  if (disposed_) return;
  // One time for the whole tick; sendControl() later uses it to recognise the samples this tick
  // recorded.
  const toys::Micros t = now();
  flushOutbox();
  const bool engine = syncEngine();
  std::vector<std::string> ids;
  for (const auto& p : peers_) ids.push_back(p->id);
  for (const auto& id : ids) {
    ToyPeerControl* p = find(id);
    if (p == nullptr) continue;
    pumpSend(*p, t);
    // Looked up again, since sending may have removed the peer.
    p = find(id);
    if (p == nullptr) continue;
    // The driving side repeats its pattern every kPatternRefresh, so a long silence means the
    // driver is gone and the toy must not run on. The age is measured on the engine's clock.
    if (engine && p->player && p->player->playing() &&
        engine_->clock()() - p->player->lastApplied() > kPatternStale) {
      p->player->stop();
      if (callWide_ && p->player == callPlayer_) patternDriver_.reset();
    }
    if (helloWanted(*p)) {
      if (t - p->lastHello > kHelloEvery) {
        p->lastHello = t;
        reliable(std::string(kToyHello), WireJson{{"v", 1}}, id);
      }
    }
  }
  // Status, offers and the accept are repeated regularly, so both sides agree again after a lost
  // message.
  if (t - lastHeartbeat_ > kHeartbeat) {
    lastHeartbeat_ = t;
    if (onStatusAll) onStatusAll();
    for (const auto& id : ids)
      if (ToyPeerControl* p = find(id)) resendOffers(*p);
    if (kind_ == SessionKind::liveRoom && !localIsHost()) repeatAccept();
  }
}

// True while the local user may drive a peer whose toys aren't known: with no status, or an empty
// one, refsFor() yields nothing to drive.
bool ToyControlSession::helloWanted(const ToyPeerControl& p) const {
  if (!callWide_ || allowedModes(p.id).empty()) return false;
  const auto& status = controller_.peerStatus();
  const auto it = status.find(p.id);
  return it == status.end() || it->second.empty();
}

// Reports whether regular ticks are needed. A paused peer's levels don't count, since pumpSend()
// would skip them; a playing pattern does, because pump() has to notice when it goes stale.
bool ToyControlSession::pumpBusy() const {
  if (disposed_) return false;
  if (!outbox_.empty()) return true;
  for (const auto& p : peers_) {
    if (p->player && p->player->playing()) return true;
    if (p->pause == PauseReason::none && (p->outgoingPattern || !p->blender.empty())) return true;
  }
  return false;
}

// Time until the next heartbeat or hello, zero or negative if one is overdue. The extra
// microsecond matches the strict comparison in pump(): with the last at 500 and an interval of
// 100, it fires at 601, not at 600.
toys::Micros ToyControlSession::untilDue() const {
  // The pump's steps fire once their interval is exceeded.
  constexpr toys::Micros kPast{1};
  toys::Micros due = lastHeartbeat_ + kHeartbeat + kPast;
  for (const auto& p : peers_)
    if (helloWanted(*p)) due = std::min(due, p->lastHello + kHelloEvery + kPast);
  return due - now();
}

void ToyControlSession::pumpSend(ToyPeerControl& p, toys::Micros t) {
  if (p.pause != PauseReason::none) {
    // Forgetting what was sent makes the levels count as new after the pause.
    p.sentSamples.clear();
    return;
  }
  const std::vector<ControlMode> allowed = allowedModes(p.id);
  if (p.outgoingPattern) {
    // Permission went away while the pattern ran, so it is no longer refreshed.
    if (std::find(allowed.begin(), allowed.end(), ControlMode::pattern) == allowed.end()) {
      p.outgoingPattern.reset();
    } else if (t - p.lastPatternSent > kPatternRefresh) {
      sendPattern(p);
    }
  }
  if (p.blender.empty()) return;
  std::vector<toys::ControlCommand> commands;
  std::vector<std::pair<std::string, std::optional<SentSample>>> previous;
  for (const BlendedOutput& o : p.blender.resolve(t, allowed)) {
    const std::string key = o.actuator.key();
    const auto last = p.sentSamples.find(key);
    bool send = true;
    // An actuator that was never driven needs no zero, so its first sample goes out only above 0.
    if (last == p.sentSamples.end()) {
      send = o.value > 0;
    } else if (o.actuator.kind != toys::ToyFeatureKind::linear) {
      // A level goes again if it moved by at least kChangeThreshold, if the direction changed, or
      // if it is above 0 and kRepeatAbove0 has passed. A held 0.5 is thus repeated, while a steady
      // 0 is not. NaN counts as no change.
      const SentSample& l = last->second;
      const bool small = std::isnan(o.value) || std::isnan(l.value) ||
                         std::fabs(o.value - l.value) < kChangeThreshold;
      if (small && o.clockwise == l.clockwise && (!(o.value > 0) || t - l.at < kRepeatAbove0))
        send = false;
    } else {
      // A position isn't repeated: it goes again only if the target or the duration differs.
      const SentSample& l = last->second;
      if (o.value == l.value && o.durationMs == l.durationMs) send = false;
    }
    if (!send) continue;
    // One body per peer and tick (the kind's gate takes no second); what
    // does not fit stays unsent and goes on the next tick.
    if (commands.size() >= kMaxCommandsPerBody) break;
    // The earlier sample is saved before it is overwritten, so a failed send can put it back;
    // nullopt means there was none.
    previous.emplace_back(
        key, last == p.sentSamples.end() ? std::nullopt : std::optional<SentSample>(last->second));
    // Recorded before the send completes, so the next tick doesn't repeat a level that is still on
    // its way.
    p.sentSamples[key] = SentSample{o.value, o.clockwise, o.durationMs, t};
    toys::ControlCommand c;
    c.mode = o.mode;
    c.device = o.actuator.deviceId;
    c.feature = o.actuator.featureIndex;
    c.kind = controlKindFor(o.actuator.kind);
    c.value = o.value;
    c.clockwise = o.clockwise;
    c.durationMs = c.kind == toys::ControlKind::linear ? static_cast<int>(o.durationMs) : 0;
    // One counter serves all peers, so a single peer sees rising numbers with gaps.
    c.seq = ++controlSeq_;
    commands.push_back(std::move(c));
  }
  if (commands.empty()) return;
  base::runDetached(sendControl(p.id, controlPayload(commands), std::move(previous), t),
                    "toy control");
}

QCoro::Task<> ToyControlSession::sendControl(
    std::string peerId, WireJson body,
    std::vector<std::pair<std::string, std::optional<SentSample>>> previous, toys::Micros at) {
  // A failed body isn't queued for retry. Its samples are restored instead, so the next pump
  // builds a new body from the levels current by then.
  auto alive = guard_.token();
  bool ok = false;
  try {
    QCoro::Task<bool> sent = send_(std::string(kToyCtrl), std::move(body), peerId);
    ok = co_await std::move(sent);
  } catch (...) {
    ok = false;
  }
  if (!alive || ok || disposed_) co_return;
  // Not sent: what this body recorded is taken back, so those levels (a 0
  // or an unchanged position too) go again.
  ToyPeerControl* p = find(peerId);
  if (p == nullptr) co_return;
  for (auto& [key, before] : previous) {
    const auto it = p->sentSamples.find(key);
    // Only samples still carrying this body's time are restored. If the body of time 100 fails
    // after time 150 recorded a newer level, the newer record stays.
    if (it == p->sentSamples.end() || it->second.at != at) continue;
    if (before) {
      it->second = *before;
    } else {
      p->sentSamples.erase(it);
    }
  }
}

void ToyControlSession::sendPattern(ToyPeerControl& p) {
  if (!p.outgoingPattern) return;
  PatternParams params = *p.outgoingPattern;
  params.on = true;
  // Each send, refreshes included, takes a new number, and stopPattern() continues the same count.
  params.seq = ++p.patternSeq;
  p.lastPatternSent = now();
  reliable(std::string(kToyPattern), params.toJson(), p.id);
}

// ---- Driving.

std::vector<toys::ActuatorRef> ToyControlSession::refsFor(const std::string& peerId) const {
  std::vector<toys::ActuatorRef> out;
  const auto& status = controller_.peerStatus();
  const auto it = status.find(peerId);
  if (it == status.end()) return out;
  for (const auto& entry : it->second) {
    if (!entry.connected) continue;
    // The position in kinds serves as the feature index in later commands, so no entry may be
    // skipped here.
    for (std::size_t i = 0; i < entry.kinds.size(); ++i)
      out.push_back({entry.id, static_cast<int>(i), entry.kinds[i]});
  }
  return out;
}

void ToyControlSession::driveOnScreen(const std::string& peerId, const toys::ActuatorRef& actuator,
                                      std::optional<double> level, bool clockwise,
                                      std::int64_t durationMs) {
  // Stores the level only; permission is applied when pumpSend() resolves the blender with the
  // allowed modes.
  if (disposed_) return;
  ToyPeerControl* p = find(peerId);
  if (p == nullptr || p->pause != PauseReason::none) return;
  p->blender.set(ControlMode::onScreen, actuator, level, now(), clockwise, durationMs);
  work();
}

void ToyControlSession::startPattern(const std::string& peerId, ToyPatternKind kind, double speed,
                                     double level) {
  if (disposed_) return;
  ToyPeerControl* p = find(peerId);
  if (p == nullptr || p->pause != PauseReason::none) return;
  if (kind == ToyPatternKind::off) {
    stopPattern(peerId);
    return;
  }
  const auto allowed = allowedModes(peerId);
  if (std::find(allowed.begin(), allowed.end(), ControlMode::pattern) == allowed.end()) return;
  // Out-of-range input is clamped: speed 1.4 becomes 1.0 and level -0.2 becomes 0.0. The final 0
  // is replaced by sendPattern(), which sets the sequence number.
  p->outgoingPattern = PatternParams{true, std::string(toys::nameOf(kind)),
                                     std::clamp(speed, 0.0, 1.0), std::clamp(level, 0.0, 1.0), 0};
  sendPattern(*p);
  notify();
}

void ToyControlSession::stopPattern(const std::string& peerId) {
  if (disposed_) return;
  ToyPeerControl* p = find(peerId);
  if (p == nullptr) return;
  if (p->outgoingPattern) {
    // The pattern is copied and then cleared before sending, so no refresh can follow the off
    // message. This also works while the peer is paused.
    PatternParams stop = *p->outgoingPattern;
    p->outgoingPattern.reset();
    stop.on = false;
    stop.seq = ++p->patternSeq;
    reliable(std::string(kToyPattern), stop.toJson(), p->id);
  }
  notify();
}

// ---- Inbound.

void ToyControlSession::handle(const std::string& from, const std::string& kind,
                               const WireJson& body) {
  if (disposed_) return;
  ToyPeerControl* p = find(from);
  // Messages from anyone who hasn't joined are dropped.
  if (p == nullptr) return;
  // The handlers below use the peer's receiver and player without checking the engine themselves.
  syncEngine();
  // Each body is parsed completely before its handler runs, so a malformed one changes nothing.
  try {
    if (kind == kToyGrant) {
      onGrant(*p, parseGrant(body));
    } else if (kind == kToyHello) {
      onHello(*p);
    } else if (kind == kToyCtrl) {
      onControl(*p, parseControl(body));
    } else if (kind == kToyPattern) {
      onPattern(*p, PatternParams::parse(body));
    } else if (kind == kToyStop) {
      onPeerStop(*p);
    } else if (kind == kToyBall) {
      if (const auto sample = BallSample::parse(body)) onBall(*p, *sample);
    }
  } catch (const toys::ToyFormatError&) {
    // A malformed body is ignored whole.
  }
  work();
}

void ToyControlSession::onControl(ToyPeerControl& p,
                                  const std::vector<toys::ControlCommand>& commands) {
  if (!p.receiver) return;
  bool applied = false;
  for (const auto& c : commands) {
    const auto result = p.receiver->handle(p.id, toys::RemoteCommand(c));
    applied = applied || result == toys::RemoteResult::applied;
  }
  // Control bodies arrive often, so listeners are told only when the controlling name changes.
  if (callWide_ && applied && lastControllerName_ != p.name) {
    lastControllerName_ = p.name;
    notify();
  }
}

void ToyControlSession::onPattern(ToyPeerControl& p, const PatternParams& params) {
  if (!p.player || !canControlMe(p, ControlMode::pattern)) return;
  const auto remap = [this] { controller_.remap(); };
  if (!callWide_) {
    p.player->apply(params, remap);
    return;
  }
  // The shared player belongs to the peer whose pattern was applied last. If A plays and B takes
  // over, a later off from A is ignored, because patternDriver_ is now B.
  if (params.on) {
    if (p.player->apply(params, remap, p.id)) {
      patternDriver_ = p.id;
      lastControllerName_ = p.name;
      notify();
    }
  } else if (patternDriver_ == p.id) {
    p.player->apply(params, remap, p.id);
    patternDriver_.reset();
    notify();
  }
}

void ToyControlSession::onPeerStop(ToyPeerControl& p) {
  if (p.player) p.player->stop();
  if (callWide_ && patternDriver_ == p.id) patternDriver_.reset();
  // A stop is passed on without a consent check here, unlike patterns and ball samples.
  if (p.receiver) p.receiver->handle(p.id, toys::RemoteCommand(toys::StopAllCommand{}));
  // The peer also wants no more input from this side, so what was being sent is dropped and held
  // back until the pause is lifted.
  if (!allowedModes(p.id).empty()) {
    p.blender.clearAll();
    p.outgoingPattern.reset();
    p.pause = PauseReason::peer;
  }
  notify();
}

void ToyControlSession::onBall(ToyPeerControl& p, const BallSample& sample) {
  if (!p.receiver) return;
  // Drops repeats and samples up to 999 behind; a bigger step back is taken as a restarted
  // counter. After 1500, number 1490 is dropped, but 3 is accepted because it lies 1497 behind.
  if (p.lastBallSeq >= sample.seq && p.lastBallSeq - sample.seq <= 999) return;
  p.lastBallSeq = sample.seq;
  if (!canControlMe(p, ControlMode::videoTracking)) return;
  const toys::Micros t = now();
  std::int64_t interval = 33;
  if (p.lastBallAt) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - *p.lastBallAt);
    // The gap between samples becomes the travel time for linear features: 5 ms is raised to 20,
    // 350 ms is cut to 200, and the first sample uses 33.
    interval = std::clamp<std::int64_t>(ms.count(), 20, 200);
  }
  p.lastBallAt = t;
  const std::string scope = "ball:" + p.id;
  // One sample drives every feature of every connected local toy.
  for (const auto& toy : controller_.toys()) {
    if (toy.state != toys::ToyConnectionState::connected) continue;
    for (const auto& f : toy.features) {
      toys::ControlCommand c;
      c.mode = ControlMode::videoTracking;
      c.device = toy.id;
      c.feature = f.index;
      c.kind = controlKindFor(f.kind);
      c.value = sample.valueFor(f.kind);
      c.clockwise = true;
      c.durationMs = c.kind == toys::ControlKind::linear ? static_cast<int>(interval) : 0;
      c.seq = ++p.ballCommandSeq;
      p.receiver->control(p.id, c, scope);
    }
  }
}

void ToyControlSession::onPeerStatus(const std::string& from,
                                     const std::vector<toys::ToyStatusEntry>& list) {
  if (disposed_) return;
  ToyPeerControl* p = find(from);
  if (p == nullptr) return;
  syncEngine();
  if (p->receiver) p->receiver->handle(from, toys::RemoteCommand(toys::ToyStatusCommand{list}));
  work();
}

// ---- End.

void ToyControlSession::dispose() {
  if (disposed_) return;
  // Set first, so that callbacks triggered below find the session closed and return early.
  disposed_ = true;
  // Cancelled before the consents end, so their last changes reach no handler.
  wideSub_.cancel();
  liveSub_.cancel();
  consentSubs_.clear();
  const bool engine = syncEngine();
  for (auto& p : peers_) {
    p->blender.clearAll();
    disposeReceiver(*p);
  }
  if (liveConsent_) liveConsent_->end();
  if (wideConsent_) wideConsent_->end();
  // Shutting down the shared call objects needs a running engine; without one they are simply
  // dropped below.
  if (engine) {
    if (callReceiver_) callReceiver_->dispose();
    if (callPlayer_) callPlayer_->dispose();
    if (callSource_) engine_->mixer().removeSource(callSource_->id());
  }
  callReceiver_.reset();
  callPlayer_.reset();
  callSource_.reset();
  peers_.clear();
  controller_.peerNames().clear();
  controller_.setSensorSharing(false);
  outbox_.clear();
  // recomputeActive() does nothing once disposed, so the final change to inactive is reported
  // here.
  if (active_) {
    active_ = false;
    if (onActiveChanged) onActiveChanged(false);
  }
}

// ---- Simple target.

std::vector<const ToyPeerControl*> CallSimpleTarget::drivable() const {
  // A peer counts if control is granted, no pause is set and at least one connected actuator is
  // known.
  std::vector<const ToyPeerControl*> out;
  for (const auto* p : session_.controllablePeers())
    if (p->pause == PauseReason::none && !session_.refsFor(p->id).empty()) out.push_back(p);
  return out;
}

bool CallSimpleTarget::canDrive() const {
  return !drivable().empty();
}

void CallSimpleTarget::drive(std::optional<double> level) {
  for (const auto* p : drivable()) {
    const std::string id = p->id;
    for (const auto& a : session_.refsFor(id)) session_.driveOnScreen(id, a, level);
  }
}

// Linear features are sent to position 0, while the others have their manual level withdrawn,
// which leaves them to the other modes.
void CallSimpleTarget::releaseManual() {
  std::vector<std::string> ids;
  for (const auto* p : session_.controllablePeers()) ids.push_back(p->id);
  for (const auto& id : ids) {
    for (const auto& a : session_.refsFor(id)) {
      session_.driveOnScreen(
          id, a,
          a.kind == toys::ToyFeatureKind::linear ? std::optional<double>(0.0) : std::nullopt);
    }
  }
}

void CallSimpleTarget::startPattern(ToyPatternKind kind, double speed, double level) {
  // Ids are copied first because startPattern() notifies listeners, which may change the peers.
  std::vector<std::string> ids;
  for (const auto* p : drivable()) ids.push_back(p->id);
  for (const auto& id : ids) session_.startPattern(id, kind, speed, level);
}

void CallSimpleTarget::stopPattern() {
  std::vector<std::string> ids;
  // Uses controllablePeers(), not drivable(), so a pattern is also ended for a peer that is paused
  // or has no connected toy.
  for (const auto* p : session_.controllablePeers()) ids.push_back(p->id);
  for (const auto& id : ids) session_.stopPattern(id);
}

void CallSimpleTarget::zero() {
  // The pattern ends first, for paused peers too; drive(0.0) reaches just those that can be driven
  // now.
  stopPattern();
  drive(0.0);
  releaseManual();
}

}  // namespace qv::toys_ui
