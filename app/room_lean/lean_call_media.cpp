/*
 * Runs the media side of one call over direct links to peers, with an optional group link beside
 * them. Signalling events are queued and handled one at a time, and roster updates among them
 * decide which pairs are opened, kept or closed. Captured audio goes out either through the port's
 * wire hook or as captured frames, to every ready pair that is still wanted and to the group while
 * its phase allows; received frames pass block, mute and duplicate checks before playback. An
 * instance serves a single call: start, then stop. Because tasks suspend, a lifetime token and
 * stopped_ are checked again after awaits.
 */
#include "room_lean/lean_call_media.h"

#include <cxxabi.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <exception>
#include <typeinfo>

#include "base/detached_task.h"
#include "lean/lean_device_key.h"
#include "lean/lean_kill_switch.h"
#include "room_core/room_diag.h"
#include "room_core/room_rules.h"
#include "room_lean/group/gk_codec.h"
#include "room_lean/group/group_key_agent.h"
#include "room_lean/group/lean_group_media.h"
#include "room_lean/lean_sig_message.h"
#include "room_media/core/call_diag_log.h"

namespace qv::room_lean {

using room::MeshCallPhase;
using room::MeshEndReason;

namespace {

// The position in this list is also sent to peers, as code position + 1 and as mask bit 1 <<
// position. Reordering the entries would change what a peer understands, so new kinds belong at
// the end.
constexpr std::array<const char*, 3> kRecordingKinds = {"audio", "video", "screen"};

std::optional<std::size_t> kindPosition(const std::string& kind) {
  for (std::size_t i = 0; i < kRecordingKinds.size(); ++i)
    if (kind == kRecordingKinds[i]) return i;
  return std::nullopt;
}

// Falls back to the raw name when demangling fails. The buffer from __cxa_demangle is allocated
// with malloc, hence std::free, which also accepts the null result of a failure.
std::string demangled(const char* name) {
  int status = 0;
  char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string text = status == 0 && out ? out : name;
  std::free(out);
  // The last component reads like the type's own name.
  if (auto at = text.rfind("::"); at != std::string::npos) text = text.substr(at + 2);
  return text;
}

// Must run inside a catch handler: the bare throw rethrows the exception being handled, and
// without one it would end the process through std::terminate.
std::string currentErrorName() {
  try {
    throw;
  } catch (const std::exception& e) {
    return demangled(typeid(e).name());
  } catch (...) {
    // Things thrown that do not derive from std::exception have no object to ask here, so the type
    // comes from the C++ runtime.
    const std::type_info* type = abi::__cxa_current_exception_type();
    return type ? demangled(type->name()) : "unknown";
  }
}

// Indexed with event.index(), so the order has to follow the alternatives of the variant. A list
// that is too long does not compile, but one that is too short would leave null pointers at the
// end.
constexpr std::array<const char*, std::variant_size_v<room::MeshSignalEvent>> kEventNames = {
    "MeshJoined",
    "MeshRoster",
    "MeshSignalReceived",
    "MeshSignalClosed",
    "MeshSignalReconnecting",
    "MeshSignalRestored",
    "MeshLeanBound",
    "MeshLeanBindFailed",
    "MeshLeanChanged",
    "MeshLeanMaster",
    "MeshAdminState",
    "MeshRecordingEvent",
    "MeshRecordingRejectedEvent",
    "MeshRoomEnded"};

void leanDebugLog(const std::string& text) {
  room_media::callDiag("lean", text);
}

// Used for teardown steps, where one failure must not skip the steps after it. The result of the
// task is discarded along with any exception.
template <typename T>
QCoro::Task<> ignoringErrors(QCoro::Task<T> task) {
  try {
    co_await std::move(task);
  } catch (...) {
  }
}

}  // namespace

// The base class is built before the members, so runtime_error has copied the text by the time
// message_ takes it by move.
LeanCallUnavailable::LeanCallUnavailable(std::string message)
    : std::runtime_error(message), message_(std::move(message)) {}

std::string LeanCallUnavailable::toString() const {
  return "LeanCallUnavailable(" + message_ + ")";
}

// The dependencies given as pointers and dereferenced here must not be null. The binding becomes
// one shared object that createPair hands to its pairs, which is how a later change of peerKeys
// reaches them. The control bus gets a lookup instead of a list, so it asks for the links as they
// are at that moment.
LeanCallMedia::LeanCallMedia(LeanCallMediaDeps deps)
    : signal_(*deps.signal),
      audio_(*deps.audio),
      host_(*deps.host),
      binding_(std::make_shared<room_media::LeanCallBinding>(std::move(deps.binding))),
      groupHost_(std::move(deps.groupHost)),
      isBlocked_(std::move(deps.isBlocked)),
      live_(deps.live),
      onJoined_(std::move(deps.onJoined)),
      connectTimeout_(deps.connectTimeout),
      scheduler_(*deps.scheduler),
      clock_(*deps.clock),
      control_(std::make_unique<LeanControlBusImpl>(
          host_, [this](const std::optional<std::string>& peer) { return linksOf(peer); })),
      mig_(clock_) {}

LeanCallMedia::~LeanCallMedia() = default;

bool LeanCallMedia::supported(const LeanPairHost& host) {
  return host.runtimeReady() && host.deviceKey() != nullptr;
}

// ---- start and stop ----

QCoro::Task<> LeanCallMedia::start(std::string displayName, std::string roomId) {
  // No path here sets the phase back to idle, so a second start is refused even after a stop. The
  // availability checks below throw while the phase is still idle, so a start that fails on them
  // leaves the object unused and can be repeated.
  if (phase_ != MeshCallPhase::idle) throw StateError("LeanCallMedia is single use");
  if (!host_.runtimeReady())
    throw LeanCallUnavailable(
        host_.unavailableReason().value_or("the lean transport is not available"));
  if (!host_.deviceKey()) throw LeanCallUnavailable("this device has no lean signing key");
  // A sink that is already installed is kept; only an empty slot gets the call log.
  if (!room::hasRoomDiag()) {
    room::setRoomDiag(
        [](std::string_view key, std::string_view details) { room_media::callDiag(key, details); });
  }
  roomId_ = roomId;
  displayName_ = displayName;
  setPhase(MeshCallPhase::joining);
  // Subscribed, and the wait created, before the join is sent, so that a joined notice arriving
  // during the join is neither missed nor left without something to complete.
  signalSub_ = signal_.events().subscribe([this](const room::MeshSignalEvent& e) { queue(e); });
  joinWait_.emplace(scheduler_);

  // The object may be destroyed during any co_await below. The token lives in the coroutine frame,
  // so it can be tested without touching a member.
  auto alive = guard_.token();
  std::exception_ptr failure;
  try {
    auto joining = signal_.join(roomId, displayName);
    co_await std::move(joining);
    if (!alive) co_return;
    if (!stopped_) {
      // The wait ends in one of three ways: onJoined completes it with true, this timer with
      // false, or stop with false. The value is not examined, so a late joined notice only delays
      // the start by kJoinWait and does not fail it; stopped_ tells the stop case apart.
      joinTimer_ =
          scheduler_.after(kJoinWait, [wait = *joinWait_]() mutable { wait.complete(false); });
      base::Completer<bool> wait = *joinWait_;
      co_await wait;
      if (!alive) co_return;
      joinTimer_.cancel();
    }
    if (stopped_) co_return;

    // While this is set, the playback route is undecided and both onLeanFrame and playGroup drop
    // their audio. It is cleared once wireOn_ has its final value.
    wirePending_ = true;
    auto starting = audio_.start();
    co_await std::move(starting);
    if (!alive) co_return;
    if (stopped_) {
      // The stop went by while the port started: capture must not outlive
      // the call.
      auto stopping = ignoringErrors(audio_.stop());
      co_await std::move(stopping);
      co_return;
    }
    wirePort_ = &audio_;
    bool on = false;
    // The wire hook is optional. A port without one, or one whose enabling throws, falls back to
    // the captured frame route rather than failing the call.
    if (LeanWireAudioPort* wire = audio_.wire()) {
      try {
        auto enabling = wire->enableLeanWire(
            [this](std::int64_t frame, std::span<const std::uint8_t> buffer, std::size_t offset,
                   std::size_t length, int frameMs,
                   bool marker) { sendLeanRange(frame, buffer, offset, length, frameMs, marker); });
        on = co_await std::move(enabling);
      } catch (...) {
        on = false;
      }
      if (!alive) co_return;
    }
    wireOn_ = on;
    wirePending_ = false;
    // Stopped while the wire was being set up: the stop has stopped the
    // port already.
    if (stopped_) co_return;
    // Only one capture route may be active. With the wire on, audio arrives through sendLeanRange,
    // and subscribing as well would send it twice.
    if (!wireOn_)
      capturedSub_ = audio_.captured().subscribe([this](const MeshOpusFrame& f) { onCaptured(f); });
    audio_.setMusicClass(true);
  } catch (...) {
    failure = std::current_exception();
  }
  // Handled outside the catch block because C++ does not allow co_await in a handler. A failed
  // start goes through the full stop, so listeners see the call end, and then the caller still
  // gets the original exception.
  if (failure) {
    if (!alive) std::rethrow_exception(failure);
    auto stopping = stop(MeshEndReason::failed);
    co_await std::move(stopping);
    std::rethrow_exception(failure);
  }
  if (stopped_) co_return;

  // Counting starts from now, so the time spent joining and opening the port is not included. The
  // periodic timers start last and are not created for a call that was already stopped.
  lastConnected_ = now();
  tickTimer_ = scheduler_.every(kTickPeriod, [this] { onTick(); });
  heartbeatTimer_ = scheduler_.every(kHeartbeatPeriod, [this] { onHeartbeat(); });
}

// The first caller does the teardown; a later one returns at once, possibly before that teardown
// has finished. The flag is set before the first await, which makes queued events, frames and a
// start in progress give up.
QCoro::Task<> LeanCallMedia::stop(MeshEndReason reason, std::string message) {
  if (stopped_) co_return;
  stopped_ = true;
  auto alive = guard_.token();
  const bool replaced = reason == MeshEndReason::replaced;
  // Removes the first 14 characters, the length of "MeshEndReason.", so the text from toString has
  // to be at least that long: substr throws when the position lies past the end.
  std::string line = "reason=" + std::string(toString(reason).substr(14));
  if (!message.empty()) line += " (" + message + ")";
  room_media::callDiag("media.stop", line);

  // When another device takes the call over, the end is reported before the slow teardown, and the
  // group and pairs are closed without an announcement. In the other cases the end is reported
  // only after everything below is down.
  if (replaced) {
    phase_ = MeshCallPhase::ended;
    emit(room::MeshPhaseChanged{MeshCallPhase::ended, message});
    emit(room::MeshEnded{reason, message});
  }
  gapTimer_.cancel();
  tickTimer_.cancel();
  heartbeatTimer_.cancel();
  regroupTimer_.cancel();
  joinTimer_.cancel();
  // A start still waiting for the joined notice goes on at once.
  if (joinWait_) joinWait_->complete(false);

  {
    auto dropping = dropGroup("call ended", false, !replaced);
    co_await std::move(dropping);
    if (!alive) co_return;
  }
  capturedSub_ = {};
  signalSub_ = {};

  // Work on a copy of the ids, since closePair erases from peers_ and suspends.
  std::vector<std::string> ids;
  for (const auto& [id, peer] : peers_) ids.push_back(id);
  for (const auto& id : ids) {
    auto closing = closePair(id, !replaced);
    co_await std::move(closing);
    if (!alive) co_return;
  }
  // Comes after the pairs are closed, because a pair can still report a denied key until then.
  // Lifting the denials keeps them from outlasting this call.
  allowDenied();

  auto leaving = ignoringErrors(signal_.leave());
  co_await std::move(leaving);
  if (!alive) co_return;
  auto audioStop = ignoringErrors(audio_.stop());
  co_await std::move(audioStop);
  if (!alive) co_return;

  if (!replaced) {
    phase_ = MeshCallPhase::ended;
    emit(room::MeshPhaseChanged{MeshCallPhase::ended, message});
    emit(room::MeshEnded{reason, message});
  }
  // The control bus closes after the final events have gone out, and the events are shut last;
  // from then on emit does nothing.
  auto closing = control_->close();
  co_await std::move(closing);
  if (!alive) co_return;
  eventsClosed_ = true;
  groupEventsClosed_ = true;
}

void LeanCallMedia::setPhase(MeshCallPhase phase, std::string message) {
  // Stored before the event goes out, so a listener that acts on the object meets the new phase.
  phase_ = phase;
  emit(room::MeshPhaseChanged{phase, std::move(message)});
}

void LeanCallMedia::emit(const room::MeshCallEvent& event) {
  if (!eventsClosed_) events_.emit(event);
}

// ---- the event chain ----

void LeanCallMedia::queue(const room::MeshSignalEvent& event) {
  if (stopped_) return;
  enqueue([this, event]() { return onSignalEvent(event); });
}

// Jobs run strictly one after another, even when they suspend, so a roster update cannot
// interleave with the next signal. A QCoro task runs at once up to its first suspension, so
// chainRunning_ is set before another enqueue can test it, and a job added meanwhile is picked up
// by the running loop.
void LeanCallMedia::enqueue(Job job) {
  chain_.push_back(std::move(job));
  if (!chainRunning_) base::runDetached(runChain(), "lean call events");
}

QCoro::Task<> LeanCallMedia::runChain() {
  chainRunning_ = true;
  auto alive = guard_.token();
  while (!chain_.empty()) {
    Job job = std::move(chain_.front());
    chain_.pop_front();
    // After a stop the remaining jobs are taken off the queue without being run.
    if (stopped_) continue;
    try {
      auto running = job();
      co_await std::move(running);
    } catch (...) {
      if (!alive) co_return;
      // The job's name is not known here; onSignalEvent logs its own.
      leanDebugLog("lean call: job failed: " + currentErrorName());
    }
    // When the object is gone, chainRunning_ went with it and must not be written.
    if (!alive) co_return;
  }
  chainRunning_ = false;
}

// Takes the event by value so that the coroutine frame owns it across suspensions; the pointers
// from get_if point into that copy.
QCoro::Task<> LeanCallMedia::onSignalEvent(room::MeshSignalEvent event) {
  if (stopped_) co_return;
  const char* name = kEventNames[event.index()];
  auto alive = guard_.token();
  try {
    // Branches that need to wait put their task here and share the single await at the end, inside
    // the try block, so a failure is logged under the name of the event.
    std::optional<QCoro::Task<>> step;
    // A replaced call takes precedence over the removed and expired flags. The reason depends on
    // removed, the text on expired.
    if (auto* e = std::get_if<room::MeshRoomEnded>(&event)) {
      if (e->replaced) {
        step.emplace(stop(MeshEndReason::replaced, "Call continued on another device"));
      } else {
        step.emplace(stop(e->removed ? MeshEndReason::removed : MeshEndReason::roomEnded,
                          e->expired ? "The call has expired." : "The call has ended."));
      }
    } else if (auto* closed = std::get_if<room::MeshSignalClosed>(&event)) {
      step.emplace(stop(MeshEndReason::connectionLost, closed->message));
    } else if (std::holds_alternative<room::MeshSignalRestored>(event)) {
      // Returns to connected only if the first join wait is already over. Before that, onJoined
      // reports the connection, after it has applied the roster.
      if (phase_ == MeshCallPhase::joining && joinWait_ && !joinWait_->pending())
        setPhase(MeshCallPhase::connected);
    } else if (std::holds_alternative<room::MeshSignalReconnecting>(event)) {
      setPhase(MeshCallPhase::joining, "Reconnecting...");
    } else if (auto* failed = std::get_if<room::MeshLeanBindFailed>(&event)) {
      step.emplace(stop(MeshEndReason::failed, room::leanBindFailureText(failed->reason)));
    } else if (auto* bound = std::get_if<room::MeshLeanBound>(&event)) {
      if (live_)
        step.emplace(onLeanBound(bound->profile));
      else
        liveProfile_ = bound->profile;
    } else if (auto* changed = std::get_if<room::MeshLeanChanged>(&event)) {
      onLeanChanged(*changed);
    } else if (auto* master = std::get_if<room::MeshLeanMaster>(&event)) {
      step.emplace(onLeanMaster(*master));
    } else if (auto* admin = std::get_if<room::MeshAdminState>(&event)) {
      onAdminState(*admin);
    } else if (auto* rec = std::get_if<room::MeshRecordingEvent>(&event)) {
      noteNotice(rec->change);
    } else if (auto* rejected = std::get_if<room::MeshRecordingRejectedEvent>(&event)) {
      emit(room::MeshRecordingRefused{rejected->reason});
    } else if (auto* received = std::get_if<room::MeshSignalReceived>(&event)) {
      step.emplace(route(received->signal));
    } else if (auto* roster = std::get_if<room::MeshRoster>(&event)) {
      roster_ = roster->peers;
      // A roster without a generation keeps the last known one.
      if (roster->generation) generation_ = roster->generation;
      step.emplace(applyRoster());
    } else if (auto* joined = std::get_if<room::MeshJoined>(&event)) {
      step.emplace(onJoined(*joined));
    }
    if (step) co_await std::move(*step);
  } catch (...) {
    if (!alive) co_return;
    leanDebugLog(std::string("lean call: ") + name + " failed: " + currentErrorName());
  }
}

// Runs for the first join and again for each rejoin. The own id must be set before applyRoster,
// which uses it to leave this device out of the candidates.
QCoro::Task<> LeanCallMedia::onJoined(room::MeshJoined joined) {
  auto alive = guard_.token();
  ownId_ = joined.selfId;
  if (onJoined_) onJoined_(joined);
  serverBlocks_ = {joined.blocked.begin(), joined.blocked.end()};
  for (const auto& change : joined.recordings) noteNotice(change);
  // Iterates over a copy, because a listener reached through emit may call announceRecording and
  // change the set. Recordings in progress are announced again here, so the server hears of them
  // after a rejoin too.
  const std::set<std::string> kinds = recordingKinds_;
  for (const auto& kind : kinds) {
    if (!signal_.sendRecording(kind, true))
      emit(room::MeshRecordingRefused{"The recording notice could not be sent to the call."});
  }
  roster_ = joined.peers;
  if (joined.generation) generation_ = joined.generation;
  auto applying = applyRoster();
  co_await std::move(applying);
  if (!alive || stopped_) co_return;
  // Only a repeated join kicks the links; on the first one applyRoster has just created the pairs.
  if (joinedOnce_) kickAfterRejoin();
  joinedOnce_ = true;
  if (phase_ == MeshCallPhase::joining || phase_ == MeshCallPhase::connected)
    setPhase(MeshCallPhase::connected);
  // Completed last, so start opens the audio port only after the roster has been applied.
  if (joinWait_) joinWait_->complete(true);
}

// ---- the roster ----

bool LeanCallMedia::isMeshMember(const room::MeshPeerInfo& peer) const {
  // An empty role counts as a speaker. Relays and the own entry are left out.
  return peer.id != ownId_ &&
         (peer.role == "speaker" || peer.role == "performer" || peer.role.empty()) && !peer.relay;
}

bool LeanCallMedia::blocked(const room::MeshPeerInfo& peer) const {
  return serverBlocks_.contains(peer.id) || (isBlocked_ && isBlocked_(peer.id, peer.name));
}

const room::MeshPeerInfo* LeanCallMedia::rosterEntry(const std::string& id) const {
  for (const auto& entry : roster_)
    if (entry.id == id) return &entry;
  return nullptr;
}

// Picks the link set without negotiation: sort the own id and the candidates, keep the first
// kMeshSize. Devices that see the same ids reach the same answer. With a limit of 2 and ids a, b
// and c, a and b link to each other, and c gets no pair link. As a side effect meshExcluded_ is
// updated: true when the own id was cut off and no group is forming or running.
std::set<std::string> LeanCallMedia::linkable() {
  std::vector<std::string> ids{ownId_};
  for (const auto& c : candidates_) ids.push_back(c.id);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  if (ids.size() > kMeshSize) ids.resize(kMeshSize);
  std::set<std::string> set(ids.begin(), ids.end());
  const auto phase = mig_.phase();
  const bool forming =
      phase == qv::group::GroupPhase::binding || phase == qv::group::GroupPhase::keying ||
      phase == qv::group::GroupPhase::dual || phase == qv::group::GroupPhase::group;
  meshExcluded_ = !set.contains(ownId_) && !forming;
  return set;
}

// Brings the pairs in line with roster_ in two passes: the first opens or renews pairs for wanted
// candidates, the second closes what no longer fits. Both may suspend in closePair, so the stop
// and lifetime checks are repeated there.
QCoro::Task<> LeanCallMedia::applyRoster() {
  if (stopped_) co_return;
  auto alive = guard_.token();
  std::set<std::string> rosterIds;
  candidates_.clear();
  for (const auto& entry : roster_) {
    if (entry.id == ownId_) continue;
    // Holds everyone else in the room, including those who are not mesh members. The second pass
    // needs this to tell a peer who has left from one who merely changed role.
    rosterIds.insert(entry.id);
    if (isMeshMember(entry)) candidates_.push_back(entry);
  }
  // Before any pair is created, so that new pairs start with the current keys.
  if (live_) syncLiveKeys();
  const std::set<std::string> links = linkable();
  const bool ownLinkable = links.contains(ownId_);

  // A copy, because candidates_ may be rebuilt while closePair is suspended.
  const std::vector<room::MeshPeerInfo> candidates = candidates_;
  for (const auto& c : candidates) {
    if (stopped_) co_return;
    if (live_ && (!liveProfile_ || !c.leanKey)) continue;
    if (blocked(c)) continue;
    if (!ownLinkable || !links.contains(c.id)) continue;
    if (!mig_.pairWanted(c.id)) continue;
    auto it = peers_.find(c.id);
    if (it != peers_.end()) {
      Peer& peer = *it->second;
      peer.absentSince.reset();
      if (peer.pair->peerSession() == c.sid) continue;
      // The peer has a new signalling session, but the link itself still works. Only the address
      // for later signals changes, so the audio is not interrupted; a link that is down is closed
      // and built anew for the new session.
      if (isUp(peer)) {
        room_media::callDiag("pair.keep", "peer=" + c.id + " new generation, link connected");
        peer.pair->setPeerSession(c.sid);
        continue;
      }
      auto closing = closePair(c.id);
      co_await std::move(closing);
      if (!alive || stopped_) co_return;
    }
    createPair(c);
  }

  std::vector<std::string> ids;
  for (const auto& [id, peer] : peers_) ids.push_back(id);
  for (const auto& id : ids) {
    if (!alive || stopped_) co_return;
    auto it = peers_.find(id);
    if (it == peers_.end()) continue;
    const auto candidate = std::find_if(candidates_.begin(), candidates_.end(),
                                        [&](const auto& c) { return c.id == id; });
    const bool isCandidate = candidate != candidates_.end();
    if (isCandidate && blocked(*candidate)) {
      dropBlocked(id);
    } else if (!rosterIds.contains(id)) {
      Peer& peer = *it->second;
      // Missing from the roster does not prove the peer is gone while its link is up. The time of
      // the first absence is kept, so repeated rosters do not extend the grace period. If the link
      // goes down meanwhile, onPairChanged releases the pair.
      if (isUp(peer)) {
        if (!peer.absentSince) peer.absentSince = now();
        room_media::callDiag("pair.absent", "peer=" + id + " link connected, kept up to " +
                                                std::to_string(kAbsentKeepMs / 1000) + "s");
      } else {
        auto closing = closePair(id);
        co_await std::move(closing);
      }
    } else if (!isCandidate || !links.contains(id) || !ownLinkable) {
      // Still in the room, but no longer a mesh member or outside the link set, so no grace period
      // applies.
      auto closing = closePair(id);
      co_await std::move(closing);
    }
  }
  if (!alive || stopped_) co_return;

  if (group_) base::runDetached(group_->onRoster(groupRosterIds()), "lean group roster");
  maybeJoinGroup();
  // Marks when the room last went from no candidates to some; later rosters leave the time alone.
  if (candidates_.empty())
    peersSince_.reset();
  else if (!peersSince_)
    peersSince_ = now();
  emitRoster();
}

// Replaces the allowed keys with those in the roster. Order does not matter in the comparison: an
// equal count with every key already allowed is taken as no change. Otherwise the pairs that are
// down retry, since a new key may now let them connect.
void LeanCallMedia::syncLiveKeys() {
  std::vector<std::vector<std::uint8_t>> keys;
  for (const auto& entry : roster_)
    if (entry.id != ownId_ && entry.leanKey)
      keys.emplace_back(entry.leanKey->begin(), entry.leanKey->end());
  bool same = keys.size() == binding_->peerKeys.size();
  for (std::size_t i = 0; same && i < keys.size(); ++i)
    same = binding_->allows(std::span<const std::uint8_t>(keys[i]));
  if (same) return;
  binding_->peerKeys = std::move(keys);
  retryPairs(true);
}

void LeanCallMedia::createPair(const room::MeshPeerInfo& candidate) {
  auto key = host_.deviceKey();
  if (!key || stopped_) return;
  // An earlier pair with this peer may have put its key on the deny list. A fresh attempt lifts
  // that first, otherwise the old refusal would still stand.
  if (auto it = deniedKeys_.find(candidate.id); it != deniedKeys_.end()) {
    auto denied = std::move(it->second);
    deniedKeys_.erase(it);
    allow(denied);
  }
  LeanPairCallbacks cb;
  const std::string id = candidate.id;
  // Looks the pair up by id on each send and reads its session then, so a change through
  // setPeerSession takes effect. Returns false when the pair has been removed.
  cb.send = [this, id](const LeanSigMessage& message) {
    LeanPair* pair = pairOf(id);
    if (!pair) return false;
    const auto kind = message.op() == LeanSigOp::offer ? room::MeshSignalKind::offer
                                                       : room::MeshSignalKind::answer;
    return signal_.sendSignal(pair->peerSession(), kind, message.encode(), id);
  };
  cb.frame = [this](LeanPair& pair, const std::string& peer,
                    const room_media::LeanInboundFrame& f) { onLeanFrame(pair, peer, f); };
  cb.changed = [this](LeanPair& pair) { onPairChanged(pair); };
  cb.controlText = [this](LeanPair& pair, const std::string& text) {
    control_->deliver(ControlMessage{pair.peerId(), text});
  };
  cb.tactile = [this](LeanPair& pair, const nlohmann::json& message) {
    control_->deliver(ControlTactile{pair.peerId(), message});
  };
  cb.peerStop = [this](LeanPair& pair) { control_->deliver(ControlPeerStop{pair.peerId()}); };
  // Remembered so that a later pair with this peer, or the end of the call, can lift the denial. A
  // newer key for the same peer replaces the older one.
  cb.denied = [this](LeanPair& pair, const std::vector<std::uint8_t>& k) {
    deniedKeys_[pair.peerId()] = k;
  };
  cb.linkReady = [this](LeanPair& pair, LeanPairLink& link) { onLinkReady(pair, link); };
  cb.peerRecording = [this](LeanPair& pair, bool active, std::uint32_t mask) {
    onPeerRecording(pair, active, mask);
  };
  cb.recordingRefused = [this](LeanPair&, std::uint64_t) {
    emit(room::MeshRecordingRefused{"peer refused the recording notice"});
  };
  const std::string roomKeyId = liveProfile_ ? liveProfile_->leanRoom : roomId_;
  auto peer = std::make_unique<Peer>();
  peer->pair = std::make_unique<LeanPair>(binding_, candidate.sid, host_, std::move(key),
                                          std::move(cb), id, roomKeyId, ownId_);
  LeanPair& pair = *peer->pair;
  // The pair must be in the map before start, because its callbacks find it there; a send during
  // start would otherwise return false.
  peers_[id] = std::move(peer);
  pair.start();
}

// The pair leaves the map before the await, so frames and callbacks arriving during the disposal
// no longer find it, while the coroutine frame keeps it alive until it ends. The id is taken by
// value because the caller's string may not last that long.
QCoro::Task<> LeanCallMedia::closePair(std::string id, bool announce) {
  auto it = peers_.find(id);
  if (it == peers_.end()) co_return;
  std::unique_ptr<Peer> peer = std::move(it->second);
  peers_.erase(it);
  auto alive = guard_.token();
  auto disposing = ignoringErrors(peer->pair->dispose(announce));
  co_await std::move(disposing);
  if (!alive) co_return;
  audio_.peerGone(id);
}

// Gives a pair up without waiting, for callers that cannot suspend. Blocking happens right here,
// before the disposal is started.
void LeanCallMedia::release(std::unique_ptr<Peer> peer, bool block) {
  if (block) peer->pair->block();
  // The pair lives until its disposal ends.
  auto disposing = [](std::unique_ptr<Peer> owned) -> QCoro::Task<> {
    try {
      auto disposing = owned->pair->dispose();
      co_await std::move(disposing);
    } catch (...) {
    }
  };
  base::runDetached(disposing(std::move(peer)), "lean pair disposal");
}

void LeanCallMedia::dropBlocked(const std::string& id) {
  auto it = peers_.find(id);
  if (it == peers_.end()) return;
  std::unique_ptr<Peer> peer = std::move(it->second);
  peers_.erase(it);
  release(std::move(peer), true);
  audio_.peerGone(id);
}

// Compares the address as well as the id, because an old pair may still raise events after a new
// one has taken its place under the same id.
LeanCallMedia::Peer* LeanCallMedia::peerOfPair(const LeanPair& pair) const {
  auto it = peers_.find(pair.peerId());
  if (it == peers_.end() || it->second->pair.get() != &pair) return nullptr;
  return it->second.get();
}

LeanPair* LeanCallMedia::pairOf(const std::string& peer) const {
  auto it = peers_.find(peer);
  return it == peers_.end() ? nullptr : it->second->pair.get();
}

std::vector<std::string> LeanCallMedia::pairIds() const {
  std::vector<std::string> ids;
  for (const auto& [id, peer] : peers_) ids.push_back(id);
  return ids;
}

void LeanCallMedia::onPairChanged(LeanPair& pair) {
  if (stopped_) return;
  Peer* peer = peerOfPair(pair);
  if (!peer) return;
  if (!isUp(*peer)) {
    // The sequence state belongs to the lost link, so it is dropped in whichever playback route is
    // in use before a new link delivers frames.
    peer->mapper.reset();
    if (wireOn_ && wirePort_ && wirePort_->wire()) wirePort_->wire()->resetLeanPeer(pair.peerId());
    if (peer->absentSince) {
      // Not awaited: this runs inside the pair's own event.
      const std::string id = pair.peerId();
      auto it = peers_.find(id);
      std::unique_ptr<Peer> owned = std::move(it->second);
      peers_.erase(it);
      // Ownership passes to the disposal here, so the pair reference must not be used afterwards;
      // the id was copied for that reason.
      release(std::move(owned), false);
      audio_.peerGone(id);
    }
  }
  emitRoster();
}

QCoro::Task<> LeanCallMedia::route(room::MeshPeerSignal signal) {
  // Group key messages go to the group, everything else to a pair. Without a group host, or once
  // kMaxPendingGk messages are waiting, the message that just arrived is dropped and the older
  // ones stay.
  if (qv::group::GkCodec::isGk(signal.text)) {
    // The key agent drops what comes before it started: until then, and
    // while the waiting ones are handed over, new ones queue behind them.
    if (group_ && group_->agent().started() && !replayingGk_) {
      auto handing = group_->onGk(signal.from, std::move(signal.text));
      co_await std::move(handing);
      co_return;
    }
    // Kept for the group's key agent once its link is bound.
    if (groupHost_ && pendingGk_.size() < kMaxPendingGk)
      pendingGk_.emplace_back(signal.from, std::move(signal.text));
    co_return;
  }
  LeanPair* pair = pairOf(signal.from);
  // A signal from another session of the same peer is ignored, so a late answer cannot disturb the
  // present negotiation.
  if (!pair || pair->peerSession() != signal.sid) co_return;
  if (signal.kind != room::MeshSignalKind::offer && signal.kind != room::MeshSignalKind::answer)
    co_return;
  auto message = LeanSigMessage::decode(signal.text);
  if (!message) co_return;
  auto handling = pair->onMessage(std::move(*message));
  co_await std::move(handling);
}

// Unlike syncLiveKeys, this makes every pair retry, including those that are up.
void LeanCallMedia::updateAllowedKeys(std::vector<std::vector<std::uint8_t>> keys) {
  binding_->peerKeys = std::move(keys);
  retryPairs(false);
}

void LeanCallMedia::retryConnections() {
  if (stopped_) return;
  retryPairs(true);
  mig_.retryNow();
  maybeJoinGroup();
}

void LeanCallMedia::refreshBlocks() {
  if (stopped_) return;
  // Newly blocked peers are cut off at once, outside the queue. Reconnecting unblocked ones goes
  // through the queue below, so it cannot overlap with a roster update in progress.
  for (const auto& id : pairIds()) {
    const room::MeshPeerInfo* entry = rosterEntry(id);
    if (entry && blocked(*entry)) dropBlocked(id);
  }
  refreshGroupBlocks();
  emitRoster();
  enqueue([this]() { return connectUnblocked(); });
}

// Fills in missing pairs by rules like those in applyRoster, but leaves existing pairs untouched
// even if their session has changed.
QCoro::Task<> LeanCallMedia::connectUnblocked() {
  if (stopped_) co_return;
  const std::set<std::string> links = linkable();
  for (const auto& c : std::vector<room::MeshPeerInfo>(candidates_)) {
    if (stopped_) co_return;
    if (live_ && (!liveProfile_ || !c.leanKey)) continue;
    if (blocked(c)) continue;
    if (peers_.contains(c.id)) continue;
    if (!links.contains(ownId_)) continue;
    if (!links.contains(c.id)) continue;
    if (auto it = deniedKeys_.find(c.id); it != deniedKeys_.end()) {
      auto denied = std::move(it->second);
      deniedKeys_.erase(it);
      allow(denied);
    }
    createPair(c);
  }
  emitRoster();
}

void LeanCallMedia::kickAfterRejoin() {
  room_media::callDiag("rejoin.kick", "pairs=" + std::to_string(peers_.size()) +
                                          " group=" + (group_ ? "true" : "false"));
  retryPairs(true);
  if (!group_) return;
  // A bound group link only has to be told that the network changed; one that is not bound is set
  // up again through reseat.
  if (group_->link().state() == qv::group::GroupLinkState::bound)
    group_->link().networkChanged();
  else
    base::runDetached(reseat("signalling restored, link not bound"), "lean group reseat");
}

void LeanCallMedia::retryPairs(bool downOnly) {
  // A retry sends at once, and what the sending sets off may change the
  // pairs: work on a copy of the ids.
  for (const auto& id : pairIds()) {
    auto it = peers_.find(id);
    if (it == peers_.end()) continue;
    if (!downOnly || !isUp(*it->second)) it->second->pair->retryNow();
  }
}

void LeanCallMedia::allow(const std::vector<std::uint8_t>& key) {
  // A failing deny list must not stop the new attempt or the end of the call, so its errors are
  // dropped.
  try {
    host_.denyList().remove(key);
  } catch (...) {
  }
}

void LeanCallMedia::allowDenied() {
  for (const auto& [id, key] : deniedKeys_) allow(key);
  deniedKeys_.clear();
}

// Accepts this device's own key in addition to those in the binding. The differences of all bytes
// are gathered before the result is tested, so the loop does not end at the first mismatch.
bool LeanCallMedia::isAllowedKey(std::span<const std::uint8_t> key) const {
  if (auto own = host_.deviceKey()) {
    const auto mine = own->publicKey();
    if (key.size() == mine.size()) {
      std::uint8_t diff = 0;
      for (std::size_t i = 0; i < mine.size(); ++i) diff |= mine[i] ^ key[i];
      if (diff == 0) return true;
    }
  }
  return binding_->allows(key);
}

// No peer given means all links; an unknown peer or one without a link gives an empty list. The
// pointers are borrowed from the pairs and must not be kept beyond them.
std::vector<LeanPairLink*> LeanCallMedia::linksOf(const std::optional<std::string>& peer) const {
  std::vector<LeanPairLink*> links;
  if (peer) {
    if (LeanPair* pair = pairOf(*peer); pair && pair->link()) links.push_back(pair->link());
    return links;
  }
  for (const auto& [id, p] : peers_)
    if (LeanPairLink* link = p->pair->link()) links.push_back(link);
  return links;
}

void LeanCallMedia::emergencyStop() {
  control_->emergencyStop();
}

// ---- frames ----

void LeanCallMedia::sendLeanRange(std::int64_t frame, std::span<const std::uint8_t> buffer,
                                  std::size_t offset, std::size_t length, int frameMs,
                                  bool marker) {
  if (stopped_) return;
  // A shutoff frame goes to the pairs only and keeps the caller's marker. Real audio also goes to
  // the group and is marked in every case.
  const bool shutoff = room_media::isLeanShutoff(buffer, offset, length);
  const bool marked = shutoff ? marker : true;
  if (!shutoff) sendGroup(frame, buffer, offset, length, frameMs, marked);
  // Synchronous and not re-entrant: the map is read in place, nothing is
  // copied on the way to the links.
  for (const auto& [id, peer] : peers_) {
    LeanPairLink* link = peer->pair->link();
    if (!link || !link->ready() || !mig_.pairWanted(id)) continue;
    // Counts per link, so one frame over three links adds 3 to sent_. A refusal counts as shed
    // only if the link is still ready; otherwise the link went down and nothing was held back.
    if (link->sendAudioRange(buffer, frameMs, length, offset, marked, frame))
      ++sent_;
    else if (link->ready())
      ++shed_;
  }
}

void LeanCallMedia::onCaptured(const MeshOpusFrame& f) {
  if (stopped_ || f.muted()) return;
  const std::span<const std::uint8_t> bytes(f.opus);
  const bool shutoff = room_media::isLeanShutoff(bytes, 0, bytes.size());
  // Only a packet measured as exactly 40 ms is sent as 40; everything else, shutoff frames
  // included, is labelled 20.
  const int frameMs = !shutoff && room_media::opusPacketMs(bytes) == 40 ? 40 : 20;
  const bool marked = !shutoff;
  // Turns the sample position into a frame number, rounding down; onLeanFrame multiplies it back.
  // With 960 samples per frame, position 2880 becomes frame 3.
  const std::int64_t frame = f.samplePos / kSamplesPerFrame;
  if (!shutoff) sendGroup(frame, bytes, 0, bytes.size(), frameMs, marked);
  for (const auto& [id, peer] : peers_) {
    LeanPairLink* link = peer->pair->link();
    if (!link || !link->ready() || !mig_.pairWanted(id)) continue;
    if (link->sendAudioFrame(frameMs, bytes, marked, frame))
      ++sent_;
    else if (link->ready())
      ++shed_;
  }
}

void LeanCallMedia::sendGroup(std::int64_t frame, std::span<const std::uint8_t> buffer,
                              std::size_t offset, std::size_t length, int frameMs, bool marker) {
  if (!group_) return;
  const auto phase = mig_.phase();
  // In the dual phase the same audio goes over the group and the pairs, and the receiver drops the
  // pair copy once the group delivers that peer. An admin mute of this device stops the group
  // sending here; for pair audio each receiver checks it in onLeanFrame.
  if (phase != qv::group::GroupPhase::dual && phase != qv::group::GroupPhase::group) return;
  if (!admin_.audible(ownId_)) return;
  if (group_->sendRange(frame, buffer, offset, length, frameMs, marker)) ++sent_;
}

void LeanCallMedia::onLeanFrame(LeanPair& pair, const std::string& id,
                                const room_media::LeanInboundFrame& f) {
  if (stopped_) return;
  auto it = peers_.find(id);
  // Frames from a pair that has been replaced or removed are ignored.
  if (it == peers_.end() || it->second->pair.get() != &pair) return;
  Peer& peer = *it->second;
  const std::int64_t t = now();
  peer.lastFrameTime = t;
  const auto payload = f.payload();
  // A shutoff frame starts silence and a payload of more than 2 bytes ends it. Other short frames
  // leave the state as it was. This is noted before the block and mute checks, so the link state
  // stays current for silenced peers as well.
  if (room_media::isLeanShutoff(payload, 0, payload.size()))
    peer.inSilence = true;
  else if (f.length > 2)
    peer.inSilence = false;

  const room::MeshPeerInfo* entry = rosterEntry(id);
  if (!entry || blocked(*entry) || !admin_.audible(id)) return;
  // The group delivers this peer already.
  if (group_ && group_->heard(id)) return;
  if (wirePending_) return;

  if (wireOn_) {
    // Frames of 2 bytes or less do not count as received audio, but the wire still gets them.
    if (f.length > 2) {
      ++received_;
      noteRx();
      peer.lastHeard = t;
    }
    if (wirePort_ && wirePort_->wire()) wirePort_->wire()->playLeanFrame(id, f);
    return;
  }
  // Nothing to play, but the mapper has to see the frame so that the numbering of the next audible
  // one takes the gap into account.
  if (f.length <= 2) {
    peer.mapper.map(f.frameNumber, f.frameMs, room_media::LeanInboundFrame::kEmpty);
    return;
  }
  const auto seq = peer.mapper.map(f.frameNumber, f.frameMs, f.kind);
  if (!seq) return;
  ++received_;
  noteRx();
  // The first frame starts a run, and so does one that jumps more than kNewRunGap past the highest
  // heard. With a gap of 50 and a highest frame of 100, frame 151 starts a run and 150 does not.
  // Late frames do not lower the highest.
  const bool newRun = !peer.highestHeard || f.frameNumber > *peer.highestHeard + kNewRunGap;
  if (!peer.highestHeard || f.frameNumber > *peer.highestHeard) peer.highestHeard = f.frameNumber;
  peer.lastHeard = t;
  MeshOpusFrame out;
  out.opus = f.copyOpus();
  out.seq = *seq;
  out.samplePos = f.frameNumber * kSamplesPerFrame;
  out.activity = f.voiced ? 1 : 0;
  out.flags = newRun ? MeshOpusFrame::kNewRun : 0;
  out.channels = 1;
  audio_.playFrame(id, out);
}

// Handed to the group as its playback target. It may outlive the engine, so each call tests the
// token before using the reference.
class LeanCallMedia::GroupPlaybackAdapter final : public qv::group::GroupPlayback {
 public:
  explicit GroupPlaybackAdapter(LeanCallMedia& engine)
      : engine_(engine), alive_(engine.guard_.token()) {}
  void play(const std::string& participant, const room_media::LeanInboundFrame& frame) override {
    if (alive_) engine_.playGroup(participant, frame);
  }
  void gone(const std::string& participant) override {
    if (alive_) engine_.groupGone(participant);
  }

 private:
  LeanCallMedia& engine_;
  base::LifetimeToken alive_;
};

std::unique_ptr<qv::group::GroupPlayback> LeanCallMedia::groupPlayback() {
  return std::make_unique<GroupPlaybackAdapter>(*this);
}

void LeanCallMedia::playGroup(const std::string& sender, const room_media::LeanInboundFrame& f) {
  if (stopped_ || !admin_.audible(sender)) return;
  // Here only a length of 0 means no audio, whereas pair frames need more than 2 bytes to count.
  if (f.length > 0) {
    ++received_;
    noteRx();
  }
  if (wirePending_) return;
  if (wireOn_) {
    if (wirePort_ && wirePort_->wire()) wirePort_->wire()->playLeanFrame(sender, f);
    return;
  }
  // Group frames have their own mapper per sender, created on first use, so their numbering does
  // not mix with that of the pair link.
  room_media::LeanSeqMapper& mapper = groupMappers_[sender];
  if (f.length == 0) {
    mapper.map(f.frameNumber, f.frameMs, room_media::LeanInboundFrame::kEmpty);
    return;
  }
  const auto seq = mapper.map(f.frameNumber, f.frameMs, f.kind);
  if (!seq) return;
  MeshOpusFrame out;
  out.opus = f.copyOpus();
  out.seq = *seq;
  out.samplePos = f.frameNumber * kSamplesPerFrame;
  out.activity = f.voiced ? 1 : 0;
  out.flags = 0;
  out.channels = 1;
  audio_.playFrame(sender, out);
}

void LeanCallMedia::groupGone(const std::string& sender) {
  // Dropping the mapper lets a returning sender start with fresh numbering.
  groupMappers_.erase(sender);
  audio_.peerGone(sender);
}

// ---- participants ----

std::vector<room::MeshParticipant> LeanCallMedia::participants() const {
  // The own row comes first and is present even when the roster is empty. Others count as
  // receiving if their pair delivered audio within kReceivingMs or the group lists them as
  // speaking.
  std::vector<room::MeshParticipant> rows;
  rows.push_back({ownId_, displayName_, "speaker", true, false, false});
  const std::int64_t t = now();
  for (const auto& entry : roster_) {
    if (entry.id == ownId_) continue;
    bool receiving = false;
    if (auto it = peers_.find(entry.id); it != peers_.end())
      receiving = t - it->second->lastHeard < kReceivingMs;
    if (!receiving && group_) receiving = group_->speakers().contains(entry.id);
    rows.push_back({entry.id, entry.name, entry.role, false, receiving, blocked(entry)});
  }
  return rows;
}

// A peer reached both by a pair and through the group appears once, since the ids go into a set.
std::set<std::string> LeanCallMedia::connectedPeers() const {
  std::set<std::string> ids;
  for (const auto& [id, peer] : peers_)
    if (isUp(*peer)) ids.insert(id);
  if (group_)
    for (const auto& member : group_->agent().members()) ids.insert(member.participant);
  return ids;
}

std::map<std::string, LeanPairStatus> LeanCallMedia::pairStatuses() const {
  std::map<std::string, LeanPairStatus> out;
  for (const auto& [id, peer] : peers_) {
    LeanPairLink* link = peer->pair->link();
    out[id] = {peer->pair->state(), link ? link->relayed() : false};
  }
  return out;
}

bool LeanCallMedia::adminMutedSelf() const {
  return !admin_.audible(ownId_);
}

bool LeanCallMedia::announceRecording(const std::string& kind, bool active) {
  const auto position = kindPosition(kind);
  if (!position) return false;
  // The signalling notice goes first. If it cannot be sent, nothing is recorded, no peer is told
  // and the caller gets false, so the remembered kinds match what was announced.
  if (!signal_.sendRecording(kind, active)) return false;
  if (active)
    recordingKinds_.insert(kind);
  else
    recordingKinds_.erase(kind);
  // For "screen" the position is 2, giving code 3 and mask 4; "audio" gives code 1 and mask 1.
  const auto code = static_cast<std::uint32_t>(*position + 1);
  const auto mask = static_cast<std::uint8_t>(1u << *position);
  for (LeanPairLink* link : linksOf(std::nullopt)) link->announceRecording(code, mask, active);
  return true;
}

void LeanCallMedia::emitRoster() {
  emit(room::MeshRosterChanged{participants(), generation_});
}

void LeanCallMedia::onAdminState(const room::MeshAdminState& state) {
  admin_ = state;
  // Tells the port that muted peers are gone; their later frames are refused by the audible checks
  // on the receiving side.
  for (const auto& entry : roster_)
    if (entry.id != ownId_ && !admin_.audible(entry.id)) audio_.peerGone(entry.id);
  emit(room::MeshRosterChanged{participants(), generation_});
}

void LeanCallMedia::onLinkReady(LeanPair&, LeanPairLink& link) {
  if (stopped_) return;
  // Links that come up during a recording missed the announcement, so it is repeated for each
  // active kind. The position can be dereferenced because announceRecording stores only kinds it
  // has found in the list.
  for (const auto& kind : recordingKinds_) {
    const auto position = *kindPosition(kind);
    link.announceRecording(static_cast<std::uint32_t>(position + 1),
                           static_cast<std::uint8_t>(1u << position), true);
  }
}

void LeanCallMedia::onPeerRecording(LeanPair& pair, bool active, std::uint32_t mask) {
  if (stopped_) return;
  const std::string& id = pair.peerId();
  for (std::size_t position = 0; position < kRecordingKinds.size(); ++position) {
    // One notice may cover several kinds: mask 5 has bits 0 and 2 set and stands for audio and
    // screen.
    if ((mask & (1u << position)) == 0) continue;
    const std::string key = id + ":" + kRecordingKinds[position];
    auto it = recordingStates_.find(key);
    // A state that is already known is not reported again, including one learned through
    // noteNotice, which uses the same key.
    if (it != recordingStates_.end() && it->second == active) continue;
    recordingStates_[key] = active;
    const room::MeshPeerInfo* entry = rosterEntry(id);
    emit(room::MeshRecordingNoticeEvent{room::MeshRecordingChanged{
        active, id, kRecordingKinds[position], entry ? entry->name : std::string(), 0}});
  }
}

void LeanCallMedia::noteNotice(const room::MeshRecordingChanged& change) {
  // Stored under the same "id:kind" key as link notices, so the same news arriving later over a
  // link stays silent. Notices from signalling are themselves passed on every time.
  recordingStates_[change.by + ":" + change.kind] = change.active;
  emit(room::MeshRecordingNoticeEvent{change});
}

}  // namespace qv::room_lean
