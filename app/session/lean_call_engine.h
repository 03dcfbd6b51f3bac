// The fast call session's engine and live port bound to the real call
// media engine: the engine's signalling over a room port of its own (a
// friend call) or the live room's port (a live speaker), its pairs over the
// transport host, and the call audio port seen as the engine's audio port.
#pragma once

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/scheduler.h"
#include "room_core/mesh_events.h"
#include "room_lean/mesh_audio_port.h"
#include "session/call_media_engine.h"

namespace qv::base {
class Clock;
}
namespace qv::room {
class V2RoomSignalPort;
}
namespace qv::room_media {
class LeanTransportHost;
struct LeanCallBinding;
}  // namespace qv::room_media
namespace qv::room_lean {
class HostPairLinks;
class LeanCallMedia;
}  // namespace qv::room_lean
namespace qv::group {
struct LeanGroupHost;
}

namespace qv::session {

class LanternCallAudioPort;

// The call audio port as the engine drives it, with both facets. Captured
// frames are re-emitted in the engine's frame shape.
class LanternMeshAudioPort final : public room_lean::MeshAudioPort,
                                   public room_lean::LeanWireAudioPort,
                                   public room_lean::LeanMusicAudioPort {
 public:
  explicit LanternMeshAudioPort(LanternCallAudioPort& port);
  ~LanternMeshAudioPort() override;

  QCoro::Task<> start() override;
  QCoro::Task<> stop() override;
  base::Broadcast<room_lean::MeshOpusFrame>& captured() override { return captured_; }
  void setMusicClass(bool music) override;
  void playFrame(const std::string& peer, const room_lean::MeshOpusFrame& frame) override;
  void peerGone(const std::string& peer) override;
  room_lean::LeanWireAudioPort* wire() noexcept override { return this; }
  room_lean::LeanMusicAudioPort* music() noexcept override { return this; }

  QCoro::Task<bool> enableLeanWire(room_lean::LeanRangeSender send) override;
  void playLeanFrame(const std::string& peer, const room_media::LeanInboundFrame& f) override;
  void resetLeanPeer(const std::string& peer) override;
  void applyEncoderDecision(const lean::EncoderDecision& decision) override;

  void setAudioRung(room_media::AudioRung rung, bool boost, bool directPair) override;
  std::string qualityPreference() const override;

 private:
  LanternCallAudioPort& port_;
  base::Broadcast<room_lean::MeshOpusFrame> captured_;
  base::Subscription capturedSub_;
  room_lean::MeshOpusFrame out_;  // reused: one capacity for the call
};

// The live room's signalling port as the session sees it.
class V2LiveRoomPort final : public LiveRoomPort {
 public:
  explicit V2LiveRoomPort(std::unique_ptr<room::V2RoomSignalPort> port);
  ~V2LiveRoomPort() override;

  bool joined() const override;
  std::uint16_t roomRef() const override;
  bool ready() const override;
  bool send(const proto::AnyMessage& message, std::uint16_t extraFlags) override;
  base::Broadcast<proto::AnyMessage>& messages() override;
  room::V2RoomSignalPort& signal() { return *port_; }

 private:
  std::unique_ptr<room::V2RoomSignalPort> port_;
};

struct LeanCallEngineDeps {
  room_media::LeanTransportHost* host = nullptr;
  base::Scheduler* scheduler = nullptr;
  base::Clock* clock = nullptr;
  std::function<bool(const std::string& id, const std::string& name)> isBlocked;
  bool live = false;
  // The room's joined notice (its blocked ids go to the block list).
  std::function<void(const room::MeshJoined&)> onJoined;
  // Server-forwarded groups; none keeps the call a mesh.
  std::shared_ptr<qv::group::LeanGroupHost> groupHost;
};

// `CallMediaEngine` over `room_lean::LeanCallMedia`.
class LeanCallEngine final : public CallMediaEngine {
 public:
  // `ownSignal` is the friend call's own room port (kept here); for a live
  // speaker it is none and `liveSignal` is the live room's port.
  LeanCallEngine(LeanCallEngineDeps deps, const room_media::LeanCallBinding& binding,
                 LanternCallAudioPort& audio, std::unique_ptr<room::V2RoomSignalPort> ownSignal,
                 room::V2RoomSignalPort* liveSignal);
  ~LeanCallEngine() override;

  QCoro::Task<> start(std::string displayName, std::string roomId) override;
  QCoro::Task<> stop() override;
  base::Broadcast<MeshCallEvent>& events() override { return events_; }
  base::Broadcast<LeanGroupStatus>& groupEvents() override { return groupEvents_; }
  const LeanGroupStatus& groupStatus() const override { return group_; }
  base::Broadcast<ControlIn>& incoming() override { return incoming_; }
  std::vector<MeshParticipant> participants() const override;
  std::set<std::string> connectedPeers() const override;
  bool anyConnectedPairRelayed() const override;
  bool musicProfile() const override;
  void emergencyStop() override;
  void retryConnections() override;
  QCoro::Task<> sendReliableText(std::optional<std::string> to, std::string text) override;
  void sendLossy(std::optional<std::string> to, std::vector<std::uint8_t> bytes) override;
  bool sendTactile(const std::string& to, const feature::Json& map) override;
  std::string selfId() const override;
  bool announceRecording(const std::string& kind, bool active) override;
  void updateAllowedKeys(std::vector<std::vector<std::uint8_t>> keys) override;
  void refreshBlocks() override;

  room_lean::LeanCallMedia& media() { return *media_; }

 private:
  void onEvent(const room::MeshCallEvent& event);
  void noteGroup();

  std::unique_ptr<room::V2RoomSignalPort> ownSignal_;
  room::V2RoomSignalPort* signal_;
  std::unique_ptr<room_lean::HostPairLinks> links_;
  LanternMeshAudioPort audio_;
  std::unique_ptr<room_lean::LeanCallMedia> media_;
  base::Broadcast<MeshCallEvent> events_;
  base::Broadcast<LeanGroupStatus> groupEvents_;
  base::Broadcast<ControlIn> incoming_;
  LeanGroupStatus group_;
  base::Subscription eventsSub_, controlSub_;
  base::Scheduler& scheduler_;
  // The group migration moves on the engine's own ticks too.
  base::TimerHandle groupTimer_;
};

}  // namespace qv::session
