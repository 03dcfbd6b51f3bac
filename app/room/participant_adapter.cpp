/*
 * Converts the session's participants into the room panel's values and passes the panel's gain and
 * mute actions back to the session service. It keeps no copy: each call reads the service's
 * current state.
 */
#include "room/participant_adapter.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "session/session_service.h"

namespace qv::room {

using room_media::NetworkHealth;

// The worse of the two measures decides: 120 ms with 40,000 bytes waiting is poor. Limits are
// exclusive, so exactly 250 ms is still degraded. A missing backlog counts as 0.
NetworkHealth networkHealth(std::optional<double> rttMs, std::optional<std::int64_t> backlog) {
  if (!rttMs) return NetworkHealth::unknown;
  const std::int64_t waiting = backlog.value_or(0);
  if (*rttMs > 250 || waiting > 32000) return NetworkHealth::poor;
  if (*rttMs > 100 || waiting > 8000) return NetworkHealth::degraded;
  return NetworkHealth::good;
}

room_media::ParticipantState participantState(const room_media::SessionParticipant& p) {
  room_media::ParticipantState s;
  s.participantId = p.participantId;
  s.displayName = p.displayName;
  s.isHost = p.isHost;
  s.localMuted = p.localMuted;
  s.moderatorMuted = p.moderatorMuted;
  s.receiving = p.receiving;
  s.health = networkHealth(p.rttMs, p.backlog);
  // Rounding an infinite or NaN value has no defined result, so such a round trip is left unset.
  if (p.rttMs && std::isfinite(*p.rttMs)) s.rttMs = std::llround(*p.rttMs);
  s.playbackGain = p.playbackGain;
  return s;
}

std::vector<room_media::ParticipantState> SessionRoomParticipantAdapter::participants() const {
  std::vector<room_media::ParticipantState> list;
  for (const auto& p : service_.current().participants) list.push_back(participantState(p));
  return list;
}

QCoro::Task<> SessionRoomParticipantAdapter::setGain(std::string participantId, double gain) {
  // std::clamp would pass NaN through, so it is turned into silence first; 1.7 becomes 1.
  const double clamped = std::isnan(gain) ? 0.0 : std::clamp(gain, 0.0, 1.0);
  co_await service_.setParticipantGain(std::move(participantId), clamped);
}

QCoro::Task<> SessionRoomParticipantAdapter::perform(std::string participantId, ParticipantAction) {
  const auto& list = service_.current().participants;
  const auto it = std::find_if(list.begin(), list.end(),
                               [&](const auto& p) { return p.participantId == participantId; });
  if (it == list.end()) throw std::invalid_argument("id: no such participant");
  // Read before the await, since the participant list may change while this coroutine is
  // suspended.
  const bool muted = !it->localMuted;
  co_await service_.setParticipantMuted(std::move(participantId), muted);
}

}  // namespace qv::room
