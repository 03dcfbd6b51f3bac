/*
 * Keeps one current snapshot of the voice session and broadcasts each change to it. Calls such as
 * join and leave drive the transport and the playback backend, whose events come back through two
 * subscriptions and are folded into that same snapshot, and emit is the one place that stores and
 * publishes it. The transport does not know the local gain, mute and admin marks, so they are
 * merged back in when it reports a new roster. Most calls suspend, and the service can be disposed
 * or destroyed meanwhile; the coroutines therefore hold a copy of alive_ and test it before they
 * touch a member again. Playback is stopped before the transport is left on each way out.
 */
#include "session/session_service.h"

#include <cxxabi.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <typeinfo>

#include "base/detached_task.h"
#include "base/scheduler.h"
#include "room_media/core/call_diag_log.h"
#include "session/murmurlink_session_failure.h"

namespace qv::session {

using room_media::AppFailure;
using room_media::SessionIdentity;
using room_media::SessionParticipant;
using room_media::SessionPhase;
using room_media::SessionRole;
using room_media::SessionSnapshot;

namespace {

// Counted in bytes of the exception text; the type name in front comes on top of it.
constexpr std::size_t kCauseTextLimit = 200;

// typeid on a reference to a polymorphic type gives the thrown type, not std::exception. The
// namespace is cut at the last "::", so std::logic_error reads "logic_error". The demangled buffer
// comes from malloc, hence std::free, which accepts null when demangling failed.
std::string typeName(const std::exception& e) {
  const char* mangled = typeid(e).name();
  int status = 0;
  char* plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && plain ? plain : mangled;
  std::free(plain);
  const auto colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

bool live(SessionPhase phase) {
  return phase == SessionPhase::connected || phase == SessionPhase::reconnecting;
}

const char* roleName(SessionRole r) {
  return r == SessionRole::listener ? "listener" : "publisher";
}

}  // namespace

SessionService::SessionService(room_media::SessionTransport& transport, PlaybackBackend& playback,
                               base::Scheduler& scheduler)
    : transport_(transport), playback_(playback), scheduler_(scheduler) {
  // Both callbacks hold a bare this, so the subscriptions have to be cancelled before the service
  // goes; the destructor and dispose both do it.
  transportSubscription_ = transport_.subscribeEvents(
      [this](const room_media::SessionEvent& e) { onTransportEvent(e); });
  playbackSubscription_ =
      playback_.subscribePhases([this](listening::PlaybackPhase p) { onPlaybackState(p); });
}

// Suspended coroutines share the flag through their own shared_ptr copy, so it can still be read
// after the service is gone and tells them to stop.
SessionService::~SessionService() {
  *alive_ = false;
  transportSubscription_.cancel();
  playbackSubscription_.cancel();
}

// The snapshot is stored before it is broadcast, so a listener that calls current() sees the one
// it was just given. After dispose nothing more goes out.
void SessionService::emit(SessionSnapshot snapshot) {
  if (disposed_) return;
  current_ = std::move(snapshot);
  changes_.emit(current_);
}

QCoro::Task<> SessionService::join(SessionIdentity identity) {
  if (disposed_) throw std::logic_error("SessionService disposed");
  // Joining again with the same identity does nothing. Another identity leaves the present room
  // first and then goes through join afresh.
  if (current_.phase == SessionPhase::connected && current_.identity) {
    if (*current_.identity == identity) co_return;
    co_await leave();
    co_await join(std::move(identity));
    co_return;
  }
  // The comparison uses joinIdentity_, which stays fixed for the whole run, while
  // current_.identity can be replaced by transport events or cleared on failure.
  if (joinRun_.running()) {
    if (joinIdentity_ != identity) {
      throw std::logic_error("A different session join is already in progress");
    }
  } else {
    joinIdentity_ = identity;
  }
  // The lambda may refer to identity because this coroutine's frame waits here until the run ends;
  // doJoin takes its own copy.
  co_await joinRun_.run([&] { return doJoin(identity); });
}

QCoro::Task<> SessionService::doJoin(SessionIdentity identity) {
  const auto alive = alive_;
  // Clears what an earlier session left, so its participants and failure do not show while the new
  // one connects.
  emit(current_.copyWith({.phase = SessionPhase::preparing,
                          .status = std::string("Preparing connection"),
                          .participantCount = 0,
                          .participants = std::vector<SessionParticipant>{},
                          .clearFailure = true}));
  emit(current_.copyWith(
      {.phase = SessionPhase::joining, .identity = identity, .status = std::string("Connecting")}));
  // A coroutine cannot co_await inside a catch handler, so the handler only records the error and
  // the clean-up below awaits after it.
  std::exception_ptr error;
  std::string cause;
  std::string message;
  try {
    co_await transport_.join(identity);
    // A join that completes after dispose or destruction ends quietly, without an exception and
    // without a connected snapshot.
    if (!*alive || disposed_) co_return;
    emit(current_.copyWith({.phase = SessionPhase::connected,
                            .identity = identity,
                            .status = std::string("Connected"),
                            .clearFailure = true}));
    // Inside the same try on purpose of order: if playback fails to start, the whole join counts
    // as failed and the transport, already connected, is left again.
    if (identity.role == SessionRole::listener) co_await playback_.startListener(identity);
  } catch (const std::exception& e) {
    error = std::current_exception();
    std::string text = e.what();
    if (text.size() > kCauseTextLimit) text.resize(kCauseTextLimit);
    cause = typeName(e) + ": " + text;
    // This failure type brings its own text for the user; other exceptions get the fixed message,
    // and their own text goes only into the recorded cause.
    const auto* murmur = dynamic_cast<const MurmurlinkSessionFailure*>(&e);
    message = murmur ? murmur->message() : std::string(kJoinFailedMessage);
  }
  if (!error) co_return;
  if (!*alive || disposed_) co_return;
  lastFailureCause_ = cause;
  room_media::callDiag("join.failed.cause", cause);
  // Errors during this clean-up are dropped, so the caller gets the one that made the join fail.
  try {
    co_await playback_.stop();
  } catch (...) {
  }
  // With the service gone the caller still gets its error, but the members must not be touched any
  // more.
  if (!*alive) std::rethrow_exception(error);
  try {
    co_await transport_.leave();
  } catch (...) {
  }
  if (!*alive) std::rethrow_exception(error);
  // The error snapshot goes out before the rethrow, so listeners see it before the awaiting caller
  // resumes. Clearing the identity keeps the failed room from looking like the current one.
  emit(current_.copyWith({.phase = SessionPhase::error,
                          .status = std::string("Connection failed"),
                          .failure = AppFailure{"join_failed", message, true},
                          .clearIdentity = true}));
  std::rethrow_exception(error);
}

QCoro::Task<> SessionService::leave() {
  if (disposed_ || current_.phase == SessionPhase::idle) co_return;
  const auto alive = alive_;
  emit(current_.copyWith({.phase = SessionPhase::stopping, .status = std::string("Leaving room")}));
  // A failing stop must not keep the transport connected, so both steps run and the first error is
  // kept. If both throw, the caller gets the one from playback, after the state has been reset.
  std::exception_ptr first;
  try {
    co_await playback_.stop();
  } catch (...) {
    first = std::current_exception();
  }
  if (!*alive) co_return;
  try {
    co_await transport_.leave();
  } catch (...) {
    if (!first) first = std::current_exception();
  }
  if (!*alive) co_return;
  // Admin marks belong to the room being left; kept, they would apply to the same participant ids
  // in the next one.
  moderatorMuted_.clear();
  soloed_.clear();
  // A default snapshot instead of a copy, so no roster, room name or notice is carried over.
  emit(SessionSnapshot{});
  if (first) std::rethrow_exception(first);
}

void SessionService::onPlaybackState(listening::PlaybackPhase phase) {
  using listening::PlaybackPhase;
  if (disposed_) return;
  std::string status = current_.status;
  switch (phase) {
    // Keeps the status as it is, so stopping playback during a leave does not overwrite "Leaving
    // room". A snapshot is still emitted.
    case PlaybackPhase::stopped:
      break;
    case PlaybackPhase::waiting:
      status = "Waiting for the host to begin the stream";
      break;
    case PlaybackPhase::live:
      status = "Listening live";
      break;
    case PlaybackPhase::paused:
      status = "Playback paused";
      break;
    case PlaybackPhase::rewound:
      status = "Listening to the recent stream";
      break;
    case PlaybackPhase::stalled:
      status = "Playback stalled";
      break;
    case PlaybackPhase::failed:
      status = "Playback failed";
      break;
  }
  // Playback changes the status text only; the phase follows the transport and the join and leave
  // steps.
  emit(current_.copyWith({.status = status}));
}

std::vector<SessionParticipant> SessionService::withAdminState(
    std::vector<SessionParticipant> participants) const {
  // Both flags are written for each row, so a mark that has been lifted is cleared as well as a
  // new one set.
  for (auto& p : participants) {
    p.moderatorMuted = moderatorMuted_.contains(p.participantId);
    p.soloed = soloed_.contains(p.participantId);
  }
  return participants;
}

void SessionService::onTransportEvent(const room_media::SessionEvent& event) {
  if (disposed_) return;
  std::visit(
      [this](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, room_media::SessionStateChanged>) {
          SessionSnapshot s = e.snapshot;
          // In a live phase an empty roster is taken as not reported rather than as everyone
          // having left. In other phases it is passed on empty.
          if (s.participants.empty() && live(s.phase)) {
            s.participants = current_.participants;
            s.participantCount = current_.participantCount;
          }
          if (!s.liveFull) s.liveFull = current_.liveFull;
          // The blocked names come from SessionMixBlockedChanged, so the list in this event's
          // snapshot is ignored; going idle empties it.
          s.mixBlockedNames =
              s.phase == SessionPhase::idle ? std::vector<std::string>{} : current_.mixBlockedNames;
          // The privacy flag goes with the room name it came with.
          if (!s.roomName) {
            s.roomName = current_.roomName;
            s.roomIsPrivate = current_.roomIsPrivate;
          }
          emit(s);
          // The error is published first and the clean-up runs detached, because this handler is
          // not a coroutine and cannot await. The flag keeps a further error event, arriving while
          // the clean-up runs, from starting a second one.
          if (s.phase == SessionPhase::error && !cleaningUp_) {
            base::runDetached(cleanupTerminalFailure(s), "session clean-up");
          }
        } else if constexpr (std::is_same_v<E, room_media::SessionAdminStateChanged>) {
          // The sets are kept besides the rows, because a later roster event brings new rows that
          // need the same marks.
          moderatorMuted_ = e.moderatorMuted;
          soloed_ = e.soloed;
          emit(current_.copyWith({.participants = withAdminState(current_.participants)}));
        } else if constexpr (std::is_same_v<E, room_media::SessionRemovedByHost>) {
          removedByHost_.emit(e.message);
        } else if constexpr (std::is_same_v<E, room_media::SessionRoomInfoChanged>) {
          SessionSnapshot s = current_;
          s.roomName = e.roomName;
          s.roomIsPrivate = e.isPrivate;
          emit(std::move(s));
        } else if constexpr (std::is_same_v<E, room_media::SessionMixBlockedChanged>) {
          emit(current_.copyWith({.mixBlockedNames = e.names}));
        } else if constexpr (std::is_same_v<E, room_media::SessionLiveSlotChanged>) {
          SessionSnapshot s = current_;
          // retryLiveSlot goes to the transport only while this field is set.
          s.liveFull = e.notice;
          emit(std::move(s));
        } else if constexpr (std::is_same_v<E, room_media::SessionTransportStatsChanged>) {
          std::vector<SessionParticipant> participants = current_.participants;
          for (auto& p : participants) {
            // Stats without a participant id change no row but still become the snapshot's
            // transportStats.
            if (e.stats.participantId && p.participantId == *e.stats.participantId) {
              p.rttMs = e.stats.roundTripTimeMs;
              p.backlog = e.stats.backlogBytes;
            }
          }
          emit(current_.copyWith(
              {.participants = std::move(participants), .transportStats = e.stats}));
        } else if constexpr (std::is_same_v<E, room_media::SessionParticipantsChanged>) {
          // The event decides who is in the list and in which order. Gain and local mute exist
          // only on this side, so they are copied from the old row with the same id; without that,
          // one person joining would reset a mute set on another. Timing figures are carried over
          // only where the event has none. A participant not seen before keeps the event's values.
          std::vector<SessionParticipant> next = e.participants;
          for (auto& p : next) {
            const auto old = std::find_if(
                current_.participants.begin(), current_.participants.end(),
                [&](const SessionParticipant& o) { return o.participantId == p.participantId; });
            if (old == current_.participants.end()) continue;
            p.playbackGain = old->playbackGain;
            p.localMuted = old->localMuted;
            if (!p.rttMs) p.rttMs = old->rttMs;
            if (!p.backlog) p.backlog = old->backlog;
          }
          next = withAdminState(std::move(next));
          // Counted before next is moved into the snapshot below.
          const auto count = static_cast<std::int64_t>(next.size());
          room_media::callDiag("roster", "participants=" + std::to_string(count));
          emit(current_.copyWith({.participantCount = count, .participants = std::move(next)}));
        }
      },
      event);
}

// Takes the reported snapshot by value, because events during stop and leave may replace current_.
// Emitting it again at the end leaves the error showing rather than whatever the teardown reported
// last.
QCoro::Task<> SessionService::cleanupTerminalFailure(SessionSnapshot reported) {
  const auto alive = alive_;
  cleaningUp_ = true;
  try {
    co_await playback_.stop();
  } catch (...) {
  }
  if (!*alive) co_return;
  try {
    co_await transport_.leave();
  } catch (...) {
  }
  if (!*alive) co_return;
  emit(std::move(reported));
  cleaningUp_ = false;
}

QCoro::Task<> SessionService::setParticipantGain(std::string participantId, double gain) {
  if (disposed_ || current_.phase != SessionPhase::connected) {
    throw std::logic_error("Participant gain requires a connected session");
  }
  // NaN is neither below 0 nor above 1, so the finite test is what catches it.
  if (!std::isfinite(gain) || gain < 0 || gain > 1) {
    throw std::out_of_range("gain must be between 0 and 1");
  }
  const auto find = [&] {
    return std::find_if(
        current_.participants.begin(), current_.participants.end(),
        [&](const SessionParticipant& p) { return p.participantId == participantId; });
  };
  auto it = find();
  if (it == current_.participants.end()) throw std::invalid_argument("unknown participantId");
  const auto alive = alive_;
  // A muted participant must stay silent, so the new gain is only stored. Setting 0.4 while muted
  // sends nothing here; setParticipantMuted sends 0.4 when the mute is lifted.
  if (!it->localMuted) co_await transport_.setParticipantGain(participantId, gain);
  if (!*alive || disposed_ || current_.phase != SessionPhase::connected) co_return;
  // The roster may have been replaced during the await, which makes the iterator stale, so the row
  // is looked up by id again.
  std::vector<SessionParticipant> participants = current_.participants;
  for (auto& p : participants) {
    if (p.participantId == participantId) p.playbackGain = gain;
  }
  emit(current_.copyWith({.participants = std::move(participants)}));
}

QCoro::Task<> SessionService::setParticipantMuted(std::string participantId, bool muted) {
  if (disposed_) co_return;
  const auto it =
      std::find_if(current_.participants.begin(), current_.participants.end(),
                   [&](const SessionParticipant& p) { return p.participantId == participantId; });
  if (it == current_.participants.end()) co_return;
  // playbackGain itself is left alone, which is what lets an unmute return to the earlier level.
  const double gain = muted ? 0.0 : it->playbackGain;
  const auto alive = alive_;
  try {
    co_await transport_.setParticipantGain(participantId, gain);
  } catch (const std::logic_error&) {
    // This session type has no local gain; the mark still applies.
  }
  if (!*alive || disposed_) co_return;
  std::vector<SessionParticipant> participants = current_.participants;
  for (auto& p : participants) {
    if (p.participantId == participantId) p.localMuted = muted;
  }
  emit(current_.copyWith({.participants = std::move(participants)}));
}

QCoro::Task<> SessionService::updateDisplayName(std::string name) {
  // For "  Ann " first is 2 and the last kept index is 4, giving a length of 3. A name of blanks
  // only becomes empty and is ignored below.
  const auto first = name.find_first_not_of(" \t\r\n");
  name = first == std::string::npos
             ? ""
             : name.substr(first, name.find_last_not_of(" \t\r\n") - first + 1);
  if (disposed_ || current_.phase != SessionPhase::connected || !current_.identity ||
      name.empty() || name == current_.identity->displayName) {
    co_return;
  }
  const auto alive = alive_;
  try {
    co_await transport_.updateDisplayName(name);
  } catch (...) {
  }
  if (!*alive || disposed_ || current_.phase != SessionPhase::connected || !current_.identity) {
    co_return;
  }
  // Copied after the await, so other identity fields that changed meanwhile are kept.
  SessionIdentity identity = *current_.identity;
  identity.displayName = name;
  emit(current_.copyWith({.identity = identity}));
}

QCoro::Task<bool> SessionService::retryLiveSlot() {
  if (disposed_ || !current_.liveFull) co_return false;
  co_return co_await transport_.retryLiveSlot();
}

QCoro::Task<> SessionService::dispose() {
  if (disposed_) co_return;
  // Set before the first suspension: a second dispose returns at once, and emit is silent while
  // the two backends shut down.
  disposed_ = true;
  transportSubscription_.cancel();
  playbackSubscription_.cancel();
  const auto alive = alive_;
  try {
    co_await playback_.dispose();
  } catch (...) {
  }
  if (!*alive) co_return;
  try {
    co_await transport_.dispose();
  } catch (...) {
  }
}

// ordered_json writes the keys in the order they are added here. Absent optional values are left
// out, except the participant id inside transportStats, which is written as null.
nlohmann::ordered_json sessionSnapshotJson(const SessionSnapshot& s) {
  nlohmann::ordered_json j;
  j["phase"] = room_media::sessionPhaseName(s.phase);
  if (s.identity) {
    j["identity"] = {{"roomId", s.identity->roomId},
                     {"displayName", s.identity->displayName},
                     {"role", roleName(s.identity->role)}};
  }
  if (!s.status.empty()) j["status"] = s.status;
  if (s.failure) {
    j["failure"] = {{"code", s.failure->code},
                    {"message", s.failure->message},
                    {"retryable", s.failure->retryable}};
  }
  j["participantCount"] = s.participantCount;
  // Made as an array from the start, so an empty roster is written as [] and not as null.
  auto list = nlohmann::ordered_json::array();
  for (const auto& p : s.participants) {
    nlohmann::ordered_json o;
    o["participantId"] = p.participantId;
    o["displayName"] = p.displayName;
    o["role"] = roleName(p.role);
    if (p.transport) o["transport"] = *p.transport;
    o["moderatorMuted"] = p.moderatorMuted;
    o["soloed"] = p.soloed;
    o["playbackGain"] = p.playbackGain;
    o["isHost"] = p.isHost;
    if (p.rttMs) o["rttMs"] = *p.rttMs;
    if (p.backlog) o["backlog"] = *p.backlog;
    o["receiving"] = p.receiving;
    o["localMuted"] = p.localMuted;
    if (p.isLocal) o["isLocal"] = true;
    list.push_back(std::move(o));
  }
  j["participants"] = std::move(list);
  if (s.transportStats) {
    const auto& t = *s.transportStats;
    nlohmann::ordered_json o;
    o["sampledAt"] = room_media::isoUtc(t.sampledAtMs);
    o["participantId"] = t.participantId ? nlohmann::ordered_json(*t.participantId) : nullptr;
    if (t.roundTripTimeMs) o["roundTripTimeMs"] = *t.roundTripTimeMs;
    if (t.bytesSent) o["bytesSent"] = *t.bytesSent;
    if (t.bytesReceived) o["bytesReceived"] = *t.bytesReceived;
    if (t.backlogBytes) o["backlogBytes"] = *t.backlogBytes;
    j["transportStats"] = std::move(o);
  }
  return j;
}

}  // namespace qv::session
