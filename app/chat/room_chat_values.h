#pragma once
// Values the room chat transport hands to the chat service and its other
// listeners.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "proto_v2/families/live.h"
#include "room_media/core/room_values.h"

namespace qv::chat {

enum class RoomChatConnectionState { connecting, connected, reconnecting, closed };

// Who room presence says the user is; a listener only hears the room.
struct HeartbeatIdentity {
  std::string clientId;
  std::string name;
  bool listener = false;

  // {"clientId", "name", "role": "hls" | "webrtc", "isAdmin": false}
  nlohmann::ordered_json toJson() const;
  bool operator==(const HeartbeatIdentity&) const = default;
};

// The signature a line came with, not yet checked: the line's author key
// is set only once it verifies (by the chat service).
struct ChatLineAuth {
  std::vector<std::uint8_t> publicKey;  // 32 bytes
  std::vector<std::uint8_t> signature;  // 64 bytes
  bool operator==(const ChatLineAuth&) const = default;
};

struct ChatLine {
  room_media::RoomMessage message;  // authorKey empty
  std::optional<ChatLineAuth> auth;
  bool operator==(const ChatLine&) const = default;
};

struct ChatVerdictSignal {
  proto::LiveChatVerdict verdict;
  std::optional<std::string> lineText;
};
struct ChatRefusedSignal {
  std::string message;
  std::uint32_t requestNumber = 0;
  std::optional<std::string> lineText;
  bool verdictSeen = false;
};
struct ChatDeliveredSignal {};
struct ChatRetractedSignal {
  std::vector<std::uint64_t> sequenceNumbers;
};
using ChatModerationSignal =
    std::variant<ChatVerdictSignal, ChatRefusedSignal, ChatDeliveredSignal, ChatRetractedSignal>;

class RoomChatTransportException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ChatModeratedException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A line longer than the room chat allows ("text.length") or an empty edit
// ("text"); `value` is the length or the text given.
class ChatArgumentError : public std::invalid_argument {
 public:
  ChatArgumentError(std::string name, const std::string& message, std::string value)
      : std::invalid_argument(message), name_(std::move(name)), value_(std::move(value)) {}
  const std::string& name() const noexcept { return name_; }
  const std::string& value() const noexcept { return value_; }

 private:
  std::string name_;
  std::string value_;
};

inline constexpr std::size_t kMaxChatUnits = 1000;

// The name a room's chat announces: the user's name, or "Guest-" and the
// first four characters of the client id when there is none.
std::string roomChatDisplayName(std::string_view name, std::string_view clientId);

// The status line of a session map {"name", "status"}; none gives the
// default line.
std::string sessionStatusText(const std::optional<nlohmann::json>& sessionMap);

}  // namespace qv::chat
