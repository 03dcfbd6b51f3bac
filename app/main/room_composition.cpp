/*
 * Computes small values for the room wiring without touching the root: each function works from
 * its arguments alone, except that the UUID generator draws random bytes. Lookups and state
 * changes answer with an empty optional when there is nothing to apply, so a caller can skip the
 * update. The instance id made here can in turn supply the suffix of a guest's chat name.
 */
#include "main/room_composition.h"

#include <openssl/rand.h>

#include <stdexcept>

#include "room/live_room_presence.h"

namespace qv::app {

std::optional<room::PublicRoom> roomCatalogEntry(const std::vector<room::PublicRoom>& rooms,
                                                 const std::optional<std::string>& room) {
  if (!room) return std::nullopt;
  for (const auto& entry : rooms) {
    if (entry.id == *room) return entry;
  }
  return std::nullopt;
}

std::optional<shell::ShellState> shellStateForLiveMessage(const shell::ShellState& state,
                                                          const nlohmann::json& message) {
  if (!message.is_object()) return std::nullopt;
  shell::ShellState::Changes changes;
  bool changed = false;
  if (auto title = room::livestream_title::fromSocketMessage(message)) {
    std::string normalized = room::livestream_title::normalize(*title);
    // Compared after normalizing, so a title that differs only in what normalizing removes is no
    // change.
    if (normalized != state.livestreamTitle) {
      changes.livestreamTitle = std::move(normalized);
      changed = true;
    }
  }
  const auto type = message.find("type");
  const auto settings = message.find("settings");
  // The flag counts only inside a "snapshot" message with an object under "settings"; a missing or
  // non-boolean flag leaves the state as it is.
  if (type != message.end() && *type == "snapshot" && settings != message.end() &&
      settings->is_object()) {
    const auto flag = settings->find("visualizerEnabled");
    if (flag != settings->end() && flag->is_boolean() &&
        flag->get<bool>() != state.serverVisualizerEnabled) {
      changes.serverVisualizerEnabled = flag->get<bool>();
      changed = true;
    }
  }
  if (!changed) return std::nullopt;
  return state.copyWith(changes);
}

std::string chatNameFor(const std::string& displayName, const std::string& instanceId) {
  if (!displayName.empty()) return displayName;
  // An id of "3fa85f64-..." gives "Guest-3fa8"; an id shorter than four characters is used whole,
  // and an empty one leaves "Guest-".
  return "Guest-" + instanceId.substr(0, 4);
}

std::string uuidV4From(std::array<std::uint8_t, 16> bytes) {
  // The high four bits become the version, 4, and the top two bits of byte 8 the variant: 0xFF
  // turns into 0x4F here and 0xBF there.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens go before bytes 4, 6, 8 and 10, so 32 digits and 4 hyphens fill the 36 reserved
    // characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0x0F]);
  }
  return out;
}

std::string randomUuidV4() {
  std::array<std::uint8_t, 16> bytes{};
  // On failure the array cannot be relied on as random, and ids built from it could repeat, so
  // this throws instead.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("secure random source unavailable");
  }
  return uuidV4From(bytes);
}

}  // namespace qv::app
