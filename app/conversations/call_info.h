// One-to-one and group calls as the server describes them.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::conv {

using Key32 = std::array<std::uint8_t, 32>;

enum class CallEventKind : std::uint8_t {
  ringing,
  accepted,
  declined,
  cancelled,
  hungUp,
  busy,
  missed,
  answeredElsewhere,
  declinedElsewhere,
  unknown,
  noOneJoined,
  updated,
  joined,
  left,
  movedElsewhere,
};

std::string_view toString(CallEventKind kind) noexcept;
// The server's event number: 0 to 13 name a kind, any other is unknown.
CallEventKind callEventKindOfWire(unsigned code) noexcept;

// A participant's key for the fast call transport.
struct CallLeanKey {
  std::string userId;
  std::string deviceId;
  Key32 key{};

  bool operator==(const CallLeanKey&) const = default;
};

inline constexpr unsigned kDefaultRingSeconds = 45;

struct CallInfo {
  std::string id;
  std::string convId;  // the direct conversation, or the group's id
  std::string callerId;
  std::string callerName;
  std::string calleeId;  // may be empty
  std::string calleeName;
  std::string roomId;
  Key32 callKey{};
  std::int64_t startedAt = 0;
  std::optional<std::int64_t> answeredAt;
  std::uint16_t ringSeconds = 0;  // 0: the default of 45 s
  bool video = false;
  std::vector<CallLeanKey> keys;
  bool isGroup = false;
  std::vector<std::string> memberIds;                   // group calls only
  std::map<std::string, std::string> participantNames;  // group calls only
  std::uint8_t capacity = 2;                            // carried, not interpreted
  std::optional<std::int64_t> endsAt;

  // memberIds, or the caller followed by a non-empty callee.
  std::vector<std::string> members() const;
  std::vector<std::string> otherMembers(std::string_view userId) const;
  const std::string& peerId(std::string_view myId) const;
  const std::string& peerName(std::string_view myId) const;
  std::vector<CallLeanKey> peerKeys(std::string_view myId) const;
  // memberIds always; the next three when given; endsAt (also to none)
  // only with replaceEndsAt.
  CallInfo copyWith(std::vector<std::string> newMemberIds,
                    std::optional<std::int64_t> newAnsweredAt = {},
                    std::optional<std::vector<CallLeanKey>> newKeys = {},
                    std::optional<std::map<std::string, std::string>> newParticipantNames = {},
                    std::optional<std::int64_t> newEndsAt = {}, bool replaceEndsAt = false) const;

  bool operator==(const CallInfo&) const = default;
};

}  // namespace qv::conv
