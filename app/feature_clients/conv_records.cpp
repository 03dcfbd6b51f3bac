/*
 * Turns decoded wire records into the records of the conversations layer, and group roles back
 * into their wire numbers. The functions share no state: each result depends only on the argument.
 * Small helpers convert bytes, keys, optional numbers and enum codes, and the record builders are
 * put together from them, with text passing through wireText. Unknown enum codes do not fail but
 * fall to a fixed default. The two wire forms of a call share one template for their common
 * fields, then each overload fills in the rest.
 */
#include "feature_clients/conv_records.h"

#include <algorithm>

#include "conversations/text_codec.h"
#include "feature_clients/wire_text.h"

namespace qv::v2 {

namespace {

conv::ByteVector bytes(const proto::Bytes& b) {
  return conv::ByteVector(b.begin(), b.end());
}

// The result starts zeroed and the copy stops at the shorter length. With a 32-byte key, 20 input
// bytes leave 12 zeros at the end, and of 40 only the first 32 are kept; neither length raises an
// error.
conv::Key32 key32(const proto::Bytes& b) {
  conv::Key32 k{};
  std::copy_n(b.begin(), std::min(b.size(), k.size()), k.begin());
  return k;
}

// Absent stays absent and is not turned into 0. Values of 2^63 and above come out negative after
// the cast.
std::optional<std::int64_t> optInt(const std::optional<std::uint64_t>& v) {
  if (!v) return std::nullopt;
  return static_cast<std::int64_t>(*v);
}

// A template because the two call records are unrelated types that happen to share these field
// names. The call key, group flag and capacity are left for the callers to set.
template <class Record, class Keys>
conv::CallInfo commonCallFields(const Record& c, const Keys& keys) {
  conv::CallInfo call;
  call.id = wireText(c.callId);
  call.convId = wireText(c.convId);
  call.callerId = wireText(c.callerId);
  call.callerName = wireText(c.callerName);
  call.calleeId = wireText(c.calleeId);
  call.calleeName = wireText(c.calleeName);
  call.roomId = wireText(c.roomId);
  call.startedAt = static_cast<std::int64_t>(c.startedAt);
  call.answeredAt = optInt(c.answeredAt);
  call.ringSeconds = c.ringSeconds;
  call.video = c.video;
  call.keys.reserve(keys.size());
  for (const auto& k : keys) call.keys.push_back(callLeanKeyOf(k));
  call.endsAt = optInt(c.endsAt);
  return call;
}

}  // namespace

// Code 0 and any code not listed, such as 7, count as accepted.
conv::FriendshipState friendshipStateOfWire(unsigned code) noexcept {
  switch (code) {
    case 1:
      return conv::FriendshipState::incoming;
    case 2:
      return conv::FriendshipState::outgoing;
    default:
      return conv::FriendshipState::accepted;
  }
}

conv::PresenceState presenceOfWire(unsigned code) noexcept {
  switch (code) {
    case 1:
      return conv::PresenceState::online;
    case 2:
      return conv::PresenceState::away;
    default:
      return conv::PresenceState::offline;
  }
}

// An unknown code yields member, so it never raises someone to admin or owner.
conv::GroupRole groupRoleOfWire(unsigned code) noexcept {
  switch (code) {
    case 1:
      return conv::GroupRole::admin;
    case 2:
      return conv::GroupRole::owner;
    default:
      return conv::GroupRole::member;
  }
}

// Inverse of groupRoleOfWire; change both together. Without a default label, compilers can warn
// when a new role is not handled here.
unsigned wireOf(conv::GroupRole role) noexcept {
  switch (role) {
    case conv::GroupRole::admin:
      return 1;
    case conv::GroupRole::owner:
      return 2;
    case conv::GroupRole::member:
      break;
  }
  return 0;
}

conv::GroupGoneReason groupGoneReasonOfWire(unsigned code) noexcept {
  switch (code) {
    case 1:
      return conv::GroupGoneReason::left;
    case 2:
      return conv::GroupGoneReason::deleted;
    default:
      return conv::GroupGoneReason::removed;
  }
}

conv::ChatMessage chatMessageOf(const proto::StoredMsg& m) {
  conv::ChatMessage out;
  out.id = static_cast<std::int64_t>(m.id);
  out.senderId = wireText(m.senderId);
  out.senderName = wireText(m.senderName);
  out.clientMsgId = wireText(m.clientMsgId);
  out.sentAt = static_cast<std::int64_t>(m.sentAt);
  // A missing flag means the message is not deleted.
  out.deleted = m.deleted.value_or(false);
  // A deleted message keeps no content, whatever the wire still carries.
  if (!out.deleted) out.payload = bytes(m.payload);
  // Every kind other than the system one is shown as text, including kinds not known here.
  out.kind = m.kind == kSystemMessageKind ? conv::MessageKind::system : conv::MessageKind::text;
  out.editedAt = optInt(m.editedAt);
  // A stored message carries no event id here, so it starts at 0; real ids arrive with updates,
  // see messageUpdateOf.
  out.modEventId = 0;
  return out;
}

conv::MessageUpdate messageUpdateOf(const proto::MsgUpdate& u) {
  conv::MessageUpdate out;
  out.messageId = static_cast<std::int64_t>(u.id);
  out.eventId = static_cast<std::int64_t>(u.modEventId);
  out.editedAt = optInt(u.editedAt);
  if (u.payload) out.payload = bytes(*u.payload);
  out.deleted = u.deleted;
  return out;
}

conv::ConvFriend convFriendOf(const proto::Friend& f) {
  // Filled by position. Several fields are strings, so reordering the struct could still compile
  // and mix them up.
  return {wireText(f.userId),
          wireText(f.name),
          friendshipStateOfWire(f.state),
          presenceOfWire(f.presence),
          static_cast<std::int64_t>(f.value5),
          wireText(f.convId)};
}

conv::GroupMember groupMemberOf(const proto::GroupMember& m) {
  return {wireText(m.userId), wireText(m.name), groupRoleOfWire(m.role)};
}

conv::GroupInfo groupInfoOf(const proto::GroupInfo& g) {
  conv::GroupInfo out;
  out.id = wireText(g.groupId);
  out.name = wireText(g.name);
  out.ownerId = wireText(g.ownerId);
  out.myRole = groupRoleOfWire(g.role);
  out.stamp = static_cast<std::int64_t>(g.value5);
  out.memberCount = g.memberCount;
  // A record without a member list is kept apart from one with an empty list: out.members is then
  // not assigned, while memberCount still gives the size.
  if (g.members) {
    std::vector<conv::GroupMember> members;
    members.reserve(g.members->size());
    for (const auto& m : *g.members) members.push_back(groupMemberOf(m));
    out.members = std::move(members);
  }
  // A limit of 0 means none was stated and gives the default; 50 stays 50.
  out.memberLimit = g.memberLimit > 0 ? g.memberLimit : conv::kDefaultGroupMemberLimit;
  return out;
}

conv::ConvSummary convSummaryOf(const proto::ConvUnread& u) {
  // The last two values have the same type, so swapping them would compile unnoticed.
  return {wireText(u.convId), u.unread, static_cast<std::int64_t>(u.lastId),
          static_cast<std::int64_t>(u.readUpTo)};
}

conv::CallLeanKey callLeanKeyOf(const proto::LeanKey& k) {
  return {wireText(k.userId), wireText(k.deviceId), key32(k.key)};
}

conv::CallInfo callInfoOf(const proto::CallInfo& c) {
  conv::CallInfo call = commonCallFields(c, c.keys);
  call.callKey = key32(c.callKey);
  call.isGroup = false;
  // This wire form is always a call between two parties, so both values are fixed and memberIds is
  // not filled.
  call.capacity = 2;
  return call;
}

conv::CallInfo callInfoOf(const proto::CallInfoG& c) {
  conv::CallInfo call = commonCallFields(c, c.keys);
  call.callKey = key32(c.callSecret);
  // Taken from the record, so this form can also describe a call that is not a group call.
  call.isGroup = c.group;
  call.memberIds.reserve(c.members.size());
  for (const auto& id : c.members) call.memberIds.push_back(wireText(id));
  // If a user id occurs twice, the later name replaces the earlier one.
  for (const auto& n : c.participantNames)
    call.participantNames[wireText(n.userId)] = wireText(n.name);
  // Passed on as received, with no fallback like the one for memberLimit.
  call.capacity = c.value17;
  return call;
}

}  // namespace qv::v2
