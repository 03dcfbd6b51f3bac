/*
 * Plays the social side of the development server: friendships, direct messages, presence and
 * one-to-one calls between the members connected to one FakeServer. Members each have their own
 * ConvFakeCommunity, made on first use by of(), and DevSocial links them by copying what one does
 * into the other's. A request is offered to answerGame, then shared, then the member's own
 * community, until one gives an outcome. pairs_ records who asked whom and who are friends, while
 * rung_ and answered_ tell which calls are still live. install() hooks all this into the server
 * and then loads the saved state.
 */
#include "dev_server/dev_social.h"

#include <openssl/rand.h>

#include <nlohmann/json.hpp>

#include <QDateTime>
#include <QTimer>

#include <fstream>
#include <iterator>
#include <system_error>

#include "fake_server/community/community_handlers.h"
#include "feature_clients/testing/conv_fake_community.h"
#include "proto_v2/families/conv.h"
#include "proto_v2/families/sys.h"
#include "proto_v2/registry.h"

namespace qv::tools {

namespace {

using nlohmann::json;
using proto::AnyMessage;
using proto::CallEventKind;
using v2::testing::ConvFakeCommunity;

// A friendship as one member sees it. While a request is pending, the asker has kOutgoing and the
// asked kIncoming for the same pair.
constexpr uint8_t kAccepted = 0, kIncoming = 1, kOutgoing = 2;
constexpr uint8_t kOffline = 0, kOnline = 1;
constexpr uint8_t kSystemMessage = 1;
// Kept per direct conversation across restarts.
constexpr std::size_t kKeptMessages = 500;

// Conversations with other ids stay within the member's own community and are not saved.
bool isDirect(const std::string& conv) {
  return conv.rfind("dm:", 0) == 0;
}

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

// "a:kim" gives "kim"; a principal without the prefix stays whole.
std::string nameOf(const std::string& principal) {
  return principal.rfind("a:", 0) == 0 ? principal.substr(2) : principal;
}

// Calls are stored as CallInfoG, while ring and accept are answered with a CallInfo. The secret
// goes over as callKey.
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

// A ring time of 0 becomes 1, so a ring does not count as missed at once.
DevSocial::DevSocial(FakeServer& server, Resolver resolve, std::filesystem::path stateFile,
                     uint16_t ringSeconds)
    : server_(server),
      resolve_(std::move(resolve)),
      stateFile_(std::move(stateFile)),
      ringSeconds_(std::max<uint16_t>(1, ringSeconds)) {}

DevSocial::~DevSocial() = default;

// The ids are sorted, so both members reach the same conversation: "a:kim" and "a:ben" give
// "dm:a:ben|a:kim" in either order. Saved conversations are keyed by this text, so a new form
// would cut them off.
std::string DevSocial::directConversation(const std::string& a, const std::string& b) {
  const auto& [low, high] = std::minmax(a, b);
  return "dm:" + low + "|" + high;
}

// The community sits behind a pointer, so a reference to it stays valid while members_ grows. Its
// clock is brought up to date on each call here, which going through members_ directly would skip.
ConvFakeCommunity& DevSocial::of(const std::string& principal) {
  auto& slot = members_[principal];
  if (!slot) {
    slot = std::make_unique<ConvFakeCommunity>();
    slot->selfId = principal;
    slot->selfName = nameOf(principal);
    // The people a member hears from are named, never shown by their id.
    slot->nameOf = [](const std::string& id) { return nameOf(id); };
    // The principal is captured by value, because the callback outlives this call.
    slot->push = [this, principal](const AnyMessage& m) { pushTo(principal, m); };
  }
  slot->now = nowMs();
  return *slot;
}

// Goes to all connected sessions of the member, so several devices stay in step. With none
// connected the message is dropped, and the snapshot sent in welcomed() catches the member up.
void DevSocial::pushTo(const std::string& principal, const AnyMessage& message) {
  for (const auto& s : server_.sessions())
    if (s->principal() == principal && s->connected()) s->send(*message);
}

bool DevSocial::online(const std::string& principal) const {
  for (const auto& s : server_.sessions())
    if (s->principal() == principal && s->connected()) return true;
  return false;
}

// Follows present_, not the live connection, so a member within the grace of carrierEnded still
// shows as before. A member who is present and chose nothing counts as online.
uint8_t DevSocial::presenceOf(const std::string& principal) const {
  if (!present_.contains(principal)) return kOffline;
  const auto it = presence_.find(principal);
  return it == presence_.end() ? kOnline : it->second;
}

// Empty while the request is pending or when me is not part of conv, so a result also proves that
// the two are friends.
std::string DevSocial::peerOf(const std::string& conv, const std::string& me) const {
  for (const auto& [ids, pair] : pairs_) {
    if (!pair.accepted || directConversation(ids.first, ids.second) != conv) continue;
    if (ids.first == me) return ids.second;
    if (ids.second == me) return ids.first;
  }
  return {};
}

// The record is written from the side of "to": the name and presence are the other's, and state is
// how "to" sees the pair. A change therefore takes two calls, with mirrored states where the
// request is pending.
void DevSocial::sendFriend(const std::string& to, const std::string& other, uint8_t state,
                           bool removed) {
  proto::Friend record{.userId = proto::ProtoStr::of(other),
                       .name = proto::ProtoStr::of(nameOf(other)),
                       .state = state,
                       .presence = presenceOf(other),
                       .convId = proto::ProtoStr::of(directConversation(to, other))};
  of(to).pushFriend(record, removed);
}

void DevSocial::install() {
  for (const proto::MsgMeta* meta : proto::allMsgMeta()) {
    if (meta->kind != proto::MsgKind::req) continue;
    if (meta->family < 10 || meta->family > 12) continue;
    server_.handle(*meta, [this](FakeRequest& request) {
      // An exception becomes a reply as well, so a failing request does not leave its sender
      // waiting.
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
    // A refusal goes back as it is, with no pages after it.
    if (reply.kind != FakeReply::Kind::message) return reply;
    // Sent by hand, since a returned reply would come after the pages; none() then avoids a second
    // answer.
    request.session.send(*reply.msg);
    for (const auto& page : snapshotOf(request.session.principal())) request.session.send(page);
    return FakeReply::none();
  });
  // Away or online, as the member chose; offline is the server's to say.
  server_.handle<proto::ConvSetPresence>([this](FakeRequest& request) {
    const std::string me = request.session.principal();
    const uint8_t chosen = request.message.as<proto::ConvSetPresence>()->presence;
    // A repeated choice is not announced. For a first choice the lookup makes an entry of 0, which
    // differs from both 1 and 2, so it goes through.
    if (!me.empty() && (chosen == 1 || chosen == 2) && presence_[me] != chosen) {
      presence_[me] = chosen;
      announce(me);
    }
    return FakeReply::none();
  });
  server_.setOnWelcome([this](FakeSession& session) { welcomed(session); });
  server_.setOnCarrierEnded([this](FakeSession& session) { carrierEnded(session.principal()); });
  // present_ is still empty at this point, so restored friends show as offline until welcomed()
  // announces them.
  restore();
}

void DevSocial::announce(const std::string& principal) {
  for (const auto& [ids, pair] : pairs_) {
    if (ids.first != principal && ids.second != principal) continue;
    const std::string& other = ids.first == principal ? ids.second : ids.first;
    // Seen from the other's side: if the other asked, the request is outgoing to them, otherwise
    // incoming.
    const uint8_t state = pair.accepted ? kAccepted : pair.from == other ? kOutgoing : kIncoming;
    sendFriend(other, principal, state, false);
  }
}

void DevSocial::welcomed(FakeSession& session) {
  const std::string me = session.principal();
  if (me.empty()) return;
  // insert tells whether the member was absent. A second device, or a return within the grace,
  // announces nothing but still gets the snapshot.
  if (present_.insert(me).second) announce(me);
  for (const auto& page : snapshotOf(me)) session.send(page);
  // The one-to-one calls the member is in, as the server tells a connection
  // that becomes ready: a program started again learns of the call it left
  // without a word, which it can then end instead of its friend staying in it.
  for (const auto& [id, call] : of(me).calls) {
    // An answered call is told to either side, a ringing one to its callee alone.
    if (call.group) continue;
    if (answered_.contains(id)) {
      of(me).pushCallEvent(static_cast<uint8_t>(CallEventKind::accepted), id);
    } else if (rung_.contains(id) && textOf(call.calleeId) == me) {
      of(me).pushCallEvent(static_cast<uint8_t>(CallEventKind::ringing), id);
    }
  }
}

void DevSocial::carrierEnded(const std::string& principal) {
  if (principal.empty()) return;
  // A member that reconnects within the grace never looked gone.
  QTimer::singleShot(kGoneAfterMs, &timers_, [this, principal] {
    // The order matters: a member who is back keeps the present_ entry. When several sessions
    // ended, the first timer to find the member gone erases it and the later ones stop here.
    if (online(principal) || !present_.erase(principal)) return;
    // The choice is forgotten, so the member comes back as online even after having been away.
    presence_.erase(principal);
    announce(principal);
    // Gathered first and ended afterwards, because endCall erases from rung_ and answered_, which
    // the loop reads.
    std::vector<std::pair<std::string, bool>> ending;  // call, was answered
    for (const auto& [id, call] : of(principal).calls) {
      if (call.group) continue;
      if (answered_.contains(id)) ending.emplace_back(id, true);
      // A caller who went cancels its ring; a callee may still come back.
      else if (rung_.contains(id) && textOf(call.callerId) == principal)
        ending.emplace_back(id, false);
    }
    for (const auto& [id, answered] : ending) {
      endCall(id, answered ? CallEventKind::hungUp : CallEventKind::cancelled,
              answered ? "completed" : "cancelled");
    }
  });
}

std::vector<proto::ConvSnapshot> DevSocial::snapshotOf(const std::string& principal) {
  ConvFakeCommunity& me = of(principal);
  // A friend record holds the presence of its last push, so it is refreshed before it goes out.
  for (auto& record : me.friends) record.presence = presenceOf(textOf(record.userId));
  me.summaries.clear();
  for (const auto& [id, conv] : me.conversations) {
    if (!isDirect(id) || conv.messages.empty()) continue;
    // Counts what others wrote after the read mark and did not delete. With readUpTo 5 and
    // messages 4 to 8, of which 7 is the member's own, the unread ones are 6 and 8, so 2.
    uint32_t unread = 0;
    for (const auto& m : conv.messages)
      if (m.id > conv.readUpTo && m.senderId != principal && !m.deleted) ++unread;
    me.summaries.push_back(proto::ConvUnread{.convId = proto::ProtoStr::of(id),
                                             .unread = unread,
                                             .lastId = conv.head,
                                             .readUpTo = conv.readUpTo});
  }
  return me.snapshotPages();
}

// Posted into both members' copies of the conversation in the caller's name, whoever ended the
// call.
void DevSocial::callNotice(const proto::CallInfoG& call, const std::string& outcome) {
  json notice = {{"ev", "call"},
                 {"actor", {{"id", textOf(call.callerId)}, {"name", textOf(call.callerName)}}},
                 {"subject", {{"id", textOf(call.calleeId)}, {"name", textOf(call.calleeName)}}},
                 {"outcome", outcome},
                 {"video", call.video}};
  // Whole seconds, rounded down: answered at 10,000 ms and ended at 75,500 ms gives 65. The min
  // keeps the unsigned subtraction from wrapping if the clock was set back meanwhile.
  if (outcome == "completed" && call.answeredAt) {
    notice["durationSec"] = (nowMs() - std::min(nowMs(), *call.answeredAt)) / 1000;
  }
  const std::string text = notice.dump();
  const std::string conv = textOf(call.convId);
  for (const std::string& who : {textOf(call.callerId), textOf(call.calleeId)})
    of(who).post(conv, textOf(call.callerId), text, kSystemMessage);
}

// Ends a call from the server's side, for a missed ring or a member who is gone, and sends the
// event to all members who hold the call. A member's own ending goes through shared(), which tells
// the other side alone.
void DevSocial::endCall(const std::string& callId, CallEventKind kind, const std::string& outcome) {
  rung_.erase(callId);
  answered_.erase(callId);
  for (auto& [who, member] : members_) {
    (void)who;
    if (!member->calls.contains(callId)) continue;
    member->pushCallEvent(static_cast<uint8_t>(kind), callId);
  }
  for (auto& [who, member] : members_) {
    (void)who;
    // One holder is enough: callNotice posts to both sides itself, so going on would note the call
    // twice.
    const auto it = member->calls.find(callId);
    if (it == member->calls.end()) continue;
    // A copy: posting the notice may add members.
    const proto::CallInfoG call = it->second;
    callNotice(call, outcome);
    break;
  }
  // This runs from timers, outside answer(), so it has to save for itself.
  save();
}

v2::V2Outcome DevSocial::answer(FakeSession& session, const AnyMessage& request) {
  const std::string me = session.principal();
  // The order matters: the member's own community knows nothing of the other members, so what
  // concerns two of them must be caught before it.
  std::optional<v2::V2Outcome> outcome = answerGame(me, request);
  if (!outcome) outcome = shared(me, request);
  if (!outcome) outcome = of(me).handle(request);
  // Friendships and messages are what a restart must keep.
  if (request.info().family == 10) save();
  return *outcome;
}

// Handles requests that reach another member. No value means the request is not for here, and
// answer() passes it to the member's own community.
std::optional<v2::V2Outcome> DevSocial::shared(const std::string& me, const AnyMessage& request) {
  const uint32_t rid = request->requestId().value_or(0);
  // Asking again, or asking someone who is already a friend, changes nothing and is still answered
  // with ok.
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
    // An identifier that resolve_ does not know becomes an empty id, which befriend refuses as
    // not_found.
    return befriend(resolve_(textOf(m->identifier)).value_or(std::string()));
  }
  if (const auto* m = request.as<proto::ConvFriendRequest>()) return befriend(textOf(m->userId));
  if (const auto* m = request.as<proto::ConvFriendRespond>()) {
    const std::string other = textOf(m->userId);
    const auto it = pairs_.find(std::minmax(me, other));
    // The one who asked cannot accept their own request and gets the same refusal as for an
    // unknown pair.
    if (it == pairs_.end() || it->second.to != me) return refusal("not_found", 4404);
    if (m->accept) {
      it->second.accepted = true;
      sendFriend(me, other, kAccepted, false);
      sendFriend(other, me, kAccepted, false);
    } else {
      pairs_.erase(it);
      // The removal carries the state each side held: incoming for the one who declines, outgoing
      // for the one who asked.
      sendFriend(me, other, kIncoming, true);
      sendFriend(other, me, kOutgoing, true);
    }
    return okReply(rid);
  }
  // Both requests do the same here. Either side may send them, and a request still pending is
  // dropped too.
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
    // Friendship is checked at each send, so a removed friend can no longer write, though the old
    // messages stay.
    if (conv.rfind("dm:", 0) == 0 && peer.empty()) return refusal("not_friends", 4403);
    // The sender's own community goes first, as it may refuse. The peer gets a copy when the
    // outcome is a message.
    v2::V2Outcome outcome = of(me).handle(request);
    if (!peer.empty() && std::holds_alternative<AnyMessage>(outcome))
      of(peer).post(conv, me, textOf(m->payload));
    return outcome;
  }
  if (const auto* m = request.as<proto::ConvLeanKeySet>()) {
    const proto::LeanKey key{
        .userId = proto::ProtoStr::of(me), .deviceId = m->clientId, .key = m->publicKey};
    // Keyed by device: a new key replaces the old one of that device and leaves the member's other
    // devices alone.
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
    // Times are in milliseconds: a 30-second ring begun at 1,000,000 ends at 1,030,000. The room
    // name is "call-" and 32 hex digits from the 16 random bytes.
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
        .ringSeconds = ringSeconds_,
        .video = m->value3.value_or(false),
        .value17 = 2,
        .endsAt = now + ringSeconds_ * 1000ull};
    for (const std::string& who : {me, peer})
      for (const auto& [device, key] : keys_[who]) call.keys.push_back(key);
    const std::string id = textOf(call.callId);
    // Both members hold a copy of their own, so later changes must be carried over, which tell()
    // does.
    of(me).calls[id] = call;
    of(peer).calls[id] = call;
    // An id in rung_ means the ring still runs. The timer below, welcomed() and carrierEnded() all
    // go by it.
    rung_.insert(id);
    of(peer).pushCallEvent(static_cast<uint8_t>(CallEventKind::ringing), id);
    // Nobody answered in the ring's time: missed, for both.
    QTimer::singleShot(ringSeconds_ * 1000, &timers_, [this, id] {
      // An answer or an earlier end has taken the id out of rung_, and the timer then does
      // nothing.
      if (rung_.contains(id)) endCall(id, CallEventKind::missed, "missed");
    });
    return AnyMessage(proto::ConvCall{{.rid = rid, .call = oneToOne(call)}});
  }
  // Answers to a one-to-one call go to the other side as events.
  auto callOf = [&](const proto::ProtoStr& callId) -> proto::CallInfoG* {
    // The pointer leads into this member's own map. It is null for an unknown call and for a group
    // call, which are left to the member's community.
    auto& calls = of(me).calls;
    const auto it = calls.find(textOf(callId));
    return it == calls.end() || it->second.group ? nullptr : &it->second;
  };
  // The other side's copy is replaced before the event is pushed, so the answer time and keys are
  // already current there.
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
    // A second accept, as from another device, keeps the first answer time, from which the
    // duration is counted.
    if (!call->answeredAt) call->answeredAt = nowMs();
    // Built anew, since devices may have set keys after the ring began; appending would list the
    // earlier ones twice.
    call->keys.clear();
    for (const std::string& who : {textOf(call->callerId), textOf(call->calleeId)})
      for (const auto& [device, key] : keys_[who]) call->keys.push_back(key);
    // Leaving rung_ keeps the ring's timer from marking an answered call as missed.
    rung_.erase(textOf(call->callId));
    answered_[textOf(call->callId)] = *call->answeredAt;
    tell(*call, CallEventKind::accepted);
    return AnyMessage(proto::ConvCall{{.rid = rid, .call = oneToOne(*call)}});
  }
  struct Ending {
    const proto::ProtoStr* callId;
    CallEventKind kind;
  };
  // The four ways to end a call differ in the kind alone, so they share the steps below.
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
    const std::string id = textOf(call->callId);
    // When both sides end a call, the first request clears the id, and the second must not post
    // another notice.
    if (!rung_.contains(id) && !answered_.contains(id)) {
      tell(*call, ending->kind);  // already over here: told, not noted again
      return okReply(rid);
    }
    // Once answered, a call is "completed" whichever request ends it. While it rings, a hangup by
    // the caller gives "cancelled" and one by the callee "declined".
    std::string outcome = "completed";
    if (rung_.contains(id)) {
      // Hanging up a ring: the caller's cancels it, the callee's declines.
      const bool caller = textOf(call->callerId) == me;
      outcome = ending->kind == CallEventKind::busy       ? "busy"
                : ending->kind == CallEventKind::declined ? "declined"
                : caller                                  ? "cancelled"
                                                          : "declined";
    }
    rung_.erase(id);
    answered_.erase(id);
    tell(*call, ending->kind);
    // call points into this member's map, so a copy is handed on while callNotice works on the
    // communities.
    const proto::CallInfoG ended = *call;
    callNotice(ended, outcome);
    return okReply(rid);
  }
  return std::nullopt;
}

// Writes the pairs, the direct conversations, the next call number and the games. Live calls,
// device keys and presence are not written, so they last for one run. With no state file nothing
// is kept.
void DevSocial::save() const {
  if (stateFile_.empty()) return;
  json pairs = json::array();
  for (const auto& [ids, pair] : pairs_) {
    (void)ids;
    pairs.push_back({{"from", pair.from}, {"to", pair.to}, {"accepted", pair.accepted}});
  }
  json members = json::object();
  for (const auto& [who, member] : members_) {
    json conversations = json::object();
    for (const auto& [id, conv] : member->conversations) {
      if (!isDirect(id)) continue;
      json messages = json::array();
      // The newest messages are kept: of 620 the first 120 are left out, and indices 120 to 619
      // are written.
      const std::size_t from =
          conv.messages.size() > kKeptMessages ? conv.messages.size() - kKeptMessages : 0;
      for (std::size_t i = from; i < conv.messages.size(); ++i) {
        const auto& m = conv.messages[i];
        json one = {{"id", m.id},           {"sender", m.senderId},
                    {"name", m.senderName}, {"client", m.clientMsgId},
                    {"at", m.sentAt},       {"text", m.payload},
                    {"deleted", m.deleted}};
        if (m.kind) one["kind"] = *m.kind;
        if (m.editedAt) one["edited"] = *m.editedAt;
        messages.push_back(std::move(one));
      }
      conversations[id] = {{"head", conv.head}, {"read", conv.readUpTo}, {"messages", messages}};
    }
    if (!conversations.empty()) members[who] = std::move(conversations);
  }
  const json state = {
      {"pairs", pairs}, {"members", members}, {"nextCall", nextCall_}, {"games", gamesJson()}};
  // Whole or not at all, private to this user.
  std::error_code ec;
  // Placed beside the state file, so the rename stays within one folder and replaces the old file
  // in one step.
  const std::filesystem::path temp = stateFile_.string() + ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return;
    // Narrowed while the file is still empty, before a message is written to it.
    std::filesystem::permissions(
        temp, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
    // Message text may hold bytes that are not UTF-8, on which dump would throw by default;
    // replace writes a substitute character for them.
    out << state.dump(1, ' ', false, json::error_handler_t::replace);
    // A failed write returns before the rename, so the previous state file stays as it was.
    if (!out.flush()) return;
  }
  std::filesystem::rename(temp, stateFile_, ec);
}

// A missing file or one that is not a JSON object leaves the state empty, and the server starts as
// new.
void DevSocial::restore() {
  if (stateFile_.empty()) return;
  std::ifstream in(stateFile_, std::ios::binary);
  if (!in) return;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // With exceptions off, broken text gives a discarded value, which is no object and ends the
  // restore below.
  const json state = json::parse(text, nullptr, false);
  if (!state.is_object()) return;
  auto str = [](const json& o, const char* key) {
    const auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  // A missing, negative or fractional value counts as 0.
  auto num = [](const json& o, const char* key) -> uint64_t {
    const auto it = o.find(key);
    return it != o.end() && it->is_number_unsigned() ? it->get<uint64_t>() : 0;
  };
  if (const auto it = state.find("pairs"); it != state.end() && it->is_array()) {
    for (const json& p : *it) {
      if (!p.is_object()) continue;
      const std::string from = str(p, "from"), to = str(p, "to");
      if (from.empty() || to.empty() || from == to) continue;
      const bool accepted = p.value("accepted", false);
      pairs_[std::minmax(from, to)] = Pair{from, to, accepted};
      // Friend records are not in the file; they are rebuilt from the pairs, once for each side.
      sendFriend(from, to, accepted ? kAccepted : kOutgoing, false);
      sendFriend(to, from, accepted ? kAccepted : kIncoming, false);
    }
  }
  if (const auto it = state.find("members"); it != state.end() && it->is_object()) {
    for (const auto& [who, conversations] : it->items()) {
      if (!conversations.is_object()) continue;
      for (const auto& [id, c] : conversations.items()) {
        if (!isDirect(id) || !c.is_object() || !c.contains("messages")) continue;
        ConvFakeCommunity::Conversation conv;
        conv.head = num(c, "head");
        conv.readUpTo = num(c, "read");
        for (const json& m : c["messages"]) {
          // num gives 0 for a missing id, so an entry without a usable one is passed over.
          if (!m.is_object() || num(m, "id") == 0) continue;
          ConvFakeCommunity::Message one;
          one.id = num(m, "id");
          one.senderId = str(m, "sender");
          one.senderName = str(m, "name");
          one.clientMsgId = str(m, "client");
          one.sentAt = num(m, "at");
          one.payload = str(m, "text");
          one.deleted = m.value("deleted", false);
          if (m.contains("kind") && m["kind"].is_number_unsigned())
            one.kind = m["kind"].get<uint8_t>();
          if (m.contains("edited") && m["edited"].is_number_unsigned())
            one.editedAt = m["edited"].get<uint64_t>();
          // Keeps head from lying below a restored message, even when the file's own value is
          // missing or lower.
          conv.head = std::max(conv.head, one.id);
          conv.messages.push_back(std::move(one));
        }
        of(who).conversations[id] = std::move(conv);
      }
    }
  }
  // The counter can only go up here, so a low or missing value in the file does not bring back
  // call ids already given out.
  nextCall_ = std::max<uint64_t>(nextCall_, num(state, "nextCall"));
  if (const auto it = state.find("games"); it != state.end()) restoreGames(*it);
}

}  // namespace qv::tools
