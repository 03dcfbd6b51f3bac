#pragma once
// The single owner of the user's voice session: joins one room or call at a
// time over a session transport, folds the transport's events into
// snapshots and starts room playback for listeners.
#include <QCoroTask>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/async_result.h"
#include "base/broadcast.h"
#include "base/scheduler.h"
#include "base/subscription.h"
#include "listening/listening_snapshot.h"
#include "room_media/core/session_transport.h"

namespace qv::base {
class Scheduler;
}

namespace qv::session {

// Starts and stops room audio for listeners.
class PlaybackBackend {
 public:
  virtual ~PlaybackBackend() = default;
  virtual base::Subscription subscribePhases(
      std::function<void(listening::PlaybackPhase)> listener) = 0;
  // Starts playback when the identity's role is listener.
  virtual QCoro::Task<> startListener(room_media::SessionIdentity identity) = 0;
  virtual QCoro::Task<> stop() = 0;
  virtual QCoro::Task<> dispose() = 0;
};

inline constexpr const char* kJoinFailedMessage =
    "Could not join the room. Check the room and network, then try again.";

class SessionService {
 public:
  // Transport, backend and scheduler must outlive the service.
  SessionService(room_media::SessionTransport& transport, PlaybackBackend& playback,
                 base::Scheduler& scheduler);
  ~SessionService();
  SessionService(const SessionService&) = delete;
  SessionService& operator=(const SessionService&) = delete;

  base::Broadcast<room_media::SessionSnapshot>& changes() { return changes_; }
  base::Broadcast<std::string>& removedByHost() { return removedByHost_; }
  const room_media::SessionSnapshot& current() const { return current_; }
  // "<type>: <text>" of the last failed join (text cut to 200 characters).
  const std::string& lastFailureCause() const { return lastFailureCause_; }

  QCoro::Task<> join(room_media::SessionIdentity identity);
  QCoro::Task<> leave();
  QCoro::Task<> setParticipantGain(std::string participantId, double gain);
  QCoro::Task<> setParticipantMuted(std::string participantId, bool muted);
  QCoro::Task<> updateDisplayName(std::string name);
  QCoro::Task<bool> retryLiveSlot();
  QCoro::Task<> dispose();

 private:
  QCoro::Task<> doJoin(room_media::SessionIdentity identity);
  QCoro::Task<> cleanupTerminalFailure(room_media::SessionSnapshot reported);
  void onTransportEvent(const room_media::SessionEvent& event);
  void onPlaybackState(listening::PlaybackPhase phase);
  void emit(room_media::SessionSnapshot snapshot);
  std::vector<room_media::SessionParticipant> withAdminState(
      std::vector<room_media::SessionParticipant> participants) const;

  room_media::SessionTransport& transport_;
  PlaybackBackend& playback_;
  base::Scheduler& scheduler_;
  base::Broadcast<room_media::SessionSnapshot> changes_;
  base::Broadcast<std::string> removedByHost_;
  base::Subscription transportSubscription_;
  base::Subscription playbackSubscription_;
  room_media::SessionSnapshot current_;
  // One join in flight: every caller for the same identity awaits it.
  base::JoinedRun<> joinRun_{scheduler_};
  room_media::SessionIdentity joinIdentity_;
  bool disposed_ = false;
  bool cleaningUp_ = false;
  std::string lastFailureCause_;
  std::set<std::string> moderatorMuted_;
  std::set<std::string> soloed_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The JSON form of a snapshot (diagnostics).
nlohmann::ordered_json sessionSnapshotJson(const room_media::SessionSnapshot& snapshot);

}  // namespace qv::session
