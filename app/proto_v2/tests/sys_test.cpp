/*
 * Checks the connection-level messages in three ways. A table of frames is encoded and parsed like
 * the room families, SysWelcome is parsed from hand-built bodies to probe presence bits and bad
 * enumerations, and small tests cover lengths, short or long bodies and the error helpers. The
 * golden tests work on whole frames with a twelve-byte header, while the others call parse on a
 * bare body. The welcome tests share one hex string and add the presence byte and the tail
 * themselves.
 */
#include <gtest/gtest.h>

#include "proto_v2/families/sys.h"
#include "proto_v2/families/sys_errors.h"
#include "proto_v2/registry.h"
#include "test_util.h"

namespace qv::proto {
namespace {

using testing::hexBytes;
using testing::protoError;
using testing::toHex;

// Returns the last message found in the input. If there is no frame, the result stays
// default-constructed.
AnyMessage parseOne(const std::string& frameHex) {
  const Bytes received = hexBytes(frameHex);
  AnyMessage out;
  for (const Frame& f : frames(received)) out = parseFrame(f);
  return out;
}

// Layouts written out from the field tables; each is checked both ways.
struct Golden {
  const char* name;
  AnyMessage msg;
  // Written as the last four header bytes, separate from the seq that SysAck carries in its body.
  uint32_t seq;
  std::string frameHex;
};

std::vector<Golden> goldens() {
  std::vector<Golden> g;
  // The body seq 0x01020304 uses four different bytes, so a wrong byte order would show as
  // 01020304 instead of 04030201.
  g.push_back({"ack", SysAck{{.channel = 3, .seq = 0x01020304}}, 7,
               "0005 0000 05000000 07000000 | 03 04030201"});
  g.push_back({"ping", SysPing{{.value = 0x1122334455667788}}, 0,
               "0003 0000 08000000 00000000 | 8877665544332211"});
  // The presence byte is there even without value2, so the body is 1 + 8 = 9 bytes against 17 in
  // the next entry.
  g.push_back({"pong without second value", SysPong{{.value = 5}}, 1,
               "0004 0000 09000000 01000000 | 00 0500000000000000"});
  g.push_back({"pong with second value", SysPong{{.value = 5, .value2 = 6}}, 1,
               "0004 0000 11000000 01000000 | 01 0500000000000000 0600000000000000"});
  g.push_back(
      {"ok", SysOk{{.value1 = 0, .rid = 42}}, 0, "0007 0000 05000000 00000000 | 00 2a000000"});
  // Account has wire value 6. The body is 4 bytes up to clientKind, 9 for the version, 4 of caps,
  // 1 for the kind and 4 for the credential, which makes 22, or 0x16.
  g.push_back({"hello, no resume, no client id",
               SysHello{{.minVersion = 2,
                         .maxVersion = 2,
                         .clientKind = 0,
                         .appVersion = ProtoStr::of("1.0.1+29"),
                         .caps = 0,
                         .authKind = AuthKind::account,
                         .credential = ProtoStr::of("tok")}},
               1,
               "0001 0000 16000000 01000000 | 00 02 02 00 | 08 312e302e312b3239 | 00000000 | 06 |"
               " 03 746f6b"});
  // Bits 0 and 1 announce clientId and resume. The empty credential still writes its zero length,
  // directly after the member kind, which is also 0. Resume is a prefixed token followed by a
  // counted list of 32-bit numbers.
  g.push_back(
      {"hello with client id and resume",
       SysHello{{.minVersion = 2,
                 .maxVersion = 2,
                 .clientKind = 0,
                 .appVersion = ProtoStr::of("v"),
                 .caps = 1,
                 .authKind = AuthKind::member,
                 .credential = ProtoStr::of(""),
                 .clientId = ProtoStr::of("c1"),
                 .resume = ResumeInfo{.token = Bytes::copyOf({0xAB, 0xCD}), .received = {1, 2}}}},
       2,
       "0001 0000 1b000000 02000000 | 03 02 02 00 | 01 76 | 01000000 | 00 | 00 |"
       " 02 6331 | 02 abcd | 02 01000000 02000000"});
  // The code is a 16-bit number: 4403 is 0x1133, hence 3311. value7 is optional and comes last,
  // after both strings.
  g.push_back({"error with value7",
               SysError{{.value1 = 0,
                         .rid = 42,
                         .code = 4403,
                         .retryAfterMs = 1000,
                         .key = ProtoStr::of("banned"),
                         .message = ProtoStr::of("No"),
                         .value7 = 7}},
               0,
               "0006 0000 17000000 00000000 | 01 00 2a000000 3311 e8030000 | 06 62616e6e6564 |"
               " 02 4e6f | 07"});
  g.push_back({"close",
               SysClose{{.code = 4001, .reason = ProtoStr::of("kicked"), .retryAfterMs = 60000}}, 0,
               "0008 0000 0d000000 00000000 | a10f | 06 6b69636b6564 | 60ea0000"});
  g.push_back({"flow", SysFlow{{.channel = 4, .state = FlowState::resume, .value3 = 9}}, 0,
               "0009 0000 06000000 00000000 | 04 01 09000000"});
  g.push_back({"draining", SysDraining{{.reconnectInMs = 30000, .resumeOk = true}}, 0,
               "000a 0000 05000000 00000000 | 30750000 01"});
  // The hosts list sets bit 1, giving 02. Bit 0 stays clear for another optional, and value4 is
  // written as 00 although empty.
  g.push_back({"member token",
               SysMemberToken{{.rid = 5,
                               .token = ProtoStr::of("t"),
                               .value3 = 1,
                               .value4 = ProtoStr::of(""),
                               .hosts = std::vector<ProtoStr>{ProtoStr::of("a")}}},
               0,
               "000d 0000 13000000 00000000 | 02 05000000 | 01 74 | 0100000000000000 | 00 |"
               " 01 01 61"});
  return g;
}

TEST(SysGolden, EncodesAndDecodesAsLaidOut) {
  for (const auto& g : goldens()) {
    SCOPED_TRACE(g.name);
    // Covers the header as well as the body, so a wrong length or sequence number fails here.
    EXPECT_EQ(toHex(encodeFrame(*g.msg, g.seq)), toHex(testing::unhex(g.frameHex)));
    EXPECT_TRUE(parseOne(g.frameHex) == g.msg);
  }
}

// sessionNumber 42, principal member "a:1", token 0102, replay, acked [5, 6],
// keep-alive 5000, limits 1..5, server "s1", features 5.
const char* kWelcomeHead =
    "01 02 2a00000000000000 00 03613a31 020102 00000000 01 02 05000000 06000000"
    " 0000000000000000 88130000 01000000 02000000 03000000 04 05 027331 05000000 00";

TEST(SysWelcome, BitsAboveTheCountAreIgnored) {
  // e0 sets bits 5 to 7. The five optionals use the lower bits, so none is expected, and the final
  // 01 is read as value19.
  const Bytes body = hexBytes(std::string("e0") + kWelcomeHead + "01");
  const SysWelcome w = SysWelcome::parse(body);
  EXPECT_EQ(w.sessionNumber, 42u);
  EXPECT_EQ(w.principal, PrincipalKind::member);
  EXPECT_EQ(w.principalId.text(), "a:1");
  EXPECT_EQ(w.resumeMode, ResumeMode::replay);
  EXPECT_EQ(w.acked, (List<uint32_t>{5, 6}));
  EXPECT_EQ(w.keepAliveMs, 5000u);
  EXPECT_EQ(w.limits.value5, 5);
  EXPECT_EQ(w.features, 5u);
  EXPECT_TRUE(w.value19);
  EXPECT_FALSE(w.primaryHost || w.hosts || w.value16 || w.accountUsername || w.value21);
  // The length is computed from the fields, so the stray bits must not have added anything.
  EXPECT_EQ(w.bodyLength(), body.size());
}

TEST(SysWelcome, OptionalFieldsInTheMiddle) {
  // primaryHost and hosts sit between value15 and value19.
  const Bytes body = hexBytes(std::string("06") + kWelcomeHead + "0168 02 0161 0162 00");
  // 06 sets bits 1 and 2. The tail then reads as "h", a list of "a" and "b", and value19 false.
  const SysWelcome w = SysWelcome::parse(body);
  EXPECT_EQ(w.primaryHost->text(), "h");
  ASSERT_EQ(w.hosts->size(), 2u);
  EXPECT_EQ((*w.hosts)[1].text(), "b");
  EXPECT_FALSE(w.value19);
  // Sized by bodyLength(), which must agree with what write() produces for the comparison below to
  // hold.
  std::vector<uint8_t> out(w.bodyLength());
  Writer wr(out);
  w.write(wr);
  EXPECT_EQ(toHex(out), toHex(body.span()));
}

TEST(SysWelcome, BadEnumerationsStopTheRead) {
  std::string head = kWelcomeHead;
  std::string badPrincipal = head;
  // The offset is the length of the text before the principal kind, spaces included. Changing the
  // spacing of kWelcomeHead breaks it, and the same goes for the resume mode below.
  badPrincipal.replace(std::string("01 02 2a00000000000000 ").size(), 2, "09");
  EXPECT_EQ(protoError([&] { SysWelcome::parse(hexBytes("00" + badPrincipal + "00")); }),
            "badEnum:PrincipalKind:9");
  std::string badMode = head;
  badMode.replace(std::string("01 02 2a00000000000000 00 03613a31 020102 00000000 ").size(), 2,
                  "03");
  EXPECT_EQ(protoError([&] { SysWelcome::parse(hexBytes("00" + badMode + "00")); }),
            "badEnum:ResumeMode:3");
}

TEST(SysHello, LengthWithoutOptionals) {
  const SysHello h{{.appVersion = ProtoStr::of("1.0.1+29"), .credential = ProtoStr::of("abc")}};
  // The 9 is the presence byte, three single bytes for versions and client kind, four for caps and
  // one for the auth kind. Both strings add their length prefix.
  EXPECT_EQ(h.bodyLength(), 9 + blobLen(8) + blobLen(3));
}

TEST(SysMessages, ExtraBytesAndShortBodies) {
  // The body needs five bytes, and the two after them are ignored rather than refused.
  EXPECT_EQ(SysOk::parse(hexBytes("00 2a000000 ffff")).rid, 42u);
  // An ack needs one byte and a four-byte number, but only three bytes follow the channel.
  EXPECT_EQ(protoError([] { SysAck::parse(hexBytes("03 040302")); }), "truncated");
  // A pong's second field is read when present.
  EXPECT_EQ(SysPong::parse(hexBytes("01 0100000000000000 0200000000000000")).value2, 2u);
}

// The mapping goes by individual code, not by subtracting 4000: 4401 gives 401, yet 4402 comes
// back unchanged, as do 4001 and 0. Codes 4500, 4503 and 4999 all give 500.
TEST(SysErrors, StatusOfEachCode) {
  const struct {
    uint16_t code, status;
  } cases[] = {{4400, 400}, {4401, 401}, {4403, 403},  {4404, 404},  {4429, 429}, {4500, 500},
               {4503, 500}, {4999, 500}, {4402, 4402}, {4001, 4001}, {0, 0}};
  for (const auto& c : cases) EXPECT_EQ(errorStatus(c.code), c.status) << c.code;
  for (const char* key : {"account_required", "banned", "kicked", "revoked", "dev_only_account"}) {
    EXPECT_TRUE(isRefusalKey(key)) << key;
  }
  // Matching is exact and case-sensitive, so "Banned" is not a refusal key although "banned" is,
  // and neither is the empty string.
  for (const char* key : {"lean_rate", "busy", "", "Banned", "not_found"}) {
    EXPECT_FALSE(isRefusalKey(key)) << key;
  }
}

}  // namespace
}  // namespace qv::proto
