// What the call media engine uses of a room's signalling.
#pragma once

#include <QCoroTask>

#include <cstdint>
#include <string>

#include "base/broadcast.h"
#include "room_core/mesh_events.h"

namespace qv::room {

class RoomSignalPort {
 public:
  virtual ~RoomSignalPort() = default;

  virtual base::Broadcast<MeshSignalEvent>& events() = 0;
  // Throws MeshJoinFailure.
  virtual QCoro::Task<> join(std::string roomId, std::string displayName) = 0;
  // Once; never fails.
  virtual QCoro::Task<> leave() = 0;
  // True when the connection took the message.
  virtual bool sendSignal(const std::string& sid, MeshSignalKind kind, const std::string& text,
                          const std::string& peerId) = 0;
  virtual bool sendRecording(const std::string& kind, bool active) = 0;
  virtual bool inRoom() const = 0;
  virtual uint16_t roomSlot() const = 0;
  // Binds the live room's speaker seat again (after the relay service did
  // not know this device as a speaker); nothing for plain calls.
  virtual QCoro::Task<> rebind() { co_return; }
};

}  // namespace qv::room
