// The options of a join as a speaker in a live room: the device key to bind
// and what goes into the join request.
#pragma once

#include <QCoroTask>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "proto_v2/enums.h"
#include "room_core/mesh_types.h"

namespace qv::room {

using Signature64 = std::array<uint8_t, 64>;

// The device identity a live room binds.
struct LiveLeanKey {
  std::string clientId;
  Key32 publicKey{};
  // An Ed25519 signature made with the device key; may fail.
  std::function<QCoro::Task<Signature64>(std::vector<uint8_t>)> sign;
};

struct LiveRoomJoin {
  LiveLeanKey key;
  proto::Role role = proto::Role::speaker;
  bool flag1 = false;  // the join request's first and second option flags
  bool flag2 = false;
  std::optional<std::string> accessHash;
};

}  // namespace qv::room
