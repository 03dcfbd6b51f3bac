/*
 * Builds the JSON and text values that room chat announces and shows, each from its inputs alone,
 * with a fallback when the name or the session is missing.
 */
#include "chat/room_chat_values.h"

#include "moderation_ui/text_rules.h"

namespace qv::chat {

nlohmann::ordered_json HeartbeatIdentity::toJson() const {
  nlohmann::ordered_json map = nlohmann::ordered_json::object();
  map["clientId"] = clientId;
  map["name"] = name;
  map["role"] = listener ? "hls" : "webrtc";
  map["isAdmin"] = false;
  return map;
}

std::string roomChatDisplayName(std::string_view name, std::string_view clientId) {
  std::string trimmedName = moderation::trimmed(name);
  if (!trimmedName.empty()) return trimmedName;
  // substr stops at the end of a short id: "ab" gives "Guest-ab", and an empty id gives "Guest-".
  return "Guest-" + std::string(clientId.substr(0, 4));
}

std::string sessionStatusText(const std::optional<nlohmann::json>& sessionMap) {
  if (!sessionMap || !sessionMap->is_object()) return "Room chat is available";
  std::string name;
  if (auto it = sessionMap->find("name"); it != sessionMap->end() && it->is_string()) {
    name = it->get<std::string>();
  }
  const auto status = sessionMap->find("status");
  // Just the exact string "closed" ends the session; a missing, non-string or different status
  // reads as live.
  const bool closed = status != sessionMap->end() && status->is_string() && *status == "closed";
  return name + (closed ? " \u00b7 Session ended \u2014 chat remains open" : " \u00b7 Live");
}

}  // namespace qv::chat
