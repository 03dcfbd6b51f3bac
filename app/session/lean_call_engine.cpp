/*
 * Translates between the call session's types and the call media engine's, in both directions.
 * Captured frames come from the audio port, are reshaped and re-emitted for the engine, and the
 * engine's frames for playback go back through the same adapter. Room events and control messages
 * are converted one by one and broadcast to the session. Group status is instead read from the
 * media object after room events and on a timer that runs from a successful start until stop, and
 * is broadcast only when its phase or message changed.
 */
#include "session/lean_call_engine.h"

#include <utility>

#include "base/clock.h"
#include "base/scheduler.h"
#include "room_core/v2_room_signal_port.h"
#include "room_lean/group/lean_group_media.h"
#include "room_lean/lean_call_media.h"
#include "room_lean/lean_host_links.h"
#include "room_media/lean/lean_transport_host.h"
#include "session/lantern_call_audio_port.h"
#include "v2_client/v2_connection.h"

namespace qv::session {

// ---- Audio port ----

LanternMeshAudioPort::LanternMeshAudioPort(LanternCallAudioPort& port) : port_(port) {
  // The emitted frame is one member that the next capture overwrites, so a subscriber that needs
  // it after its callback has to copy it. The fields are assigned each time because out_ still
  // holds the previous frame's values.
  capturedSub_ = port_.captured().subscribe([this](const MeshOpusFrame& f) {
    out_.opus.assign(f.packet.begin(), f.packet.end());
    out_.seq = static_cast<std::int64_t>(f.sequence);
    out_.samplePos = static_cast<std::int64_t>(f.samplePosition);
    // Any non-zero marker counts as activity: a marker of 5 gives 1, and 0 stays 0.
    out_.activity = f.marker != 0 ? 1 : 0;
    out_.flags = 0;
    out_.channels = f.channels;
    captured_.emit(out_);
  });
}

LanternMeshAudioPort::~LanternMeshAudioPort() = default;

QCoro::Task<> LanternMeshAudioPort::start() {
  auto starting = port_.start();
  // An exception from the port's start comes out of this await and reaches the engine unchanged.
  co_await std::move(starting);
}

QCoro::Task<> LanternMeshAudioPort::stop() {
  auto stopping = port_.stop();
  co_await std::move(stopping);
}

void LanternMeshAudioPort::setMusicClass(bool music) {
  port_.setMusicClass(music);
}

void LanternMeshAudioPort::playFrame(const std::string& peer, const room_lean::MeshOpusFrame& f) {
  MeshOpusFrame frame;
  frame.packet = f.opus;
  frame.sequence = static_cast<std::uint64_t>(f.seq);
  frame.samplePosition = static_cast<std::uint64_t>(f.samplePos);
  frame.marker = f.activity != 0 ? 1 : 0;
  // Only the low eight bits fit the port's flag byte, so flags of 0x101 arrive as 1.
  frame.flag = static_cast<std::uint8_t>(f.flags & 0xFF);
  frame.channels = static_cast<std::uint8_t>(f.channels);
  port_.playFrame(peer, frame);
}

void LanternMeshAudioPort::peerGone(const std::string& peer) {
  // The engine releases peers from its own handlers; a failing slot release
  // must not end them.
  try {
    port_.peerGone(peer);
  } catch (...) {
  }
}

QCoro::Task<bool> LanternMeshAudioPort::enableLeanWire(room_lean::LeanRangeSender send) {
  auto enabling = port_.enableLeanWire(std::move(send));
  co_return co_await std::move(enabling);
}

void LanternMeshAudioPort::playLeanFrame(const std::string& peer,
                                         const room_media::LeanInboundFrame& f) {
  port_.playLeanFrame(peer, f);
}

// The port's optional result is dropped, since the engine's interface returns nothing here.
void LanternMeshAudioPort::resetLeanPeer(const std::string& peer) {
  port_.resetLeanPeer(peer);
}

void LanternMeshAudioPort::applyEncoderDecision(const lean::EncoderDecision& decision) {
  port_.applyEncoderDecision(decision);
}

// The engine's directPair is passed as the port's stereoAllowed, so the port is told that stereo
// is allowed exactly when the engine reports a direct pair.
void LanternMeshAudioPort::setAudioRung(room_media::AudioRung rung, bool boost, bool directPair) {
  port_.setAudioRung(rung, boost, directPair);
}

std::string LanternMeshAudioPort::qualityPreference() const {
  return port_.qualityPreference();
}

// ---- Live room port ----

V2LiveRoomPort::V2LiveRoomPort(std::unique_ptr<room::V2RoomSignalPort> port)
    : port_(std::move(port)) {}

V2LiveRoomPort::~V2LiveRoomPort() = default;

bool V2LiveRoomPort::joined() const {
  return port_->inRoom();
}

std::uint16_t V2LiveRoomPort::roomRef() const {
  return port_->roomSlot();
}

// Asks about the connection, while joined asks about the room; a caller that needs both has to
// check both.
bool V2LiveRoomPort::ready() const {
  return port_->connection().isReady();
}

bool V2LiveRoomPort::send(const proto::AnyMessage& message, std::uint16_t extraFlags) {
  return port_->connection().send(message, extraFlags);
}

base::Broadcast<proto::AnyMessage>& V2LiveRoomPort::messages() {
  return port_->connection().messages();
}

// ---- Engine ----

namespace {

MeshEndReason endReasonOf(room::MeshEndReason reason) {
  switch (reason) {
    case room::MeshEndReason::left:
      return MeshEndReason::left;
    case room::MeshEndReason::removed:
      return MeshEndReason::removed;
    case room::MeshEndReason::replaced:
      return MeshEndReason::replaced;
    case room::MeshEndReason::roomEnded:
      return MeshEndReason::roomEnded;
    case room::MeshEndReason::connectionLost:
      return MeshEndReason::connectionLost;
    case room::MeshEndReason::failed:
      return MeshEndReason::failed;
  }
  // Reached only by a value outside the listed enumerators; it is reported as a failure so that
  // the session still gets a definite end.
  return MeshEndReason::failed;
}

MeshCallPhase phaseOf(room::MeshCallPhase phase) {
  switch (phase) {
    case room::MeshCallPhase::joining:
      return MeshCallPhase::joining;
    case room::MeshCallPhase::connected:
      return MeshCallPhase::connected;
    // Phases other than joining and connected are not told apart on the session's side.
    default:
      return MeshCallPhase::other;
  }
}

GroupPhase groupPhaseOf(qv::group::GroupPhase phase) {
  switch (phase) {
    case qv::group::GroupPhase::mesh:
      return GroupPhase::mesh;
    case qv::group::GroupPhase::joining:
      return GroupPhase::joining;
    case qv::group::GroupPhase::binding:
      return GroupPhase::binding;
    case qv::group::GroupPhase::keying:
      return GroupPhase::keying;
    case qv::group::GroupPhase::dual:
      return GroupPhase::dual;
    case qv::group::GroupPhase::group:
      return GroupPhase::group;
    case qv::group::GroupPhase::unavailable:
      return GroupPhase::unavailable;
  }
  // A value outside the enumerators counts as no group being available.
  return GroupPhase::unavailable;
}

MeshParticipant participantOf(const room::MeshParticipant& p) {
  return MeshParticipant{p.id, p.displayName, p.role, p.local, p.receiving, p.blocked};
}

}  // namespace

// deps.host and deps.scheduler are dereferenced at once and must not be null. When ownSignal is
// none, liveSignal must be set and must outlive the engine, which does not own it.
LeanCallEngine::LeanCallEngine(LeanCallEngineDeps deps, const room_media::LeanCallBinding& binding,
                               LanternCallAudioPort& audio,
                               std::unique_ptr<room::V2RoomSignalPort> ownSignal,
                               room::V2RoomSignalPort* liveSignal)
    : ownSignal_(std::move(ownSignal)),
      signal_(ownSignal_ ? ownSignal_.get() : liveSignal),
      links_(std::make_unique<room_lean::HostPairLinks>(*deps.host)),
      audio_(audio),
      scheduler_(*deps.scheduler) {
  room_lean::LeanCallMediaDeps m;
  m.signal = signal_;
  m.audio = &audio_;
  m.host = links_.get();
  m.binding = binding;
  m.isBlocked = std::move(deps.isBlocked);
  m.live = deps.live;
  m.onJoined = std::move(deps.onJoined);
  m.groupHost = std::move(deps.groupHost);
  // A friend call gets 180000 ms, or three minutes, the same length as the audio port's kRetryFor;
  // a live speaker's call passes zero.
  m.connectTimeout = deps.live ? base::Millis(0) : base::Millis(180000);
  m.scheduler = deps.scheduler;
  m.clock = deps.clock;
  media_ = std::make_unique<room_lean::LeanCallMedia>(std::move(m));
  // Subscribed before start can run, so the events of joining are relayed as well.
  eventsSub_ = media_->events().subscribe([this](const room::MeshCallEvent& e) { onEvent(e); });
  controlSub_ = media_->control().incoming().subscribe([this](const room_lean::ControlIn& in) {
    if (const auto* m = std::get_if<room_lean::ControlMessage>(&in)) {
      incoming_.emit(ControlIn{ControlMessage{m->peer, m->text}});
    } else if (const auto* t = std::get_if<room_lean::ControlTactile>(&in)) {
      incoming_.emit(ControlIn{ControlTactile{t->peer, feature::Json(t->message)}});
    } else {
      // Whatever is neither a message nor a tactile is relayed as a peer stop, so a kind added to
      // the variant needs its own branch above.
      incoming_.emit(ControlIn{ControlPeerStop{}});
    }
  });
}

// The timer and the subscriptions go first because their callbacks use this object and media_. An
// event emitted while media_ is being destroyed would otherwise reach noteGroup, which
// dereferences media_. media_ is then reset by hand because the broadcasts declared after it would
// otherwise be destroyed before it.
LeanCallEngine::~LeanCallEngine() {
  groupTimer_ = {};
  eventsSub_ = {};
  controlSub_ = {};
  media_.reset();
}

QCoro::Task<> LeanCallEngine::start(std::string displayName, std::string roomId) {
  try {
    auto starting = media_->start(std::move(displayName), std::move(roomId));
    co_await std::move(starting);
  } catch (const room_lean::LeanCallUnavailable& u) {
    throw LeanCallUnavailable(u.message());
  } catch (const room_lean::StateError& e) {
    throw LeanCallUnavailable(e.what());
  }
  // Reports the status at once instead of waiting a full tick period for the first timer call.
  noteGroup();
  groupTimer_ = scheduler_.every(room_lean::LeanCallMedia::kTickPeriod, [this] { noteGroup(); });
}

QCoro::Task<> LeanCallEngine::stop() {
  // Ends the ticks before the await, so none runs while the stop is suspended. The subscriptions
  // stay, and events raised during the stop are still relayed.
  groupTimer_ = {};
  auto stopping = media_->stop();
  co_await std::move(stopping);
}

// Converts an event by its type at compile time. A kind without a branch is not relayed, but it
// still leads to the group check at the end.
void LeanCallEngine::onEvent(const room::MeshCallEvent& event) {
  std::visit(
      [this](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, room::MeshPhaseChanged>) {
          events_.emit(MeshCallEvent{MeshPhaseChanged{phaseOf(e.phase), e.message}});
        } else if constexpr (std::is_same_v<T, room::MeshEnded>) {
          events_.emit(MeshCallEvent{MeshEnded{endReasonOf(e.reason), e.message}});
        } else if constexpr (std::is_same_v<T, room::MeshRosterChanged>) {
          MeshRosterChanged out;
          out.participants.reserve(e.participants.size());
          for (const auto& p : e.participants) out.participants.push_back(participantOf(p));
          // An absent generation stays unset in the relayed roster rather than turning into a
          // number.
          if (e.generation) out.generation = static_cast<std::int64_t>(*e.generation);
          events_.emit(MeshCallEvent{std::move(out)});
        } else if constexpr (std::is_same_v<T, room::MeshRecordingNoticeEvent>) {
          const auto& c = e.change;
          events_.emit(MeshCallEvent{
              MeshRecordingChanged{c.active, c.by, c.kind, c.startedAt, c.displayName}});
        } else if constexpr (std::is_same_v<T, room::MeshRecordingRefused>) {
          events_.emit(MeshCallEvent{MeshRecordingRefused{e.reason}});
        } else if constexpr (std::is_same_v<T, room::MeshLinkStats>) {
          events_.emit(MeshCallEvent{
              MeshLinkStats{e.peer, e.lossPct, e.relayed, e.rttMs, e.sent, e.received}});
        }
      },
      event);
  noteGroup();
}

void LeanCallEngine::noteGroup() {
  const auto& mig = media_->migration();
  LeanGroupStatus next;
  next.phase = groupPhaseOf(mig.phase());
  next.message = mig.messageFor(media_->meshExcluded());
  // Carried over because next replaces the whole status; without this the speakers would be lost
  // at each change.
  next.speakers = group_.speakers;
  // Ticks and events call this often, so an unchanged status is dropped. Staying in keying with
  // the same text emits nothing, while a new text in the same phase does emit.
  if (next.phase == group_.phase && next.message == group_.message) return;
  // Stored before the emit, so a listener that calls groupStatus sees the new status.
  group_ = std::move(next);
  groupEvents_.emit(group_);
}

std::vector<MeshParticipant> LeanCallEngine::participants() const {
  std::vector<MeshParticipant> out;
  for (const auto& p : media_->participants()) out.push_back(participantOf(p));
  return out;
}

std::set<std::string> LeanCallEngine::connectedPeers() const {
  return media_->connectedPeers();
}

// A relayed pair counts only while it is connected; with no pairs the answer is false.
bool LeanCallEngine::anyConnectedPairRelayed() const {
  for (const auto& [id, status] : media_->pairStatuses())
    if (status.state == room_lean::LeanPairState::connected && status.relayed) return true;
  return false;
}

bool LeanCallEngine::musicProfile() const {
  const auto& profile = signal_->liveProfile();
  // Without a profile the call is not treated as music.
  return profile && profile->audioClass == room::MeshAudioClass::music;
}

void LeanCallEngine::emergencyStop() {
  media_->emergencyStop();
}

void LeanCallEngine::retryConnections() {
  media_->retryConnections();
}

QCoro::Task<> LeanCallEngine::sendReliableText(std::optional<std::string> to, std::string text) {
  auto sending = media_->control().sendReliableText(std::move(to), std::move(text));
  co_await std::move(sending);
}

void LeanCallEngine::sendLossy(std::optional<std::string> to, std::vector<std::uint8_t> bytes) {
  media_->control().sendLossy(to, bytes);
}

bool LeanCallEngine::sendTactile(const std::string& to, const feature::Json& map) {
  // Converts to the engine's JSON type, the reverse of what the incoming tactile branch does.
  return media_->control().sendTactile(to, nlohmann::json(map));
}

std::string LeanCallEngine::selfId() const {
  return media_->ownId();
}

bool LeanCallEngine::announceRecording(const std::string& kind, bool active) {
  return media_->announceRecording(kind, active);
}

void LeanCallEngine::refreshBlocks() {
  media_->refreshBlocks();
}

void LeanCallEngine::updateAllowedKeys(std::vector<std::vector<std::uint8_t>> keys) {
  media_->updateAllowedKeys(std::move(keys));
}

}  // namespace qv::session
