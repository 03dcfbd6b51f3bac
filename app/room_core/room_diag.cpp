#include "room_core/room_diag.h"

#include <utility>

namespace qv::room {

namespace {
RoomDiagSink& sink() {
  static RoomDiagSink s;
  return s;
}
}  // namespace

void setRoomDiag(RoomDiagSink s) {
  sink() = std::move(s);
}

void resetRoomDiag() {
  sink() = nullptr;
}

bool hasRoomDiag() {
  return static_cast<bool>(sink());
}

void roomDiag(std::string_view key, std::string_view details) {
  // A copy, so a sink that replaces itself does not destroy what runs.
  if (RoomDiagSink s = sink()) s(key, details);
}

}  // namespace qv::room
