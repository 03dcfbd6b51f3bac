#pragma once
// The contract through which a voice session service drives one room or
// call. Events arrive on the main loop; dispose ends the session and its
// event stream.
#include <QCoroTask>

#include <functional>
#include <string>

#include "base/subscription.h"
#include "room_media/core/session_events.h"

namespace qv::room_media {

class SessionTransport {
 public:
  virtual ~SessionTransport() = default;

  virtual base::Subscription subscribeEvents(std::function<void(const SessionEvent&)> listener) = 0;
  // Completes when joined; fails with the reason.
  virtual QCoro::Task<> join(SessionIdentity identity) = 0;
  virtual QCoro::Task<> leave() = 0;
  virtual QCoro::Task<> setParticipantGain(std::string participantId, double gain) = 0;
  virtual QCoro::Task<> updateDisplayName(std::string name) = 0;
  // Asks the running session to try again for a speaking slot; false when
  // no session can.
  virtual QCoro::Task<bool> retryLiveSlot() = 0;
  virtual QCoro::Task<> dispose() = 0;
};

}  // namespace qv::room_media
