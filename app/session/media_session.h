// The contracts between the session transport and the two media sessions:
// the join request, the session and its capabilities, the connector, the
// failure they raise, and the playback of room audio they share.
#pragma once

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/lifetime_guard.h"
#include "base/subscription.h"
#include "room_media/core/session_events.h"
#include "room_media/core/session_values.h"
#include "session/lean_call_rules.h"

namespace qv::session {

// One user-facing sentence.
class MurmurlinkMediaFailure : public std::runtime_error {
 public:
  explicit MurmurlinkMediaFailure(const std::string& message) : std::runtime_error(message) {}
  std::string message() const { return what(); }
};

// What every media connector is handed.
struct MurmurlinkMediaJoin {
  room_media::SessionIdentity identity;
  std::string participantId;
  bool roomFlag1 = true;
  bool roomFlag2 = true;
  std::optional<std::string> accessHash;
};

using SessionEventListener = std::function<void(const room_media::SessionEvent&)>;

class MurmurlinkMediaSession {
 public:
  virtual ~MurmurlinkMediaSession() = default;
  // The listener first gets the last state, admin-state and participants
  // events (those that exist, in that order), then every later event;
  // `ended` runs when the session's stream closes.
  virtual base::Subscription subscribeEvents(SessionEventListener listener,
                                             std::function<void()> ended = {}) = 0;
  // Every call shares the first call's work.
  virtual QCoro::Task<> close() = 0;
};

class MurmurlinkLiveSlotSession {
 public:
  virtual ~MurmurlinkLiveSlotSession() = default;
  virtual QCoro::Task<bool> retryLiveSlot() = 0;
};

class MurmurlinkDisplayNameSession {
 public:
  virtual ~MurmurlinkDisplayNameSession() = default;
  virtual QCoro::Task<> updateDisplayName(std::string name) = 0;
};

class MurmurlinkParticipantGainSession {
 public:
  virtual ~MurmurlinkParticipantGainSession() = default;
  virtual QCoro::Task<> setParticipantGain(std::string participantId, double gain) = 0;
};

class MurmurlinkMediaConnectorApi {
 public:
  virtual ~MurmurlinkMediaConnectorApi() = default;
  // Throws MurmurlinkMediaFailure (or the connector's own error).
  virtual QCoro::Task<std::shared_ptr<MurmurlinkMediaSession>> connect(
      MurmurlinkMediaJoin join) = 0;
};

// Device playback of room audio, shared by the playback backend and the
// media connectors; start and stop are idempotent.
class MurmurlinkAudioPlayback {
 public:
  using Step = std::function<QCoro::Task<>()>;
  // `startPlayback` and `stopPlayback` are the audio channel's.
  MurmurlinkAudioPlayback(Step startPlayback, Step stopPlayback);
  void setHooks(Step onStart, Step onStop);

  // An error of the channel reaches the caller and leaves it stopped.
  QCoro::Task<> start();
  QCoro::Task<> stop();
  bool started() const noexcept { return started_; }

 private:
  Step startPlayback_;
  Step stopPlayback_;
  Step onStart_;
  Step onStop_;
  bool started_ = false;
  base::LifetimeGuard guard_;  // last: goes first
};

}  // namespace qv::session
