#pragma once
// Realtime frames over the call's module signalling: GAME_RT signals to and
// from the session's one peer, the frame's bytes as base64 in "d".
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "base/subscription.h"
#include "games_core/realtime_link.h"

namespace qv::base {
class Clock;
}
namespace qv::feature {
class SignalingService;
struct InboundSignal;
}  // namespace qv::feature

namespace qv::games {

class SignalingRealtimeChannel final : public RealtimeChannel {
 public:
  static constexpr std::size_t kMaxText = 1000;
  // Whether received frames may be used now (consent held, peer not
  // blocked, room granted).
  using Gate = std::function<bool()>;

  SignalingRealtimeChannel(Gate gate, std::string peerId, feature::SignalingService& signaling,
                           const base::Clock& clock);
  ~SignalingRealtimeChannel() override;
  SignalingRealtimeChannel(const SignalingRealtimeChannel&) = delete;
  SignalingRealtimeChannel& operator=(const SignalingRealtimeChannel&) = delete;

  RealtimeLink& link() override { return link_; }
  void dispose() override;
  const std::string& peerId() const noexcept { return peer_; }

 private:
  bool sendFrame(std::span<const std::uint8_t> frame);
  void onSignal(const feature::InboundSignal& signal);

  Gate gate_;
  std::string peer_;
  feature::SignalingService& signaling_;
  RealtimeLink link_;
  base::Subscription inbound_;
};

}  // namespace qv::games
