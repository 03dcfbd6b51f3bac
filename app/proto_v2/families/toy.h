// Family toy: toy-control signals relayed through a joined room.
#pragma once

#include <cstdint>
#include <string_view>

#include "proto_v2/wire.h"

namespace qv::proto {

// (type, class, wire name, direction, kind, delivery, replay)
#define QV_TOY_MESSAGES(M)                         \
  M(1, ToyMsg, "toy.msg", both, none, plain, drop) \
  M(2, ToyRejected, "toy.rejected", s2c, evt, plain, none)

// `peer`: the addressee when sent (absent = everyone), the sender when received.
#define QV_TOY_MSG(F)    \
  F(roomRef, u16)        \
  F(kind, ToyKind)       \
  F(peer, opt<str<128>>) \
  F(payload, blob<8192>)
QV_PROTO_MESSAGE(ToyMsg, ToyMessage, QV_TOY_MSG)

#define QV_TOY_REJECTED(F) \
  F(roomRef, u16)          \
  F(kind, ToyKind)         \
  F(reason, u8)            \
  F(detail, opt<str<128>>)
QV_PROTO_MESSAGE(ToyRejected, ToyMessage, QV_TOY_REJECTED)

// The text of a "toy.rejected" reason; any value without one is "rejected".
std::string_view toyRejectReason(uint8_t reason) noexcept;

}  // namespace qv::proto
