/*
 * Carries JSON signals between the feature host's transport interface and a live room's extension
 * channel. Outgoing messages pass the transport's kind filter, are wrapped with their addressee
 * and are flattened by the relay into the single body that the channel sends. Incoming ones go
 * from channel to relay to transport and meet the same filter, so nothing passes either way until
 * the accepted kinds are set.
 */
#include "toys_ui/session/live_room_relay.h"

namespace qv::toys_ui {

SessionLiveRoomRelay::SessionLiveRoomRelay(feature::LiveExtensionChannel& channel)
    : channel_(channel),
      channelSub_(channel.incoming().subscribe([this](const feature::LiveExtensionMessage& m) {
        incoming_.emit(LiveRelayMessage{m.from, m.payload});
      })) {}

QCoro::Task<> SessionLiveRoomRelay::send(feature::Json envelope) {
  if (!envelope.is_object()) co_return;
  const auto msg = envelope.find("msg");
  if (msg == envelope.end() || !msg->is_object()) co_return;
  feature::Json body = *msg;
  const auto to = envelope.find("to");
  // A null or empty addressee adds no "to". For "bob", a body {"type": "GAME_STATE", "v": 1}
  // leaves as {"type": "GAME_STATE", "v": 1, "to": "bob"}.
  if (to != envelope.end() && to->is_string() && !to->get_ref<const std::string&>().empty()) {
    body["to"] = *to;
  }
  co_await channel_.send(std::move(body));
}

LiveRoomSignalingTransport::LiveRoomSignalingTransport(std::shared_ptr<SessionLiveRoomRelay> relay)
    : relay_(std::move(relay)),
      relaySub_(relay_->incoming().subscribe([this](const LiveRelayMessage& m) {
        if (accepts(m.message)) incoming_.emit(feature::RawSignal{m.from, m.message});
      })) {}

bool LiveRoomSignalingTransport::ready() const {
  return relay_->channel().connected();
}

bool LiveRoomSignalingTransport::accepts(const feature::Json& body) const {
  // A body without a string "type" is refused, so the lookup below never reads a value of another
  // type.
  if (!body.is_object()) return false;
  const auto type = body.find("type");
  return type != body.end() && type->is_string() &&
         accepted_.contains(type->get_ref<const std::string&>());
}

QCoro::Task<> LiveRoomSignalingTransport::send(feature::Json message, bool,
                                               std::optional<std::string> target) {
  // The lossy flag means nothing to the room's relay.
  if (!accepts(message)) co_return;
  feature::Json envelope = feature::Json::object();
  if (target) {
    envelope["to"] = *target;
  } else {
    envelope["to"] = nullptr;
  }
  envelope["msg"] = std::move(message);
  co_await relay_->send(std::move(envelope));
}

void LiveRoomSignalingTransport::setAcceptedKinds(const std::vector<std::string>& kinds) {
  // Replaces the whole set; kinds from an earlier call that are not repeated stop passing.
  accepted_ = std::set<std::string>(kinds.begin(), kinds.end());
}

void SessionLiveRoomTransport::setAcceptedKinds(const std::vector<std::string>& kinds) {
  LiveRoomSignalingTransport::setAcceptedKinds(kinds);
  relay().channel().setAcceptedKinds(kinds);
}

}  // namespace qv::toys_ui
