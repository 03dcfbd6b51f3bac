// Family ctl: joining rooms, rosters, settings, moderation, the room list
// and the fast-transport binding of live rooms.
#pragma once

#include "proto_v2/families/ctl_types.h"
#include "proto_v2/wire.h"

namespace qv::proto {

// (type, class, wire name, direction, kind, delivery, replay)
#define QV_CTL_MESSAGES(M)                                                  \
  M(1, CtlJoin, "ctl.join", c2s, req, plain, state)                         \
  M(2, CtlJoined, "ctl.joined", s2c, rsp, plain, none)                      \
  M(3, CtlLeave, "ctl.leave", c2s, none, plain, none)                       \
  M(4, CtlPeerJoined, "ctl.peerJoined", s2c, evt, plain, none)              \
  M(5, CtlPeerLeft, "ctl.peerLeft", s2c, evt, plain, none)                  \
  M(6, CtlPeerUpdated, "ctl.peerUpdated", s2c, evt, plain, none)            \
  M(7, CtlRoster, "ctl.roster", s2c, evt, plain, none)                      \
  M(8, CtlGetRoster, "ctl.getRoster", c2s, req, plain, none)                \
  M(9, CtlSettingsPatch, "ctl.settingsPatch", c2s, req, plain, none)        \
  M(10, CtlSettingsAck, "ctl.settingsAck", s2c, rsp, plain, none)           \
  M(11, CtlSettingsChanged, "ctl.settingsChanged", s2c, evt, plain, none)   \
  M(12, CtlRoomEnded, "ctl.roomEnded", s2c, evt, plain, none)               \
  M(13, CtlPublisher, "ctl.publisher", s2c, evt, plain, none)               \
  M(14, CtlAdminState, "ctl.adminState", s2c, evt, plain, none)             \
  M(15, CtlLiveFull, "ctl.liveFull", s2c, evt, plain, none)                 \
  M(16, CtlAdminMute, "ctl.adminMute", c2s, req, plain, none)               \
  M(17, CtlAdminSolo, "ctl.adminSolo", c2s, req, plain, none)               \
  M(18, CtlAdminKick, "ctl.adminKick", c2s, req, plain, none)               \
  M(19, CtlAdminEndRoom, "ctl.adminEndRoom", c2s, req, plain, none)         \
  M(20, CtlListRooms, "ctl.listRooms", c2s, req, plain, none)               \
  M(21, CtlRooms, "ctl.rooms", s2c, rsp, plain, none)                       \
  M(22, CtlRoomState, "ctl.roomState", c2s, req, plain, none)               \
  M(23, CtlRoomStateRsp, "ctl.roomStateRsp", s2c, rsp, plain, none)         \
  M(24, CtlCreateRoom, "ctl.createRoom", c2s, req, plain, none)             \
  M(25, CtlDeleteRoom, "ctl.deleteRoom", c2s, req, plain, none)             \
  M(26, CtlRoomAdult, "ctl.roomAdult", c2s, req, plain, none)               \
  M(27, CtlRoomAdultRsp, "ctl.roomAdultRsp", s2c, rsp, plain, none)         \
  M(28, CtlReservedNames, "ctl.reservedNames", c2s, req, plain, none)       \
  M(29, CtlReservedNamesRsp, "ctl.reservedNamesRsp", s2c, rsp, plain, none) \
  M(30, CtlRoomOk, "ctl.roomOk", s2c, rsp, plain, none)                     \
  M(31, CtlRename, "ctl.rename", c2s, req, plain, none)                     \
  M(32, CtlRenamed, "ctl.renamed", s2c, rsp, plain, none)                   \
  M(33, CtlAdminDsp, "ctl.adminDsp", c2s, req, plain, none)                 \
  M(34, CtlDspOverride, "ctl.dspOverride", s2c, evt, plain, none)           \
  M(35, CtlAdminUnpublish, "ctl.adminUnpublish", c2s, req, plain, none)     \
  M(36, CtlForceUnpublished, "ctl.forceUnpublished", s2c, evt, plain, none) \
  M(37, CtlRosterGen, "ctl.rosterGen", s2c, evt, plain, none)               \
  M(38, CtlLeanBind, "ctl.leanBind", c2s, req, plain, none)                 \
  M(39, CtlLeanBound, "ctl.leanBound", s2c, rsp, plain, none)               \
  M(40, CtlLeanRoom, "ctl.leanRoom", c2s, req, plain, none)                 \
  M(41, CtlLeanChanged, "ctl.leanChanged", s2c, evt, plain, none)           \
  M(42, CtlLeanMaster, "ctl.leanMaster", s2c, evt, plain, none)

// A join names the room by its `roomId` string because no `roomRef` exists for it yet. CtlJoined
// answers with the same `rid` and brings the u16 `roomRef`, which later messages about the joined
// room carry in place of the string. `audioFormat` and `accessHash` may be absent, while the other
// fields are always present. The bounds recur elsewhere and should change together: `roomId` is
// str<128> in CtlListRooms and CtlRoomState too, and `name` is str<80> here, in Peer and in
// CtlRename. This is the one row of the table whose replay column is `state` instead of `none`.
#define QV_CTL_JOIN(F)             \
  F(rid, u32)                      \
  F(roomId, str<128>)              \
  F(role, Role)                    \
  F(name, str<80>)                 \
  F(value5, bool)                  \
  F(value6, bool)                  \
  F(audio, AudioMode)              \
  F(audioFormat, opt<AudioFormat>) \
  F(value9, bool)                  \
  F(accessHash, opt<str<128>>)
// The class name has to match its row in QV_CTL_MESSAGES, here type 1, since the table and the
// field list meet only through that name. The list macro is passed by name and expanded at this
// point, so it must already be defined. Several classes may take one list, as CtlPeerJoined and
// CtlPeerUpdated do with QV_CTL_PEER_CHANGE, and then an edit to the list alters each of them.
// Across the family, rows of kind `req` and `rsp` carry a `rid` to pair answer with request; rows
// of kind `evt`, and CtlLeave with kind `none`, have no `rid`.
QV_PROTO_MESSAGE(CtlJoin, CtlMessage, QV_CTL_JOIN)

#define QV_CTL_JOINED(F)            \
  F(roomRef, u16)                   \
  F(rid, u32)                       \
  F(selfId, str<128>)               \
  F(value4, fixed<16>)              \
  F(role, Role)                     \
  F(value6, bool)                   \
  F(settings, Settings)             \
  F(peers, list<256, Peer>)         \
  F(live, bool)                     \
  F(muted, list<256, str<128>>)     \
  F(soloed, list<256, str<128>>)    \
  F(recordings, list<64, RecEntry>) \
  F(blocked, list<5000, str<128>>)  \
  F(iceServers, list<8, IceServer>) \
  F(value15, str<512>)              \
  F(publisher, opt<str<128>>)       \
  F(value17, u32)                   \
  F(value18, u32)                   \
  F(roomName, str<128>)             \
  F(roomIsPrivate, bool)            \
  F(rosterGen, opt<u32>)
QV_PROTO_MESSAGE(CtlJoined, CtlMessage, QV_CTL_JOINED)

#define QV_CTL_ROOM_ONLY(F) F(roomRef, u16)
QV_PROTO_MESSAGE(CtlLeave, CtlMessage, QV_CTL_ROOM_ONLY)

#define QV_CTL_PEER_CHANGE(F) \
  F(roomRef, u16)             \
  F(peer, Peer)
QV_PROTO_MESSAGE(CtlPeerJoined, CtlMessage, QV_CTL_PEER_CHANGE)
QV_PROTO_MESSAGE(CtlPeerUpdated, CtlMessage, QV_CTL_PEER_CHANGE)

#define QV_CTL_PEER_LEFT(F)  \
  F(roomRef, u16)            \
  F(participantId, str<128>) \
  F(generation, fixed<16>)
QV_PROTO_MESSAGE(CtlPeerLeft, CtlMessage, QV_CTL_PEER_LEFT)

#define QV_CTL_ROSTER(F)    \
  F(roomRef, u16)           \
  F(peers, list<256, Peer>) \
  F(live, bool)             \
  F(value4, u32)            \
  F(value5, u32)
QV_PROTO_MESSAGE(CtlRoster, CtlMessage, QV_CTL_ROSTER)

// Requests about a joined room that carry nothing else.
#define QV_CTL_ROOM_REQUEST(F) \
  F(roomRef, u16)              \
  F(rid, u32)
QV_PROTO_MESSAGE(CtlGetRoster, CtlMessage, QV_CTL_ROOM_REQUEST)
QV_PROTO_MESSAGE(CtlAdminEndRoom, CtlMessage, QV_CTL_ROOM_REQUEST)

#define QV_CTL_SETTINGS_PATCH(F) \
  F(roomRef, u16)                \
  F(rid, u32)                    \
  F(patch, SettingsPatch)
QV_PROTO_MESSAGE(CtlSettingsPatch, CtlMessage, QV_CTL_SETTINGS_PATCH)

#define QV_CTL_SETTINGS_ACK(F) \
  F(roomRef, u16)              \
  F(rid, u32)                  \
  F(value3, bool)              \
  F(value4, opt<str<96>>)      \
  F(settings, opt<Settings>)
QV_PROTO_MESSAGE(CtlSettingsAck, CtlMessage, QV_CTL_SETTINGS_ACK)

#define QV_CTL_SETTINGS_CHANGED(F) \
  F(roomRef, u16)                  \
  F(settings, Settings)
QV_PROTO_MESSAGE(CtlSettingsChanged, CtlMessage, QV_CTL_SETTINGS_CHANGED)

#define QV_CTL_ROOM_ENDED(F) \
  F(roomRef, u16)            \
  F(reason, RoomEnd)         \
  F(value3, str<96>)
QV_PROTO_MESSAGE(CtlRoomEnded, CtlMessage, QV_CTL_ROOM_ENDED)

// An absent publisher means nobody publishes.
#define QV_CTL_PUBLISHER(F) \
  F(roomRef, u16)           \
  F(publisher, opt<str<128>>)
QV_PROTO_MESSAGE(CtlPublisher, CtlMessage, QV_CTL_PUBLISHER)

#define QV_CTL_ADMIN_STATE(F)   \
  F(roomRef, u16)               \
  F(muted, list<256, str<128>>) \
  F(soloed, list<256, str<128>>)
QV_PROTO_MESSAGE(CtlAdminState, CtlMessage, QV_CTL_ADMIN_STATE)

#define QV_CTL_LIVE_FULL(F) \
  F(roomRef, u16)           \
  F(value2, u32)            \
  F(value3, u32)            \
  F(hls, opt<HlsInfo>)
QV_PROTO_MESSAGE(CtlLiveFull, CtlMessage, QV_CTL_LIVE_FULL)

// Mute, solo and unpublish share one layout.
#define QV_CTL_ADMIN_TOGGLE(F) \
  F(roomRef, u16)              \
  F(rid, u32)                  \
  F(value3, str<128>)          \
  F(value4, bool)
QV_PROTO_MESSAGE(CtlAdminMute, CtlMessage, QV_CTL_ADMIN_TOGGLE)
QV_PROTO_MESSAGE(CtlAdminSolo, CtlMessage, QV_CTL_ADMIN_TOGGLE)
QV_PROTO_MESSAGE(CtlAdminUnpublish, CtlMessage, QV_CTL_ADMIN_TOGGLE)

#define QV_CTL_ADMIN_KICK(F) \
  F(roomRef, u16)            \
  F(rid, u32)                \
  F(value3, str<128>)
QV_PROTO_MESSAGE(CtlAdminKick, CtlMessage, QV_CTL_ADMIN_KICK)

// `accessHash` travels only together with `roomId`.
#define QV_CTL_LIST_ROOMS(F) \
  F(rid, u32)                \
  F(roomId, opt<str<128>>)   \
  F(accessHash, opt<str<128>>)
QV_PROTO_MESSAGE(CtlListRooms, CtlMessage, QV_CTL_LIST_ROOMS)

#define QV_CTL_ROOMS(F) \
  F(rid, u32)           \
  F(rooms, list<2000, RoomInfo>)
QV_PROTO_MESSAGE(CtlRooms, CtlMessage, QV_CTL_ROOMS)

#define QV_CTL_ROOM_STATE(F) \
  F(rid, u32)                \
  F(roomId, str<128>)
QV_PROTO_MESSAGE(CtlRoomState, CtlMessage, QV_CTL_ROOM_STATE)

#define QV_CTL_ROOM_STATE_RSP(F) \
  F(rid, u32)                    \
  F(value2, bool)                \
  F(value3, u32)                 \
  F(names, list<256, str<80>>)   \
  F(value5, list<1000, str<80>>)
QV_PROTO_MESSAGE(CtlRoomStateRsp, CtlMessage, QV_CTL_ROOM_STATE_RSP)

#define QV_CTL_CREATE_ROOM(F) \
  F(rid, u32)                 \
  F(value2, opt<str<128>>)    \
  F(value3, str<128>)         \
  F(value4, bool)             \
  F(value5, opt<str<128>>)
QV_PROTO_MESSAGE(CtlCreateRoom, CtlMessage, QV_CTL_CREATE_ROOM)

#define QV_CTL_ROOM_BY_ID(F) \
  F(rid, u32)                \
  F(value2, str<128>)
QV_PROTO_MESSAGE(CtlDeleteRoom, CtlMessage, QV_CTL_ROOM_BY_ID)
QV_PROTO_MESSAGE(CtlRoomAdult, CtlMessage, QV_CTL_ROOM_BY_ID)

#define QV_CTL_ROOM_ADULT_RSP(F) \
  F(rid, u32)                    \
  F(value2, str<128>)            \
  F(value3, bool)                \
  F(value4, bool)                \
  F(value5, bool)
QV_PROTO_MESSAGE(CtlRoomAdultRsp, CtlMessage, QV_CTL_ROOM_ADULT_RSP)

#define QV_CTL_RESERVED_NAMES(F) F(rid, u32)
QV_PROTO_MESSAGE(CtlReservedNames, CtlMessage, QV_CTL_RESERVED_NAMES)

#define QV_CTL_RESERVED_NAMES_RSP(F) \
  F(rid, u32)                        \
  F(names, list<1000, str<80>>)
QV_PROTO_MESSAGE(CtlReservedNamesRsp, CtlMessage, QV_CTL_RESERVED_NAMES_RSP)

#define QV_CTL_ROOM_OK(F) \
  F(rid, u32)             \
  F(room, opt<RoomInfo>)
QV_PROTO_MESSAGE(CtlRoomOk, CtlMessage, QV_CTL_ROOM_OK)

// Rename and its answer share one layout.
#define QV_CTL_RENAME(F) \
  F(roomRef, u16)        \
  F(rid, u32)            \
  F(name, str<80>)
QV_PROTO_MESSAGE(CtlRename, CtlMessage, QV_CTL_RENAME)
QV_PROTO_MESSAGE(CtlRenamed, CtlMessage, QV_CTL_RENAME)

#define QV_CTL_ADMIN_DSP(F) \
  F(roomRef, u16)           \
  F(rid, u32)               \
  F(value3, str<128>)       \
  F(value4, str<>)
QV_PROTO_MESSAGE(CtlAdminDsp, CtlMessage, QV_CTL_ADMIN_DSP)

#define QV_CTL_DSP_OVERRIDE(F) \
  F(roomRef, u16)              \
  F(value2, str<128>)          \
  F(value3, str<>)
QV_PROTO_MESSAGE(CtlDspOverride, CtlMessage, QV_CTL_DSP_OVERRIDE)

#define QV_CTL_FORCE_UNPUBLISHED(F) \
  F(roomRef, u16)                   \
  F(value2, str<128>)               \
  F(value3, bool)
QV_PROTO_MESSAGE(CtlForceUnpublished, CtlMessage, QV_CTL_FORCE_UNPUBLISHED)

#define QV_CTL_ROSTER_GEN(F) \
  F(roomRef, u16)            \
  F(rosterGen, u32)          \
  F(value3, u16)
QV_PROTO_MESSAGE(CtlRosterGen, CtlMessage, QV_CTL_ROSTER_GEN)

// Binds the installation's device key (Ed25519) to this join.
#define QV_CTL_LEAN_BIND(F) \
  F(roomRef, u16)           \
  F(rid, u32)               \
  F(clientId, str<64>)      \
  F(deviceKey, fixed<32>)   \
  F(proof, fixed<64>)
QV_PROTO_MESSAGE(CtlLeanBind, CtlMessage, QV_CTL_LEAN_BIND)

#define QV_CTL_LEAN_BOUND(F) \
  F(roomRef, u16)            \
  F(rid, u32)                \
  F(room, LeanRoom)
QV_PROTO_MESSAGE(CtlLeanBound, CtlMessage, QV_CTL_LEAN_BOUND)

#define QV_CTL_LEAN_ROOM(F) \
  F(roomRef, u16)           \
  F(rid, u32)               \
  F(value3, u8)             \
  F(value4, u8)
QV_PROTO_MESSAGE(CtlLeanRoom, CtlMessage, QV_CTL_LEAN_ROOM)

#define QV_CTL_LEAN_CHANGED(F) \
  F(roomRef, u16)              \
  F(audioClass, u8)            \
  F(selection, u8)             \
  F(profileRev, u32)
QV_PROTO_MESSAGE(CtlLeanChanged, CtlMessage, QV_CTL_LEAN_CHANGED)

#define QV_CTL_LEAN_MASTER(F) \
  F(roomRef, u16)             \
  F(keyMasterId, str<128>)    \
  F(keyMasterRev, u32)
QV_PROTO_MESSAGE(CtlLeanMaster, CtlMessage, QV_CTL_LEAN_MASTER)

}  // namespace qv::proto
