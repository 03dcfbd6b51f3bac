#pragma once
// The session's participants as the room panel shows them, with a network
// health grade, and the panel's gain and mute actions.
#include <QCoroTask>

#include <optional>
#include <string>
#include <vector>

#include "room_media/core/room_values.h"
#include "room_media/core/session_values.h"

namespace qv::session {
class SessionService;
}

namespace qv::room {

enum class ParticipantAction { mute };

// unknown without a round trip; poor above 250 ms or 32,000 bytes waiting;
// degraded above 100 ms or 8,000 bytes; else good.
room_media::NetworkHealth networkHealth(std::optional<double> rttMs,
                                        std::optional<std::int64_t> backlog);
room_media::ParticipantState participantState(const room_media::SessionParticipant& p);

class SessionRoomParticipantAdapter {
 public:
  explicit SessionRoomParticipantAdapter(session::SessionService& service) : service_(service) {}

  std::vector<room_media::ParticipantState> participants() const;
  QCoro::Task<> setGain(std::string participantId, double gain);
  // Toggles the local mute; std::invalid_argument ("id") for an unknown id.
  QCoro::Task<> perform(std::string participantId, ParticipantAction action);

 private:
  session::SessionService& service_;
};

}  // namespace qv::room
