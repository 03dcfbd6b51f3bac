/*
 * Checks the byte layout of messages from eight families, sig to live, against frames spelled out
 * in hex. roomGoldens() builds a table that pairs a message and a sequence number with the
 * expected frame, and the test at the end encodes the message and parses the frame to compare both
 * directions. A frame opens with twelve header bytes: family and message number, two bytes that
 * are 0000, 0200 or 0400 here, a four-byte body length and a four-byte sequence number. Numbers
 * are little-endian, and messages with optional fields start their body with a byte of presence
 * bits.
 */
#include <gtest/gtest.h>

#include "proto_v2/families/audio.h"
#include "proto_v2/families/ctl.h"
#include "proto_v2/families/fx.h"
#include "proto_v2/families/live.h"
#include "proto_v2/families/safety.h"
#include "proto_v2/families/sig.h"
#include "proto_v2/families/stat.h"
#include "proto_v2/families/toy.h"
#include "proto_v2/registry.h"
#include "test_util.h"

namespace qv::proto {
namespace {

using testing::filled;
using testing::hexBytes;
using testing::s;
using testing::toHex;

// `n` copies of one hex byte.
std::string rep(const char* hexByte, int n) {
  // rep("11", 16) gives 32 characters, the spelling of a 16-byte fixed field. A zero or negative n
  // skips the loop and gives an empty string.
  std::string out;
  for (int i = 0; i < n; ++i) out += hexByte;
  return out;
}

// Layouts written out from the field tables; each is checked both ways.
struct RoomGolden {
  // Goes into the failure trace, because the whole table runs inside a single test.
  const char* name;
  // Serves as input for encoding and as the expected result of parsing, so a field set here must
  // also show up in frameHex.
  AnyMessage msg;
  // Handed to encodeFrame beside the message and written into the last four header bytes: 5
  // becomes 05000000.
  uint32_t seq;
  // Bars and spaces just group the bytes for the reader. The body length inside the header is
  // counted by hand, so adding or removing a body byte means changing it too.
  std::string frameHex;
};

std::vector<RoomGolden> roomGoldens() {
  // The first entry shows how a length is counted: 2 bytes of roomRef, 2 for the prefixed "p", 16
  // of generation and 3 for the prefixed "hi" make 23, written 17000000. The header's own twelve
  // bytes are not included. roomRef 0x0102 appears as 0201 because the low byte comes first.
  std::vector<RoomGolden> g;
  // sig
  g.push_back({"sig.offer",
               SigOffer{{.roomRef = 0x0102,
                         .peerId = s("p"),
                         .generation = filled(16, '\x11'),
                         .payload = Bytes::copyOf(std::string("hi"))}},
               5, "0201 0000 17000000 05000000 | 0201 | 01 70 | " + rep("11", 16) + " | 02 6869"});
  // The leading 00 is the presence byte with no bit set. The closing 00 is the length of an unset
  // blob, which is not optional and so still takes a byte.
  g.push_back({"sig.ice without optionals",
               SigIce{{.roomRef = 1, .peerId = s("p"), .generation = filled(16, '\x22')}}, 0,
               "0203 0000 16000000 00000000 | 00 | 0100 | 01 70 | " + rep("22", 16) + " | 00"});
  // value6 owns bit 1, giving a presence byte of 02 although it is the only optional set. Its two
  // bytes raise the length from 22 to 24, 0x16 to 0x18.
  g.push_back(
      {"sig.ice with value6 only",
       SigIce{{.roomRef = 1, .peerId = s("p"), .generation = filled(16, '\x22'), .value6 = 0x0304}},
       0, "0203 0000 18000000 00000000 | 02 | 0100 | 01 70 | " + rep("22", 16) + " | 00 | 0403"});
  // -1 in a one-byte signed field is ff in two's complement. The message has no presence byte, so
  // the body starts directly with roomRef.
  g.push_back({"sig.refine with a negative byte",
               SigRefine{{.roomRef = 1,
                          .peerId = s(""),
                          .value3 = -1,
                          .value4 = 1,
                          .value5 = 2,
                          .value6 = 3,
                          .value7 = 4}},
               0, "0205 0000 08000000 00000000 | 0100 | 00 | ff | 01 02 03 04"});
  // A generation of sixteen zero bytes is written in full. Fixed fields have no length prefix, so
  // the reader relies on their size.
  g.push_back(
      {"sig.lean bye",
       SigLean{{.roomRef = 7,
                .peerId = s("ab"),
                .generation = filled(16, '\0'),
                .op = 4,
                .payload = Bytes::copyOf(std::string("{}"))}},
       0, "020d 0000 19000000 00000000 | 0700 | 02 6162 | " + rep("00", 16) + " | 04 | 02 7b7d"});
  // rid takes four bytes even for a small value, which makes the body 2 + 1 + 4 + 2 = 9 bytes.
  g.push_back(
      {"sig.snapshotChunk",
       SigSnapshotChunk{{.roomRef = 1, .peerId = s(""), .rid = 9, .value4 = Bytes::copyOf({0xAA})}},
       0, "020a 0000 09000000 00000000 | 0100 | 00 | 09000000 | 01 aa"});
  // audio
  g.push_back({"audio.frame with an empty payload",
               AudioFrame{{.roomRef = 3,
                           .source = 1,
                           .codec = Codec::opusCelt,
                           .channels = 2,
                           .position = 960,
                           .timeMs = 20}},
               0,
               "0301 0400 17000000 00000000 | 0300 01 01 02 00 00 | c003000000000000 |"
               " 1400000000000000"});
  // The payload is the last field and has no length prefix: it is whatever remains after the 23
  // fixed bytes. With "abc" the header says 0x1a, which is 26, and 26 - 23 leaves 3. The entry
  // before it has length 23, hence an empty payload.
  g.push_back({"audio.frame with a payload",
               AudioFrame{{.roomRef = 3,
                           .source = 1,
                           .codec = Codec::pcmFloat32,
                           .channels = 1,
                           .value5 = 4,
                           .value6 = 9,
                           .position = 0,
                           .timeMs = 1,
                           .payload = Bytes::copyOf(std::string("abc"))}},
               2,
               "0301 0400 1a000000 02000000 | 0300 01 03 01 04 09 | 0000000000000000 |"
               " 0100000000000000 | 616263"});
  // The opus format has wire value 0, so the last byte is a real value and not padding.
  g.push_back({"audio.listen",
               AudioListen{{.roomRef = 3, .rid = 0x10, .format = AudioFormat::opus}}, 1,
               "0305 0000 07000000 01000000 | 0300 | 10000000 | 00"});
  // value3 is optional and sits in the middle of the body. Setting it turns bit 0 on and puts 01
  // 71 ahead of value4.
  g.push_back({"audio.listening over datagrams",
               AudioListening{{.roomRef = 3, .rid = 0x10, .value3 = s("q"), .value4 = 0x0506}}, 0,
               "0306 0000 0b000000 00000000 | 01 | 0300 | 10000000 | 01 71 | 0605"});
  // With value3 unset the two bytes vanish and value4 follows rid directly, so the length drops
  // from 11 to 9.
  g.push_back({"audio.listening framed",
               AudioListening{{.roomRef = 3, .rid = 0x10, .value4 = 0x0506}}, 0,
               "0306 0000 09000000 00000000 | 00 | 0300 | 10000000 | 0605"});
  g.push_back(
      {"audio.replaced", AudioReplaced{{.roomRef = 3}}, 0, "0309 0000 02000000 00000000 | 0300"});
  // stat
  g.push_back({"stat.net", StatNet{{.value1 = 1, .value2 = 2, .value3 = 3, .value4 = 4}}, 0,
               "0901 0400 08000000 00000000 | 0100 0200 0300 0400"});
  // safety
  g.push_back(
      {"safety.getMe", SafetyGetMe{{.rid = 1}}, 0, "0504 0000 04000000 00000000 | 01000000"});
  // The empty value3 still costs one byte, its zero length. Leaving that byte out would shift
  // termsVersion and termsAccepted.
  g.push_back({"safety.me",
               SafetyMe{{.rid = 1,
                         .value2 = s("m"),
                         .value3 = s(""),
                         .termsVersion = s("v2"),
                         .termsAccepted = true}},
               0, "0505 0000 0c000000 00000000 | 01 | 01000000 | 01 6d | 00 | 02 7632 | 01"});
  // The second header pair is 0200 here, where most entries have 0000. It belongs to the message
  // type and is not set through a field.
  g.push_back({"safety.setBlock is critical",
               SafetySetBlock{{.rid = 2, .userId = s("u"), .blocked = true}}, 3,
               "0507 0200 07000000 03000000 | 02000000 | 01 75 | 01"});
  // Enumerations are written as one byte with their wire value: chat is 1 and spam is 6.
  g.push_back({"safety.report without optionals",
               SafetyReport{{.rid = 3,
                             .reportedUserId = s("u"),
                             .sessionId = s("s"),
                             .kind = ReportKind::chat,
                             .reason = ReportReason::spam}},
               0, "0509 0000 0b000000 00000000 | 00 | 03000000 | 01 75 | 01 73 | 01 | 06"});
  // details and createdAtMs take bits 1 and 2, giving 06. Bit 0 stays clear, so it stands for
  // another optional that is not set. The two fields add 2 + 8 bytes to the 11 of the entry above,
  // which gives 21, or 0x15.
  g.push_back({"safety.report with details and time",
               SafetyReport{{.rid = 3,
                             .reportedUserId = s("u"),
                             .sessionId = s("s"),
                             .kind = ReportKind::chat,
                             .reason = ReportReason::spam,
                             .details = s("x"),
                             .createdAtMs = 1}},
               0,
               "0509 0000 15000000 00000000 | 06 | 03000000 | 01 75 | 01 73 | 01 | 06 | 01 78 |"
               " 0100000000000000"});
  // With no optional set, the body is just the presence byte and roomRef, three bytes in total.
  g.push_back({"safety.recordingStop of everything", SafetyRecordingStop{{.roomRef = 4}}, 0,
               "050c 0200 03000000 00000000 | 00 | 0400"});
  // startedAt is a 64-bit value, so 0x10 is followed by seven zero bytes. The body adds up to 18
  // bytes, 0x12.
  g.push_back({"safety.recordingState",
               SafetyRecordingState{{.roomRef = 4,
                                     .active = true,
                                     .by = s("b"),
                                     .kind = RecKind::screen,
                                     .startedAt = 0x10,
                                     .displayName = s("B"),
                                     .reason = RecReason::disconnected}},
               0,
               "050d 0200 12000000 00000000 | 01 | 0400 | 01 | 01 62 | 02 | 1000000000000000 |"
               " 01 42 | 01"});
  // A list is a count followed by its elements back to back, with no length per element. One user
  // is 01 61 and an eight-byte number, so the body is 4 + 1 + 2 + 8 = 15 bytes.
  g.push_back({"safety.blocks",
               SafetyBlocks{{.rid = 5, .blocks = {BlockedUser{.userId = s("a"), .value2 = 7}}}}, 0,
               "0512 0000 0f000000 00000000 | 05000000 | 01 | 01 61 | 0700000000000000"});
  // fx
  g.push_back({"fx.reaction bare", FxReaction{{.subRef = 1, .kind = 1, .x = 0.5f, .y = 1.0f}}, 0,
               "0801 0000 0e000000 00000000 | 00 | 0100 | 01 | 0000003f | 0000803f | 00 | 00"});
  // Three optionals set bits 0 to 2, giving 07. The two 00 bytes between lineId and signedAt are
  // plain fields that the bare reaction writes as well, so optional and plain fields are
  // interleaved in a fixed order. The key and signature of auth add 32 + 64 bytes without
  // prefixes, for a body of 120 bytes, 0x78.
  g.push_back({"fx.reaction signed",
               FxReaction{{.subRef = 1,
                           .kind = 1,
                           .x = 0.5f,
                           .y = 1.0f,
                           .lineId = s("L"),
                           .signedAt = 2,
                           .auth = ChatAuth{.authorKey = filled(32, '\xAA'),
                                            .signature = filled(64, '\xBB')}}},
               0,
               "0801 0000 78000000 00000000 | 07 | 0100 | 01 | 0000003f | 0000803f | 01 4c | 00 |"
               " 00 | 0200000000000000 | " +
                   rep("aa", 32) + rep("bb", 64)});
  // Inside a burst, lineId is an ordinary string: empty, it is written as 00, whereas the
  // standalone reaction drops it and clears a bit. Coordinates left at zero still take four bytes
  // apiece.
  g.push_back(
      {"fx.burst",
       FxBurst{{.subRef = 2,
                .reactions = {Reaction{
                    .kind = 1, .lineId = s(""), .user = s("u"), .at = 5, .clientId = s("c")}},
                .value3 = 9}},
       0,
       "0802 0400 1d000000 00000000 | 0200 | 01 | 01 00000000 00000000 00 01 75"
       " 0500000000000000 01 63 | 09000000"});
  // toy
  g.push_back({"toy.msg stop to everyone", ToyMsg{{.roomRef = 3, .kind = ToyKind::stop}}, 0,
               "0601 0000 05000000 00000000 | 00 | 0300 | 05 | 00"});
  // Naming a peer sets bit 0 and inserts 01 70 between kind and payload. The entry above has
  // neither, and its empty payload is the final 00.
  g.push_back({"toy.msg ctrl to one peer",
               ToyMsg{{.roomRef = 3,
                       .kind = ToyKind::ctrl,
                       .peer = s("p"),
                       .payload = Bytes::copyOf(std::string("{}"))}},
               0, "0601 0000 09000000 00000000 | 01 | 0300 | 03 | 01 70 | 02 7b7d"});
  // The reason is a plain number, 10 written as 0a. The detail text is the optional that sets bit
  // 0.
  g.push_back({"toy.rejected",
               ToyRejected{{.roomRef = 3, .kind = ToyKind::grant, .reason = 10, .detail = s("d")}},
               0, "0602 0000 07000000 00000000 | 01 | 0300 | 01 | 0a | 01 64"});
  // ctl
  g.push_back({"ctl.leave", CtlLeave{{.roomRef = 5}}, 0, "0103 0000 02000000 00000000 | 0500"});
  // The 00 00 00 group is value5, value6 and the audio mode none, written although none of the
  // first two is set in the initializer. No audioFormat byte follows, as its presence bit is
  // clear.
  g.push_back({"ctl.join as a speaker",
               CtlJoin{{.rid = 1,
                        .roomId = s("r"),
                        .role = Role::speaker,
                        .name = s("n"),
                        .audio = AudioMode::none,
                        .value9 = true}},
               1,
               "0101 0000 0e000000 01000000 | 00 | 01000000 | 01 72 | 02 | 01 6e | 00 00 00 | 01"});
  // audioFormat goes between the audio mode and value9, not at the end. Since opus is 0 on the
  // wire, only its presence bit tells it apart from an unset format. The 00 before accessHash is
  // value9.
  g.push_back({"ctl.join as a listener with audio and access hash",
               CtlJoin{{.rid = 2,
                        .roomId = s("r"),
                        .role = Role::listener,
                        .name = s("n"),
                        .value5 = true,
                        .value6 = true,
                        .audio = AudioMode::listen,
                        .audioFormat = AudioFormat::opus,
                        .value9 = false,
                        .accessHash = s("h")}},
               0,
               "0101 0000 11000000 00000000 | 03 | 02000000 | 01 72 | 00 | 01 6e | 01 01 01 | 00 |"
               " 00 | 01 68"});
  // The participant is named by id and generation together, 2 + 2 + 16 = 20 bytes with roomRef.
  g.push_back(
      {"ctl.peerLeft",
       CtlPeerLeft{{.roomRef = 5, .participantId = s("p"), .generation = filled(16, '\x33')}}, 0,
       "0105 0000 14000000 00000000 | 0500 | 01 70 | " + rep("33", 16)});
  // The nested Peer has a presence byte of its own, after roomRef rather than at the start of the
  // body. Its bit 0 announces rttMs, whose 0x20 is written in two bytes as 2000.
  g.push_back({"ctl.peerJoined with a round-trip time",
               CtlPeerJoined{{.roomRef = 5,
                              .peer = Peer{.participantId = s("p"),
                                           .generation = filled(16, '\0'),
                                           .name = s("N"),
                                           .role = Role::performer,
                                           .transport = Transport::relay,
                                           .publishing = true,
                                           .rttMs = 0x20}}},
               0,
               "0104 0000 1c000000 00000000 | 0500 | 01 | 01 70 | " + rep("00", 16) +
                   " | 01 4e | 03 | 01 | 01 | 2000"});
  // value3 is not optional here, so an empty string ends the body with a zero length.
  g.push_back({"ctl.roomEnded kicked",
               CtlRoomEnded{{.roomRef = 5, .reason = RoomEnd::kicked, .value3 = s("")}}, 0,
               "010c 0000 04000000 00000000 | 0500 | 03 | 00"});
  // The presence bit for hls belongs to the outer message. HlsInfo itself starts straight with its
  // url and ends with a four-byte value3.
  g.push_back({"ctl.liveFull with an HLS offer",
               CtlLiveFull{{.roomRef = 5,
                            .value2 = 0,
                            .value3 = 1,
                            .hls = HlsInfo{.url = s("u"), .token = s("t"), .value3 = 0}}},
               0,
               "010f 0000 13000000 00000000 | 01 | 0500 | 00000000 | 01000000 | 01 75 | 01 74 |"
               " 00000000"});
  // Fields of RoomInfo left out of the initializer are still written: a four-byte zero and a
  // single 00 after the id, and another 00 after liveCapacity. Skipping them would move the counts
  // and the name.
  g.push_back({"ctl.rooms",
               CtlRooms{{.rid = 8,
                         .rooms = {RoomInfo{.id = s("a"),
                                            .liveCount = 3,
                                            .liveCapacity = 8,
                                            .displayName = s("A"),
                                            .isPrivate = true}}}},
               0,
               "0115 0000 18000000 00000000 | 08000000 | 01 | 01 61 | 00000000 | 00 | 03000000 |"
               " 08000000 | 00 | 01 41 | 01"});
  // Key and proof have fixed sizes of 32 and 64 bytes, so they follow each other with no prefix.
  // With 2 + 4 + 2 bytes before them the length is 104, 0x68.
  g.push_back(
      {"ctl.leanBind",
       CtlLeanBind{{.roomRef = 5,
                    .rid = 6,
                    .clientId = s("c"),
                    .deviceKey = filled(32, '\x44'),
                    .proof = filled(64, '\x55')}},
       0,
       "0126 0000 68000000 00000000 | 0500 | 06000000 | 01 63 | " + rep("44", 32) + rep("55", 64)});
  // The group 01 02 00 00 is audioClass, selection and two further bytes left at zero before
  // profileRev.
  g.push_back({"ctl.leanBound",
               CtlLeanBound{{.roomRef = 5,
                             .rid = 7,
                             .room = LeanRoom{.leanRoomId = s("L"),
                                              .roomKey = filled(32, '\x66'),
                                              .audioClass = 1,
                                              .selection = 2,
                                              .profileRev = 3,
                                              .keyMasterId = s("k"),
                                              .keyMasterRev = 4}}},
               0,
               "0127 0000 36000000 00000000 | 0500 | 07000000 | 01 4c | " + rep("66", 32) +
                   " | 01 02 00 00 | 03000000 | 01 6b | 04000000"});
  // live
  g.push_back({"live.unsubscribe", LiveUnsubscribe{{.subRef = 9}}, 0,
               "0403 0000 02000000 00000000 | 0900"});
  // The cursor has bit 1, so the presence byte is 02. The identity is written inline as two
  // strings and a role byte, with no length of its own.
  g.push_back({"live.subscribe with a cursor",
               LiveSubscribe{
                   {.rid = 3,
                    .roomId = s("r"),
                    .identity = Identity{.clientId = s("c"), .user = s("u"), .role = LiveRole::hls},
                    .value4 = true,
                    .cursor = 5}},
               0,
               "0401 0000 15000000 00000000 | 02 | 03000000 | 01 72 | 01 63 01 75 01 | 01 |"
               " 0500000000000000"});
  // Lone 00 bytes between the numbers are fields this entry leaves unset but which still take a
  // byte, while the optionals behind the leading 00 take none. The resume mode is 1. The total is
  // 65 bytes, 0x41.
  g.push_back({"live.snapshot without optionals",
               LiveSnapshot{{.rid = 4,
                             .subRef = 9,
                             .epoch = 1,
                             .serverNow = 2,
                             .cursor = 3,
                             .opsCursor = 4,
                             .lastDeleteAt = 5,
                             .hasMore = true,
                             .listenersCount = 6,
                             .mode = SnapshotMode::resume,
                             .clearEpoch = 7}},
               0,
               "0402 0000 41000000 00000000 | 00 | 04000000 | 0900 | 0100000000000000 |"
               " 0200000000000000 | 00 | 00 | 0300000000000000 | 00 | 0400000000000000 |"
               " 0500000000000000 | 00 | 01 | 06000000 | 01 | 0700000000000000"});
  g.push_back(
      {"live.chat",
       LiveChat{{.subRef = 9, .rid = 2, .text = s("hi"), .clientId = s("c"), .user = s("u")}}, 0,
       "0404 0000 0e000000 00000000 | 00 | 0900 | 02000000 | 02 6869 | 01 63 | 01 75"});
  // The event carries its own presence byte, 05, after subRef. Bits 0 and 2 are set, and the
  // optional behind bit 1 takes no space.
  g.push_back(
      {"live.chatEvent",
       LiveChatEvent{{.subRef = 9,
                      .event = ChatEvent{.seq = 1,
                                         .clientId = s("c"),
                                         .user = s("u"),
                                         .text = s("t"),
                                         .timestamp = 2,
                                         .memberId = s("m"),
                                         .sentAt = 3}}},
       0,
       "0405 0000 23000000 00000000 | 0900 | 05 | 0100000000000000 | 01 63 | 01 75 | 01 74 |"
       " 0200000000000000 | 01 6d | 0300000000000000"});
  // After rid come the zero presence byte of the operation and the kind, 2 for deleteAll. Author
  // and signature close the body as 96 raw bytes.
  g.push_back(
      {"live.chatOp delete-all",
       LiveChatOp{{.subRef = 9,
                   .rid = 1,
                   .op = ChatOp{.kind = ChatOpKind::deleteAll,
                                .room = s("r"),
                                .at = 5,
                                .author = filled(32, '\x77'),
                                .sig = filled(64, '\x88')}}},
       0,
       "0407 0000 72000000 00000000 | 0900 | 01000000 | 00 | 02 | 01 72 | 0500000000000000 |" +
           rep("77", 32) + rep("88", 64)});
  g.push_back({"live.roomCleared", LiveRoomCleared{{.subRef = 9, .clearEpoch = 0x0102}}, 0,
               "040b 0000 0a000000 00000000 | 0900 | 0201000000000000"});
  // With nothing set the body is still one byte long, because the presence byte is written even
  // when it is 00.
  g.push_back(
      {"live.roomsUpdated bare", LiveRoomsUpdated{}, 0, "040d 0000 01000000 00000000 | 00"});
  // limit is a 16-bit field, so 50 is 3200. The two eight-byte zeros before it are plain fields
  // left unset, not the optionals, which come last.
  g.push_back({"live.history with both optionals",
               LiveHistory{{.subRef = 9, .rid = 1, .limit = 50, .beforeSeq = 100, .clearEpoch = 2}},
               0,
               "0418 0000 29000000 00000000 | 03 | 0900 | 01000000 | 0000000000000000 |"
               " 0000000000000000 | 3200 | 6400000000000000 | 0200000000000000"});
  // The count 02 is followed by two eight-byte numbers, so the body is 2 + 1 + 16 = 19 bytes,
  // 0x13.
  g.push_back({"live.chatRetracted", LiveChatRetracted{{.subRef = 9, .seqs = {1, 2}}}, 0,
               "0427 0000 13000000 00000000 | 0900 | 02 | 0100000000000000 | 0200000000000000"});
  return g;
}

TEST(RoomFamiliesGolden, EncodesAndDecodesAsLaidOut) {
  for (const auto& g : roomGoldens()) {
    // Names the entry in failure output. The expectations do not stop the loop, so one run reports
    // every mismatching entry.
    SCOPED_TRACE(g.name);
    // Passing the expected text through unhex and toHex drops its bars and spaces, so both sides
    // are compared in the same spelling.
    EXPECT_EQ(toHex(encodeFrame(*g.msg, g.seq)), toHex(testing::unhex(g.frameHex)));
    // Kept in a named variable so the bytes outlive the loop over the frames made from them.
    const Bytes received = hexBytes(g.frameHex);
    int count = 0;
    for (const Frame& f : frames(received)) {
      EXPECT_TRUE(parseFrame(f) == g.msg);
      ++count;
    }
    // Without this count, input that yields no frame would pass, since the comparison inside the
    // loop would never run.
    EXPECT_EQ(count, 1);
  }
}

}  // namespace
}  // namespace qv::proto
