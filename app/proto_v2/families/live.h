// Family live: a room's live channel (subscription, chat, typing, title,
// session, script reader, moderation verdicts).
#pragma once

#include "proto_v2/body_types.h"
#include "proto_v2/families/ctl_types.h"
#include "proto_v2/families/live_types.h"
#include "proto_v2/wire.h"

namespace qv::proto {

// (type, class, wire name, direction, kind, delivery, replay)
#define QV_LIVE_MESSAGES(M)                                                         \
  M(1, LiveSubscribe, "live.subscribe", c2s, req, plain, state)                     \
  M(2, LiveSnapshot, "live.snapshot", s2c, rsp, plain, none)                        \
  M(3, LiveUnsubscribe, "live.unsubscribe", c2s, none, plain, none)                 \
  M(4, LiveChat, "live.chat", c2s, req, plain, none)                                \
  M(5, LiveChatEvent, "live.chatEvent", s2c, evt, plain, none)                      \
  M(6, LiveChatUpdate, "live.chatUpdate", s2c, evt, plain, none)                    \
  M(7, LiveChatOp, "live.chatOp", c2s, req, plain, none)                            \
  M(8, LiveChatOpEvent, "live.chatOpEvent", s2c, evt, plain, none)                  \
  M(9, LiveTyping, "live.typing", c2s, none, plain, drop)                           \
  M(10, LiveTypingState, "live.typingState", s2c, evt, lossy, none)                 \
  M(11, LiveRoomCleared, "live.roomCleared", s2c, evt, plain, none)                 \
  M(12, LiveRoomTerminated, "live.roomTerminated", s2c, evt, plain, none)           \
  M(13, LiveRoomsUpdated, "live.roomsUpdated", s2c, evt, plain, none)               \
  M(14, LiveSessionMsg, "live.session", c2s, req, plain, none)                      \
  M(15, LiveSessionRsp, "live.sessionRsp", s2c, rsp, plain, none)                   \
  M(16, LiveSessionState, "live.sessionState", s2c, evt, plain, none)               \
  M(17, LiveTitle, "live.title", c2s, req, plain, none)                             \
  M(18, LiveTitleState, "live.titleState", s2c, evt, plain, none)                   \
  M(19, LiveRoomClear, "live.roomClear", c2s, req, plain, none)                     \
  M(20, LiveRoomDelete, "live.roomDelete", c2s, req, plain, none)                   \
  M(21, LivePublish, "live.publish", c2s, req, plain, none)                         \
  M(22, LivePublishRsp, "live.publishRsp", s2c, rsp, plain, none)                   \
  M(23, LiveReaderState, "live.readerState", s2c, evt, plain, none)                 \
  M(24, LiveHistory, "live.history", c2s, req, plain, none)                         \
  M(25, LiveHistoryRsp, "live.historyRsp", s2c, rsp, plain, none)                   \
  M(26, LiveReaderSettings, "live.readerSettings", c2s, req, plain, none)           \
  M(27, LiveReaderSettingsState, "live.readerSettingsState", s2c, evt, plain, none) \
  M(28, LiveStudioSettings, "live.studioSettings", s2c, evt, plain, none)           \
  M(29, LivePresence, "live.presence", s2c, evt, lossy, none)                       \
  M(30, LiveTitleRoom, "live.titleRoom", c2s, req, plain, none)                     \
  M(31, LiveTitleRoomRsp, "live.titleRoomRsp", s2c, rsp, plain, none)               \
  M(32, LiveLeaveBeacon, "live.leaveBeacon", c2s, none, plain, none)                \
  M(33, LiveListSessions, "live.listSessions", c2s, req, plain, none)               \
  M(34, LiveSessions, "live.sessions", s2c, rsp, plain, none)                       \
  M(35, LiveShareHash, "live.shareHash", c2s, req, plain, none)                     \
  M(36, LiveShareHashRsp, "live.shareHashRsp", s2c, rsp, plain, none)               \
  M(37, LiveRename, "live.rename", c2s, req, plain, none)                           \
  M(38, LiveChatVerdict, "live.chatVerdict", s2c, evt, plain, none)                 \
  M(39, LiveChatRetracted, "live.chatRetracted", s2c, evt, plain, none)             \
  M(40, LiveAppeal, "live.appeal", c2s, req, plain, none)

// A field list hands F a name and a type for each field, and the macro that takes the list
// supplies F. The preprocessor also splits arguments at commas inside angle brackets, so
// F(updates, list<150, ReaderLine>) in the snapshot passes three arguments, not two, and F has to
// accept a variable number. A number in angle brackets caps a text or list, while str<> has no
// cap. This request names the room by roomId and has no subRef, because the subscription does not
// exist yet. The two cursors and clearEpoch are optional, so a first subscription can leave them
// out.
#define QV_LIVE_SUBSCRIBE(F)   \
  F(rid, u32)                  \
  F(roomId, str<128>)          \
  F(identity, Identity)        \
  F(value4, bool)              \
  F(accessHash, opt<str<128>>) \
  F(cursor, opt<u64>)          \
  F(opsCursor, opt<u64>)       \
  F(clearEpoch, opt<u64>)
// LiveSnapshot answers with the same rid and adds the subRef that later messages use in place of
// the room id. It also returns cursor, opsCursor and clearEpoch as required fields, which match
// the optional ones here. This is the one live message with replay `state`; LiveTyping has `drop`
// and the others `none`. A snapshot holds at most 50 chat events and sets hasMore; LiveHistory
// then fetches older ones, up to 100 per answer. With 120 stored messages, a full snapshot leaves
// 70, which fit in one history answer. In this family each req and rsp carries a rid, and so does
// the LiveChatVerdict event.
QV_PROTO_MESSAGE(LiveSubscribe, LiveMessage, QV_LIVE_SUBSCRIBE)

#define QV_LIVE_SNAPSHOT(F)         \
  F(rid, u32)                       \
  F(subRef, u16)                    \
  F(session, opt<LiveSession>)      \
  F(title, opt<str<200>>)           \
  F(readerSettings, opt<str<>>)     \
  F(show, opt<str<>>)               \
  F(epoch, u64)                     \
  F(serverNow, u64)                 \
  F(readerLine, opt<ReaderLine>)    \
  F(updates, list<150, ReaderLine>) \
  F(events, list<50, ChatEvent>)    \
  F(cursor, u64)                    \
  F(ops, list<60, ChatOp>)          \
  F(opsCursor, u64)                 \
  F(lastDeleteAt, u64)              \
  F(typers, list<50, Typer>)        \
  F(hasMore, bool)                  \
  F(listenersCount, u32)            \
  F(studio, opt<StudioSettings>)    \
  F(mode, SnapshotMode)             \
  F(clearEpoch, u64)
QV_PROTO_MESSAGE(LiveSnapshot, LiveMessage, QV_LIVE_SNAPSHOT)

// Messages about a subscription that carry nothing else.
#define QV_LIVE_SUB_ONLY(F) F(subRef, u16)
QV_PROTO_MESSAGE(LiveUnsubscribe, LiveMessage, QV_LIVE_SUB_ONLY)
QV_PROTO_MESSAGE(LiveRoomTerminated, LiveMessage, QV_LIVE_SUB_ONLY)
QV_PROTO_MESSAGE(LiveLeaveBeacon, LiveMessage, QV_LIVE_SUB_ONLY)

#define QV_LIVE_CHAT(F) \
  F(subRef, u16)        \
  F(rid, u32)           \
  F(text, str<4000>)    \
  F(clientId, str<80>)  \
  F(user, str<80>)      \
  F(sentAt, opt<u64>)   \
  F(auth, opt<ChatAuth>)
QV_PROTO_MESSAGE(LiveChat, LiveMessage, QV_LIVE_CHAT)

// A new message, or the replacement of the one with the same `seq`.
#define QV_LIVE_CHAT_EVENT(F) \
  F(subRef, u16)              \
  F(event, ChatEvent)
QV_PROTO_MESSAGE(LiveChatEvent, LiveMessage, QV_LIVE_CHAT_EVENT)
QV_PROTO_MESSAGE(LiveChatUpdate, LiveMessage, QV_LIVE_CHAT_EVENT)

#define QV_LIVE_CHAT_OP(F) \
  F(subRef, u16)           \
  F(rid, u32)              \
  F(op, ChatOp)
QV_PROTO_MESSAGE(LiveChatOp, LiveMessage, QV_LIVE_CHAT_OP)

#define QV_LIVE_CHAT_OP_EVENT(F) \
  F(subRef, u16)                 \
  F(op, ChatOp)                  \
  F(value3, u32)                 \
  F(lastDeleteAt, u64)           \
  F(opsCursor, u64)
QV_PROTO_MESSAGE(LiveChatOpEvent, LiveMessage, QV_LIVE_CHAT_OP_EVENT)

#define QV_LIVE_TYPING(F) \
  F(subRef, u16)          \
  F(clientId, str<80>)    \
  F(user, str<80>)        \
  F(typing, bool)
QV_PROTO_MESSAGE(LiveTyping, LiveMessage, QV_LIVE_TYPING)

#define QV_LIVE_TYPING_STATE(F) \
  F(subRef, u16)                \
  F(typers, list<50, Typer>)
QV_PROTO_MESSAGE(LiveTypingState, LiveMessage, QV_LIVE_TYPING_STATE)

#define QV_LIVE_ROOM_CLEARED(F) \
  F(subRef, u16)                \
  F(clearEpoch, u64)
QV_PROTO_MESSAGE(LiveRoomCleared, LiveMessage, QV_LIVE_ROOM_CLEARED)

#define QV_LIVE_ROOMS_UPDATED(F) \
  F(room, opt<RoomInfo>)         \
  F(deletedRoom, opt<str<128>>)
QV_PROTO_MESSAGE(LiveRoomsUpdated, LiveMessage, QV_LIVE_ROOMS_UPDATED)

#define QV_LIVE_SESSION_MSG(F) \
  F(subRef, u16)               \
  F(rid, u32)                  \
  F(action, SessionAction)     \
  F(value4, opt<str<100>>)     \
  F(value5, opt<str<64>>)      \
  F(id, opt<str<64>>)
QV_PROTO_MESSAGE(LiveSessionMsg, LiveMessage, QV_LIVE_SESSION_MSG)

#define QV_LIVE_SESSION_RSP(F) \
  F(rid, u32)                  \
  F(session, LiveSession)
QV_PROTO_MESSAGE(LiveSessionRsp, LiveMessage, QV_LIVE_SESSION_RSP)

#define QV_LIVE_SESSION_STATE(F) \
  F(subRef, u16)                 \
  F(session, LiveSession)
QV_PROTO_MESSAGE(LiveSessionState, LiveMessage, QV_LIVE_SESSION_STATE)

#define QV_LIVE_TITLE(F) \
  F(subRef, u16)         \
  F(rid, u32)            \
  F(title, str<200>)
QV_PROTO_MESSAGE(LiveTitle, LiveMessage, QV_LIVE_TITLE)

#define QV_LIVE_TITLE_STATE(F) \
  F(subRef, u16)               \
  F(title, str<200>)
QV_PROTO_MESSAGE(LiveTitleState, LiveMessage, QV_LIVE_TITLE_STATE)

#define QV_LIVE_SUB_REQUEST(F) \
  F(subRef, u16)               \
  F(rid, u32)
QV_PROTO_MESSAGE(LiveRoomClear, LiveMessage, QV_LIVE_SUB_REQUEST)
QV_PROTO_MESSAGE(LiveRoomDelete, LiveMessage, QV_LIVE_SUB_REQUEST)

// Publishing and reader settings carry one uncapped text.
#define QV_LIVE_SUB_TEXT_REQUEST(F) \
  F(subRef, u16)                    \
  F(rid, u32)                       \
  F(value3, str<>)
QV_PROTO_MESSAGE(LivePublish, LiveMessage, QV_LIVE_SUB_TEXT_REQUEST)
QV_PROTO_MESSAGE(LiveReaderSettings, LiveMessage, QV_LIVE_SUB_TEXT_REQUEST)

#define QV_LIVE_PUBLISH_RSP(F) \
  F(rid, u32)                  \
  F(value2, u32)
QV_PROTO_MESSAGE(LivePublishRsp, LiveMessage, QV_LIVE_PUBLISH_RSP)

#define QV_LIVE_READER_STATE(F) \
  F(subRef, u16)                \
  F(line, ReaderLine)           \
  F(show, opt<str<>>)
QV_PROTO_MESSAGE(LiveReaderState, LiveMessage, QV_LIVE_READER_STATE)

#define QV_LIVE_HISTORY(F) \
  F(subRef, u16)           \
  F(rid, u32)              \
  F(value3, u64)           \
  F(value4, u64)           \
  F(limit, u16)            \
  F(beforeSeq, opt<u64>)   \
  F(clearEpoch, opt<u64>)
QV_PROTO_MESSAGE(LiveHistory, LiveMessage, QV_LIVE_HISTORY)

#define QV_LIVE_HISTORY_RSP(F)    \
  F(rid, u32)                     \
  F(events, list<100, ChatEvent>) \
  F(ops, list<100, ChatOp>)       \
  F(value4, u64)                  \
  F(value5, u64)                  \
  F(hasMore, bool)                \
  F(clearEpoch, u64)
QV_PROTO_MESSAGE(LiveHistoryRsp, LiveMessage, QV_LIVE_HISTORY_RSP)

#define QV_LIVE_READER_SETTINGS_STATE(F) \
  F(subRef, u16)                         \
  F(readerSettings, str<>)
QV_PROTO_MESSAGE(LiveReaderSettingsState, LiveMessage, QV_LIVE_READER_SETTINGS_STATE)

#define QV_LIVE_STUDIO_SETTINGS(F) F(studio, StudioSettings)
QV_PROTO_MESSAGE(LiveStudioSettings, LiveMessage, QV_LIVE_STUDIO_SETTINGS)

#define QV_LIVE_PRESENCE(F) \
  F(subRef, u16)            \
  F(listenersCount, u32)    \
  F(members, list<256, Presence>)
QV_PROTO_MESSAGE(LivePresence, LiveMessage, QV_LIVE_PRESENCE)

#define QV_LIVE_TITLE_ROOM(F) \
  F(rid, u32)                 \
  F(roomId, str<128>)
QV_PROTO_MESSAGE(LiveTitleRoom, LiveMessage, QV_LIVE_TITLE_ROOM)

#define QV_LIVE_TITLE_ROOM_RSP(F) \
  F(rid, u32)                     \
  F(title, opt<str<200>>)
QV_PROTO_MESSAGE(LiveTitleRoomRsp, LiveMessage, QV_LIVE_TITLE_ROOM_RSP)

#define QV_LIVE_LIST_SESSIONS(F) \
  F(rid, u32)                    \
  F(value2, bool)
QV_PROTO_MESSAGE(LiveListSessions, LiveMessage, QV_LIVE_LIST_SESSIONS)

#define QV_LIVE_SESSIONS(F) \
  F(rid, u32)               \
  F(sessions, list<200, SessionEntry>)
QV_PROTO_MESSAGE(LiveSessions, LiveMessage, QV_LIVE_SESSIONS)

#define QV_LIVE_SHARE_HASH(F) \
  F(rid, u32)                 \
  F(value2, str<128>)         \
  F(value3, bool)
QV_PROTO_MESSAGE(LiveShareHash, LiveMessage, QV_LIVE_SHARE_HASH)

#define QV_LIVE_SHARE_HASH_RSP(F) \
  F(rid, u32)                     \
  F(value2, str<128>)             \
  F(value3, str<128>)             \
  F(value4, bool)                 \
  F(value5, str<128>)
QV_PROTO_MESSAGE(LiveShareHashRsp, LiveMessage, QV_LIVE_SHARE_HASH_RSP)

#define QV_LIVE_RENAME(F) \
  F(subRef, u16)          \
  F(rid, u32)             \
  F(user, str<80>)
QV_PROTO_MESSAGE(LiveRename, LiveMessage, QV_LIVE_RENAME)

// `outcome` is a plain integer (1 blocked ... 5 retracted); `rid` names the
// judged "live.chat", 0 none.
#define QV_LIVE_CHAT_VERDICT(F) \
  F(subRef, u16)                \
  F(rid, u32)                   \
  F(clientId, str<80>)          \
  F(outcome, u8)                \
  F(value5, opt<str<32>>)       \
  F(text, str<400>)             \
  F(strikes, u8)                \
  F(restore, bool)              \
  F(decisionId, opt<str<64>>)   \
  F(until, opt<u64>)            \
  F(resources, list<8, SupportResource>)
QV_PROTO_MESSAGE(LiveChatVerdict, LiveMessage, QV_LIVE_CHAT_VERDICT)

#define QV_LIVE_CHAT_RETRACTED(F) \
  F(subRef, u16)                  \
  F(seqs, list<64, u64>)
QV_PROTO_MESSAGE(LiveChatRetracted, LiveMessage, QV_LIVE_CHAT_RETRACTED)

#define QV_LIVE_APPEAL(F) \
  F(rid, u32)             \
  F(decisionId, str<64>)  \
  F(text, opt<str<500>>)
QV_PROTO_MESSAGE(LiveAppeal, LiveMessage, QV_LIVE_APPEAL)

}  // namespace qv::proto
