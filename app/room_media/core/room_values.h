#pragma once
// Values of the room chat and the room list.
#include <cstdint>
#include <optional>
#include <string>

namespace qv::room_media {

struct RoomMessage {
  std::string id;
  std::string clientId;    // the sender's own id for the message; empty when absent
  bool pending = false;    // a local message the server has not confirmed yet
  bool retracted = false;  // the placeholder of a line moderation removed
  std::optional<std::string> memberId;
  std::string user = "Guest";
  std::string text;
  std::int64_t sentAtMs = 0;  // UTC, milliseconds since the epoch
  std::optional<std::string> authorKey;
  std::optional<std::int64_t> editedAtMs;

  bool operator==(const RoomMessage&) const = default;
};

struct RoomChatTypingUser {
  std::string memberId;  // the typing client's id
  std::string name = "Guest";
  std::int64_t untilMs = 0;  // when the typing mark expires

  bool operator==(const RoomChatTypingUser&) const = default;
};

struct RoomsUpdatedEvent {
  std::optional<std::string> roomId;  // none: every room

  bool operator==(const RoomsUpdatedEvent&) const = default;
};

enum class NetworkHealth { good, degraded, poor, unknown };

// One row of the participant list on screen.
struct ParticipantState {
  std::string participantId;
  std::string displayName;
  bool isHost = false;
  bool localMuted = false;
  bool moderatorMuted = false;
  bool receiving = false;
  NetworkHealth health = NetworkHealth::unknown;
  std::optional<std::int64_t> rttMs;
  double playbackGain = 1.0;

  bool operator==(const ParticipantState&) const = default;
};

}  // namespace qv::room_media
