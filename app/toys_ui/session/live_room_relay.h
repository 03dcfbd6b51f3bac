// The feature host's signalling transport in live rooms: every module's
// signals go through the room's live-extension channel, addressed by "to".
// The channel reports no readiness events; ready is "the channel is
// connected".
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QCoroTask>

#include "base/broadcast.h"
#include "base/subscription.h"
#include "feature_api/live_extension_channel.h"
#include "feature_api/signaling_transport.h"

namespace qv::toys_ui {

struct LiveRelayMessage {
  std::string from;
  feature::Json message;
};

class SessionLiveRoomRelay {
 public:
  explicit SessionLiveRoomRelay(feature::LiveExtensionChannel& channel);
  SessionLiveRoomRelay(const SessionLiveRoomRelay&) = delete;
  SessionLiveRoomRelay& operator=(const SessionLiveRoomRelay&) = delete;

  feature::LiveExtensionChannel& channel() noexcept { return channel_; }
  base::Broadcast<LiveRelayMessage>& incoming() noexcept { return incoming_; }
  // envelope: {"to": addressee or null, "msg": body}; a "msg" that is not
  // an object is dropped.
  QCoro::Task<> send(feature::Json envelope);

 private:
  feature::LiveExtensionChannel& channel_;
  base::Broadcast<LiveRelayMessage> incoming_;
  base::Subscription channelSub_;
};

class LiveRoomSignalingTransport : public feature::SignalingTransport {
 public:
  explicit LiveRoomSignalingTransport(std::shared_ptr<SessionLiveRoomRelay> relay);

  bool ready() const override;
  base::Broadcast<>& readyChanges() override { return readyChanges_; }
  base::Broadcast<feature::RawSignal>& incoming() override { return incoming_; }
  QCoro::Task<> send(feature::Json message, bool lossy, std::optional<std::string> target) override;
  void setAcceptedKinds(const std::vector<std::string>& kinds) override;
  const std::set<std::string>& acceptedKinds() const noexcept { return accepted_; }

 protected:
  SessionLiveRoomRelay& relay() noexcept { return *relay_; }

 private:
  bool accepts(const feature::Json& body) const;

  std::shared_ptr<SessionLiveRoomRelay> relay_;
  std::set<std::string> accepted_;
  base::Broadcast<> readyChanges_;  // never emits
  base::Broadcast<feature::RawSignal> incoming_;
  base::Subscription relaySub_;
};

// The transport the toy module installs: accepted kinds also go to the
// channel, so it sends, and reports refusals for, exactly those kinds.
class SessionLiveRoomTransport final : public LiveRoomSignalingTransport {
 public:
  using LiveRoomSignalingTransport::LiveRoomSignalingTransport;
  void setAcceptedKinds(const std::vector<std::string>& kinds) override;
};

}  // namespace qv::toys_ui
