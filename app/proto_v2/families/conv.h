// Family conv: direct and group conversations, friends, presence, groups
// and the calls between friends.
#pragma once

#include "proto_v2/body_types.h"
#include "proto_v2/wire.h"

namespace qv::proto {

// (type, class, wire name, direction, kind, delivery, replay)
#define QV_CONV_MESSAGES(M) QV_CONV_MESSAGES_A(M) QV_CONV_MESSAGES_B(M)

// In two halves, defined in two source files to keep each quick to build.
#define QV_CONV_MESSAGES_A(M)                                             \
  M(1, ConvSnapshot, "conv.snapshot", s2c, evt, plain, none)              \
  M(2, ConvSync, "conv.sync", c2s, req, plain, none)                      \
  M(3, ConvFetchHistory, "conv.fetchHistory", c2s, req, plain, none)      \
  M(4, ConvPage, "conv.page", s2c, rsp, plain, none)                      \
  M(5, ConvSend, "conv.send", c2s, req, plain, resend)                    \
  M(6, ConvSent, "conv.sent", s2c, rsp, plain, none)                      \
  M(7, ConvNewMessage, "conv.newMessage", s2c, evt, plain, none)          \
  M(8, ConvRead, "conv.read", c2s, req, plain, none)                      \
  M(9, ConvReadState, "conv.readState", s2c, evt, plain, none)            \
  M(10, ConvFriendRequest, "conv.friendRequest", c2s, req, plain, none)   \
  M(11, ConvFriendRespond, "conv.friendRespond", c2s, req, plain, none)   \
  M(12, ConvFriendRemove, "conv.friendRemove", c2s, req, plain, none)     \
  M(13, ConvFriend, "conv.friend", s2c, evt, plain, none)                 \
  M(14, ConvSetPresence, "conv.setPresence", c2s, none, plain, none)      \
  M(15, ConvGetSnapshot, "conv.getSnapshot", c2s, req, plain, none)       \
  M(16, ConvEdit, "conv.edit", c2s, req, plain, none)                     \
  M(17, ConvDelete, "conv.delete", c2s, req, plain, none)                 \
  M(18, ConvModified, "conv.modified", s2c, rsp, plain, none)             \
  M(19, ConvMessageEdited, "conv.messageEdited", s2c, evt, plain, none)   \
  M(20, ConvMessageDeleted, "conv.messageDeleted", s2c, evt, plain, none) \
  M(21, ConvGroupCreate, "conv.groupCreate", c2s, req, plain, none)       \
  M(22, ConvGroupAdd, "conv.groupAdd", c2s, req, plain, none)             \
  M(23, ConvGroupRemove, "conv.groupRemove", c2s, req, plain, none)       \
  M(24, ConvGroupLeave, "conv.groupLeave", c2s, req, plain, none)

// The numbering goes on from 24 in the first half: 25 rows here, 25 to 49. Each number is written
// out, so moving a row between the halves leaves its type unchanged, while reusing or renumbering
// one changes what a peer reads. The next free type is 50. Every row needs a QV_PROTO_MESSAGE of
// the same class name further down. The `req` and `rsp` rows have layouts that begin with `rid`,
// which ties an answer to its request; the `evt` rows have none, as nobody asked for them.
// ConvGroup, for example, answers with a `rid`, while ConvGroupChanged carries the same GroupInfo
// without one.
#define QV_CONV_MESSAGES_B(M)                                               \
  M(25, ConvGroupRename, "conv.groupRename", c2s, req, plain, none)         \
  M(26, ConvGroupSetRole, "conv.groupSetRole", c2s, req, plain, none)       \
  M(27, ConvGroupDelete, "conv.groupDelete", c2s, req, plain, none)         \
  M(28, ConvGroupInfo, "conv.groupInfo", c2s, req, plain, none)             \
  M(29, ConvGroup, "conv.group", s2c, rsp, plain, none)                     \
  M(30, ConvGroupChanged, "conv.groupChanged", s2c, evt, plain, none)       \
  M(31, ConvGroupGone, "conv.groupGone", s2c, evt, plain, none)             \
  M(32, ConvCallRing, "conv.callRing", c2s, req, plain, none)               \
  M(33, ConvCallAccept, "conv.callAccept", c2s, req, plain, none)           \
  M(34, ConvCallDecline, "conv.callDecline", c2s, req, plain, none)         \
  M(35, ConvCallCancel, "conv.callCancel", c2s, req, plain, none)           \
  M(36, ConvCallHangup, "conv.callHangup", c2s, req, plain, none)           \
  M(37, ConvCallBusy, "conv.callBusy", c2s, req, plain, none)               \
  M(38, ConvCall, "conv.call", s2c, rsp, plain, none)                       \
  M(39, ConvCallEvent, "conv.callEvent", s2c, evt, plain, none)             \
  M(40, ConvLeanKeySet, "conv.leanKeySet", c2s, req, plain, none)           \
  M(41, ConvFriendRequestTo, "conv.friendRequestTo", c2s, req, plain, none) \
  M(42, ConvFriendIgnore, "conv.friendIgnore", c2s, req, plain, none)       \
  M(43, ConvGroupMembers, "conv.groupMembers", c2s, req, plain, none)       \
  M(44, ConvGroupMemberPage, "conv.groupMemberPage", s2c, rsp, plain, none) \
  M(45, ConvCallJoin, "conv.callJoin", c2s, req, plain, none)               \
  M(46, ConvCallG, "conv.callG", s2c, rsp, plain, none)                     \
  M(47, ConvCallEventG, "conv.callEventG", s2c, evt, plain, none)           \
  M(48, ConvSetMute, "conv.setMute", c2s, req, plain, none)                 \
  M(49, ConvCallReassert, "conv.callReassert", c2s, req, plain, none)

// ---- body types ----

// `kind`: the stored message's class, read by the conversation layer
// (kSystemMessageKind); the codec carries it as a plain byte.
#define QV_STORED_MSG(F)  \
  F(id, u64)              \
  F(senderId, str<128>)   \
  F(senderName, str<80>)  \
  F(clientMsgId, str<64>) \
  F(sentAt, u64)          \
  F(payload, blob<2048>)  \
  F(kind, opt<u8>)        \
  F(editedAt, opt<u64>)   \
  F(deleted, opt<bool>)
// Used singly in ConvNewMessage and up to 100 at a time in ConvPage, so a full page can hold 100 x
// 2048 = 204800 bytes of payload before the other fields. The payload limit matches those in
// ConvSend, ConvEdit and MsgUpdate; raising it in one place only would let a message be sent that
// another layout can't carry. `clientMsgId` likewise has the same limit of 64 as in ConvSend. The
// last three fields are optional, so a reader must handle absence: a missing `deleted` is a
// different state from a present false. The type has to be defined before the messages that embed
// it.
QV_PROTO_BODY(StoredMsg, QV_STORED_MSG)

// An edit (`deleted` false) or a deletion of one message.
#define QV_MSG_UPDATE(F)      \
  F(id, u64)                  \
  F(modEventId, u64)          \
  F(editedAt, opt<u64>)       \
  F(payload, opt<blob<2048>>) \
  F(deleted, bool)
QV_PROTO_BODY(MsgUpdate, QV_MSG_UPDATE)

// `until` only for a mute with an end.
#define QV_CONV_MUTE(F) \
  F(convId, str<64>)    \
  F(muted, bool)        \
  F(until, opt<u64>)
QV_PROTO_BODY(ConvMute, QV_CONV_MUTE)

#define QV_CONV_UNREAD(F) \
  F(convId, str<64>)      \
  F(value2, u8)           \
  F(unread, u32)          \
  F(lastId, u64)          \
  F(readUpTo, u64)        \
  F(value6, u64)
QV_PROTO_BODY(ConvUnread, QV_CONV_UNREAD)

// `state`: 1 incoming, 2 outgoing, else accepted; `presence`: 1 online,
// 2 away, else offline. Plain bytes: no value is refused.
#define QV_FRIEND(F)  \
  F(userId, str<128>) \
  F(name, str<80>)    \
  F(state, u8)        \
  F(presence, u8)     \
  F(value5, u64)      \
  F(convId, str<64>)
QV_PROTO_BODY(Friend, QV_FRIEND)

// `role`: 1 admin, 2 owner, anything else member.
#define QV_GROUP_MEMBER(F) \
  F(userId, str<128>)      \
  F(name, str<80>)         \
  F(role, u8)
QV_PROTO_BODY(GroupMember, QV_GROUP_MEMBER)

// `memberLimit` 0 means 100.
#define QV_GROUP_INFO(F)                  \
  F(groupId, str<64>)                     \
  F(name, str<80>)                        \
  F(ownerId, str<128>)                    \
  F(role, u8)                             \
  F(value5, u64)                          \
  F(memberCount, u16)                     \
  F(members, opt<list<250, GroupMember>>) \
  F(memberLimit, u16)
QV_PROTO_BODY(GroupInfo, QV_GROUP_INFO)

// A one-to-one call; `CallInfoG` without the group fields and with at most
// 16 keys. `ringSeconds` below 1 means 45.
#define QV_CALL_INFO(F)      \
  F(callId, str<64>)         \
  F(convId, str<64>)         \
  F(callerId, str<128>)      \
  F(callerName, str<80>)     \
  F(calleeId, str<128>)      \
  F(calleeName, str<80>)     \
  F(roomId, str<128>)        \
  F(callKey, fixed<32>)      \
  F(startedAt, u64)          \
  F(answeredAt, opt<u64>)    \
  F(ringSeconds, u16)        \
  F(video, bool)             \
  F(keys, list<16, LeanKey>) \
  F(endsAt, opt<u64>)
QV_PROTO_BODY(CallInfo, QV_CALL_INFO)

// ---- message traffic ----

#define QV_CONV_SYNC(F) \
  F(rid, u32)           \
  F(convId, str<64>)    \
  F(limit, u16)         \
  F(after, opt<u64>)
QV_PROTO_MESSAGE(ConvSync, ConvMessage, QV_CONV_SYNC)

#define QV_CONV_FETCH_HISTORY(F) \
  F(rid, u32)                    \
  F(convId, str<64>)             \
  F(before, u64)                 \
  F(limit, u16)
QV_PROTO_MESSAGE(ConvFetchHistory, ConvMessage, QV_CONV_FETCH_HISTORY)

#define QV_CONV_PAGE(F)             \
  F(rid, u32)                       \
  F(convId, str<64>)                \
  F(messages, list<100, StoredMsg>) \
  F(hasMore, bool)                  \
  F(headSeq, u64)                   \
  F(updates, opt<list<100, MsgUpdate>>)
QV_PROTO_MESSAGE(ConvPage, ConvMessage, QV_CONV_PAGE)

#define QV_CONV_SEND(F)   \
  F(rid, u32)             \
  F(convId, str<64>)      \
  F(clientMsgId, str<64>) \
  F(payload, blob<2048>)
QV_PROTO_MESSAGE(ConvSend, ConvMessage, QV_CONV_SEND)

#define QV_CONV_SENT(F)   \
  F(rid, u32)             \
  F(convId, str<64>)      \
  F(id, u64)              \
  F(clientMsgId, str<64>) \
  F(sentAt, u64)          \
  F(value6, bool)
QV_PROTO_MESSAGE(ConvSent, ConvMessage, QV_CONV_SENT)

#define QV_CONV_NEW_MESSAGE(F) \
  F(convId, str<64>)           \
  F(message, StoredMsg)
QV_PROTO_MESSAGE(ConvNewMessage, ConvMessage, QV_CONV_NEW_MESSAGE)

#define QV_CONV_READ(F) \
  F(rid, u32)           \
  F(convId, str<64>)    \
  F(upTo, u64)
QV_PROTO_MESSAGE(ConvRead, ConvMessage, QV_CONV_READ)

#define QV_CONV_READ_STATE(F) \
  F(convId, str<64>)          \
  F(readUpTo, u64)            \
  F(unread, u32)
QV_PROTO_MESSAGE(ConvReadState, ConvMessage, QV_CONV_READ_STATE)

#define QV_CONV_EDIT(F) \
  F(rid, u32)           \
  F(convId, str<64>)    \
  F(id, u64)            \
  F(payload, blob<2048>)
QV_PROTO_MESSAGE(ConvEdit, ConvMessage, QV_CONV_EDIT)

#define QV_CONV_DELETE(F) \
  F(rid, u32)             \
  F(convId, str<64>)      \
  F(id, u64)
QV_PROTO_MESSAGE(ConvDelete, ConvMessage, QV_CONV_DELETE)

#define QV_CONV_MODIFIED(F) \
  F(rid, u32)               \
  F(convId, str<64>)        \
  F(update, MsgUpdate)      \
  F(modifiedAt, u64)
QV_PROTO_MESSAGE(ConvModified, ConvMessage, QV_CONV_MODIFIED)

// Edits and deletions share a layout; the client goes by `update.deleted`.
#define QV_CONV_MESSAGE_CHANGED(F) \
  F(convId, str<64>)               \
  F(update, MsgUpdate)
QV_PROTO_MESSAGE(ConvMessageEdited, ConvMessage, QV_CONV_MESSAGE_CHANGED)
QV_PROTO_MESSAGE(ConvMessageDeleted, ConvMessage, QV_CONV_MESSAGE_CHANGED)

#define QV_CONV_SET_MUTE(F) \
  F(rid, u32)               \
  F(mutes, list<100, ConvMute>)
QV_PROTO_MESSAGE(ConvSetMute, ConvMessage, QV_CONV_SET_MUTE)

// ---- snapshot, presence, friends and groups ----

// `groupMemberLimit` 0 or absent keeps the client's value.
#define QV_CONV_SNAPSHOT(F)            \
  F(serverTime, u64)                   \
  F(selfId, str<128>)                  \
  F(page, u16)                         \
  F(more, bool)                        \
  F(friends, list<100, Friend>)        \
  F(unread, list<100, ConvUnread>)     \
  F(groups, opt<list<100, GroupInfo>>) \
  F(groupMemberLimit, opt<u16>)
QV_PROTO_MESSAGE(ConvSnapshot, ConvMessage, QV_CONV_SNAPSHOT)

#define QV_CONV_USER_REQUEST(F) \
  F(rid, u32)                   \
  F(userId, str<128>)
QV_PROTO_MESSAGE(ConvFriendRequest, ConvMessage, QV_CONV_USER_REQUEST)
QV_PROTO_MESSAGE(ConvFriendRemove, ConvMessage, QV_CONV_USER_REQUEST)
QV_PROTO_MESSAGE(ConvFriendIgnore, ConvMessage, QV_CONV_USER_REQUEST)

#define QV_CONV_FRIEND_RESPOND(F) \
  F(rid, u32)                     \
  F(userId, str<128>)             \
  F(accept, bool)
QV_PROTO_MESSAGE(ConvFriendRespond, ConvMessage, QV_CONV_FRIEND_RESPOND)

#define QV_CONV_FRIEND(F) \
  F(friend_, Friend)      \
  F(removed, bool)
QV_PROTO_MESSAGE(ConvFriend, ConvMessage, QV_CONV_FRIEND)

// 1 online, 2 away; offline is the server's to set.
#define QV_CONV_SET_PRESENCE(F) F(presence, u8)
QV_PROTO_MESSAGE(ConvSetPresence, ConvMessage, QV_CONV_SET_PRESENCE)

#define QV_CONV_RID_ONLY(F) F(rid, u32)
QV_PROTO_MESSAGE(ConvGetSnapshot, ConvMessage, QV_CONV_RID_ONLY)

#define QV_CONV_GROUP_CREATE(F) \
  F(rid, u32)                   \
  F(name, str<80>)              \
  F(userIds, list<100, str<128>>)
QV_PROTO_MESSAGE(ConvGroupCreate, ConvMessage, QV_CONV_GROUP_CREATE)

#define QV_CONV_GROUP_ADD(F) \
  F(rid, u32)                \
  F(groupId, str<64>)        \
  F(userIds, list<100, str<128>>)
QV_PROTO_MESSAGE(ConvGroupAdd, ConvMessage, QV_CONV_GROUP_ADD)

#define QV_CONV_GROUP_REMOVE(F) \
  F(rid, u32)                   \
  F(groupId, str<64>)           \
  F(userId, str<128>)
QV_PROTO_MESSAGE(ConvGroupRemove, ConvMessage, QV_CONV_GROUP_REMOVE)

#define QV_CONV_GROUP_REQUEST(F) \
  F(rid, u32)                    \
  F(groupId, str<64>)
QV_PROTO_MESSAGE(ConvGroupLeave, ConvMessage, QV_CONV_GROUP_REQUEST)
QV_PROTO_MESSAGE(ConvGroupDelete, ConvMessage, QV_CONV_GROUP_REQUEST)
QV_PROTO_MESSAGE(ConvGroupInfo, ConvMessage, QV_CONV_GROUP_REQUEST)

#define QV_CONV_GROUP_RENAME(F) \
  F(rid, u32)                   \
  F(groupId, str<64>)           \
  F(name, str<80>)
QV_PROTO_MESSAGE(ConvGroupRename, ConvMessage, QV_CONV_GROUP_RENAME)

// `role`: 0 member, 1 admin, 2 owner.
#define QV_CONV_GROUP_SET_ROLE(F) \
  F(rid, u32)                     \
  F(groupId, str<64>)             \
  F(userId, str<128>)             \
  F(role, u8)
QV_PROTO_MESSAGE(ConvGroupSetRole, ConvMessage, QV_CONV_GROUP_SET_ROLE)

#define QV_CONV_GROUP(F) \
  F(rid, u32)            \
  F(group, GroupInfo)
QV_PROTO_MESSAGE(ConvGroup, ConvMessage, QV_CONV_GROUP)

#define QV_CONV_GROUP_CHANGED(F) F(group, GroupInfo)
QV_PROTO_MESSAGE(ConvGroupChanged, ConvMessage, QV_CONV_GROUP_CHANGED)

// `reason`: 1 left, 2 deleted, anything else removed.
#define QV_CONV_GROUP_GONE(F) \
  F(groupId, str<64>)         \
  F(reason, u8)
QV_PROTO_MESSAGE(ConvGroupGone, ConvMessage, QV_CONV_GROUP_GONE)

#define QV_CONV_FRIEND_REQUEST_TO(F) \
  F(rid, u32)                        \
  F(identifier, str<254>)
QV_PROTO_MESSAGE(ConvFriendRequestTo, ConvMessage, QV_CONV_FRIEND_REQUEST_TO)

#define QV_CONV_GROUP_MEMBERS(F) \
  F(rid, u32)                    \
  F(groupId, str<64>)            \
  F(offset, u32)                 \
  F(limit, u16)
QV_PROTO_MESSAGE(ConvGroupMembers, ConvMessage, QV_CONV_GROUP_MEMBERS)

#define QV_CONV_GROUP_MEMBER_PAGE(F) \
  F(rid, u32)                        \
  F(groupId, str<64>)                \
  F(value3, u32)                     \
  F(value4, u32)                     \
  F(members, list<250, GroupMember>)
QV_PROTO_MESSAGE(ConvGroupMemberPage, ConvMessage, QV_CONV_GROUP_MEMBER_PAGE)

// ---- calls ----

#define QV_CONV_CALL_RING(F) \
  F(rid, u32)                \
  F(convId, str<64>)         \
  F(value3, opt<bool>)
QV_PROTO_MESSAGE(ConvCallRing, ConvMessage, QV_CONV_CALL_RING)

#define QV_CONV_CALL_REQUEST(F) \
  F(rid, u32)                   \
  F(callId, str<64>)
QV_PROTO_MESSAGE(ConvCallAccept, ConvMessage, QV_CONV_CALL_REQUEST)
QV_PROTO_MESSAGE(ConvCallDecline, ConvMessage, QV_CONV_CALL_REQUEST)
QV_PROTO_MESSAGE(ConvCallCancel, ConvMessage, QV_CONV_CALL_REQUEST)
QV_PROTO_MESSAGE(ConvCallHangup, ConvMessage, QV_CONV_CALL_REQUEST)
QV_PROTO_MESSAGE(ConvCallBusy, ConvMessage, QV_CONV_CALL_REQUEST)
QV_PROTO_MESSAGE(ConvCallJoin, ConvMessage, QV_CONV_CALL_REQUEST)

#define QV_CONV_CALL(F) \
  F(rid, u32)           \
  F(call, CallInfo)
QV_PROTO_MESSAGE(ConvCall, ConvMessage, QV_CONV_CALL)

// `kind` is a plain byte (see `CallEventKind`): unknown values read fine.
#define QV_CONV_CALL_EVENT(F) \
  F(kind, u8)                 \
  F(call, CallInfo)           \
  F(value3, u64)
QV_PROTO_MESSAGE(ConvCallEvent, ConvMessage, QV_CONV_CALL_EVENT)

#define QV_CONV_LEAN_KEY_SET(F) \
  F(rid, u32)                   \
  F(clientId, str<64>)          \
  F(publicKey, fixed<32>)       \
  F(proof, fixed<64>)
QV_PROTO_MESSAGE(ConvLeanKeySet, ConvMessage, QV_CONV_LEAN_KEY_SET)

#define QV_CONV_CALL_G(F) \
  F(rid, u32)             \
  F(call, CallInfoG)
QV_PROTO_MESSAGE(ConvCallG, ConvMessage, QV_CONV_CALL_G)

#define QV_CONV_CALL_EVENT_G(F) \
  F(kind, u8)                   \
  F(call, CallInfoG)            \
  F(value3, u64)                \
  F(value4, opt<str<128>>)
QV_PROTO_MESSAGE(ConvCallEventG, ConvMessage, QV_CONV_CALL_EVENT_G)

// Re-creates a one-to-one call the server lost, from the client's model.
#define QV_CONV_CALL_REASSERT(F) \
  F(rid, u32)                    \
  F(callId, str<64>)             \
  F(convId, str<64>)             \
  F(peerId, str<128>)            \
  F(callerId, str<128>)          \
  F(video, bool)                 \
  F(startedAt, u64)              \
  F(answeredAt, opt<u64>)        \
  F(callKey, fixed<32>)
QV_PROTO_MESSAGE(ConvCallReassert, ConvMessage, QV_CONV_CALL_REASSERT)

// What a "conv.callEvent" / "conv.callEventG" `kind` byte means.
enum class CallEventKind : uint8_t {
  // Takes the value 0, because no enumerator has an explicit number and the position in the list
  // is the wire value. Inserting, removing or reordering names ahead of others shifts all the
  // later ones and gives the same bytes another meaning. A zero byte therefore reads as ringing,
  // not as an empty event.
  ringing,
  // Byte 1. The request to accept is a message of its own, ConvCallAccept with type 33. Message
  // types and these kinds are separate numberings, so one can't stand in for the other.
  accepted,
  // Byte 2. The event reaches the client without a `rid`, so it has to be matched to a call by the
  // `callId` in its call record, not to a pending request.
  declined,
  // Byte 3. Cancelling and hanging up have separate values here as they have separate requests,
  // ConvCallCancel and ConvCallHangup, even though those two share one layout of `rid` and
  // `callId`.
  cancelled,
  // Byte 4. `answeredAt` in the one-to-one call record is optional, so code that works out a
  // call's length here must first check that it is present.
  hungUp,
  // Byte 5. It is distinct from `declined` in both directions: the client also has ConvCallBusy
  // beside ConvCallDecline, so folding the two together loses a difference the protocol keeps.
  busy,
  // Byte 6. No request in the message table is named for this kind or the two after it. Both event
  // messages are `s2c`, so a client is told of these outcomes and doesn't send them as kinds.
  missed,
  // Byte 7, a value of its own and not a flag added to `accepted`. The enum holds one value at a
  // time, so a test for `accepted` alone, which is 1, misses it.
  answeredElsewhere,
  // Byte 8, which stands to `declined` as 7 does to `accepted`. A switch that treats the pair
  // alike needs both cases, 2 and 8.
  declinedElsewhere,
  // Byte 9. Both ConvCallEvent and ConvCallEventG type `kind` as a bare u8, so the layout doesn't
  // tie this value to either message; a handler for one can't rule it out by type alone.
  joined,
  // Byte 10, about a call. ConvGroupGone also has a code for left, but there it is `reason` 1 and
  // concerns a group, and 1 in this enum is `accepted`. Don't share constants between the two.
  left,
  // Byte 11, kept apart from `missed` at 6. A handler that knows only 6 won't catch it, and since
  // 11 is below 14 it doesn't fall through to `unknown` either.
  noOneJoined,
  // Byte 12. The event brings a complete call record in `call`, as the other kinds do, so a
  // receiver can take the record as it stands and need not merge a partial one.
  updated,
  // Byte 13, the last one with a meaning. A new kind belongs between this and `unknown`: it takes
  // 14, pushes `unknown` to 15, and callEventKind accepts it with no change of its own.
  movedElsewhere,
  // Must stay last. Its value, 14, equals the number of names before it, and callEventKind uses it
  // as the upper bound. A name added after it would be 15, which is not below 14, so that byte
  // would still come back as `unknown`.
  unknown,
};

// Turns the raw `kind` byte of a call event into the enum, checking the range before the cast. The
// cast alone would not fail on a large byte; it would give a value that matches no enumerator and
// slips past a switch. Byte 13 gives `movedElsewhere`, while 14 and 200 both give `unknown`. One
// comparison is enough only because the names run from 0 without gaps; an explicit number that
// left a gap would let nameless values through. The original byte is lost for unknown kinds, so a
// caller that wants to log it must keep it.
constexpr CallEventKind callEventKind(uint8_t kind) noexcept {
  return kind < static_cast<uint8_t>(CallEventKind::unknown) ? static_cast<CallEventKind>(kind)
                                                             : CallEventKind::unknown;
}

}  // namespace qv::proto
