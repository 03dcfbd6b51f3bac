#pragma once
// Pure pieces of the root's room wiring: the catalogue entry of a room, what
// a live message changes on the main screen, the guest chat name and the
// instance id.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "room/room_catalog.h"
#include "shell/shell_state.h"

namespace qv::app {

// The first listed room with that id; none without a room or a match.
std::optional<room::PublicRoom> roomCatalogEntry(const std::vector<room::PublicRoom>& rooms,
                                                 const std::optional<std::string>& room);

// The state after a live message (livestream title, server visualizer
// flag); none when the message changes nothing.
std::optional<shell::ShellState> shellStateForLiveMessage(const shell::ShellState& state,
                                                          const nlohmann::json& message);

// The display name, or "Guest-" and the first four characters of the
// instance id when it is empty.
std::string chatNameFor(const std::string& displayName, const std::string& instanceId);

// A version-4 UUID over 16 bytes (lower-case, 8-4-4-4-12).
std::string uuidV4From(std::array<std::uint8_t, 16> bytes);
// Over the secure random source.
std::string randomUuidV4();

}  // namespace qv::app
