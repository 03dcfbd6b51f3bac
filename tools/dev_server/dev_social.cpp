#include "dev_server/dev_social.h"

#include <openssl/rand.h>

#include <QDateTime>

#include "fake_server/community/community_handlers.h"
#include "feature_clients/testing/conv_fake_community.h"
#include "proto_v2/families/conv.h"
#include "proto_v2/families/sys.h"
#include "proto_v2/registry.h"

namespace qv::tools {

namespace {

using proto::AnyMessage;
using proto::CallEventKind;
using v2::testing::ConvFakeCommunity;

constexpr uint8_t kAccepted = 0, kIncoming = 1, kOutgoing = 2;
constexpr uint16_t kRingSeconds = 45;

std::string textOf(const proto::ProtoStr& p) {
  return std::string(reinterpret_cast<const char*>(p.bytes().data()), p.size());
}

std::string textOf(const proto::Bytes& b) {
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

uint64_t nowMs() {
  return static_cast<uint64_t>(QDateTime::currentMSecsSinceEpoch());
}

AnyMessage okReply(uint32_t rid) {
  return proto::SysOk{{.rid = rid}};
}

v2::V2Outcome refusal(std::string key, int code) {
  return ConvFakeCommunity::refusal(std::move(key), code);
}

std::string nameOf(const std::string& principal) {
  return principal.rfind("a:", 0) == 0 ? principal.substr(2) : principal;
}

proto::CallInfo oneToOne(const proto::CallInfoG& g) {
  proto::CallInfo one{.callId = g.callId,
                      .convId = g.convId,
                      .callerId = g.callerId,
                      .callerName = g.callerName,
                      .calleeId = g.calleeId,
                      .calleeName = g.calleeName,
                      .roomId = g.roomId,
                      .callKey = g.callSecret,
                      .startedAt = g.startedAt,
                      .answeredAt = g.answeredAt,
                      .ringSeconds = g.ringSeconds,
                      .video = g.video,
                      .endsAt = g.endsAt};
  for (const auto& k : g.keys) one.keys.push_back(k);
  return one;
}

}  // namespace

DevSocial::DevSocial(FakeServer& server, Resolver resolve)
    : server_(server), resolve_(std::move(resolve)) {}

DevSocial::~DevSocial() = default;

std::string DevSocial::directConversation(const std::string& a, const std::string& b) {
  const auto& [low, high] = std::minmax(a, b);
  return "dm:" + low + "|" + high;
}

ConvFakeCommunity& DevSocial::of(const std::string& principal) {
  auto& slot = members_[principal];
  if (!slot) {
    slot = std::make_unique<ConvFakeCommunity>();
    slot->selfId = principal;
    slot->selfName = nameOf(principal);
    slot->push = [this, principal](const AnyMessage& m) { pushTo(principal, m); };
  }
  slot->now = nowMs();
  return *slot;
}

void DevSocial::pushTo(const std::string& principal, const AnyMessage& message) {
  for (const auto& s : server_.sessions())
    if (s->principal() == principal && s->connected()) s->send(*message);
}

bool DevSocial::online(const std::string& principal) const {
  for (const auto& s : server_.sessions())
    if (s->principal() == principal && s->connected()) return true;
  return false;
}

std::string DevSocial::peerOf(const std::string& conv, const std::string& me) const {
  for (const auto& [ids, pair] : pairs_) {
    if (!pair.accepted || directConversation(ids.first, ids.second) != conv) continue;
    if (ids.first == me) return ids.second;
    if (ids.second == me) return ids.first;
  }
  return {};
}

void DevSocial::sendFriend(const std::string& to, const std::string& other, uint8_t state,
                           bool removed) {
  proto::Friend record{.userId = proto::ProtoStr::of(other),
                       .name = proto::ProtoStr::of(nameOf(other)),
                       .state = state,
                       .presence = static_cast<uint8_t>(online(other) ? 1 : 0),
                       .convId = proto::ProtoStr::of(directConversation(to, other))};
  of(to).pushFriend(record, removed);
}

void DevSocial::install() {
  for (const proto::MsgMeta* meta : proto::allMsgMeta()) {
    if (meta->kind != proto::MsgKind::req) continue;
    if (meta->family < 10 || meta->family > 12) continue;
    server_.handle(*meta, [this](FakeRequest& request) {
      try {
        return replyOf(answer(request.session, request.message));
      } catch (...) {
        return replyOf(std::current_exception());
      }
    });
  }
  // The snapshot itself arrives as pushes after the answer.
  server_.handle<proto::ConvGetSnapshot>([this](FakeRequest& request) {
    ConvFakeCommunity& me = of(request.session.principal());
    FakeReply reply = replyOf(me.handle(request.message));
    if (reply.kind != FakeReply::Kind::message) return reply;
    request.session.send(*reply.msg);
    for (const auto& page : me.snapshotPages()) request.session.send(page);
    return FakeReply::none();
  });
  server_.setOnWelcome([this](FakeSession& session) {
    if (session.principal().empty()) return;
    for (const auto& page : of(session.principal()).snapshotPages()) session.send(page);
  });
}

v2::V2Outcome DevSocial::answer(FakeSession& session, const AnyMessage& request) {
  const std::string me = session.principal();
  if (auto outcome = shared(me, request)) return *outcome;
  return of(me).handle(request);
}

std::optional<v2::V2Outcome> DevSocial::shared(const std::string& me, const AnyMessage& request) {
  const uint32_t rid = request->requestId().value_or(0);
  auto befriend = [&](const std::string& other) -> v2::V2Outcome {
    if (other.empty()) return refusal("not_found", 4404);
    if (other == me) return refusal("self", 4400);
    const auto key = std::minmax(me, other);
    auto it = pairs_.find(key);
    if (it == pairs_.end()) {
      pairs_[key] = Pair{me, other, false};
      sendFriend(me, other, kOutgoing, false);
      sendFriend(other, me, kIncoming, false);
    } else if (!it->second.accepted && it->second.to == me) {
      // Both asked: friends.
      it->second.accepted = true;
      sendFriend(me, other, kAccepted, false);
      sendFriend(other, me, kAccepted, false);
    }
    return okReply(rid);
  };
  if (const auto* m = request.as<proto::ConvFriendRequestTo>()) {
    return befriend(resolve_(textOf(m->identifier)).value_or(std::string()));
  }
  if (const auto* m = request.as<proto::ConvFriendRequest>()) return befriend(textOf(m->userId));
  if (const auto* m = request.as<proto::ConvFriendRespond>()) {
    const std::string other = textOf(m->userId);
    const auto it = pairs_.find(std::minmax(me, other));
    if (it == pairs_.end() || it->second.to != me) return refusal("not_found", 4404);
    if (m->accept) {
      it->second.accepted = true;
      sendFriend(me, other, kAccepted, false);
      sendFriend(other, me, kAccepted, false);
    } else {
      pairs_.erase(it);
      sendFriend(me, other, kIncoming, true);
      sendFriend(other, me, kOutgoing, true);
    }
    return okReply(rid);
  }
  if (request.is<proto::ConvFriendRemove>() || request.is<proto::ConvFriendIgnore>()) {
    const std::string other = request.is<proto::ConvFriendRemove>()
                                  ? textOf(request.as<proto::ConvFriendRemove>()->userId)
                                  : textOf(request.as<proto::ConvFriendIgnore>()->userId);
    const auto it = pairs_.find(std::minmax(me, other));
    if (it == pairs_.end()) return refusal("not_found", 4404);
    pairs_.erase(it);
    sendFriend(me, other, kAccepted, true);
    sendFriend(other, me, kAccepted, true);
    return okReply(rid);
  }
  if (const auto* m = request.as<proto::ConvSend>()) {
    const std::string conv = textOf(m->convId);
    const std::string peer = peerOf(conv, me);
    if (conv.rfind("dm:", 0) == 0 && peer.empty()) return refusal("not_friends", 4403);
    v2::V2Outcome outcome = of(me).handle(request);
    if (!peer.empty() && std::holds_alternative<AnyMessage>(outcome)) {
      of(peer).post(conv, me, textOf(m->payload));
      auto& stored = of(peer).conversations[conv].messages.back();
      stored.senderName = nameOf(me);
    }
    return outcome;
  }
  if (const auto* m = request.as<proto::ConvLeanKeySet>()) {
    const proto::LeanKey key{
        .userId = proto::ProtoStr::of(me), .deviceId = m->clientId, .key = m->publicKey};
    keys_[me][textOf(m->clientId)] = key;
    if (onDeviceKey_) onDeviceKey_(me, key);
    return okReply(rid);
  }
  if (const auto* m = request.as<proto::ConvCallRing>()) {
    const std::string conv = textOf(m->convId);
    const std::string peer = peerOf(conv, me);
    if (peer.empty()) return std::nullopt;  // a group call: the member's own community
    std::array<uint8_t, 16> room{};
    std::array<uint8_t, 32> secret{};
    RAND_bytes(room.data(), static_cast<int>(room.size()));
    RAND_bytes(secret.data(), static_cast<int>(secret.size()));
    const uint64_t now = nowMs();
    proto::CallInfoG call{
        .callId = proto::ProtoStr::of("c" + std::to_string(nextCall_++)),
        .convId = m->convId,
        .callerId = proto::ProtoStr::of(me),
        .callerName = proto::ProtoStr::of(nameOf(me)),
        .calleeId = proto::ProtoStr::of(peer),
        .calleeName = proto::ProtoStr::of(nameOf(peer)),
        .roomId = proto::ProtoStr::of(
            "call-" +
            QByteArray(reinterpret_cast<const char*>(room.data()), 16).toHex().toStdString()),
        .callSecret = proto::Bytes::copyOf(std::span<const uint8_t>(secret)),
        .startedAt = now,
        .ringSeconds = kRingSeconds,
        .video = m->value3.value_or(false),
        .value17 = 2,
        .endsAt = now + kRingSeconds * 1000ull};
    for (const std::string& who : {me, peer})
      for (const auto& [device, key] : keys_[who]) call.keys.push_back(key);
    const std::string id = textOf(call.callId);
    of(me).calls[id] = call;
    of(peer).calls[id] = call;
    rung_.insert(id);
    of(peer).pushCallEvent(static_cast<uint8_t>(CallEventKind::ringing), id);
    return AnyMessage(proto::ConvCall{{.rid = rid, .call = oneToOne(call)}});
  }
  // Answers to a one-to-one call go to the other side as events.
  auto callOf = [&](const proto::ProtoStr& callId) -> proto::CallInfoG* {
    auto& calls = of(me).calls;
    const auto it = calls.find(textOf(callId));
    return it == calls.end() || it->second.group ? nullptr : &it->second;
  };
  auto tell = [&](const proto::CallInfoG& call, CallEventKind kind) {
    const std::string caller = textOf(call.callerId), callee = textOf(call.calleeId);
    const std::string other = me == caller ? callee : caller;
    const std::string id = textOf(call.callId);
    of(other).calls[id] = call;
    of(other).pushCallEvent(static_cast<uint8_t>(kind), id);
  };
  if (const auto* m = request.as<proto::ConvCallAccept>()) {
    proto::CallInfoG* call = callOf(m->callId);
    if (!call) return std::nullopt;
    if (!call->answeredAt) call->answeredAt = nowMs();
    call->keys.clear();
    for (const std::string& who : {textOf(call->callerId), textOf(call->calleeId)})
      for (const auto& [device, key] : keys_[who]) call->keys.push_back(key);
    rung_.erase(textOf(call->callId));
    tell(*call, CallEventKind::accepted);
    return AnyMessage(proto::ConvCall{{.rid = rid, .call = oneToOne(*call)}});
  }
  struct Ending {
    const proto::ProtoStr* callId;
    CallEventKind kind;
  };
  std::optional<Ending> ending;
  if (const auto* m = request.as<proto::ConvCallDecline>())
    ending = Ending{&m->callId, CallEventKind::declined};
  if (const auto* m = request.as<proto::ConvCallCancel>())
    ending = Ending{&m->callId, CallEventKind::cancelled};
  if (const auto* m = request.as<proto::ConvCallHangup>())
    ending = Ending{&m->callId, CallEventKind::hungUp};
  if (const auto* m = request.as<proto::ConvCallBusy>())
    ending = Ending{&m->callId, CallEventKind::busy};
  if (ending) {
    proto::CallInfoG* call = callOf(*ending->callId);
    if (!call) return std::nullopt;
    rung_.erase(textOf(call->callId));
    tell(*call, ending->kind);
    return okReply(rid);
  }
  return std::nullopt;
}

}  // namespace qv::tools
