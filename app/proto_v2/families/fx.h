// Family fx: visual reactions of a live room.
#pragma once

#include "proto_v2/body_types.h"
#include "proto_v2/wire.h"

namespace qv::proto {

// (type, class, wire name, direction, kind, delivery, replay)
#define QV_FX_MESSAGES(M)                                 \
  M(1, FxReaction, "fx.reaction", c2s, none, plain, drop) \
  M(2, FxBurst, "fx.burst", s2c, evt, lossy, none)

#define QV_REACTION(F) \
  F(kind, u8)          \
  F(x, f32)            \
  F(y, f32)            \
  F(lineId, str<64>)   \
  F(user, str<80>)     \
  F(at, u64)           \
  F(clientId, str<80>)
QV_PROTO_BODY(Reaction, QV_REACTION)

// `signedAt` is present exactly when `auth` is.
#define QV_FX_REACTION(F) \
  F(subRef, u16)          \
  F(kind, u8)             \
  F(x, f32)               \
  F(y, f32)               \
  F(lineId, opt<str<64>>) \
  F(clientId, str<80>)    \
  F(user, str<80>)        \
  F(signedAt, opt<u64>)   \
  F(auth, opt<ChatAuth>)
QV_PROTO_MESSAGE(FxReaction, FxMessage, QV_FX_REACTION)

#define QV_FX_BURST(F)             \
  F(subRef, u16)                   \
  F(reactions, list<32, Reaction>) \
  F(value3, u32)
QV_PROTO_MESSAGE(FxBurst, FxMessage, QV_FX_BURST)

}  // namespace qv::proto
