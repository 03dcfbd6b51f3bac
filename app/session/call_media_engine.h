// What the fast call session needs of the call media engine and of the live
// room's signalling port; `LeanCallEngine` binds them to the real engine,
// tests use fakes.
#pragma once

#include <QCoroTask>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "base/broadcast.h"
#include "feature_api/json.h"
#include "proto_v2/any_message.h"

namespace qv::session {

struct MeshParticipant {
  std::string id;
  std::string displayName;
  std::string role;  // "listener", "speaker", "performer", ...
  bool local = false;
  bool recentlyHeard = false;
  bool blocked = false;
};

enum class MeshEndReason { left, removed, replaced, roomEnded, connectionLost, failed };
enum class MeshCallPhase { joining, connected, other };
enum class GroupPhase { mesh, joining, binding, keying, dual, group, unavailable };

struct MeshRosterChanged {
  std::vector<MeshParticipant> participants;
  std::optional<std::int64_t> generation;
};
struct MeshEnded {
  MeshEndReason reason = MeshEndReason::left;
  std::string message;
};
struct MeshPhaseChanged {
  MeshCallPhase phase = MeshCallPhase::joining;
  std::string message;
};
struct MeshRecordingRefused {
  std::string reason;
};
struct MeshRecordingChanged {
  bool active = false;
  std::string by;
  std::string kind;  // "audio", "video", "screen"
  std::int64_t startedAt = 0;
  std::string displayName;
};
// One peer link's quality, from the engine's statistics.
struct MeshLinkStats {
  std::string peer;
  double lossPct = 0;
  bool relayed = false;
  std::optional<double> rttMs;
  std::int64_t sent = 0;
  std::int64_t received = 0;
};
using MeshCallEvent = std::variant<MeshRosterChanged, MeshEnded, MeshPhaseChanged,
                                   MeshRecordingRefused, MeshRecordingChanged, MeshLinkStats>;

struct LeanGroupStatus {
  GroupPhase phase = GroupPhase::mesh;
  std::string message;
  std::set<std::string> speakers;
};

struct ControlMessage {
  std::string sender;
  std::string text;
};
struct ControlTactile {
  std::string sender;
  feature::Json map;
};
struct ControlPeerStop {};
using ControlIn = std::variant<ControlMessage, ControlTactile, ControlPeerStop>;

class CallMediaEngine {
 public:
  virtual ~CallMediaEngine() = default;
  // Throws room::MeshJoinFailure or LeanCallUnavailable.
  virtual QCoro::Task<> start(std::string displayName, std::string roomId) = 0;
  virtual QCoro::Task<> stop() = 0;
  virtual base::Broadcast<MeshCallEvent>& events() = 0;
  virtual base::Broadcast<LeanGroupStatus>& groupEvents() = 0;
  virtual const LeanGroupStatus& groupStatus() const = 0;
  virtual base::Broadcast<ControlIn>& incoming() = 0;
  virtual std::vector<MeshParticipant> participants() const = 0;
  virtual std::set<std::string> connectedPeers() const = 0;
  virtual bool anyConnectedPairRelayed() const = 0;
  virtual bool musicProfile() const = 0;
  virtual void emergencyStop() = 0;
  virtual void retryConnections() = 0;
  // Recipient none: everyone.
  virtual QCoro::Task<> sendReliableText(std::optional<std::string> to, std::string text) = 0;
  virtual void sendLossy(std::optional<std::string> to, std::vector<std::uint8_t> bytes) = 0;
  virtual bool sendTactile(const std::string& to, const feature::Json& map) = 0;
  // The own participant id the room gave; the recording announcement.
  virtual std::string selfId() const = 0;
  virtual bool announceRecording(const std::string& kind, bool active) = 0;
  // Replaces the peer device keys the call allows and retries every pair.
  virtual void updateAllowedKeys(std::vector<std::vector<std::uint8_t>> keys) = 0;
  // The block list changed: drop pairs of newly blocked peers, reconnect
  // unblocked ones.
  virtual void refreshBlocks() = 0;
};

// The engine could not start at all.
class LeanCallUnavailable : public std::runtime_error {
 public:
  explicit LeanCallUnavailable(const std::string& message) : std::runtime_error(message) {}
};

// The live room's signalling port as the session uses it.
class LiveRoomPort {
 public:
  virtual ~LiveRoomPort() = default;
  virtual bool joined() const = 0;
  virtual std::uint16_t roomRef() const = 0;
  virtual bool ready() const = 0;  // the connection is up with a live socket
  virtual bool send(const proto::AnyMessage& message, std::uint16_t extraFlags) = 0;
  virtual base::Broadcast<proto::AnyMessage>& messages() = 0;
};

}  // namespace qv::session
