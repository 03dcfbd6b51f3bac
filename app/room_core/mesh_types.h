// The values a room reports: roster entries, peer signals, recordings, the
// server's mute state, the live-room profile and the join error. Plain
// immutable records, read and made on the main loop.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qv::room {

using Key32 = std::array<uint8_t, 32>;

enum class MeshSignalKind { offer, answer, ice, iceRestart };
enum class MeshAudioClass { speech, music };
enum class MeshSelection { all, loudest };
enum class MeshCallPhase { idle, joining, connected, ended };
enum class MeshEndReason { left, removed, replaced, roomEnded, connectionLost, failed };

// "MeshSignalKind.offer" and so on.
std::string toString(MeshSignalKind kind);
std::string toString(MeshAudioClass audioClass);
std::string toString(MeshSelection selection);
std::string toString(MeshCallPhase phase);
std::string toString(MeshEndReason reason);
std::string_view nameOf(MeshAudioClass audioClass) noexcept;
std::string_view nameOf(MeshSelection selection) noexcept;

// Wire bytes: 1 means music (all); anything else speech (loudest).
MeshAudioClass audioClassOfWire(uint8_t byte) noexcept;
MeshSelection selectionOfWire(uint8_t byte) noexcept;

struct MeshPeerInfo {
  std::string id;
  std::string sid;  // 32 lowercase hex digits of the 16-byte session id
  std::string name;
  std::string role;  // "speaker", "listener", "performer", "controller", "observer"
  bool relay = false;
  std::optional<Key32> leanKey;
  bool operator==(const MeshPeerInfo&) const = default;
};

struct MeshPeerSignal {
  std::string from;
  std::string sid;
  MeshSignalKind kind = MeshSignalKind::offer;
  std::string text;  // "" for ice and iceRestart
  bool operator==(const MeshPeerSignal&) const = default;
};

struct MeshRecordingChanged {
  bool active = false;
  std::string by;
  std::string kind;  // "audio", "video", "screen"
  std::string displayName;
  int64_t startedAt = 0;
  bool operator==(const MeshRecordingChanged&) const = default;
};

struct MeshAdminState {
  std::set<std::string> muted;
  std::set<std::string> speakers;  // empty: everyone not muted
  bool audible(const std::string& id) const;
  bool operator==(const MeshAdminState&) const = default;
};

struct MeshLiveProfile {
  std::string leanRoom;
  Key32 roomKey{};
  MeshAudioClass audioClass = MeshAudioClass::speech;
  MeshSelection selection = MeshSelection::loudest;
  uint8_t value5 = 0;  // carried unchanged
  uint8_t value6 = 0;
  uint32_t profileRev = 0;
  std::string master;
  uint32_t masterRev = 0;

  MeshLiveProfile withMaster(std::string newMaster, uint32_t newMasterRev) const;
  MeshLiveProfile withProfile(MeshAudioClass newClass, MeshSelection newSelection,
                              uint32_t newProfileRev) const;
  bool operator==(const MeshLiveProfile&) const = default;
};

// A failed join, lean binding or rejoin.
class MeshJoinFailure : public std::runtime_error {
 public:
  MeshJoinFailure(std::string message, std::string reason, int code);
  const std::string& message() const noexcept { return message_; }
  const std::string& reason() const noexcept { return reason_; }
  int code() const noexcept { return code_; }
  // "MeshJoinFailure(<message>, reason=<reason>, code=<code>)"
  std::string toString() const;
  bool operator==(const MeshJoinFailure& o) const {
    return message_ == o.message_ && reason_ == o.reason_ && code_ == o.code_;
  }

 private:
  std::string message_;
  std::string reason_;
  int code_;
};

// One row of a call's participant list.
struct MeshParticipant {
  std::string id;
  std::string displayName;
  std::string role;
  bool local = false;
  bool receiving = false;
  bool blocked = false;
  bool operator==(const MeshParticipant&) const = default;
};

}  // namespace qv::room
