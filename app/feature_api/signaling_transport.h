// How module signals reach the other participants: the interface the
// signalling service talks to, the transport over a live extension channel,
// and the host's transport that picks the live-room relay or the peer link
// by the kind of the current call.
#pragma once

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/broadcast.h"
#include "feature_api/json.h"

namespace qv::feature {

class LiveExtensionChannel;

struct RawSignal {
  std::string from;  // the sender's participant id
  Json payload;      // the received map, "type" included
};

class SignalingTransport {
 public:
  virtual ~SignalingTransport() = default;
  virtual bool ready() const = 0;
  // Fires when readiness may have changed.
  virtual base::Broadcast<>& readyChanges() = 0;
  virtual base::Broadcast<RawSignal>& incoming() = 0;
  // No target: every participant.
  virtual QCoro::Task<> send(Json message, bool lossy, std::optional<std::string> target) = 0;
  // Only these kinds are carried, either way.
  virtual void setAcceptedKinds(const std::vector<std::string>& kinds) = 0;
};

// Over a live extension channel. The session that carries the channel reads
// "to" and "_lossy" as delivery instructions and strips them.
class ChannelSignalingTransport final : public SignalingTransport {
 public:
  explicit ChannelSignalingTransport(LiveExtensionChannel& channel);
  bool ready() const override;
  base::Broadcast<>& readyChanges() override;
  base::Broadcast<RawSignal>& incoming() override { return incoming_; }
  QCoro::Task<> send(Json message, bool lossy, std::optional<std::string> target) override;
  void setAcceptedKinds(const std::vector<std::string>& kinds) override;

 private:
  LiveExtensionChannel& channel_;
  base::Broadcast<RawSignal> incoming_;
  base::Subscription channelIncoming_;
};

// Forwards to the live-room side while `isLive` holds, else to the peer
// side, deciding anew for every send, readiness query and event: a call that
// changes kind switches sides without resubscribing, and events of the
// inactive side are dropped, not queued.
class SwitchingSignalingTransport final : public SignalingTransport {
 public:
  explicit SwitchingSignalingTransport(std::function<bool()> isLive);
  ~SwitchingSignalingTransport() override;

  void setPeer(std::shared_ptr<SignalingTransport> peer);
  void setLive(std::shared_ptr<SignalingTransport> live);

  bool ready() const override;
  // Readiness changes come from the peer side only.
  base::Broadcast<>& readyChanges() override { return readyChanges_; }
  base::Broadcast<RawSignal>& incoming() override { return incoming_; }
  QCoro::Task<> send(Json message, bool lossy, std::optional<std::string> target) override;
  void setAcceptedKinds(const std::vector<std::string>& kinds) override;

 private:
  SignalingTransport* active() const;

  std::function<bool()> isLive_;
  std::shared_ptr<SignalingTransport> peer_;
  std::shared_ptr<SignalingTransport> live_;
  std::vector<std::string> acceptedKinds_;
  base::Subscription peerIncoming_;
  base::Subscription liveIncoming_;
  base::Subscription peerReady_;
  base::Broadcast<> readyChanges_;
  base::Broadcast<RawSignal> incoming_;
};

}  // namespace qv::feature
