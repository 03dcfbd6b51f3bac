// Body types nested by several families: group calls, call names, fast
// transport device keys and the chat signature.
#pragma once

#include "proto_v2/wire.h"

namespace qv::proto {

// A field list takes a macro F and applies it to each field's name and wire type in turn. Keep it
// in step with peers, since both ends must agree on the fields.
#define QV_LEAN_KEY(F) \
  F(userId, str<128>)  \
  F(deviceId, str<64>) \
  F(key, fixed<32>)
// LeanKey has to be declared before CallInfoG, which nests it in a list, and needs its matching
// QV_PROTO_DEFINE_BODY line in body_types.cpp.
QV_PROTO_BODY(LeanKey, QV_LEAN_KEY)

#define QV_CALL_NAME(F) \
  F(userId, str<128>)   \
  F(name, str<80>)
QV_PROTO_BODY(CallName, QV_CALL_NAME)

#define QV_CALL_INFO_G(F)                 \
  F(callId, str<64>)                      \
  F(convId, str<64>)                      \
  F(callerId, str<128>)                   \
  F(callerName, str<80>)                  \
  F(calleeId, str<128>)                   \
  F(calleeName, str<80>)                  \
  F(roomId, str<128>)                     \
  F(callSecret, fixed<32>)                \
  F(startedAt, u64)                       \
  F(answeredAt, opt<u64>)                 \
  F(ringSeconds, u16)                     \
  F(video, bool)                          \
  F(keys, list<256, LeanKey>)             \
  F(group, bool)                          \
  F(members, list<32, str<128>>)          \
  F(participantNames, list<32, CallName>) \
  F(value17, u8)                          \
  F(endsAt, opt<u64>)
QV_PROTO_BODY(CallInfoG, QV_CALL_INFO_G)

#define QV_CHAT_AUTH(F)   \
  F(authorKey, fixed<32>) \
  F(signature, fixed<64>)
QV_PROTO_BODY(ChatAuth, QV_CHAT_AUTH)

}  // namespace qv::proto
