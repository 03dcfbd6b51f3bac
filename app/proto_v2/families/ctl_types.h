// Body types of the room control family; `RoomInfo` is also nested by the
// live family.
#pragma once

#include "proto_v2/wire.h"

namespace qv::proto {

// One participant of a room.
#define QV_PEER(F)           \
  F(participantId, str<128>) \
  F(generation, fixed<16>)   \
  F(name, str<80>)           \
  F(role, Role)              \
  F(transport, Transport)    \
  F(publishing, bool)        \
  F(rttMs, opt<u16>)         \
  F(backlog, opt<u16>)       \
  F(deviceKey, opt<fixed<32>>)
QV_PROTO_BODY(Peer, QV_PEER)

#define QV_SETTINGS(F)        \
  F(value1, u32)              \
  F(value2, str<128>)         \
  F(value3, u64)              \
  F(value4, u8)               \
  F(audioFormat, AudioFormat) \
  F(value6, u8)
QV_PROTO_BODY(Settings, QV_SETTINGS)

// An absent field is left unchanged.
#define QV_SETTINGS_PATCH(F)       \
  F(value1, opt<u8>)               \
  F(audioFormat, opt<AudioFormat>) \
  F(value3, opt<u8>)
QV_PROTO_BODY(SettingsPatch, QV_SETTINGS_PATCH)

#define QV_ICE_SERVER(F)     \
  F(urls, list<4, str<256>>) \
  F(username, opt<str<256>>) \
  F(credential, opt<str<256>>)
QV_PROTO_BODY(IceServer, QV_ICE_SERVER)

// A recording that is running in the room.
#define QV_REC_ENTRY(F) \
  F(by, str<128>)       \
  F(kind, RecKind)      \
  F(startedAt, u64)     \
  F(displayName, str<80>)
QV_PROTO_BODY(RecEntry, QV_REC_ENTRY)

// The fast-transport profile of a live room; `audioClass` and `selection`
// are plain integers (1 = music, 1 = all speakers).
#define QV_LEAN_ROOM(F)    \
  F(leanRoomId, str<48>)   \
  F(roomKey, fixed<32>)    \
  F(audioClass, u8)        \
  F(selection, u8)         \
  F(value5, u8)            \
  F(value6, u8)            \
  F(profileRev, u32)       \
  F(keyMasterId, str<128>) \
  F(keyMasterRev, u32)
QV_PROTO_BODY(LeanRoom, QV_LEAN_ROOM)

// The HLS offer of a full live room.
#define QV_HLS_INFO(F) \
  F(url, str<256>)     \
  F(token, str<512>)   \
  F(value3, u32)
QV_PROTO_BODY(HlsInfo, QV_HLS_INFO)

// One room of the room list.
#define QV_ROOM_INFO(F)    \
  F(id, str<128>)          \
  F(value2, u32)           \
  F(value3, bool)          \
  F(liveCount, u32)        \
  F(liveCapacity, u32)     \
  F(value6, bool)          \
  F(displayName, str<128>) \
  F(isPrivate, bool)
QV_PROTO_BODY(RoomInfo, QV_ROOM_INFO)

}  // namespace qv::proto
