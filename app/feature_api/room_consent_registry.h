// The user's local agreements to a module's activity in a room. Never sent
// to anybody; the signalling service asks it for every kind that needs
// consent, and the host revokes a room's consents when its call ends.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/broadcast.h"

namespace qv::feature {

struct RoomConsentChange {
  std::string roomId;
  std::string moduleId;
  bool granted = false;  // false: a revocation
  bool operator==(const RoomConsentChange&) const = default;
};

class RoomConsentRegistry {
 public:
  // A repeated grant, or a revocation of nothing, emits nothing.
  void grant(const std::string& roomId, const std::string& moduleId);
  void revoke(const std::string& roomId, const std::string& moduleId);
  bool isGranted(const std::string& roomId, const std::string& moduleId) const;
  // Every consent of the room, in the order granted, one change each.
  void revokeRoom(const std::string& roomId);
  // Listeners run inside grant, revoke and revokeRoom.
  base::Broadcast<RoomConsentChange>& changes() { return changes_; }
  bool hasRoom(const std::string& roomId) const { return rooms_.count(roomId) != 0; }

 private:
  // Room → modules holding consent there, in grant order; no empty entries.
  std::map<std::string, std::vector<std::string>> rooms_;
  base::Broadcast<RoomConsentChange> changes_;
};

}  // namespace qv::feature
