// One join of a voice room or friend call over a server connection, kept
// alive until it is left: connect, join, wait for the joined notice, bind
// the device key in a live room, rejoin after a fresh reconnect, give up
// after a long outage, and turn the room's messages into events. It owns
// its connection and closes it when it leaves. Main event loop only.
#pragma once

#include <QCoroTask>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/broadcast.h"
#include "base/lifetime_guard.h"
#include "base/scheduler.h"
#include "proto_v2/any_message.h"
#include "room_core/live_room_join.h"
#include "room_core/room_rules.h"
#include "room_core/room_signal_port.h"
#include "v2_client/v2_state.h"

namespace qv::proto {
class CtlJoined;
class SysWelcome;
}  // namespace qv::proto

namespace qv::v2 {
class V2Connection;
}

namespace qv::room {

class V2RoomSignalPort final : public RoomSignalPort {
 public:
  static constexpr base::Millis joinTimeout{12000};
  static constexpr base::Millis joinRetryDelay{500};
  static constexpr std::array<base::Millis, 3> connectRetryDelays{
      base::Millis(250), base::Millis(500), base::Millis(1000)};
  static constexpr base::Millis rejoinBackoffCap{15000};
  static constexpr base::Millis giveUpAfter{180000};

  // random: uniform in [0, 1), for jitter; none: one process-wide generator.
  V2RoomSignalPort(std::unique_ptr<v2::V2Connection> connection, base::Scheduler& scheduler,
                   std::optional<LiveRoomJoin> live = std::nullopt,
                   std::function<double()> random = {});
  ~V2RoomSignalPort() override;
  V2RoomSignalPort(const V2RoomSignalPort&) = delete;
  V2RoomSignalPort& operator=(const V2RoomSignalPort&) = delete;

  // Set by the call connector: awaited before a "call-" room is rejoined,
  // and when a rejoin finds that the server forgot the call.
  std::function<QCoro::Task<>()> beforeCallRejoin;
  std::function<QCoro::Task<>(MeshJoinFailure)> onCallForgotten;

  base::Broadcast<MeshSignalEvent>& events() override { return events_; }
  QCoro::Task<> join(std::string roomId, std::string displayName) override;
  QCoro::Task<> leave() override;
  bool sendSignal(const std::string& sid, MeshSignalKind kind, const std::string& text,
                  const std::string& peerId) override;
  bool sendRecording(const std::string& kind, bool active) override;
  bool inRoom() const override { return inRoom_; }
  uint16_t roomSlot() const override { return roomSlot_; }
  v2::V2Connection& connection() { return *connection_; }

  const std::vector<MeshPeerInfo>& roster() const noexcept { return roster_; }
  const std::optional<MeshLiveProfile>& liveProfile() const noexcept { return liveProfile_; }
  const LeanSigCarrierSelector& carrierSelector() const noexcept { return selector_; }
  bool ended() const noexcept { return ended_; }

  // The handling of one inbound message, as the message chain runs it.
  QCoro::Task<> handleMessage(proto::AnyMessage msg);

 private:
  struct JoinCompletion;

  QCoro::Task<> joinRequest(int retries);
  void queueMessage(const proto::AnyMessage& msg);
  QCoro::Task<> runChain();
  QCoro::Task<> onJoined(proto::CtlJoined joined);
  QCoro::Task<MeshLiveProfile> bind();
  QCoro::Task<> rebind() override;
  QCoro::Task<> rejoin();
  void onState(const v2::V2State& state);
  void armGiveUp();
  void noteWelcome(const std::optional<proto::SysWelcome>& welcome);
  void emitEvent(MeshSignalEvent event);
  bool forThisRoom(uint16_t slot) const noexcept { return inRoom_ && slot == roomSlot_; }
  bool isCallRoom() const noexcept { return roomId_.rfind("call-", 0) == 0; }
  double random();
  base::Millis jittered(base::Millis base);

  std::unique_ptr<v2::V2Connection> connection_;
  base::Scheduler& scheduler_;
  std::optional<LiveRoomJoin> live_;
  std::function<double()> random_;

  base::Broadcast<MeshSignalEvent> events_;
  bool eventsClosed_ = false;
  base::Subscription messageSub_;
  base::Subscription stateSub_;
  bool subscribed_ = false;
  std::deque<proto::AnyMessage> chain_;
  bool chainRunning_ = false;

  std::shared_ptr<JoinCompletion> joinCompletion_;
  bool joinedOnce_ = false;
  std::string roomId_;
  std::string displayName_;
  uint16_t roomSlot_ = 0;
  bool inRoom_ = false;
  bool left_ = false;
  bool ended_ = false;
  bool replaced_ = false;
  bool connecting_ = false;
  base::TimerHandle giveUpTimer_;
  std::vector<MeshPeerInfo> roster_;
  std::optional<uint32_t> rosterGen_;
  int leanSent_ = 0;
  int leanReceived_ = 0;
  LeanSigCarrierSelector selector_;
  std::optional<MeshLiveProfile> liveProfile_;

  base::LifetimeGuard guard_;  // last: goes first
};

}  // namespace qv::room
