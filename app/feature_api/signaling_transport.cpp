/*
 * Implements two transports: one turns delivery options into members of the message and hands it
 * to a channel, the other forwards to a live or a peer side. The switching one asks isLive_ again
 * at each use, so both sides stay subscribed and each handler filters its own events. Accepted
 * kinds are remembered and passed on to a side when it is set, so sides and kinds can arrive in
 * any order.
 */
#include "feature_api/signaling_transport.h"

#include "feature_api/live_extension_channel.h"

namespace qv::feature {

ChannelSignalingTransport::ChannelSignalingTransport(LiveExtensionChannel& channel)
    : channel_(channel),
      channelIncoming_(channel.incoming().subscribe([this](const LiveExtensionMessage& m) {
        incoming_.emit(RawSignal{m.from, m.payload});
      })) {}

bool ChannelSignalingTransport::ready() const {
  return channel_.connected();
}

base::Broadcast<>& ChannelSignalingTransport::readyChanges() {
  return channel_.connectionChanges();
}

QCoro::Task<> ChannelSignalingTransport::send(Json message, bool lossy,
                                              std::optional<std::string> target) {
  // An absent "to" means every participant, so an empty target is treated as no target, not sent
  // as an empty id.
  if (target && !target->empty()) message["to"] = *target;
  if (lossy) message["_lossy"] = true;
  co_await channel_.send(std::move(message));
}

void ChannelSignalingTransport::setAcceptedKinds(const std::vector<std::string>& kinds) {
  channel_.setAcceptedKinds(kinds);
}

SwitchingSignalingTransport::SwitchingSignalingTransport(std::function<bool()> isLive)
    : isLive_(std::move(isLive)) {}

SwitchingSignalingTransport::~SwitchingSignalingTransport() = default;

void SwitchingSignalingTransport::setPeer(std::shared_ptr<SignalingTransport> peer) {
  peerIncoming_.cancel();
  peerReady_.cancel();
  peer_ = std::move(peer);
  // Null detaches the side; while it is the chosen one, ready is false and send drops the message.
  if (!peer_) return;
  peerReady_ = peer_->readyChanges().subscribe([this] {
    if (!isLive_()) readyChanges_.emit();
  });
  peer_->setAcceptedKinds(acceptedKinds_);
  peerIncoming_ = peer_->incoming().subscribe([this](const RawSignal& s) {
    if (!isLive_()) incoming_.emit(s);
  });
}

void SwitchingSignalingTransport::setLive(std::shared_ptr<SignalingTransport> live) {
  liveIncoming_.cancel();
  live_ = std::move(live);
  if (!live_) return;
  live_->setAcceptedKinds(acceptedKinds_);
  liveIncoming_ = live_->incoming().subscribe([this](const RawSignal& s) {
    if (isLive_()) incoming_.emit(s);
  });
}

SignalingTransport* SwitchingSignalingTransport::active() const {
  // There is no fallback to the other side: with isLive_ true and no live side set, this is null
  // even if a peer exists.
  return isLive_() ? live_.get() : peer_.get();
}

bool SwitchingSignalingTransport::ready() const {
  const SignalingTransport* side = active();
  return side != nullptr && side->ready();
}

QCoro::Task<> SwitchingSignalingTransport::send(Json message, bool lossy,
                                                std::optional<std::string> target) {
  // Keeps the side alive for the send, even if it is replaced meanwhile.
  std::shared_ptr<SignalingTransport> side = isLive_() ? live_ : peer_;
  if (!side) co_return;
  co_await side->send(std::move(message), lossy, std::move(target));
}

void SwitchingSignalingTransport::setAcceptedKinds(const std::vector<std::string>& kinds) {
  acceptedKinds_ = kinds;
  if (peer_) peer_->setAcceptedKinds(acceptedKinds_);
  if (live_) live_->setAcceptedKinds(acceptedKinds_);
}

}  // namespace qv::feature
