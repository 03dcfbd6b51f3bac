#pragma once
// The immutable values in which voice sessions report their state. A change
// is always a new value (copyWith).
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace qv::proto {
namespace fields {
struct HlsInfo;
}
using fields::HlsInfo;
}  // namespace qv::proto

namespace qv::room_media {

// A stored or received value that does not have the expected form.
class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class SessionPhase { idle, preparing, joining, connected, reconnecting, stopping, error };
// "idle", "preparing", … as logs and JSON spell them.
const char* sessionPhaseName(SessionPhase phase) noexcept;
// peer: one side of a call between equals (neither a stage nor an audience).
enum class SessionRole { publisher, listener, peer };

struct SessionIdentity {
  std::string roomId;
  std::string displayName;
  SessionRole role = SessionRole::publisher;

  bool operator==(const SessionIdentity&) const = default;
};

struct AppFailure {
  std::string code;     // short snake_case, e.g. "transport_ended"
  std::string message;  // the sentence for the user
  bool retryable = false;

  bool operator==(const AppFailure&) const = default;
};

struct SessionParticipant {
  std::string participantId;
  std::string displayName;
  SessionRole role = SessionRole::publisher;
  std::optional<std::string> transport;  // the producer's label
  bool moderatorMuted = false;
  bool soloed = false;
  double playbackGain = 1.0;
  bool isHost = false;
  std::optional<double> rttMs;
  std::optional<std::int64_t> backlog;  // bytes waiting to be sent
  bool receiving = false;
  bool localMuted = false;
  bool isLocal = false;

  // What copyWith may change; an unset member keeps the field.
  struct Changes {
    std::optional<std::int64_t> backlog;
    std::optional<bool> localMuted;
    std::optional<bool> moderatorMuted;
    std::optional<double> playbackGain;
    std::optional<bool> receiving;
    std::optional<double> rttMs;
    std::optional<bool> soloed;
  };
  SessionParticipant copyWith(const Changes& changes) const;

  bool operator==(const SessionParticipant&) const = default;
};

struct SessionTransportStats {
  std::int64_t sampledAtMs = 0;  // UTC, milliseconds since the epoch
  std::optional<std::string> participantId;
  std::optional<double> roundTripTimeMs;
  std::optional<std::int64_t> bytesSent;
  std::optional<std::int64_t> bytesReceived;
  std::optional<std::int64_t> backlogBytes;

  bool operator==(const SessionTransportStats&) const = default;
};

// A live room without a free speaking slot. Neither field: the server
// refused a slot without saying more.
struct LiveFullNotice {
  std::optional<std::int64_t> capacity;  // at least 1 when present
  std::optional<std::string> hlsUrl;     // carries its access token

  bool hlsAvailable() const { return hlsUrl && !hlsUrl->empty(); }
  // From the server's live-full message: its slot count and stream info.
  static LiveFullNotice fromV2(std::int64_t capacity, const proto::HlsInfo* stream);

  bool operator==(const LiveFullNotice&) const = default;
};

struct LiveCapacity {
  std::optional<std::int64_t> liveCount;
  std::optional<std::int64_t> liveLimit;
  bool roomFlag = false;  // copied from the room list entry

  // "<count>/<limit> live", or none without both (or with a limit of 0).
  std::optional<std::string> label() const;

  bool operator==(const LiveCapacity&) const = default;
};

struct SessionSnapshot {
  SessionPhase phase = SessionPhase::idle;
  std::optional<SessionIdentity> identity;
  std::string status;
  std::optional<AppFailure> failure;
  std::int64_t participantCount = 0;
  std::vector<SessionParticipant> participants;
  std::optional<SessionTransportStats> transportStats;
  std::optional<LiveFullNotice> liveFull;
  std::optional<std::string> roomName;
  bool roomIsPrivate = false;
  std::vector<std::string> mixBlockedNames;

  // An unset member keeps the field; a clear flag empties its field even
  // when a value is given for it.
  struct Changes {
    std::optional<SessionPhase> phase;
    std::optional<SessionIdentity> identity;
    std::optional<std::string> status;
    std::optional<AppFailure> failure;
    std::optional<std::int64_t> participantCount;
    std::optional<std::vector<SessionParticipant>> participants;
    std::optional<SessionTransportStats> transportStats;
    std::optional<LiveFullNotice> liveFull;
    std::optional<std::string> roomName;
    std::optional<bool> roomIsPrivate;
    std::optional<std::vector<std::string>> mixBlockedNames;
    bool clearFailure = false;
    bool clearIdentity = false;
    bool clearLiveFull = false;
  };
  SessionSnapshot copyWith(const Changes& changes) const;
  // The first local participant's id.
  std::optional<std::string> localParticipantId() const;

  bool operator==(const SessionSnapshot&) const = default;
};

// The user's Refine controls of the voice DSP.
struct SessionRefineSettings {
  double trim = 0;
  double assist = 6;
  double loud = 20;
  double clarity = 0;
  double noise = 0;

  // {"trim", "assist", "loud", "clarity", "noise"} in this order.
  std::string toJson() const;
  // Every key present and a number, else FormatError. No clamping.
  static SessionRefineSettings fromJson(const nlohmann::json& value);
  // Clamped to the DSP's ranges; FormatError for a value that is not finite.
  SessionRefineSettings bounded() const;

  bool operator==(const SessionRefineSettings&) const = default;
};

struct AudioDeviceInfo {
  std::string id;
  std::string name;  // trimmed
  bool isInput = false;

  static AudioDeviceInfo of(std::string id, std::string_view name, bool isInput);
  bool operator==(const AudioDeviceInfo&) const = default;
};

// Drops roster updates older than the newest one seen.
class StaleCountGuard {
 public:
  // False for a negative count or a revision older than the newest.
  bool offer(std::int64_t count, std::int64_t revision);
  std::int64_t newestRevision() const { return newest_; }
  std::int64_t staleCount() const { return stale_; }

 private:
  std::int64_t newest_ = -1;
  std::int64_t stale_ = 0;
};

// "Cannot hear this room without <who>: leave the room or unblock."
std::string mixBlockedBanner(const std::vector<std::string>& names);

}  // namespace qv::room_media

template <>
struct std::hash<qv::room_media::SessionIdentity> {
  std::size_t operator()(const qv::room_media::SessionIdentity& id) const noexcept {
    const std::size_t a = std::hash<std::string>{}(id.roomId);
    const std::size_t b = std::hash<std::string>{}(id.displayName);
    return (a * 31 + b) * 31 + static_cast<std::size_t>(id.role);
  }
};
