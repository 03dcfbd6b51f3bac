// Body types of the live family: chat messages and signed operations,
// subscribers, typers, sessions, the audience, script reader lines and
// support contacts.
#pragma once

#include "proto_v2/body_types.h"
#include "proto_v2/wire.h"

namespace qv::proto {

// One room chat message, identified by `seq`.
#define QV_CHAT_EVENT(F)     \
  F(seq, u64)                \
  F(clientId, str<80>)       \
  F(user, str<80>)           \
  F(text, str<4000>)         \
  F(timestamp, u64)          \
  F(memberId, opt<str<128>>) \
  F(auth, opt<ChatAuth>)     \
  F(sentAt, opt<u64>)        \
  F(editedAt, opt<u64>)
// The same body travels alone in LiveChatEvent and LiveChatUpdate, and in lists in LiveSnapshot
// and LiveHistoryRsp, so a field changed here changes all four. Its clientId, user and text have
// the same caps as in LiveChat, and ChatOp caps its text at 4000 as well. Change these together:
// if LiveChat alone grew to 5000, a text of 4500 would fit the request but not the event made from
// it. Readers must cope with a missing memberId, auth, sentAt or editedAt, while seq and timestamp
// are required. Bodies that hold another body, such as SessionEntry and ReaderLine, come after the
// one they hold.
QV_PROTO_BODY(ChatEvent, QV_CHAT_EVENT)

// A signed edit or deletion of the room chat.
#define QV_CHAT_OP(F)        \
  F(kind, ChatOpKind)        \
  F(room, str<128>)          \
  F(at, u64)                 \
  F(author, fixed<32>)       \
  F(sig, fixed<64>)          \
  F(messageId, opt<str<80>>) \
  F(text, opt<str<4000>>)
QV_PROTO_BODY(ChatOp, QV_CHAT_OP)

#define QV_IDENTITY(F) \
  F(clientId, str<80>) \
  F(user, str<80>)     \
  F(role, LiveRole)
QV_PROTO_BODY(Identity, QV_IDENTITY)

#define QV_TYPER(F)    \
  F(clientId, str<80>) \
  F(user, str<80>)     \
  F(until, u64)
QV_PROTO_BODY(Typer, QV_TYPER)

#define QV_LIVE_SESSION(F) \
  F(value1, str<64>)       \
  F(name, str<100>)        \
  F(value3, str<128>)      \
  F(value4, u64)           \
  F(value5, opt<u64>)      \
  F(status, SessionStatus) \
  F(value7, u32)           \
  F(value8, u64)
QV_PROTO_BODY(LiveSession, QV_LIVE_SESSION)

#define QV_SESSION_ENTRY(F) \
  F(session, LiveSession)   \
  F(value2, str<128>)       \
  F(value3, str<128>)       \
  F(value4, bool)           \
  F(value5, opt<str<200>>)  \
  F(value6, u32)
QV_PROTO_BODY(SessionEntry, QV_SESSION_ENTRY)

#define QV_PRESENCE(F) \
  F(value1, str<80>)   \
  F(value2, str<80>)   \
  F(role, LiveRole)    \
  F(value4, bool)      \
  F(value5, u64)
QV_PROTO_BODY(Presence, QV_PRESENCE)

#define QV_READER_WORD(F) \
  F(id, str<64>)          \
  F(text, str<200>)       \
  F(at, f64)
QV_PROTO_BODY(ReaderWord, QV_READER_WORD)

#define QV_READER_LINE(F) \
  F(source, str<32>)      \
  F(text, str<8000>)      \
  F(lineId, str<64>)      \
  F(revision, u32)        \
  F(updatedAt, u64)       \
  F(displayAt, u64)       \
  F(words, opt<list<80, ReaderWord>>)
QV_PROTO_BODY(ReaderLine, QV_READER_LINE)

#define QV_STUDIO_SETTINGS(F) \
  F(value1, str<200>)         \
  F(value2, u32)              \
  F(value3, u8)               \
  F(value4, u8)
QV_PROTO_BODY(StudioSettings, QV_STUDIO_SETTINGS)

#define QV_SUPPORT_RESOURCE(F) \
  F(name, str<80>)             \
  F(detail, str<120>)          \
  F(url, opt<str<256>>)
QV_PROTO_BODY(SupportResource, QV_SUPPORT_RESOURCE)

}  // namespace qv::proto
