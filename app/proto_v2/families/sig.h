// Family sig: signalling between two participants of a joined room.
#pragma once

#include "proto_v2/wire.h"

namespace qv::proto {

// (type, class, wire name, direction, kind, delivery, replay)
#define QV_SIG_MESSAGES(M)                                                 \
  M(1, SigOffer, "sig.offer", both, none, plain, none)                     \
  M(2, SigAnswer, "sig.answer", both, none, plain, none)                   \
  M(3, SigIce, "sig.ice", both, none, plain, none)                         \
  M(4, SigIceRestart, "sig.iceRestart", both, none, plain, none)           \
  M(5, SigRefine, "sig.refine", both, none, plain, none)                   \
  M(6, SigRefineRoomTone, "sig.refineRoomTone", both, none, plain, none)   \
  M(7, SigSnapshotRequest, "sig.snapshotRequest", both, none, plain, none) \
  M(8, SigSnapshotUrl, "sig.snapshotUrl", both, none, plain, none)         \
  M(9, SigSnapshotBegin, "sig.snapshotBegin", both, none, plain, none)     \
  M(10, SigSnapshotChunk, "sig.snapshotChunk", both, none, plain, none)    \
  M(11, SigSnapshotEnd, "sig.snapshotEnd", both, none, plain, none)        \
  M(12, SigSnapshotError, "sig.snapshotError", both, none, plain, none)    \
  M(13, SigLean, "sig.lean", both, none, plain, none)

// Offer and answer share one layout.
#define QV_SIG_SIGNAL(F)   \
  F(roomRef, u16)          \
  F(peerId, str<128>)      \
  F(generation, fixed<16>) \
  F(payload, blob<12000>)
// Both directions use the same class, so roomRef and peerId lead every layout of this family.
// Offer, answer, SigIce, SigIceRestart and SigLean also carry a 16-byte generation, which ties
// signals of one negotiation together; the refine and snapshot messages have none. The snapshot
// messages carry a rid instead, which links the steps of one transfer, although their kind is
// `none`. A chunk holds at most 12288 bytes, so a snapshot of 30000 bytes needs three chunks
// between begin and end. Payload caps differ: 12000 here but 4096 in SigLean, so a payload that
// fits an offer may not fit there.
QV_PROTO_MESSAGE(SigOffer, SigMessage, QV_SIG_SIGNAL)
QV_PROTO_MESSAGE(SigAnswer, SigMessage, QV_SIG_SIGNAL)

#define QV_SIG_ICE(F)      \
  F(roomRef, u16)          \
  F(peerId, str<128>)      \
  F(generation, fixed<16>) \
  F(value4, str<1024>)     \
  F(value5, opt<str<32>>)  \
  F(value6, opt<u16>)
QV_PROTO_MESSAGE(SigIce, SigMessage, QV_SIG_ICE)

#define QV_SIG_ICE_RESTART(F) \
  F(roomRef, u16)             \
  F(peerId, str<128>)         \
  F(generation, fixed<16>)
QV_PROTO_MESSAGE(SigIceRestart, SigMessage, QV_SIG_ICE_RESTART)

#define QV_SIG_REFINE(F) \
  F(roomRef, u16)        \
  F(peerId, str<128>)    \
  F(value3, i8)          \
  F(value4, u8)          \
  F(value5, u8)          \
  F(value6, u8)          \
  F(value7, u8)
QV_PROTO_MESSAGE(SigRefine, SigMessage, QV_SIG_REFINE)

#define QV_SIG_REFINE_ROOM_TONE(F) \
  F(roomRef, u16)                  \
  F(peerId, str<128>)              \
  F(value3, blob<2048>)
QV_PROTO_MESSAGE(SigRefineRoomTone, SigMessage, QV_SIG_REFINE_ROOM_TONE)

// Request, begin and end of a snapshot transfer share one layout.
#define QV_SIG_SNAPSHOT_STEP(F) \
  F(roomRef, u16)               \
  F(peerId, str<128>)           \
  F(rid, u32)
QV_PROTO_MESSAGE(SigSnapshotRequest, SigMessage, QV_SIG_SNAPSHOT_STEP)
QV_PROTO_MESSAGE(SigSnapshotBegin, SigMessage, QV_SIG_SNAPSHOT_STEP)
QV_PROTO_MESSAGE(SigSnapshotEnd, SigMessage, QV_SIG_SNAPSHOT_STEP)

#define QV_SIG_SNAPSHOT_URL(F) \
  F(roomRef, u16)              \
  F(peerId, str<128>)          \
  F(rid, u32)                  \
  F(value4, str<512>)          \
  F(value5, str<512>)
QV_PROTO_MESSAGE(SigSnapshotUrl, SigMessage, QV_SIG_SNAPSHOT_URL)

#define QV_SIG_SNAPSHOT_CHUNK(F) \
  F(roomRef, u16)                \
  F(peerId, str<128>)            \
  F(rid, u32)                    \
  F(value4, blob<12288>)
QV_PROTO_MESSAGE(SigSnapshotChunk, SigMessage, QV_SIG_SNAPSHOT_CHUNK)

#define QV_SIG_SNAPSHOT_ERROR(F) \
  F(roomRef, u16)                \
  F(peerId, str<128>)            \
  F(rid, u32)                    \
  F(value4, str<200>)
QV_PROTO_MESSAGE(SigSnapshotError, SigMessage, QV_SIG_SNAPSHOT_ERROR)

// The compact fast-transport signal; `op` 0 offer, 1 answer, 2 signal,
// 3 decline, 4 bye, and the payload is the JSON text without "LEAN1".
#define QV_SIG_LEAN(F)     \
  F(roomRef, u16)          \
  F(peerId, str<128>)      \
  F(generation, fixed<16>) \
  F(op, u8)                \
  F(payload, blob<4096>)
QV_PROTO_MESSAGE(SigLean, SigMessage, QV_SIG_LEAN)

}  // namespace qv::proto
