/*
 * Plays the server in memory for tests of the feature clients: it answers conversation, group,
 * call, game and document requests from plain maps that a test can fill and inspect. A request
 * enters at handle, where scripted refusals come first, then scripted answers, then the handler
 * for its family. Methods such as post, change and pushFriend stand for events from elsewhere;
 * they change the stored state and send a push through emitPush. Times are read from now, so they
 * move only when now is set. Game sessions live in the community gameHome_ points to, which two
 * users can share, and document notices take their own route through docNotify with random faults.
 */
#include "feature_clients/testing/conv_fake_community.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "proto_v2/families/sys.h"

namespace qv::v2::testing {

namespace {

using proto::AnyMessage;
using proto::ProtoStr;

ProtoStr s(const std::string& text) {
  return ProtoStr::of(text);
}

std::string t(const ProtoStr& p) {
  return std::string(reinterpret_cast<const char*>(p.bytes().data()), p.size());
}

// The explicit length keeps zero bytes inside a payload, which a C string conversion would cut
// short.
std::string t(const proto::Bytes& b) {
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

AnyMessage ok(uint32_t rid) {
  return proto::SysOk{{.rid = rid}};
}

// The default code suits a malformed or unknown request; handlers pass a more specific one where
// it matters.
V2Outcome refused(std::string key, int code = 4400) {
  return ConvFakeCommunity::refusal(std::move(key), code);
}

// A deletion has no payload at all, while an edit to an empty text has a present, empty one.
proto::MsgUpdate wireUpdate(const ConvFakeCommunity::Update& u) {
  std::optional<proto::Bytes> bytes;
  if (u.payload) bytes = proto::Bytes::copyOf(*u.payload);
  return proto::MsgUpdate{.id = u.messageId,
                          .modEventId = u.eventId,
                          .editedAt = u.editedAt,
                          .payload = bytes,
                          .deleted = u.deleted};
}

// Gives 32 equal bytes, so a test can predict the key.
proto::Bytes key32(uint8_t fill) {
  return proto::Bytes::copyOf(std::string(32, char(fill)));
}

}  // namespace

V2RequestError ConvFakeCommunity::refusal(std::string key, int code, int64_t retryAfterMs) {
  return V2RequestError{code, std::move(key), "refused by the fake community", retryAfterMs};
}

// Refusals queue up per request name, and skip lets that many requests through first. Just the
// front entry counts down: with skips 1 and 0 queued, the first request passes and the second and
// third are refused.
void ConvFakeCommunity::refuse(const std::string& name, V2RequestError error, int skip) {
  refusals_[name].emplace_back(skip, std::move(error));
}

// The answer stays in force for later requests of that name until it is replaced, unlike a
// refusal, which is used once.
void ConvFakeCommunity::answerWith(const std::string& name,
                                   std::function<proto::AnyMessage(uint32_t rid)> answer) {
  overrides_[name] = std::move(answer);
}

V2Outcome ConvFakeCommunity::handle(const AnyMessage& request) {
  if (!request) return refused("unknown_request");
  const std::string name(request.info().name);
  // A request without an id is answered with id 0.
  const uint32_t rid = request->requestId().value_or(0);
  // Refusals are tested before overrides, so a test can let a scripted answer fail now and then.
  if (auto it = refusals_.find(name); it != refusals_.end() && !it->second.empty()) {
    auto& front = it->second.front();
    if (front.first > 0) {
      --front.first;
    } else {
      // The error has to be moved out before the pop, which destroys the queue entry it sits in.
      V2RequestError error = std::move(front.second);
      it->second.pop_front();
      return error;
    }
  }
  // The override takes the handler's place, so the request leaves the stored state untouched.
  if (auto it = overrides_.find(name); it != overrides_.end()) return it->second(rid);
  switch (request.info().family) {
    case 10:
      if (name.starts_with("conv.group")) return answerGroup(request);
      // leanKeySet does not share the prefix of the call requests but is handled with them, so it
      // is named here; without that it would reach answerConv and be refused.
      if (name.starts_with("conv.call") || name == "conv.leanKeySet") return answerCall(request);
      return answerConv(request);
    case 11:
      return answerGame(request);
    case 12:
      return answerDoc(request);
    default:
      return refused("unknown_request");
  }
}

// Writes a message as any user and returns its id. Messages and updates draw numbers from the same
// head counter: after messages 1 to 3 an edit takes 4 and the next message 5. A client can
// therefore follow both with one position. An unknown conversation is created on the way.
uint64_t ConvFakeCommunity::post(const std::string& convId, const std::string& senderId,
                                 const std::string& text, std::optional<uint8_t> kind) {
  Conversation& c = conversations[convId];
  Message m;
  m.id = ++c.head;
  m.senderId = senderId;
  // For another user the name comes from nameOf when a test has set it, else the id serves as the
  // name.
  m.senderName = senderId == selfId ? selfName : nameOf ? nameOf(senderId) : senderId;
  m.clientMsgId = "srv-" + std::to_string(m.id);
  m.sentAt = now;
  m.payload = text;
  m.kind = kind;
  c.messages.push_back(m);
  if (push) emitPush(proto::ConvNewMessage{{.convId = s(convId), .message = stored(m)}});
  return c.head;
}

// Edits with a text and deletes without one, whoever the author is. Returns the event id, or 0
// when the message is unknown or already deleted; the counter is raised before use, so 0 stays
// free for that.
uint64_t ConvFakeCommunity::change(const std::string& convId, uint64_t messageId,
                                   std::optional<std::string> newText) {
  Conversation& c = conversations[convId];
  auto msg = std::find_if(c.messages.begin(), c.messages.end(),
                          [&](const Message& x) { return x.id == messageId; });
  if (msg == c.messages.end() || msg->deleted) return 0;
  Update u{.messageId = messageId, .eventId = ++c.head};
  if (newText) {
    msg->payload = *newText;
    msg->editedAt = now;
    u.editedAt = now;
    u.payload = newText;
  } else {
    msg->payload.clear();
    msg->deleted = true;
    u.deleted = true;
  }
  // The update is recorded before the push, so a client that loses the push still finds it in its
  // next catch-up.
  c.updates.push_back(u);
  pushUpdate(convId, u);
  return u.eventId;
}

void ConvFakeCommunity::pushUpdate(const std::string& convId, const Update& u) {
  if (!push) return;
  if (u.deleted) {
    emitPush(proto::ConvMessageDeleted{{.convId = s(convId), .update = wireUpdate(u)}});
  } else {
    emitPush(proto::ConvMessageEdited{{.convId = s(convId), .update = wireUpdate(u)}});
  }
}

void ConvFakeCommunity::emitPush(const proto::AnyMessage& message) {
  if (!push) return;
  // Simulates lost pushes: with 2, the next two vanish and the third arrives. The stored state has
  // changed regardless, which gives a test something to recover by syncing.
  if (dropPushes > 0) {
    --dropPushes;
    return;
  }
  push(message);
}

// The unread count is sent as given; it is not derived from the stored messages.
void ConvFakeCommunity::pushReadState(const std::string& convId, uint64_t readUpTo,
                                      uint32_t unread) {
  conversations[convId].readUpTo = readUpTo;
  emitPush(proto::ConvReadState{{.convId = s(convId), .readUpTo = readUpTo, .unread = unread}});
}

// The old record is taken out first, so a user appears at most once and an updated friend moves to
// the end. The record must not refer into friends, since the erase shifts or destroys its
// elements. A removal still sends the full record.
void ConvFakeCommunity::pushFriend(const proto::Friend& record, bool removed) {
  std::erase_if(friends, [&](const proto::Friend& f) { return f.userId == record.userId; });
  if (!removed) friends.push_back(record);
  emitPush(proto::ConvFriend{{.friend_ = record, .removed = removed}});
}

void ConvFakeCommunity::pushGroupChanged(const std::string& groupId) {
  // An unknown group sends nothing; find avoids creating an empty one.
  auto it = groups.find(groupId);
  if (it == groups.end()) return;
  emitPush(proto::ConvGroupChanged{{.group = groupRecord(it->second)}});
}

// The notice goes out even when the group was not stored.
void ConvFakeCommunity::pushGroupGone(const std::string& groupId, uint8_t reason) {
  groups.erase(groupId);
  emitPush(proto::ConvGroupGone{{.groupId = s(groupId), .reason = reason}});
}

// The call must already be in calls, or nothing is sent. A group call goes out as the full record;
// a one-to-one call is first cut down to the smaller record, as answerCall does for its replies.
void ConvFakeCommunity::pushCallEvent(uint8_t kind, const std::string& callId) {
  const proto::CallInfoG* call = findCall(callId);
  if (!call) return;
  if (call->group) {
    emitPush(proto::ConvCallEventG{{.kind = kind, .call = *call, .value3 = now}});
    return;
  }
  proto::CallInfo one{.callId = call->callId,
                      .convId = call->convId,
                      .callerId = call->callerId,
                      .callerName = call->callerName,
                      .calleeId = call->calleeId,
                      .calleeName = call->calleeName,
                      .roomId = call->roomId,
                      .callKey = call->callSecret,
                      .startedAt = call->startedAt,
                      .answeredAt = call->answeredAt,
                      .ringSeconds = call->ringSeconds,
                      .video = call->video,
                      .endsAt = call->endsAt};
  for (const auto& k : call->keys) one.keys.push_back(k);
  emitPush(proto::ConvCallEvent{{.kind = kind, .call = one, .value3 = now}});
}

// Each page passes through emitPush separately, so dropPushes can lose part of a snapshot.
void ConvFakeCommunity::pushSnapshot(size_t perPage, std::optional<uint16_t> groupLimit) {
  for (const auto& page : snapshotPages(perPage, groupLimit)) emitPush(page);
}

proto::StoredMsg ConvFakeCommunity::stored(const Message& m) const {
  proto::StoredMsg out{.id = m.id,
                       .senderId = s(m.senderId),
                       .senderName = s(m.senderName),
                       .clientMsgId = s(m.clientMsgId),
                       .sentAt = m.sentAt,
                       .payload = proto::Bytes::copyOf(m.payload),
                       .kind = m.kind,
                       .editedAt = m.editedAt};
  // Set just for deleted messages, so the field keeps its default on the others.
  if (m.deleted) out.deleted = true;
  return out;
}

V2Outcome ConvFakeCommunity::answerConv(const AnyMessage& request) {
  const uint32_t rid = request->requestId().value_or(0);
  if (const auto* m = request.as<proto::ConvSend>()) {
    Conversation& c = conversations[t(m->convId)];
    // The braces follow the order of the fields, and the raised head gives the id. The first send
    // to an unknown conversation creates it with this message.
    Message msg{.id = ++c.head,
                .senderId = selfId,
                .senderName = selfName,
                .clientMsgId = t(m->clientMsgId),
                .sentAt = now,
                .payload = t(m->payload)};
    c.messages.push_back(msg);
    // The echo leaves before the answer is returned, so a client can see its own message arrive
    // first. Both carry the same client message id, by which it can match them.
    if (push && echoOwnSends) {
      emitPush(proto::ConvNewMessage{{.convId = m->convId, .message = stored(msg)}});
    }
    return AnyMessage(proto::ConvSent{{.rid = rid,
                                       .convId = m->convId,
                                       .id = msg.id,
                                       .clientMsgId = m->clientMsgId,
                                       .sentAt = now}});
  }
  // Edits and deletions from the client share these steps and differ in the payload alone. Unlike
  // change, this refuses an unknown conversation and a message written by someone else. The author
  // is tested after existence, so a deleted message gives "not_found" even to others.
  auto modify = [&](const ProtoStr& convId, uint64_t id,
                    std::optional<std::string> payload) -> V2Outcome {
    auto it = conversations.find(t(convId));
    if (it == conversations.end()) return refused("not_found", 4404);
    Conversation& c = it->second;
    auto msg = std::find_if(c.messages.begin(), c.messages.end(),
                            [id](const Message& x) { return x.id == id; });
    if (msg == c.messages.end() || msg->deleted) return refused("not_found", 4404);
    if (msg->senderId != selfId) return refused("not_author", 4403);
    Update u{.messageId = id, .eventId = ++c.head};
    if (payload) {
      msg->payload = *payload;
      msg->editedAt = now;
      u.editedAt = now;
      u.payload = payload;
    } else {
      msg->payload.clear();
      msg->deleted = true;
      u.deleted = true;
    }
    c.updates.push_back(u);
    // As with an own send, the push precedes the answer, so the client may meet the same event id
    // twice.
    pushUpdate(t(convId), u);
    std::optional<proto::Bytes> bytes;
    if (u.payload) bytes = proto::Bytes::copyOf(*u.payload);
    return AnyMessage(proto::ConvModified{{.rid = rid,
                                           .convId = convId,
                                           .update = proto::MsgUpdate{.id = u.messageId,
                                                                      .modEventId = u.eventId,
                                                                      .editedAt = u.editedAt,
                                                                      .payload = bytes,
                                                                      .deleted = u.deleted},
                                           .modifiedAt = now}});
  };
  if (const auto* m = request.as<proto::ConvEdit>()) return modify(m->convId, m->id, t(m->payload));
  // The empty braces mean no payload, which selects deletion; an edit with an empty text still
  // counts as an edit.
  if (const auto* m = request.as<proto::ConvDelete>()) return modify(m->convId, m->id, {});
  // History pages, at most `limit` messages, the newest of the range: a
  // catch-up gives what follows `after` (everything without it), a history
  // request what precedes `before`. `hasMore` tells that older messages of
  // the range were left out.
  auto page = [&](const ProtoStr& convId, std::optional<uint64_t> after,
                  std::optional<uint64_t> before, uint16_t limit) -> V2Outcome {
    const Conversation& c = conversations[t(convId)];
    std::vector<const Message*> picked;
    for (const auto& msg : c.messages) {
      // Both bounds are exclusive: after 5 starts at 6, and before 5 ends at 4.
      if (after && msg.id <= *after) continue;
      if (before && msg.id >= *before) continue;
      picked.push_back(&msg);
    }
    // With messages 1 to 10, after 2 and limit 3, eight are picked, 8 to 10 are kept and hasMore
    // is true. The head sent below can exceed the last message id, because updates take numbers
    // too.
    const bool hasMore = picked.size() > limit;
    if (hasMore) picked.erase(picked.begin(), picked.end() - limit);
    proto::ConvPage out{{.rid = rid, .convId = convId, .hasMore = hasMore, .headSeq = c.head}};
    for (const Message* msg : picked) out.messages.push_back(stored(*msg));
    // Updates go with a catch-up that names a position, not with history pages or a first sync.
    // They were appended in the order of their event ids, so the cap keeps the oldest ones.
    if (after) {
      proto::List<proto::MsgUpdate> updates;
      for (const auto& u : c.updates) {
        if (u.eventId <= *after) continue;
        if (updates.size() == 100) break;  // the page's cap
        updates.push_back(wireUpdate(u));
      }
      // Without updates the field stays absent instead of holding an empty list.
      if (!updates.empty()) out.updates = std::move(updates);
    }
    return AnyMessage(std::move(out));
  };
  if (const auto* m = request.as<proto::ConvSync>()) {
    return page(m->convId, m->after, std::nullopt, m->limit);
  }
  if (const auto* m = request.as<proto::ConvFetchHistory>()) {
    return page(m->convId, std::nullopt, m->before, m->limit);
  }
  if (const auto* m = request.as<proto::ConvRead>()) {
    // Stored as sent, even when it lies below the earlier position, and no push follows.
    conversations[t(m->convId)].readUpTo = m->upTo;
    return ok(rid);
  }
  if (request.is<proto::ConvGetSnapshot>()) {
    // Answers with a bare ok and counts the request; the pages themselves go out when the test
    // calls pushSnapshot.
    ++snapshotRequests;
    return ok(rid);
  }
  // Friend requests are logged and acknowledged but leave friends as it is. The test plays the
  // other side and reports the outcome with pushFriend.
  if (const auto* m = request.as<proto::ConvFriendRequest>()) {
    if (t(m->userId) == selfId) return refused("self");
    friendLog.push_back("request " + t(m->userId));
    return ok(rid);
  }
  if (const auto* m = request.as<proto::ConvFriendRequestTo>()) {
    friendLog.push_back("requestTo " + t(m->identifier));
    return ok(rid);
  }
  if (const auto* m = request.as<proto::ConvFriendRespond>()) {
    // The suffix records the choice, so accepting u1 logs "respond u1 1" and refusing logs
    // "respond u1 0".
    friendLog.push_back("respond " + t(m->userId) + (m->accept ? " 1" : " 0"));
    return ok(rid);
  }
  if (const auto* m = request.as<proto::ConvFriendIgnore>()) {
    friendLog.push_back("ignore " + t(m->userId));
    return ok(rid);
  }
  if (const auto* m = request.as<proto::ConvFriendRemove>()) {
    friendLog.push_back("remove " + t(m->userId));
    return ok(rid);
  }
  if (const auto* m = request.as<proto::ConvSetMute>()) {
    // A later entry for the same conversation replaces the earlier one. The batch sizes are kept
    // apart so that chunking can be checked: 250 flags sent by MuteClient give 100, 100 and 50.
    for (const auto& mute : m->mutes) mutes[t(mute.convId)] = mute;
    muteBatches.push_back(m->mutes.size());
    return ok(rid);
  }
  return refused("unknown_request");
}

// Builds the group as this user sees it. The role stays 0 when the user is not among the members,
// so it cannot tell a former member from a plain one.
proto::GroupInfo ConvFakeCommunity::groupRecord(const Group& g) const {
  uint8_t myRole = 0;
  for (const auto& [id, role] : g.members) {
    if (id == selfId) myRole = role;
  }
  proto::GroupInfo out{.groupId = s(g.id),
                       .name = s(g.name),
                       .ownerId = s(g.ownerId),
                       .role = myRole,
                       .value5 = g.stamp,
                       .memberCount = static_cast<uint16_t>(g.members.size()),
                       .memberLimit = g.memberLimit};
  // A larger group is sent without its list but with the true member count, which tells the client
  // to fetch the members page by page.
  if (g.members.size() <= inlineMembers) {
    proto::List<proto::GroupMember> members;
    for (const auto& [id, role] : g.members) {
      // Groups store no names for their members, so the id stands in for the name.
      members.push_back(proto::GroupMember{.userId = s(id), .name = s(id), .role = role});
    }
    out.members = std::move(members);
  }
  return out;
}

V2Outcome ConvFakeCommunity::answerGroup(const AnyMessage& request) {
  const uint32_t rid = request->requestId().value_or(0);
  // Stamps the group with now before answering, so the changing requests share it while reads
  // build their answer without it.
  auto reply = [&](Group& g) -> V2Outcome {
    g.stamp = now;
    return AnyMessage(proto::ConvGroup{{.rid = rid, .group = groupRecord(g)}});
  };
  // Skips users already in the group, so adding someone again keeps their role. New members start
  // with role 0.
  auto addMembers = [](Group& g, const proto::List<ProtoStr>& ids) {
    for (const auto& id : ids) {
      const std::string user = t(id);
      const bool known = std::any_of(g.members.begin(), g.members.end(),
                                     [&](const auto& m) { return m.first == user; });
      if (!known) g.members.emplace_back(user, 0);
    }
  };
  if (const auto* m = request.as<proto::ConvGroupCreate>()) {
    // The "g-" prefix matters beyond uniqueness, since answerCall uses it to tell a group from a
    // direct conversation.
    Group g{.id = "g-" + std::to_string(nextGroup++), .name = t(m->name), .ownerId = selfId};
    // The creator goes in first with role 2; if the request also lists the creator, addMembers
    // then skips that entry instead of adding a second one with role 0.
    g.members.emplace_back(selfId, 2);
    addMembers(g, m->userIds);
    const std::string id = g.id;
    return reply(groups[id] = std::move(g));
  }
  auto find = [&](const ProtoStr& id) -> Group* {
    auto it = groups.find(t(id));
    return it == groups.end() ? nullptr : &it->second;
  };
  if (const auto* m = request.as<proto::ConvGroupAdd>()) {
    Group* g = find(m->groupId);
    // A group that does not exist is refused with the same key as one the user has no part in.
    if (!g) return refused("not_member", 4403);
    addMembers(*g, m->userIds);
    return reply(*g);
  }
  if (const auto* m = request.as<proto::ConvGroupRemove>()) {
    Group* g = find(m->groupId);
    if (!g) return refused("not_member", 4403);
    // Removing someone who is not a member changes no one and still answers with the group.
    std::erase_if(g->members, [&](const auto& x) { return x.first == t(m->userId); });
    return reply(*g);
  }
  if (const auto* m = request.as<proto::ConvGroupRename>()) {
    Group* g = find(m->groupId);
    if (!g) return refused("not_member", 4403);
    g->name = t(m->name);
    return reply(*g);
  }
  if (const auto* m = request.as<proto::ConvGroupSetRole>()) {
    Group* g = find(m->groupId);
    if (!g) return refused("not_member", 4403);
    // A user who is not in the group matches nothing, and the answer then shows the roles
    // unchanged.
    for (auto& member : g->members) {
      if (member.first == t(m->userId)) member.second = m->role;
    }
    return reply(*g);
  }
  if (const auto* m = request.as<proto::ConvGroupInfo>()) {
    Group* g = find(m->groupId);
    if (!g) return refused("not_member", 4403);
    // A plain read, so it bypasses reply and leaves the stamp alone.
    return AnyMessage(proto::ConvGroup{{.rid = rid, .group = groupRecord(*g)}});
  }
  if (const auto* m = request.as<proto::ConvGroupLeave>()) {
    Group* g = find(m->groupId);
    if (!g) return refused("not_member", 4403);
    // The group stays stored for the other members, whereas a deletion takes it out of groups
    // entirely.
    std::erase_if(g->members, [&](const auto& x) { return x.first == selfId; });
    return ok(rid);
  }
  if (const auto* m = request.as<proto::ConvGroupDelete>()) {
    // The erase doubles as the existence test, as it returns how many groups it took out.
    if (!groups.erase(t(m->groupId))) return refused("not_member", 4403);
    return ok(rid);
  }
  if (const auto* m = request.as<proto::ConvGroupMembers>()) {
    Group* g = find(m->groupId);
    if (!g) return refused("not_member", 4403);
    // The total comes from the whole group, so the client knows when it has them all even if this
    // page is empty.
    proto::ConvGroupMemberPage page{{.rid = rid,
                                     .groupId = m->groupId,
                                     .value3 = m->offset,
                                     .value4 = static_cast<uint32_t>(g->members.size())}};
    // With five members, offset 3 and limit 10 give the last two; an offset past the end gives
    // none.
    for (size_t i = m->offset; i < g->members.size() && page.members.size() < m->limit; ++i) {
      const auto& [id, role] = g->members[i];
      page.members.push_back(proto::GroupMember{.userId = s(id), .name = s(id), .role = role});
    }
    return AnyMessage(std::move(page));
  }
  return refused("unknown_request");
}

proto::CallInfoG* ConvFakeCommunity::findCall(const std::string& id) {
  auto it = calls.find(id);
  return it == calls.end() ? nullptr : &it->second;
}

V2Outcome ConvFakeCommunity::answerCall(const AnyMessage& request) {
  const uint32_t rid = request->requestId().value_or(0);
  // Group calls answer with the group record, one-to-one calls with the
  // one-to-one record cut from it.
  auto reply = [&](const proto::CallInfoG& g) -> V2Outcome {
    if (g.group) return AnyMessage(proto::ConvCallG{{.rid = rid, .call = g}});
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
    return AnyMessage(proto::ConvCall{{.rid = rid, .call = one}});
  };
  if (const auto* m = request.as<proto::ConvCallRing>()) {
    const std::string conv = t(m->convId);
    // The kind of call follows from the conversation id alone, even when no such group is stored.
    const bool group = conv.starts_with("g-");
    // endsAt lies 45000 milliseconds after now, the same span as the 45 ring seconds: at now 1000
    // ringing ends at 46000. A direct call gets the fixed callee "peer", which tests can rely on,
    // and a group call gets an empty one.
    proto::CallInfoG call{.callId = s("k" + std::to_string(nextCall++)),
                          .convId = m->convId,
                          .callerId = s(selfId),
                          .callerName = s(selfName),
                          .calleeId = s(group ? "" : "peer"),
                          .calleeName = s(group ? "" : "Peer"),
                          .roomId = s("room-" + conv),
                          .callSecret = key32(0xAA),
                          .startedAt = now,
                          .ringSeconds = 45,
                          .video = m->value3.value_or(false),
                          .group = group,
                          .value17 = static_cast<uint8_t>(group ? 8 : 2),
                          .endsAt = now + 45000};
    if (group) {
      call.members.push_back(s(selfId));
      call.participantNames.push_back(proto::CallName{.userId = s(selfId), .name = s(selfName)});
    }
    const std::string id = t(call.callId);
    // The assignment yields the stored record, so the answer is built from what later requests
    // will find.
    return reply(calls[id] = std::move(call));
  }
  auto answerById = [&](const ProtoStr& callId, bool join) -> V2Outcome {
    proto::CallInfoG* call = findCall(t(callId));
    if (!call) return refused("not_found", 4404);
    // Set once: a user joining later does not move the time at which the call was first answered.
    if (!call->answeredAt) call->answeredAt = now;
    // Just group calls keep a member list, so joining a direct call acts like accepting it.
    if (join && call->group) {
      call->members.push_back(s(selfId));
      call->participantNames.push_back(proto::CallName{.userId = s(selfId), .name = s(selfName)});
    }
    return reply(*call);
  };
  if (const auto* m = request.as<proto::ConvCallAccept>()) return answerById(m->callId, false);
  if (const auto* m = request.as<proto::ConvCallJoin>()) return answerById(m->callId, true);
  // Stores the call from what the client reports, whether or not it was known, so a call survives
  // a server that has forgotten it. An existing record with that id is replaced whole.
  if (const auto* m = request.as<proto::ConvCallReassert>()) {
    // The callee is whichever side is not the caller: when this user called, it is the peer,
    // otherwise it is this user. The group flag is not set, so the answer takes the one-to-one
    // form.
    proto::CallInfoG call{.callId = m->callId,
                          .convId = m->convId,
                          .callerId = m->callerId,
                          .calleeId = t(m->callerId) == selfId ? m->peerId : s(selfId),
                          .roomId = s("room-" + t(m->convId)),
                          .callSecret = m->callKey,
                          .startedAt = m->startedAt,
                          .answeredAt = m->answeredAt,
                          .video = m->video,
                          .value17 = 2};
    callLog.push_back("reassert " + t(m->callId) + " peer " + t(m->peerId));
    const std::string id = t(m->callId);
    return reply(calls[id] = std::move(call));
  }
  // Logs how the call ended but leaves it in calls, so a test can still send a pushCallEvent for
  // it.
  auto end = [&](const char* what, const ProtoStr& callId) -> V2Outcome {
    if (!findCall(t(callId))) return refused("not_found", 4404);
    callLog.push_back(std::string(what) + " " + t(callId));
    return ok(rid);
  };
  if (const auto* m = request.as<proto::ConvCallDecline>()) return end("decline", m->callId);
  if (const auto* m = request.as<proto::ConvCallCancel>()) return end("cancel", m->callId);
  if (const auto* m = request.as<proto::ConvCallHangup>()) return end("hangup", m->callId);
  if (const auto* m = request.as<proto::ConvCallBusy>()) return end("busy", m->callId);
  // The key itself is not stored; the log notes which client set one.
  if (const auto* m = request.as<proto::ConvLeanKeySet>()) {
    callLog.push_back("leanKey " + t(m->clientId));
    return ok(rid);
  }
  return refused("unknown_request");
}

// Spreads friends, unread summaries and groups over pages of the same number, with each list
// starting on the first page. perPage must be at least 1, since it is a divisor.
std::vector<proto::ConvSnapshot> ConvFakeCommunity::snapshotPages(
    size_t perPage, std::optional<uint16_t> groupLimit) const {
  std::vector<proto::GroupInfo> groupRecords;
  for (const auto& [id, g] : groups) groupRecords.push_back(groupRecord(g));
  const size_t most = std::max({friends.size(), summaries.size(), groupRecords.size()});
  // The longest list sets the count, rounded up: five friends at two per page give (5 + 1) / 2 = 3
  // pages. An empty community still yields one page, so the client receives an end mark with more
  // unset.
  const size_t pages = std::max<size_t>(1, (most + perPage - 1) / perPage);
  std::vector<proto::ConvSnapshot> out;
  for (size_t p = 0; p < pages; ++p) {
    proto::ConvSnapshot page{{.serverTime = now,
                              .selfId = s(selfId),
                              .page = static_cast<uint16_t>(p),
                              .more = p + 1 < pages}};
    const size_t from = p * perPage;
    for (size_t i = from; i < from + perPage && i < friends.size(); ++i) {
      page.friends.push_back(friends[i]);
    }
    for (size_t i = from; i < from + perPage && i < summaries.size(); ++i) {
      page.unread.push_back(summaries[i]);
    }
    // Past the end of the groups the field stays absent, also on the first page when there are
    // none. The friend and unread lists are just left empty.
    if (from < groupRecords.size()) {
      proto::List<proto::GroupInfo> list;
      for (size_t i = from; i < from + perPage && i < groupRecords.size(); ++i) {
        list.push_back(groupRecords[i]);
      }
      page.groups = std::move(list);
    }
    // The limit travels on the last page alone, so a client has it only after the whole snapshot.
    if (p + 1 == pages) page.groupMemberLimit = groupLimit;
    out.push_back(std::move(page));
  }
  return out;
}

// Makes this community the keeper of the sessions for both users; it is called on one of the two
// and must outlive the other, which keeps a pointer to it. The user ids are copied, so they have
// to be set beforehand. A later call with a third community replaces the pair.
void ConvFakeCommunity::shareGamesWith(ConvFakeCommunity& other) {
  other.gameHome_ = this;
  gameMembers_ = {this, &other};
  gamePeerId = other.selfId;
  other.gamePeerId = selfId;
}

// Goes through the receiver's own emitPush, so the receiver's dropPushes decides whether it
// arrives, not the sender's.
void ConvFakeCommunity::pushGameToOthers(const AnyMessage& message) {
  for (ConvFakeCommunity* member : gameHome_->gameMembers_) {
    if (member != this) member->emitPush(message);
  }
}

V2Outcome ConvFakeCommunity::answerGame(const AnyMessage& request) {
  const uint32_t rid = request->requestId().value_or(0);
  // Both users work on the keeper's sessions and log, so a change by one is what the other reads
  // next.
  auto& store = gameHome_->sessions;
  auto& log = gameHome_->gameLog;
  // The requester gets the whole record including the state, which the pushes to the other user
  // leave out.
  auto reply = [&](const Session& session) -> V2Outcome {
    return AnyMessage(proto::GameSessionMsg{{.rid = rid, .session = session.record}});
  };
  auto find = [&](const ProtoStr& id) -> Session* {
    auto it = store.find(t(id));
    return it == store.end() ? nullptr : &it->second;
  };
  // What the other user is pushed: the record without the host's state.
  auto pushState = [&](const Session& session) {
    proto::GameSession record = session.record;
    record.state.reset();
    pushGameToOthers(proto::GameState{{.session = std::move(record)}});
  };
  auto pushEnded = [&](const Session& session, uint8_t end) {
    pushGameToOthers(proto::GameEnded{
        {.sessionId = session.record.sessionId, .convId = session.record.convId, .end = end}});
  };
  if (const auto* m = request.as<proto::GameOpen>()) {
    // A conversation holds one unfinished session at a time; a finished one does not block the
    // next.
    for (const auto& [id, session] : store) {
      if (session.record.convId == m->convId && !session.record.finished) return refused("exists");
    }
    // The opener becomes host, with the sequence number and lease epoch both at 1 and status 0
    // until the guest accepts. The first commit must therefore carry 1 for both. Nothing is pushed
    // to the guest here.
    Session session{proto::GameSession{.sessionId = m->sessionId,
                                       .convId = m->convId,
                                       .gameId = m->gameId,
                                       .hostId = s(selfId),
                                       .guestId = s(gamePeerId),
                                       .status = 0,
                                       .seq = 1,
                                       .leaseEpoch = 1,
                                       .setup = m->setup,
                                       .timer = m->timer,
                                       .tally = m->tally,
                                       .view = m->view,
                                       .state = m->state,
                                       .value18 = now}};
    const std::string id = t(m->sessionId);
    return reply(store[id] = std::move(session));
  }
  if (const auto* m = request.as<proto::GameAccept>()) {
    Session* session = find(m->sessionId);
    if (!session) return refused("not_found", 4404);
    // Status 0 means not yet accepted, so a repeated accept is refused.
    if (session->record.status != 0) return refused("bad_phase", 4409);
    session->record.status = 1;
    pushState(*session);
    return reply(*session);
  }
  if (const auto* m = request.as<proto::GameDecline>()) {
    Session* session = find(m->sessionId);
    if (!session) return refused("not_found", 4404);
    // The push reads the session's ids, so it must come before the erase that destroys them. Code
    // 0 is what the games client reads as declined.
    pushEnded(*session, 0);
    store.erase(t(m->sessionId));
    log.push_back("decline " + t(m->sessionId));
    return ok(rid);
  }
  if (const auto* m = request.as<proto::GameClaim>()) {
    Session* session = find(m->sessionId);
    if (!session) return refused("not_found", 4404);
    proto::GameSession& r = session->record;
    // When the guest claims, the roles trade places: host a and guest b become host b and guest a.
    // A host who claims again keeps the order.
    if (t(r.hostId) != selfId) std::swap(r.hostId, r.guestId);
    r.hostId = s(selfId);
    // Raised even when the host has not changed, so a commit still under the earlier epoch is
    // refused as "stale_host".
    ++r.leaseEpoch;
    log.push_back("claim " + t(m->sessionId) + " " + std::to_string(r.leaseEpoch));
    // The new lease is announced before the state, so the former host learns that it lost the
    // session before it sees the record under the new epoch.
    pushGameToOthers(proto::GameHostMoved{
        {.sessionId = r.sessionId, .value2 = r.hostId, .leaseEpoch = r.leaseEpoch}});
    pushState(*session);
    return reply(*session);
  }
  if (const auto* m = request.as<proto::GameResume>()) {
    // The search goes by conversation and does not look at finished, so a completed session can be
    // resumed as well.
    for (auto& [id, session] : store) {
      if (session.record.convId == m->convId) return reply(session);
    }
    return refused("not_found", 4404);
  }
  if (const auto* m = request.as<proto::GameCommit>()) {
    Session* session = find(m->sessionId);
    if (!session) return refused("not_found", 4404);
    proto::GameSession& r = session->record;
    // The lease is tested before the sequence number, so a former host learns that it lost the
    // session even when it is also behind.
    if (m->leaseEpoch != r.leaseEpoch) return refused("stale_host", 4409);
    // The commit must name the current number: at 3 it has to carry 3 and the session moves to 4.
    // Sending the same commit again then gives "conflict", so a repeat cannot be applied twice.
    if (m->seq != r.seq) return refused("conflict", 4409);
    r.seq += 1;
    // The commit replaces these fields whole; leaving out the turn or the winner clears the stored
    // one.
    r.state = m->state;
    r.view = m->view;
    r.currentPlayer = m->currentPlayer;
    r.winner = m->winner;
    r.finished = m->finished;
    r.timer = m->timer;
    r.tally = m->tally;
    r.lastActor = m->lastActor;
    r.value18 = now;
    log.push_back("commit " + t(m->sessionId) + " " + std::to_string(r.seq));
    pushState(*session);
    return AnyMessage(proto::GameCommitted{
        {.rid = rid, .sessionId = m->sessionId, .seq = r.seq, .updatedAt = now}});
  }
  if (const auto* m = request.as<proto::GameLeave>()) {
    Session* session = find(m->sessionId);
    if (!session) return refused("not_found", 4404);
    // Code 2 is what the games client reads as left. As in a decline, the push needs the session
    // before it is erased.
    pushEnded(*session, 2);
    store.erase(t(m->sessionId));
    log.push_back("leave " + t(m->sessionId) + (m->value3 ? " 1" : " 0"));
    return ok(rid);
  }
  return refused("unknown_request");
}

namespace {

// A deletion arrives with the text null from the documents client and is stored that way; here it
// goes out as an empty value with the deleted mark.
proto::DocEntry docEntry(const std::string& key, const ConvFakeCommunity::DocRecord& r) {
  return proto::DocEntry{.key = s(key),
                         .value = s(r.deleted ? std::string() : r.value),
                         .stamp = r.stamp,
                         .version = r.version,
                         .deleted = r.deleted};
}

// Entries of a namespace written after `since`, in version order.
std::vector<std::pair<std::string, const ConvFakeCommunity::DocRecord*>> since(
    const ConvFakeCommunity::DocNamespace& ns, uint64_t version) {
  std::vector<std::pair<std::string, const ConvFakeCommunity::DocRecord*>> out;
  for (const auto& [key, r] : ns.entries) {
    if (r.version > version) out.emplace_back(key, &r);
  }
  // The entries are stored by key, while readers cut the list at a cap. Sorting first makes the
  // cut leave out the newest versions, so a client can continue from the last one it received. The
  // pointers refer into the namespace and hold while its records stay in place.
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return a.second->version < b.second->version; });
  return out;
}

}  // namespace

// Builds a notice for a test to deliver by itself. An unknown namespace gives an empty one and is
// not created.
proto::DocChanged ConvFakeCommunity::docChanged(const std::string& ns, uint64_t after) const {
  proto::DocChanged out{{.namespace_ = s(ns)}};
  auto it = docs.find(ns);
  if (it == docs.end()) return out;
  out.version = it->second.version;
  for (const auto& [key, r] : since(it->second, after)) {
    // At most 50 entries are listed, while the version is that of the whole namespace and can lie
    // ahead of the last one listed.
    if (out.entries.size() == 50) break;
    out.entries.push_back(docEntry(key, *r));
  }
  return out;
}

bool ConvFakeCommunity::docChance(double p) {
  // With a chance of 0 no random number is drawn, so faults that are switched off do not shift the
  // sequence for the others. A chance of 1 fires on each draw, as the numbers stay below 1.
  return p > 0 && std::uniform_real_distribution<double>(0, 1)(docRng_) < p;
}

// Delivers a change notice with the faults a test has set. A lost notice ends here and does not
// release a held one.
void ConvFakeCommunity::announceDoc(proto::DocChanged notice) {
  if (!docNotify || docChance(docFaults.lose)) return;
  // At most one notice is held back. If A is held and B is then delivered, A follows B; if B is
  // lost, A waits for the next delivery.
  if (docChance(docFaults.reorder) && !heldDocNotice_) {
    heldDocNotice_ = std::move(notice);
    return;
  }
  const int copies = docChance(docFaults.duplicate) ? 2 : 1;
  for (int i = 0; i < copies; ++i) docNotify(notice);
  releaseHeldDocNotice();
}

void ConvFakeCommunity::releaseHeldDocNotice() {
  if (!heldDocNotice_ || !docNotify) return;
  // The notice is taken out of the slot before the call, so a listener that causes another
  // announcement cannot have it delivered twice.
  proto::DocChanged held = std::move(*heldDocNotice_);
  heldDocNotice_.reset();
  docNotify(held);
}

V2Outcome ConvFakeCommunity::answerDoc(const AnyMessage& request) {
  const uint32_t rid = request->requestId().value_or(0);
  // These two faults strike before the data is touched, so a refused write has changed nothing and
  // can be sent again.
  if (docChance(docFaults.retryableError)) return refused("unavailable", 4503);
  if (docChance(docFaults.finalError)) return refused("bad_request", 4400);
  // Drawn here but applied at the end: the request takes full effect and just the answer is lost.
  // A client then sees a failed connection although its write is stored, and must cope when it
  // repeats the write.
  const bool answerLost = docChance(docFaults.answerLost);
  V2Outcome out = refused("unknown_request");
  if (const auto* m = request.as<proto::DocGet>()) {
    const DocNamespace& ns = docs[t(m->namespace_)];
    proto::DocEntries page{{.rid = rid, .namespace_ = m->namespace_, .version = ns.version}};
    // Without a position the read starts at 0 and returns the whole namespace, deletions included.
    const auto entries = since(ns, m->sinceVersion.value_or(0));
    for (const auto& [key, r] : entries) {
      // Tested before adding, so hasMore means that a further entry exists: with a page size of 2,
      // two entries give false and three give two entries and true.
      if (page.entries.size() == docPageSize) {
        page.hasMore = true;
        break;
      }
      page.entries.push_back(docEntry(key, *r));
    }
    out = AnyMessage(std::move(page));
  } else if (const auto* m = request.as<proto::DocPatch>()) {
    DocNamespace& ns = docs[t(m->namespace_)];
    proto::DocPatched done{{.rid = rid, .namespace_ = m->namespace_}};
    proto::DocChanged notice{{.namespace_ = m->namespace_}};
    for (const auto& op : m->ops) {
      // A new key gets a record with version 0, which marks it as not yet written. A deleted
      // record keeps its version and stamp, so an older write cannot bring it back.
      DocRecord& r = ns.entries[t(op.key)];
      const bool stored = r.version != 0;
      // On equal stamps the later arrival wins, so repeating the same set is taken again and gets
      // a new version.
      bool take = !stored || op.stamp >= r.stamp;
      // A max write takes only when its value is larger than the stored one.
      if (op.op == 1 && stored && !r.deleted) {
        const auto current = nlohmann::json::parse(r.value, nullptr, false);
        const auto offered = nlohmann::json::parse(t(op.value), nullptr, false);
        take = !(current.is_number() && offered.is_number() && offered <= current);
      }
      if (!take) {
        // A write that loses is answered with the stored entry, so the client can adopt the
        // winner; writes that are taken are not listed in the answer.
        done.entries.push_back(docEntry(t(op.key), r));
        continue;
      }
      // Skips one to three versions, so clients cannot count on consecutive numbers: from 10 with
      // a skip of 2, the write gets 13.
      if (docChance(docFaults.gap)) ns.version += 1 + docRng_() % 3;
      r.value = t(op.value);
      r.stamp = op.stamp;
      r.deleted = op.op == 2;
      // Each write that is taken gets its own version, so two writes to one key in a patch appear
      // twice in the notice.
      r.version = ++ns.version;
      notice.entries.push_back(docEntry(t(op.key), r));
    }
    done.version = ns.version;
    notice.version = ns.version;
    // The notice goes out before the answer, and not at all when no write was taken.
    if (!notice.entries.empty()) announceDoc(std::move(notice));
    out = AnyMessage(std::move(done));
  }
  if (answerLost) return V2RequestError::connectionLost();
  return out;
}

}  // namespace qv::v2::testing
