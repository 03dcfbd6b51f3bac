// The two event families: what the room signalling port learns about a
// room, and what the call media engine reports about a call. Closed
// variants, so every consumer handles every event.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "room_core/mesh_types.h"

namespace qv::room {

// ---- Room signalling ----

struct MeshJoined {
  // Unset differs from generation 0, so test for a value before comparing.
  std::optional<uint32_t> generation;
  std::string selfId;
  std::vector<MeshPeerInfo> peers;
  std::vector<MeshRecordingChanged> recordings;  // each active
  std::vector<std::string> blocked;              // ids not to connect to
  // Compares member by member, and the vectors by position: the same peers in another order make
  // two events unequal. A field added later joins the comparison by itself.
  bool operator==(const MeshJoined&) const = default;
};
struct MeshRoster {
  std::vector<MeshPeerInfo> peers;  // roster order
  std::optional<uint32_t> generation;
  bool operator==(const MeshRoster&) const = default;
};
// Wraps its record to give the event a type of its own; MeshAdminState goes into the variant bare.
struct MeshSignalReceived {
  MeshPeerSignal signal;
  bool operator==(const MeshSignalReceived&) const = default;
};
struct MeshSignalClosed {
  std::string message;
  bool operator==(const MeshSignalClosed&) const = default;
};
// Without fields any two values are equal; the type alone is the message.
struct MeshSignalReconnecting {
  bool operator==(const MeshSignalReconnecting&) const = default;
};
struct MeshSignalRestored {
  bool operator==(const MeshSignalRestored&) const = default;
};
// Carries the whole profile, while MeshLeanChanged and MeshLeanMaster carry just the parts that
// withProfile and withMaster replace.
struct MeshLeanBound {
  MeshLiveProfile profile;
  bool operator==(const MeshLeanBound&) const = default;
};
struct MeshLeanBindFailed {
  std::string reason;
  bool operator==(const MeshLeanBindFailed&) const = default;
};
// Holds the three arguments of MeshLiveProfile::withProfile; the master and its revision are not
// part of it.
struct MeshLeanChanged {
  MeshAudioClass audioClass = MeshAudioClass::speech;
  MeshSelection selection = MeshSelection::loudest;
  uint32_t profileRev = 0;
  bool operator==(const MeshLeanChanged&) const = default;
};
// Holds the two arguments of MeshLiveProfile::withMaster. masterRev counts apart from profileRev,
// so the two must not be compared with each other.
struct MeshLeanMaster {
  std::string master;
  uint32_t masterRev = 0;
  bool operator==(const MeshLeanMaster&) const = default;
};
struct MeshRecordingEvent {
  MeshRecordingChanged change;
  bool operator==(const MeshRecordingEvent&) const = default;
};
struct MeshRecordingRejectedEvent {
  std::string reason;
  bool operator==(const MeshRecordingRejectedEvent&) const = default;
};
// Nothing in the type makes the flags exclusive, so code that turns them into a single
// MeshEndReason has to choose an order. With all three false the room ended for none of these
// causes.
struct MeshRoomEnded {
  bool removed = false;  // the user was kicked
  bool expired = false;
  bool replaced = false;  // the membership went on on another device
  bool operator==(const MeshRoomEnded&) const = default;
};

using MeshSignalEvent =
    std::variant<MeshJoined, MeshRoster, MeshSignalReceived, MeshSignalClosed,
                 MeshSignalReconnecting, MeshSignalRestored, MeshLeanBound, MeshLeanBindFailed,
                 MeshLeanChanged, MeshLeanMaster, MeshAdminState, MeshRecordingEvent,
                 MeshRecordingRejectedEvent, MeshRoomEnded>;

// ---- Calls ----

struct MeshPhaseChanged {
  // This struct is the first alternative of MeshCallEvent, so a default-made event is a change to
  // idle with no message.
  MeshCallPhase phase = MeshCallPhase::idle;
  std::string message;
  bool operator==(const MeshPhaseChanged&) const = default;
};
// Gives the reason that a MeshPhaseChanged to ended cannot carry.
struct MeshEnded {
  MeshEndReason reason = MeshEndReason::left;
  std::string message;
  bool operator==(const MeshEnded&) const = default;
};
struct MeshRosterChanged {
  // Rows have no added or removed mark, so a consumer replaces its list with this one.
  std::vector<MeshParticipant> participants;
  std::optional<uint32_t> generation;
  bool operator==(const MeshRosterChanged&) const = default;
};
struct MeshLinkStats {
  std::string peer;
  double lossPct = 0;  // 0 to 100
  bool relayed = false;
  // Unset means no measurement and must not be read as 0 ms.
  std::optional<double> rttMs;
  int64_t sent = 0;
  int64_t received = 0;
  int64_t reserved = 0;  // always 0
  bool operator==(const MeshLinkStats&) const = default;
};
// Same payload as MeshRecordingEvent, but in the call family, so the two variants share no wrapper
// type.
struct MeshRecordingNoticeEvent {
  MeshRecordingChanged change;
  bool operator==(const MeshRecordingNoticeEvent&) const = default;
};
struct MeshRecordingRefused {
  std::string reason;
  bool operator==(const MeshRecordingRefused&) const = default;
};

using MeshCallEvent = std::variant<MeshPhaseChanged, MeshEnded, MeshRosterChanged, MeshLinkStats,
                                   MeshRecordingNoticeEvent, MeshRecordingRefused>;

}  // namespace qv::room
