// The process-wide sink of the room's diagnostic lines: an event key and
// key=value details. The call media engine installs one that writes to the
// call diagnostic log; without one nothing is written.
#pragma once

#include <functional>
#include <string_view>

namespace qv::room {

using RoomDiagSink = std::function<void(std::string_view key, std::string_view details)>;

// Main loop only.
void setRoomDiag(RoomDiagSink sink);
// Tests: back to no sink.
void resetRoomDiag();
bool hasRoomDiag();
void roomDiag(std::string_view key, std::string_view details);

}  // namespace qv::room
