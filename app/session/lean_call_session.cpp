/*
 * Runs one call or live speaking session on top of a media engine and translates the engine's
 * events into session events for the user interface. open() subscribes, starts the engine and then
 * attaches the optional collaborators; close() undoes this once for all callers. Module messages
 * travel over the peer links in a call, but through the live port in a live room, where stops are
 * held until they can be sent. closed_ blocks new work as soon as closing begins, while
 * eventsClosed_ ends the event stream only after the engine has stopped.
 */
#include "session/lean_call_session.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "audio/drive_mode.h"
#include "audio/voice_signals.h"
#include "base/detached_task.h"
#include "feature_api/hubs.h"
#include "feature_api/live_extension_channel.h"
#include "proto_v2/families/ctl.h"
#include "proto_v2/families/safety.h"
#include "proto_v2/families/toy.h"
#include "room_core/mesh_types.h"
#include "room_media/core/call_diag_log.h"
#include "room_media/core/connection_fix_controller.h"
#include "room_media/lean/lean_transport_host.h"
#include "safety/block_service.h"
#include "safety/recording_notice_service.h"
#include "session/lantern_call_audio_port.h"
#include "session/lean_call_rules.h"
#include "session/toy_v2_wire.h"

namespace qv::session {

namespace {

using room_media::SessionPhase;

// The type is checked to be a string before the comparison, so a message with a missing or
// non-string type counts as an ordinary message.
bool isStop(const feature::Json& m) {
  const auto type = m.find("type");
  return type != m.end() && type->is_string() && *type == "TOY_STOP";
}

// A missing "to" gives a null value, so two messages without a recipient compare as equal.
// sendLiveToy relies on this when it replaces a held stop.
feature::Json recipientOf(const feature::Json& m) {
  const auto it = m.find("to");
  return it == m.end() ? feature::Json() : *it;
}

std::string participantsLine(std::size_t n) {
  return "Connected · " + std::to_string(n) + " participants";
}

}  // namespace

// The user's own recordings, announced through the engine.
class LeanCallSession::RecordingSender final : public safety::RecordingSender {
 public:
  // Holds the session weakly, because the recordings service keeps this sender and must not keep a
  // finished call alive. Once the session is gone or closing, start and stop answer false without
  // touching the engine.
  explicit RecordingSender(std::weak_ptr<LeanCallSession> session) : session_(std::move(session)) {}
  QCoro::Task<bool> start(safety::RecordingKind kind) override {
    auto s = session_.lock();
    co_return s && !s->closed_ && s->engine_->announceRecording(kindName(kind), true);
  }
  QCoro::Task<bool> stop(std::optional<safety::RecordingKind> kind) override {
    auto s = session_.lock();
    if (!s || s->closed_) co_return false;
    if (kind) co_return s->engine_->announceRecording(kindName(*kind), false);
    bool all = true;
    // The announcement stands left of the && so that it runs for each kind even after one has
    // failed. The result is true only if all of them succeeded.
    for (const auto k : safety::kRecordingKinds)
      all = s->engine_->announceRecording(kindName(k), false) && all;
    co_return all;
  }

 private:
  static std::string kindName(safety::RecordingKind kind) {
    switch (kind) {
      case safety::RecordingKind::video:
        return "video";
      case safety::RecordingKind::screen:
        return "screen";
      // Audio leaves the switch and shares the final return, which also gives a value outside the
      // enum a name.
      case safety::RecordingKind::audio:
        break;
    }
    return "audio";
  }
  std::weak_ptr<LeanCallSession> session_;
};

// The scheduler and clock are dereferenced here and kept as references, so both must be set and
// must outlive the session. The other collaborators may be null and are tested before each use.
// The engine is used without a test.
LeanCallSession::LeanCallSession(MurmurlinkMediaJoin join, std::unique_ptr<CallMediaEngine> engine,
                                 LiveRoomPort* livePort, LeanCallCollaborators collaborators)
    : join_(std::move(join)),
      engine_(std::move(engine)),
      livePort_(livePort),
      c_(collaborators),
      scheduler_(*collaborators.scheduler),
      clock_(*collaborators.clock) {}

LeanCallSession::~LeanCallSession() {
  if (c_.extensions) c_.extensions->unbind(this);
  // The engine uses the ports that `resources` holds: it goes first.
  engine_.reset();
}

// A new listener first gets the last state and the last participant list, in that order, so it
// needn't wait for the next change. After the stream has ended it still gets both, then ended() at
// once, and an empty subscription.
base::Subscription LeanCallSession::subscribeEvents(SessionEventListener listener,
                                                    std::function<void()> ended) {
  for (const auto* last : {&lastState_, &lastParticipants_})
    if (*last) listener(**last);
  if (eventsClosed_) {
    if (ended) ended();
    return {};
  }
  auto sub = events_.subscribe(std::move(listener));
  if (ended) {
    auto holder = std::make_shared<base::Subscription>();
    *holder = eventsEnded_.subscribe([ended, holder] { ended(); });
  }
  return sub;
}

// Remembers the latest state and roster for subscribeEvents to replay. Other events, such as
// transport statistics or a removal by the host, are passed on once and not kept.
void LeanCallSession::emit(const room_media::SessionEvent& event) {
  if (eventsClosed_) return;
  if (std::holds_alternative<room_media::SessionStateChanged>(event)) lastState_ = event;
  if (std::holds_alternative<room_media::SessionParticipantsChanged>(event))
    lastParticipants_ = event;
  events_.emit(event);
}

// Each status change goes through here so that phase_ and the emitted snapshot agree. The error
// phase also carries a failure with the same text.
void LeanCallSession::setStatus(SessionPhase phase, const std::string& status) {
  phase_ = phase;
  room_media::SessionSnapshot snapshot;
  snapshot.phase = phase;
  snapshot.identity = join_.identity;
  snapshot.status = status;
  if (phase == SessionPhase::error)
    snapshot.failure = room_media::AppFailure{"transport_ended", status, live()};
  emit(room_media::SessionStateChanged{std::move(snapshot)});
}

QCoro::Task<> LeanCallSession::open() {
  auto self = shared_from_this();
  if (c_.blocks) {
    // The engine refreshes its block flags first, since emitRoster reads them from the
    // participants. A newly blocked person then leaves the list at once, and an unblocked one
    // returns.
    blocksSub_ = c_.blocks->changes().subscribe([this] {
      if (closed_) return;
      engine_->refreshBlocks();
      emitRoster(engine_->participants());
    });
  }
  if (live())
    liveSub_ =
        livePort_->messages().subscribe([this](const proto::AnyMessage& m) { onLiveMessage(m); });
  // Subscribed before the engine starts, so that events raised during the join are not missed.
  // onEngineEvent and onGroupStatus hold back phase and group changes until opened_ is set.
  engineSub_ = engine_->events().subscribe([this](const MeshCallEvent& e) { onEngineEvent(e); });
  groupSub_ =
      engine_->groupEvents().subscribe([this](const LeanGroupStatus& s) { onGroupStatus(s); });
  controlSub_ = engine_->incoming().subscribe([this](const ControlIn& in) { onControl(in); });
  setStatus(SessionPhase::joining,
            live() ? "Connecting to the speakers..." : "Connecting to the call...");

  // The failure is stored and handled after the try block, because C++ does not allow co_await
  // inside a catch handler and close() has to be awaited before throwing.
  std::exception_ptr error;
  std::optional<room::MeshJoinFailure> joinFailure;
  std::optional<std::string> unavailable;
  try {
    auto starting = engine_->start(join_.identity.displayName, join_.identity.roomId);
    co_await std::move(starting);
  } catch (const room::MeshJoinFailure& f) {
    joinFailure = f;
  } catch (const LeanCallUnavailable& u) {
    unavailable = u.what();
  } catch (const std::exception& e) {
    room_media::CallDiagLog::instance().add("join.failed.cause",
                                            std::string(e.what()).substr(0, 200));
    error = std::current_exception();
  }
  // close() ran while the engine was starting, and the start itself didn't fail. Returning here
  // leaves opened_ false and attaches nothing to a session that has already been torn down.
  if (closed_ && !joinFailure && !unavailable && !error) co_return;
  if (joinFailure || unavailable || error) {
    if (joinFailure)
      room_media::CallDiagLog::instance().add("join.failed.cause",
                                              "MeshJoinFailure reason=" + joinFailure->reason() +
                                                  " code=" + std::to_string(joinFailure->code()));
    // Cleans up before reporting, so the caller gets the exception from a session that is fully
    // closed. If a close is already running, this waits for that one.
    auto closing = close();
    co_await std::move(closing);
    if (joinFailure) {
      // A call shows the failure's own message. A live room maps it through liveJoinProblem, and a
      // refused slot gets its own exception type so that the routing can continue as a listener.
      if (!live()) throw MurmurlinkMediaFailure(joinFailure->message());
      const auto problem = liveJoinProblem(*joinFailure);
      if (problem.speakingRefused) throw LiveSpeakingRefused(problem.sentence, problem.code);
      throw MurmurlinkMediaFailure(problem.sentence);
    }
    if (unavailable) throw MurmurlinkMediaFailure("The call could not start: " + *unavailable);
    std::rethrow_exception(error);
  }
  // Set before the collaborators are attached: refreshLiveStatus and the phase and group handlers
  // do nothing until then.
  opened_ = true;
  bindExtensions();
  if (c_.recordings) {
    c_.recordings->setRoomSelf(engine_->selfId());
    base::runDetached(
        c_.recordings->bind(this, std::make_shared<RecordingSender>(weak_from_this())),
        "call recording sender");
  }
  if (live()) {
    // Stored as well as shown, so the first timer tick doesn't send the same line again.
    lastLiveStatus_ = liveStatus();
    setStatus(SessionPhase::connected, lastLiveStatus_);
  } else {
    setStatus(SessionPhase::connected, "Connected");
  }
  emitRoster(engine_->participants());
  if (live()) {
    // The timer is needed because the line can change with time alone: the "could not connect,
    // retrying" mode appears after a delay, without any engine event.
    liveTimer_ = scheduler_.every(kLiveStatusPeriod, [this] { refreshLiveStatus(); });
    flushPendingStops();
  }
  {
    // The user's drive-mode switch goes to every peer.
    std::weak_ptr<LeanCallSession> weak = weak_from_this();
    // The hook sits in a process-wide settings object and can outlast this call. The weak pointer
    // and the closed_ test make it do nothing afterwards.
    audio::DriveModeSettings::instance().setSignalHook([weak](bool on) {
      auto session = weak.lock();
      if (!session || session->closed_) return;
      base::runDetached(session->engine_->sendReliableText(
                            std::nullopt, audio::DriveModeSettings::signalJson(on)),
                        "drive mode signal");
    });
  }
  if (c_.fix) {
    // The games see whether a connection fix is in force.
    fixSub_ = c_.fix->listen([this] {
      if (c_.linkStats && c_.fix) c_.linkStats->reportFixConnection(c_.fix->fixActive());
    });
    std::weak_ptr<LeanCallSession> weak = weak_from_this();
    // The fix controller sends its texts to every peer through this callback. False means the
    // session has gone or is closing; true means the send was awaited, not that a peer has
    // answered.
    c_.fix->callStarted(engine_->selfId(), [weak](std::string text) -> QCoro::Task<bool> {
      auto session = weak.lock();
      if (!session || session->closed_) co_return false;
      auto sending = session->engine_->sendReliableText(std::nullopt, std::move(text));
      co_await std::move(sending);
      co_return true;
    });
  }
}

// Statistics return early; the other event kinds are handled in the chain below. No case closes
// the session: an ended call is reported as an error state or a removal, and closing is left to
// the owner.
void LeanCallSession::onEngineEvent(const MeshCallEvent& event) {
  if (closed_) return;
  if (const auto* link = std::get_if<MeshLinkStats>(&event)) {
    if (c_.fix) c_.fix->onLink(link->relayed, link->rttMs, link->lossPct);
    if (c_.linkStats) {
      // The diagnostic sink is installed on the first sample and only if none is set, so one
      // chosen elsewhere is kept.
      if (!c_.linkStats->diag())
        c_.linkStats->setDiag([](const std::string& key, const std::string& detail) {
          room_media::CallDiagLog::instance().add(key, detail);
        });
      c_.linkStats->reportLink(link->relayed, link->rttMs);
    }
    if (eventsClosed_) return;
    room_media::SessionTransportStats stats;
    stats.sampledAtMs = clock_.nowMs();
    stats.participantId = link->peer;
    stats.roundTripTimeMs = link->rttMs;
    stats.bytesSent = link->sent;
    stats.bytesReceived = link->received;
    stats.backlogBytes = 0;
    emit(room_media::SessionTransportStatsChanged{std::move(stats)});
    return;
  }
  if (const auto* roster = std::get_if<MeshRosterChanged>(&event)) {
    // A roster without a generation takes the newest one already seen, with 0 as the lower limit.
    // A roster at generation 7 that the guard turns down after 9 was shown is logged and dropped,
    // and it updates neither the peers nor the status.
    const auto generation =
        roster->generation.value_or(std::max<std::int64_t>(countGuard_.newestRevision(), 0));
    if (!countGuard_.offer(static_cast<std::int64_t>(roster->participants.size()), generation)) {
      room_media::CallDiagLog::instance().add(
          "roster.stale", "generation " + std::to_string(generation) + " dropped (shown " +
                              std::to_string(countGuard_.newestRevision()) + ")");
      return;
    }
    emitRoster(roster->participants);
    // A module's first message waits for a connected peer (its hello would
    // be dropped before), so every change of that set is announced.
    auto peers = engine_->connectedPeers();
    if (peers != announcedPeers_) {
      announcedPeers_ = std::move(peers);
      if (c_.extensions) c_.extensions->announceConnection();
    }
    if (live()) refreshLiveStatus();
  } else if (const auto* ended = std::get_if<MeshEnded>(&event)) {
    switch (ended->reason) {
      // A removal is sent as its own event and not as an error state, so listeners can tell it
      // from a lost connection.
      case MeshEndReason::removed:
        emit(room_media::SessionRemovedByHost{
            live() ? "You have been removed and blocked from this session by the host."
                   : "You were removed from the call."});
        break;
      case MeshEndReason::replaced:
        // Recordings are announced as stopped because the call now runs on another device, and
        // this one should no longer be shown as recording.
        if (c_.recordings) base::runDetached(c_.recordings->announceStopAll(), "call replaced");
        setStatus(SessionPhase::error, "Call continued on another device");
        break;
      case MeshEndReason::connectionLost:
      case MeshEndReason::failed:
        setStatus(SessionPhase::error, !ended->message.empty() ? ended->message
                                       : live() ? "Could not connect to the speakers. Try again."
                                                : "The call connection was lost.");
        break;
      // These two endings change no status here.
      case MeshEndReason::left:
      case MeshEndReason::roomEnded:
        break;
    }
  } else if (const auto* refused = std::get_if<MeshRecordingRefused>(&event)) {
    if (c_.recordings) c_.recordings->onRejected(refused->reason);
  } else if (const auto* change = std::get_if<MeshRecordingChanged>(&event)) {
    if (!c_.recordings) return;
    safety::RecordingState state;
    state.active = change->active;
    state.by = change->by;
    state.kind = change->kind;
    state.startedAt = change->startedAt;
    state.displayName = change->displayName;
    c_.recordings->onRecordingState(state);
  } else if (const auto* phase = std::get_if<MeshPhaseChanged>(&event)) {
    // During the join, open() sets the status itself. Passing on the engine's phases before that
    // would show "reconnecting" for a first connection.
    if (!opened_) return;
    if (phase->phase == MeshCallPhase::joining) {
      setStatus(SessionPhase::reconnecting,
                phase->message.empty() ? "Connection interrupted. Reconnecting" : phase->message);
    } else if (phase->phase == MeshCallPhase::connected) {
      setStatus(SessionPhase::connected,
                live() ? liveStatus() : participantsLine(engine_->participants().size()));
    }
  }
}

void LeanCallSession::onGroupStatus(const LeanGroupStatus& status) {
  if (closed_ || !opened_) return;
  // groupNoted_ makes this happen once per session, on the first dual or group phase. Later
  // changes of phase don't call setLocalOnly again.
  if (!groupNoted_ && (status.phase == GroupPhase::dual || status.phase == GroupPhase::group)) {
    // Through the server-forwarded group there is no peer to ask.
    groupNoted_ = true;
    if (c_.fix) c_.fix->setLocalOnly();
  }
  if (live()) {
    refreshLiveStatus();
    return;
  }
  // A message from the group takes precedence over the participant line. Without one, phases other
  // than dual and group leave the current status alone.
  if (!status.message.empty()) {
    setStatus(SessionPhase::connected, status.message);
    return;
  }
  if (status.phase != GroupPhase::dual && status.phase != GroupPhase::group) return;
  const auto participants = engine_->participants();
  std::vector<std::string> speaking;
  for (const auto& p : participants)
    if (status.speakers.count(p.id) && speaking.size() < 3) speaking.push_back(p.displayName);
  std::string line = participantsLine(participants.size());
  if (!speaking.empty()) {
    line += " · speaking: ";
    for (std::size_t i = 0; i < speaking.size(); ++i) line += (i ? ", " : "") + speaking[i];
  }
  setStatus(SessionPhase::connected, line);
}

void LeanCallSession::emitRoster(const std::vector<MeshParticipant>& participants) {
  if (closed_ || eventsClosed_) return;
  std::vector<room_media::SessionParticipant> list;
  for (const auto& p : participants) {
    // Names are recorded before the blocked are skipped, so the block service knows a name for
    // people who no longer appear in the list.
    if (!p.local && c_.blocks && !p.displayName.empty())
      c_.blocks->knownNames()[p.id] = p.displayName;
    if (!p.local && p.blocked) continue;
    room_media::SessionParticipant x;
    x.participantId = p.id;
    x.displayName = p.displayName;
    // Roles matter in live rooms only. In a call everyone is shown as a publisher and nobody as
    // host, whatever role the engine reports.
    x.role = live() && p.role == "listener" ? room_media::SessionRole::listener
                                            : room_media::SessionRole::publisher;
    x.isHost = live() && p.role == "performer";
    x.receiving = p.recentlyHeard;
    x.isLocal = p.local;
    list.push_back(std::move(x));
  }
  emit(room_media::SessionParticipantsChanged{std::move(list)});
}

// True when someone else should be reachable but no peer at all is connected. Listeners and
// blocked people don't count, and a single connected peer is enough to make it false.
bool LeanCallSession::othersWithoutLink() const {
  const auto participants = engine_->participants();
  const bool others = std::any_of(participants.begin(), participants.end(), [](const auto& p) {
    return !p.local && !p.blocked && p.role != "listener";
  });
  return others && engine_->connectedPeers().empty();
}

// Builds the line without changing state, so it can be called at any time. A typical result is
// "Speaking live · 3 on stage · direct · music", where the count includes this user if on stage.
std::string LeanCallSession::liveStatus() const {
  const auto participants = engine_->participants();
  const auto onStage = std::count_if(participants.begin(), participants.end(),
                                     [](const auto& p) { return p.role != "listener"; });
  const auto& group = engine_->groupStatus();
  std::string mode;
  if (group.phase == GroupPhase::group || group.phase == GroupPhase::dual)
    mode = "group relay";
  else if (!engine_->connectedPeers().empty())
    mode = engine_->anyConnectedPairRelayed() ? "via server relay" : "direct";
  else
    mode = "waiting for the others";
  // Overrides the mode chosen above, even the group relay. stuckSince_ is negative while nothing
  // is stuck, so it is tested before the subtraction; otherwise the difference would be nearly the
  // whole clock value.
  if (othersWithoutLink() && stuckSince_ >= 0 && clock_.nowMs() - stuckSince_ > kStuckAfterMs)
    mode = "could not connect, retrying";
  std::string line = "Speaking live · " + std::to_string(onStage) + " on stage · " + mode;
  if (engine_->musicProfile()) line += " · music";
  if (!group.message.empty()) line += " · " + group.message;
  return line;
}

void LeanCallSession::refreshLiveStatus() {
  if (!opened_ || closed_ || !live()) return;
  if (othersWithoutLink()) {
    // Keeps the first moment of the current stuck period. Setting it on each tick would restart
    // the wait, and kStuckAfterMs would not be reached. One link, or the others leaving, resets it
    // to -1.
    if (stuckSince_ < 0) stuckSince_ = clock_.nowMs();
  } else {
    stuckSince_ = -1;
  }
  const auto line = liveStatus();
  // Called by the timer, roster changes and group changes, so an unchanged line is dropped here to
  // spare the listeners repeated states.
  if (line == lastLiveStatus_) return;
  lastLiveStatus_ = line;
  setStatus(SessionPhase::connected, line);
}

// Offers the text to each built-in signal in turn and stops at the first that recognises it. True
// means it was consumed and must not go on to the modules.
bool LeanCallSession::takeControlSignal(const std::string& sender, const std::string& text) {
  if (c_.fix && c_.fix->onPeerMessage(sender, text)) return true;
  if (const auto on = audio::DriveModeSettings::parseSignal(text)) {
    audio::DriveModeSettings::instance().setRemoteMic(sender, *on);
    return true;
  }
  if (audio::VoicePeerControl::instance().onMessage(sender, text)) return true;
  if (const auto kind = audio::VoiceFxCallFlag::parseSignal(text)) {
    audio::VoiceFxCallFlag::instance().setRemote(sender, *kind);
    return true;
  }
  return false;
}

void LeanCallSession::onControl(const ControlIn& in) {
  if (closed_) return;
  if (const auto* m = std::get_if<ControlMessage>(&in)) {
    // A blocked sender can't change drive mode, voice or fix state. The message still goes on to
    // the module checks below, where nothing but a stop gets through.
    const bool blocked = c_.blocks && c_.blocks->isBlocked(m->sender);
    if (!blocked && takeControlSignal(m->sender, m->text)) return;
  }
  if (!c_.extensions) return;
  // Must come before the std::get below, which would throw for this alternative.
  if (std::holds_alternative<ControlPeerStop>(in)) return;
  std::string sender;
  feature::Json map;
  if (const auto* tactile = std::get_if<ControlTactile>(&in)) {
    sender = tactile->sender;
    map = tactile->map;
  } else {
    const auto& message = std::get<ControlMessage>(in);
    sender = message.sender;
    // The limit is applied before parsing, so an oversized text costs no parse. Parsing runs
    // without exceptions: malformed text gives a discarded value, which the is_object test then
    // rejects.
    if (message.text.size() > kMaxModuleText) return;
    map = feature::Json::parse(message.text, nullptr, false);
  }
  if (!map.is_object()) return;
  const auto type = map.find("type");
  if (type == map.end() || !type->is_string()) return;
  const auto& typeName = type->get_ref<const std::string&>();
  if (!c_.extensions->accepts(typeName)) return;
  // Stops are let through even from blocked people: blocking someone must not prevent a running
  // toy from being stopped.
  if (typeName != "TOY_STOP" && c_.blocks && c_.blocks->isBlocked(sender)) return;
  c_.extensions->deliver(sender, map);
}

void LeanCallSession::onLiveMessage(const proto::AnyMessage& message) {
  if (closed_) return;
  // The reference is compared only while joined, so toy and admin messages for another room or
  // from before the join are ignored. Block list updates apply to the account and skip this test.
  const auto forRoom = [this](std::uint16_t ref) {
    return livePort_->joined() && livePort_->roomRef() == ref;
  };
  if (const auto* m = message.as<proto::ToyRejected>()) {
    if (!forRoom(m->roomRef) || !c_.extensions) return;
    const auto r = ToyV2Wire::rejectionOf(*m);
    c_.extensions->reject(feature::LiveExtensionRejection{r.kind, r.reason});
  } else if (const auto* m = message.as<proto::ToyMsg>()) {
    if (!forRoom(m->roomRef) || !c_.extensions) return;
    auto decoded = ToyV2Wire::decode(*m);
    if (!decoded) return;
    const auto& typeName = decoded->message["type"].get_ref<const std::string&>();
    if (!c_.extensions->accepts(typeName)) return;
    if (typeName != "TOY_STOP" && c_.blocks && c_.blocks->isBlocked(decoded->from)) return;
    c_.extensions->deliver(decoded->from, decoded->message);
  } else if (const auto* m = message.as<proto::SafetyBlockUpdate>()) {
    if (!c_.blocks) return;
    // Copied into strings of their own, since the detached task may still run after this message
    // is gone.
    std::vector<std::string> ids;
    for (const auto& id : m->blocked) ids.emplace_back(id.text());
    base::runDetached(c_.blocks->applyServerList(std::move(ids), true), "live block list");
  } else if (const auto* m = message.as<proto::CtlAdminState>()) {
    if (!forRoom(m->roomRef)) return;
    room_media::SessionAdminStateChanged admin;
    for (const auto& id : m->muted) admin.moderatorMuted.emplace(id.text());
    for (const auto& id : m->soloed) admin.soloed.emplace(id.text());
    emit(admin);
  } else if (const auto* m = message.as<proto::CtlJoined>()) {
    // Surrounding spaces are cut, so "  Stage 1 " is sent as "Stage 1". A name that is empty or
    // all spaces sends no room information, but the held stops are flushed either way.
    std::string name(m->roomName.text());
    const auto first = name.find_first_not_of(' ');
    if (first != std::string::npos) {
      name = name.substr(first, name.find_last_not_of(' ') - first + 1);
      emit(room_media::SessionRoomInfoChanged{name, m->roomIsPrivate});
    }
    // Joining gives the room a reference, which a held stop needs before it can be encoded.
    flushPendingStops();
  }
}

// The callbacks hold the session weakly, so the channel doesn't keep it alive. The this pointer
// identifies the binding, and the same value is passed to unbind.
void LeanCallSession::bindExtensions() {
  if (!c_.extensions) return;
  std::weak_ptr<LeanCallSession> weak = weak_from_this();
  c_.extensions->bind(
      [weak] {
        auto s = weak.lock();
        if (!s || s->closed_) return false;
        // A live room is ready when its port is joined and ready, whoever else is there. A call
        // needs at least one connected peer, because there would be nobody to receive a message.
        if (s->live()) return s->livePort_->joined() && s->livePort_->ready();
        return !s->engine_->connectedPeers().empty();
      },
      [](const feature::Json& m) { return isStop(m); }, this,
      [weak](feature::Json message) -> QCoro::Task<> {
        if (auto s = weak.lock()) {
          auto sending = s->sendToy(std::move(message));
          co_await std::move(sending);
        }
      });
}

QCoro::Task<> LeanCallSession::sendToy(feature::Json message) {
  auto self = shared_from_this();
  const bool stop = isStop(message);
  // Runs before the closed_ test and before any size check, so a stop takes effect on this device
  // even when it can't be sent to anyone.
  if (stop) engine_->emergencyStop();
  if (live()) {
    sendLiveToy(message);
    co_return;
  }
  if (closed_) co_return;
  std::optional<std::string> to;
  if (const auto it = message.find("to");
      it != message.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
    to = it->get<std::string>();
  const auto lossyIt = message.find("_lossy");
  const bool lossy = lossyIt != message.end() && lossyIt->is_boolean() && lossyIt->get<bool>();
  feature::Json body = message;
  // These keys steer the routing and are not part of what the peer receives. The size limits below
  // therefore measure the text without them.
  body.erase("to");
  body.erase("from");
  body.erase("_lossy");
  std::string text;
  try {
    text = body.dump();
  } catch (...) {
    co_return;  // not encodable
  }
  if (text.size() > kMaxModuleText) co_return;
  const auto type = message.find("type");
  if (type != message.end() && *type == "TOY_BALL") {
    // A ball for one named peer tries the tactile path first and falls back to a lossy datagram if
    // that is refused. Without a recipient it goes straight to the datagram.
    if (to && engine_->sendTactile(*to, body)) co_return;
    engine_->sendLossy(to, std::vector<std::uint8_t>(text.begin(), text.end()));
    co_return;
  }
  // A stop goes the reliable way even if the message is marked _lossy, because a lost datagram
  // would leave the toy running.
  if (stop || !lossy) {
    auto sending = engine_->sendReliableText(to, text);
    co_await std::move(sending);
    co_return;
  }
  // Lossy datagrams stay small; a larger one is dropped.
  if (text.size() > kMaxLossyBytes) co_return;
  engine_->sendLossy(to, std::vector<std::uint8_t>(text.begin(), text.end()));
}

void LeanCallSession::sendLiveToy(const feature::Json& message) {
  if (isStop(message)) {
    // Done before the closed_ test, so the local stop also works during and after closing. Only
    // the queued copy for the room is skipped then.
    if (c_.leanHost) c_.leanHost->emergencyStopAll();
    if (closed_) return;
    const auto to = recipientOf(message);
    // Keeps one stop per recipient, the newest, at the end of the queue. Two stops for A leave
    // one, while a stop for A and one without a recipient both stay.
    std::erase_if(heldStops_, [&](const feature::Json& h) { return recipientOf(h) == to; });
    heldStops_.push_back(message);
    flushPendingStops();
    return;
  }
  // Ordinary messages are dropped when the room isn't joined. Unlike stops they are not held,
  // since replaying old movement later would be wrong.
  if (closed_ || !livePort_->joined()) return;
  if (auto msg = ToyV2Wire::encode(livePort_->roomRef(), message)) livePort_->send(*msg, 0);
}

// Sends held stops oldest first and keeps each until the port accepts it. Whatever remains is
// tried again at the next stop, the next join message or during closing; the status timer doesn't
// retry it.
void LeanCallSession::flushPendingStops() {
  if (!live()) return;
  while (!heldStops_.empty() && livePort_->joined()) {
    // Encoded anew on each attempt, because the room reference is read from the port at that
    // moment. A stop that can't be encoded is removed, or it would block those behind it for good.
    auto msg = ToyV2Wire::encode(livePort_->roomRef(), heldStops_.front());
    if (!msg) {
      heldStops_.erase(heldStops_.begin());
      continue;
    }
    if (!livePort_->ready()) return;
    bool sent = false;
    // An exception counts as not sent, so the stop stays in the queue and the caller, possibly the
    // closing sequence, carries on.
    try {
      sent = livePort_->send(*msg, 2);
    } catch (...) {
    }
    if (!sent) return;
    heldStops_.erase(heldStops_.begin());
  }
}

void LeanCallSession::updateAllowedKeys(std::vector<std::vector<std::uint8_t>> keys) {
  if (closed_) return;
  engine_->updateAllowedKeys(std::move(keys));
}

// Restarts the stuck period as well, so the status gives the new attempt its full waiting time.
// True means the retry was requested, not that a link exists.
QCoro::Task<bool> LeanCallSession::retryLiveSlot() {
  if (closed_ || !live()) co_return false;
  engine_->retryConnections();
  stuckSince_ = -1;
  co_return true;
}

QCoro::Task<> LeanCallSession::setParticipantGain(std::string participantId, double gain) {
  if (closed_) throw std::logic_error("Session is closed");
  // The isfinite test is needed for NaN, for which both comparisons are false. The limits 0 and 1
  // themselves are allowed.
  if (!std::isfinite(gain) || gain < 0.0 || gain > 1.0)
    throw std::out_of_range("gain: not in range 0..1");
  if (!c_.audioPort || !c_.audioPort->setGain(participantId, gain)) {
    // Kept by the port for when the peer gets its slot.
    throw std::logic_error("Local participant playback gain is unavailable");
  }
  co_return;
}

QCoro::Task<> LeanCallSession::close() {
  auto self = shared_from_this();
  // Once: every caller, before or after, awaits the one close.
  if (!closing_) {
    // Created before doClose starts, because doClose completes it as its last step. It also marks
    // the close as begun, so a second caller skips this block and just waits.
    closing_.emplace(scheduler_);
    base::runDetached(doClose(), "fast call close");
  }
  const base::SharedResult<> done = *closing_;  // named: g++ 12 and co_await
  co_await done;
}

QCoro::Task<> LeanCallSession::doClose() {
  auto self = shared_from_this();
  // First, so that handlers and callbacks running during the waits below see a closing session.
  // Events can still be emitted until eventsClosed_ is set.
  closed_ = true;
  if (c_.extensions) c_.extensions->unbind(this);
  blocksSub_ = {};
  if (c_.recordings) c_.recordings->unbind(this);
  liveTimer_ = {};
  // A live speaker's held stops get the same 1.5 s as a listener's before
  // the engine leaves the room: a toy must not keep running.
  if (live() && livePort_->joined()) {
    // Tries again every 25 ms, so a wait of 1500 ms allows about 60 attempts, and ends early once
    // the queue is empty. The monotonic clock keeps a change of the system time from stretching or
    // cutting the wait.
    const std::int64_t start = clock_.monotonicMs();
    flushPendingStops();
    while (!heldStops_.empty() && clock_.monotonicMs() - start < c_.heldStopCloseWait.count()) {
      co_await scheduler_.delay(std::chrono::milliseconds(25));
      flushPendingStops();
    }
  }
  // These objects are shared by the whole process, so state left by this call's peers would
  // otherwise carry over into the next call.
  audio::VoicePeerControl::instance().reset();
  audio::VoiceFxCallFlag::instance().setInCall(false);
  fixSub_ = {};
  if (c_.linkStats) c_.linkStats->reportFixConnection(false);
  if (c_.fix) c_.fix->callEnded();
  liveSub_ = {};
  // Dropped before the engine stops, so its shutdown events don't reach the handlers and appear as
  // a lost connection.
  engineSub_ = {};
  groupSub_ = {};
  controlSub_ = {};
  // A failing stop is ignored: the lines after it must run, or listeners would not learn of the
  // end and everyone awaiting close() would hang.
  try {
    auto stopping = engine_->stop();
    co_await std::move(stopping);
  } catch (...) {
  }
  // Set before the notification, so that someone who subscribes from within an ended() callback is
  // told at once that the stream is over. Completing closing_ last means close() returns after the
  // listeners were notified.
  eventsClosed_ = true;
  eventsEnded_.emit();
  closing_->complete();
}

}  // namespace qv::session
