/*
 * Keeps a list of consenting modules for each room and reports each real change to listeners. The
 * map is updated before the emit, so a listener that asks isGranted sees the new state.
 */
#include "feature_api/room_consent_registry.h"

#include <algorithm>

namespace qv::feature {

void RoomConsentRegistry::grant(const std::string& roomId, const std::string& moduleId) {
  auto& modules = rooms_[roomId];
  if (std::find(modules.begin(), modules.end(), moduleId) != modules.end()) return;
  modules.push_back(moduleId);
  changes_.emit({roomId, moduleId, true});
}

void RoomConsentRegistry::revoke(const std::string& roomId, const std::string& moduleId) {
  auto room = rooms_.find(roomId);
  if (room == rooms_.end()) return;
  auto& modules = room->second;
  auto it = std::find(modules.begin(), modules.end(), moduleId);
  if (it == modules.end()) return;
  modules.erase(it);
  // An emptied room must go, since hasRoom only tests whether the key exists.
  if (modules.empty()) rooms_.erase(room);
  changes_.emit({roomId, moduleId, false});
}

bool RoomConsentRegistry::isGranted(const std::string& roomId, const std::string& moduleId) const {
  auto room = rooms_.find(roomId);
  if (room == rooms_.end()) return false;
  return std::find(room->second.begin(), room->second.end(), moduleId) != room->second.end();
}

void RoomConsentRegistry::revokeRoom(const std::string& roomId) {
  auto room = rooms_.find(roomId);
  if (room == rooms_.end()) return;
  // Revoking the last module also erases the room's entry, which would free the list under the
  // loop.
  const std::vector<std::string> modules = room->second;  // listeners may grant meanwhile
  for (const auto& moduleId : modules) revoke(roomId, moduleId);
}

}  // namespace qv::feature
