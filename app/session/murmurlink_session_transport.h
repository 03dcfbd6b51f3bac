#pragma once
// The session service's transport: turns an identity into one running media
// session through the routing connector, forwards its events, ends it.
#include <QCoroTask>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async_result.h"
#include "base/broadcast.h"
#include "base/lifetime_guard.h"
#include "base/scheduler.h"
#include "room_media/core/session_transport.h"
#include "session/media_session.h"
#include "session/murmurlink_session_failure.h"
#include "session/session_service.h"

namespace qv::session {

struct SessionTransportInputs {
  // Room id → the invite's access hash, if any.
  std::function<std::optional<std::string>(const std::string& roomId)> accessHash;
  std::function<bool(const std::string& roomId)> roomFlag1;
  std::function<bool(const std::string& roomId)> roomFlag2;
  // The application's client id.
  std::function<std::string()> participantId;
};

class MurmurlinkSessionTransport final : public room_media::SessionTransport {
 public:
  // The connector and scheduler must outlive the transport.
  MurmurlinkSessionTransport(SessionTransportInputs inputs, MurmurlinkMediaConnectorApi& connector,
                             base::Scheduler& scheduler);
  ~MurmurlinkSessionTransport() override;

  base::Subscription subscribeEvents(
      std::function<void(const room_media::SessionEvent&)> listener) override;
  QCoro::Task<> join(room_media::SessionIdentity identity) override;
  QCoro::Task<> leave() override;
  QCoro::Task<> setParticipantGain(std::string participantId, double gain) override;
  QCoro::Task<> updateDisplayName(std::string name) override;
  QCoro::Task<bool> retryLiveSlot() override;
  QCoro::Task<> dispose() override;

  bool holdsSession() const { return static_cast<bool>(session_); }

 private:
  QCoro::Task<> doJoin(room_media::SessionIdentity identity);
  QCoro::Task<> waitForJoin();

  SessionTransportInputs inputs_;
  MurmurlinkMediaConnectorApi& connector_;
  base::Scheduler& scheduler_;
  base::Broadcast<room_media::SessionEvent> events_;
  std::shared_ptr<MurmurlinkMediaSession> session_;
  base::Subscription forwarding_;
  base::JoinedRun<> joinRun_{scheduler_};
  room_media::SessionIdentity joinIdentity_;
  bool disposed_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Starts and stops room audio for listeners over the shared playback.
class MurmurlinkPlaybackBackend final : public PlaybackBackend {
 public:
  explicit MurmurlinkPlaybackBackend(MurmurlinkAudioPlayback& playback) : playback_(playback) {}

  base::Subscription subscribePhases(
      std::function<void(listening::PlaybackPhase)> listener) override;
  QCoro::Task<> startListener(room_media::SessionIdentity identity) override;
  QCoro::Task<> stop() override;
  QCoro::Task<> dispose() override;

 private:
  MurmurlinkAudioPlayback& playback_;
  base::Broadcast<listening::PlaybackPhase> phases_;
  bool closed_ = false;
  base::LifetimeGuard guard_;  // last: goes first
};

}  // namespace qv::session
