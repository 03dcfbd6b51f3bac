/*
 * Checks the message families used in rooms, mostly against hand-written bytes. Much of it is
 * about where parsing is strict and where it lets things pass: a message's own bitmap may carry
 * unknown bits while a nested body's may not, enumerations are refused when out of range while
 * some plain number fields are kept as they are, and text is not validated until it is read. The
 * rest covers list and byte caps on both sides and comparing floats by their bits. Messages are
 * written without a frame header and parsed through the class's own parse function.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "proto_v2/families/audio.h"
#include "proto_v2/families/ctl.h"
#include "proto_v2/families/fx.h"
#include "proto_v2/families/live.h"
#include "proto_v2/families/safety.h"
#include "proto_v2/families/sig.h"
#include "proto_v2/families/toy.h"
#include "proto_v2/registry.h"
#include "proto_v2/writer.h"
#include "test_util.h"

namespace qv::proto {
namespace {

using testing::filled;
using testing::hexBytes;
using testing::protoError;

// Writes just the body, into a buffer of exactly bodyLength() bytes. A length computed too small
// would therefore fail with bufferTooSmall.
template <class M>
std::vector<uint8_t> bodyOf(const M& m) {
  std::vector<uint8_t> out(m.bodyLength());
  Writer w(out);
  m.write(w);
  return out;
}

// A body type read on its own, as a nested one is.
template <class T>
T readBody(const std::string& hex) {
  const Bytes b = hexBytes(hex);
  Reader r(b);
  return T::read(r);
}

// The smallest useful peer: no optionals, so its bitmap is 0. The generation has to be given
// because it is a fixed field of 16 bytes.
Peer plainPeer() {
  return Peer{.participantId = ProtoStr::of("p"),
              .generation = filled(16, '\0'),
              .name = ProtoStr::of("n")};
}

// The two optionals are publisher and rosterGen, which is why the bitmap byte tested below is
// 0x03.
CtlJoined joinedWithBothOptionals() {
  return CtlJoined{{.roomRef = 1,
                    .rid = 2,
                    .selfId = ProtoStr::of("me"),
                    .value4 = filled(16, '\x01'),
                    .peers = {plainPeer()},
                    .publisher = ProtoStr::of("pub"),
                    .roomName = ProtoStr::of("Room"),
                    .rosterGen = 9}};
}

TEST(CtlMessages, JoinedBitmapIgnoresBitsAboveItsTwo) {
  const CtlJoined both = joinedWithBothOptionals();
  auto body = bodyOf(both);
  ASSERT_EQ(body[0], 0x03);
  // Bit 2 belongs to no field of this message; parsing must ignore it and still give an equal
  // message.
  body[0] = 0x07;
  EXPECT_TRUE(CtlJoined::parse(Bytes::copyOf(body)) == both);

  CtlJoined neither = both;
  neither.publisher.reset();
  neither.rosterGen.reset();
  // The bitmap byte stays in both, so the difference is 4 bytes for rosterGen and 1 + 3 for "pub".
  EXPECT_EQ(both.bodyLength() - neither.bodyLength(), 4 + blobLen(3));
}

TEST(CtlMessages, NestedPeerReadsItsBitmapStrictly) {
  auto body = bodyOf(CtlPeerJoined{{.roomRef = 1, .peer = plainPeer()}});
  ASSERT_EQ(body[2], 0x00);  // the peer's own bitmap, after roomRef
  // A peer has three optionals in bits 0 to 2, so 0x08 is the first bit without a meaning.
  body[2] = 0x08;
  EXPECT_EQ(protoError([&] { CtlPeerJoined::parse(Bytes::copyOf(body)); }), "badBitmap");
  // A peer without optionals is 20 bytes plus its two strings; all three add 36.
  Peer p = plainPeer();
  // The bitmap and the generation take 17 of the 20 bytes.
  EXPECT_EQ(p.bodyLength(), 20 + blobLen(1) + blobLen(1));
  p.rttMs = 1;
  p.backlog = 2;
  p.deviceKey = filled(32, '\x09');
  // The key adds 32 of the 36 bytes, the two numbers the other 4.
  EXPECT_EQ(p.bodyLength(), 56 + blobLen(1) + blobLen(1));
}

TEST(CtlMessages, ListCapsOnRead) {
  // A roster of 256 peers reads; the same bytes announcing 257 do not.
  CtlRoster roster{{.roomRef = 1}};
  for (int i = 0; i < 256; ++i) roster.peers.push_back(plainPeer());
  auto body = bodyOf(roster);
  EXPECT_TRUE(CtlRoster::parse(Bytes::copyOf(body)) == roster);
  ASSERT_EQ(body[2], 0x80);  // 256 as LEB128: 80 02
  // 81 02 is 1 + 2 * 128 = 257. There are still bytes for just 256 peers, yet the error is
  // tooLong, because the count is tested before any peer is read.
  body[2] = 0x81;
  EXPECT_EQ(protoError([&] { CtlRoster::parse(Bytes::copyOf(body)); }), "tooLong:257:256");

  // The block list of "ctl.joined" takes 5000 ids.
  CtlJoined joined = joinedWithBothOptionals();
  for (int i = 0; i < 5000; ++i) joined.blocked.push_back(ProtoStr::of("b"));
  EXPECT_TRUE(CtlJoined::parse(Bytes::copyOf(bodyOf(joined))) == joined);
  joined.blocked.push_back(ProtoStr::of("b"));
  // Computing the length of the over-long list works; the write is what throws.
  EXPECT_EQ(protoError([&] { bodyOf(joined); }), "tooLong:5001:5000");
}

TEST(CtlMessages, BadEnumerationsAndUncheckedBytes) {
  // In the peer rows, 0170 is the id "p" and the 32 zero digits are the 16 generation bytes. An
  // empty name, the role and the transport follow. The transport row uses role 2, which is
  // accepted, so parsing gets as far as the transport.
  const struct {
    const char* name;
    std::function<void()> parse;
    const char* error;
  } cases[] = {
      {"room end 4", [] { CtlRoomEnded::parse(hexBytes("0500 04 00")); }, "badEnum:RoomEnd:4"},
      {"peer role 5", [] { readBody<Peer>("00 0170" + std::string(32, '0') + "00 05 00 00"); },
       "badEnum:Role:5"},
      {"peer transport 2",
       [] {
         CtlPeerJoined::parse(hexBytes("0100 00 0170" + std::string(32, '0') + "00 02 02 00"));
       },
       "badEnum:Transport:2"},
      {"ice server with five urls", [] { readBody<IceServer>("00 05 00 00 00 00 00"); },
       "tooLong:5:4"},
      {"lean class 7 and selection 0",
       [] {
         // These two are kept as plain numbers, so a value without a known meaning reaches the
         // caller instead of failing the message.
         const auto m = CtlLeanChanged::parse(hexBytes("0100 07 00 05000000"));
         EXPECT_EQ(m.audioClass, 7);
         EXPECT_EQ(m.selection, 0);
       },
       "no error"},
      {"extra bytes after the last field",
       [] { EXPECT_EQ(CtlLeave::parse(hexBytes("0500 ffff")).roomRef, 5); }, "no error"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(protoError(c.parse), c.error) << c.name;
  }
  // The key is one byte short of its fixed 32, which is refused on writing.
  EXPECT_EQ(protoError([] {
              bodyOf(CtlLeanBind{{.deviceKey = filled(31, 'k'), .proof = filled(64, 'p')}});
            }),
            "tooLong:31:32");
}

TEST(CtlMessages, UncappedStringIsBoundByTheFrame) {
  CtlAdminDsp dsp{{.roomRef = 1, .rid = 2, .value3 = ProtoStr::of("")}};
  // The 10 bytes are the other fields plus this string's own 3-byte length, so the body is exactly
  // at the limit.
  dsp.value4 = ProtoStr::of(std::string(kMaxBodyLength - 10, 'x'));
  EXPECT_EQ(dsp.bodyLength(), kMaxBodyLength);
  EXPECT_TRUE(CtlAdminDsp::parse(Bytes::copyOf(bodyOf(dsp))) == dsp);
  // One byte more. The string has no cap of its own, so the frame encoder is what refuses it.
  dsp.value4 = ProtoStr::of(std::string(kMaxBodyLength - 9, 'x'));
  EXPECT_TRUE(protoError([&] { encodeFrame(dsp, 1); }).starts_with("frameTooLarge"));
}

TEST(LiveMessages, SnapshotOptionalsAndListCaps) {
  LiveSnapshot snap{{.rid = 1,
                     .subRef = 2,
                     .session = LiveSession{.status = SessionStatus::ended},
                     .title = ProtoStr::of("t"),
                     .readerSettings = ProtoStr::of("{}"),
                     .show = ProtoStr::of("{}"),
                     .readerLine = ReaderLine{},
                     .studio = StudioSettings{}}};
  auto body = bodyOf(snap);
  // All six optionals are present, bits 0 to 5; bit 6, set below, must be ignored.
  ASSERT_EQ(body[0], 0x3F);
  body[0] = 0x7F;
  EXPECT_TRUE(LiveSnapshot::parse(Bytes::copyOf(body)) == snap);

  // Each list at its cap reads.
  LiveSnapshot full{{.subRef = 2}};
  full.updates.resize(150);
  full.events.resize(50);
  full.ops.resize(60);
  // Author and signature are fixed fields of 32 and 64 bytes. Left empty, they would make the
  // write fail.
  for (auto& op : full.ops) {
    op.author = filled(32, 'a');
    op.sig = filled(64, 's');
  }
  full.typers.resize(50);
  EXPECT_TRUE(LiveSnapshot::parse(Bytes::copyOf(bodyOf(full))) == full);
}

TEST(LiveMessages, BodyTypesReadStrictly) {
  // The nested bitmap comes after the two-byte subRef, so 10 is bit 4 of the chat event itself.
  // The 192 zero digits are 96 bytes, 32 of author and 64 of signature. The retracted row has a
  // count of 0x41 = 65 and no entries, so the cap must be tested first.
  const struct {
    const char* name;
    std::function<void()> parse;
    const char* error;
  } cases[] = {
      {"chat event bitmap bit 4",
       [] { LiveChatEvent::parse(hexBytes("0900 10 0100000000000000 00 00 00 0000000000000000")); },
       "badBitmap"},
      {"chat op kind 3",
       [] {
         LiveChatOp::parse(
             hexBytes("0900 01000000 00 03 00 0000000000000000" + std::string(192, '0')));
       },
       "badEnum:ChatOpKind:3"},
      {"identity role 2", [] { LiveSubscribe::parse(hexBytes("00 01000000 00 00 00 02 01")); },
       "badEnum:LiveRole:2"},
      {"retracted 65 entries", [] { LiveChatRetracted::parse(hexBytes("0900 41")); },
       "tooLong:65:64"},
      {"verdict outcome 9",
       [] {
         EXPECT_EQ(LiveChatVerdict::parse(hexBytes("00 0900 01000000 00 09 00 00 00 00")).outcome,
                   9);
       },
       "no error"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(protoError(c.parse), c.error) << c.name;
  }
}

TEST(LiveMessages, TextsAreCheckedOnlyWhenRead) {
  // c3 opens a two-byte UTF-8 sequence and 28 cannot continue it. Parsing still succeeds and keeps
  // both bytes; the error comes from text().
  const auto m = LiveReaderSettingsState::parse(hexBytes("0900 02 c328"));
  EXPECT_EQ(m.readerSettings.size(), 2u);
  EXPECT_EQ(protoError([&] { (void)m.readerSettings.text(); }), "badUtf8");
  // A word's NaN time stamp reads; the reader drops it later.
  LiveReaderState state{
      {.subRef = 1, .line = ReaderLine{.words = List<ReaderWord>{ReaderWord{.at = 1.0}}}}};
  auto body = bodyOf(state);
  const uint8_t nan[8] = {0, 0, 0, 0, 0, 0, 0xF8, 0x7F};
  // The time stamp is the last field written, so the final 8 bytes are its double, low byte first,
  // and can be overwritten in place.
  std::copy(std::begin(nan), std::end(nan), body.end() - 8);
  const auto back = LiveReaderState::parse(Bytes::copyOf(body));
  EXPECT_TRUE(std::isnan((*back.line.words)[0].at));
  // With an ordinary double comparison this would fail, as NaN is unequal to itself.
  EXPECT_TRUE(back == LiveReaderState::parse(Bytes::copyOf(body)));
}

// Equal fields write equal bytes: a NaN equals itself, -0 is not 0.
TEST(SmallFamilies, FloatsCompareByTheirBits) {
  // 0000c07f is the float NaN 0x7FC00000 and 0000803f is 1.0.
  const Bytes nanX = hexBytes("00 0100 01 0000c07f 0000803f 00 00");
  const FxReaction a = FxReaction::parse(nanX);
  EXPECT_TRUE(std::isnan(a.x));
  EXPECT_TRUE(a == FxReaction::parse(nanX));
  AnyMessage any = a;
  // The holder must compare in the same way as the message inside it.
  EXPECT_TRUE(any == AnyMessage(a));
  FxReaction zero{{.x = 0.0f}};
  FxReaction negative{{.x = -0.0f}};
  // The == operator on floats would call these equal; they differ in the sign bit and so in the
  // bytes written.
  EXPECT_FALSE(zero == negative);
  EXPECT_NE(bodyOf(zero), bodyOf(negative));
}

TEST(SmallFamilies, ReadFailuresAndLeniency) {
  // Codec is refused at both ends, since 0 is no codec either. The burst row has a count of 0x21 =
  // 33 and nothing behind it. In the bitmap row, 08 sets a bit that no field uses, so the three
  // optionals stay absent and the fields after it are read from their usual places.
  const struct {
    const char* name;
    std::function<void()> parse;
    const char* error;
  } cases[] = {
      {"codec 0", [] { AudioFrame::parse(hexBytes("0300 01 00 01 00 00" + std::string(32, '0'))); },
       "badEnum:Codec:0"},
      {"codec 7", [] { AudioEffectiveFormat::parse(hexBytes("0300 07")); }, "badEnum:Codec:7"},
      {"audio format 3", [] { AudioListen::parse(hexBytes("0300 01000000 03")); },
       "badEnum:AudioFormat:3"},
      {"delivery 2", [] { SafetyReportRsp::parse(hexBytes("01000000 00 02 00 0000000000000000")); },
       "badEnum:Delivery:2"},
      {"rec kind 3", [] { SafetyRecordingStart::parse(hexBytes("0400 03")); }, "badEnum:RecKind:3"},
      {"report reason 9", [] { SafetyReport::parse(hexBytes("00 01000000 00 00 00 09")); },
       "badEnum:ReportReason:9"},
      {"toy kind 7", [] { ToyMsg::parse(hexBytes("00 0300 07 00")); }, "badEnum:ToyKind:7"},
      {"burst of 33", [] { FxBurst::parse(hexBytes("0100 21")); }, "tooLong:33:32"},
      {"fx bitmap bit 3 ignored",
       [] {
         const auto r = FxReaction::parse(hexBytes("08 0100 01 0000003f 0000803f 00 00"));
         EXPECT_FALSE(r.lineId || r.signedAt || r.auth);
         EXPECT_EQ(r.x, 0.5f);
       },
       "no error"},
      {"safety.me without terms version",
       [] { EXPECT_FALSE(SafetyMe::parse(hexBytes("00 01000000 00 00 01")).termsVersion); },
       "no error"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(protoError(c.parse), c.error) << c.name;
  }
  // A toy payload of 8192 bytes is written, one more is not.
  ToyMsg toy{{.roomRef = 1, .kind = ToyKind::ctrl, .payload = filled(8192, 'x')}};
  EXPECT_TRUE(ToyMsg::parse(Bytes::copyOf(bodyOf(toy))) == toy);
  toy.payload = filled(8193, 'x');
  EXPECT_EQ(protoError([&] { bodyOf(toy); }), "tooLong:8193:8192");
}

TEST(SmallFamilies, ToyRejectReasons) {
  const char* texts[] = {"unknown_kind", "not_adult_room",  "age_confirmation_required",
                         "too_large",    "bad_target",      "bad_version",
                         "bad_payload",  "not_participant", "no_host",
                         "no_recipient", "no_consent",      "not_host"};
  // The index is the reason number sent on the wire, so the order of the texts above matters.
  for (uint8_t i = 0; i < std::size(texts); ++i) EXPECT_EQ(toyRejectReason(i), texts[i]);
  // 12 is the first number past the table; numbers without a text get a general one.
  EXPECT_EQ(toyRejectReason(12), "rejected");
  EXPECT_EQ(toyRejectReason(255), "rejected");
  // Parsing keeps 0x0c as it is, so a reason without a text does not fail the message.
  EXPECT_EQ(ToyRejected::parse(hexBytes("00 0300 01 0c")).reason, 12);
}

}  // namespace
}  // namespace qv::proto
