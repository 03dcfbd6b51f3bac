/*
 * Checks that bodyLength, write and read of the nested bodies CallInfoG, LeanKey and ChatAuth
 * agree on one byte layout, and that wrong sizes and overlong lists are refused. The written()
 * helper sizes its buffer from bodyLength, so the two are checked against each other.
 * writePrefix() goes round CallInfoG::write, which lets lists past their cap reach the reader.
 * Outcomes are compared as text, with "no error" for success, so good and bad cases share a table.
 */
#include <gtest/gtest.h>

#include "proto_v2/body_types.h"
#include "proto_v2/families/sys.h"
#include "test_util.h"

namespace qv::proto {
namespace {

using testing::protoError;
using testing::toHex;

Bytes zeros(size_t n) {
  return Bytes::copyOf(std::vector<uint8_t>(n, 0));
}

CallInfoG emptyCall() {
  return CallInfoG{.callSecret = zeros(32)};
}

// The buffer has exactly bodyLength() bytes, and the position check catches a bodyLength() that
// promises more than write() produces.
std::vector<uint8_t> written(const CallInfoG& c) {
  std::vector<uint8_t> out(c.bodyLength());
  Writer w(out);
  c.write(w);
  EXPECT_EQ(w.position(), out.size());
  return out;
}

// The CallInfoG prefix up to `keys`: bitmap 0, seven empty strings, the
// secret, startedAt, ringSeconds, video.
void writePrefix(Writer& w) {
  // Two optionals fit one bitmap byte; 0 leaves out answeredAt and endsAt, so neither may follow
  // later in the body.
  w.bitmap(2, 0);
  for (int i = 0; i < 7; ++i) w.str(ProtoStr(), 128);
  w.fixed(zeros(32), 32);
  w.u64(0);
  w.u16(0);
  w.boolean(false);
}

TEST(CallInfoG, FixedPartAndOptionals) {
  // The 46 are 1 bitmap + 32 secret + 8 startedAt + 2 ringSeconds + 1 video, then the boolean
  // after the keys and the final value17 byte.
  CallInfoG c = emptyCall();
  // 46 fixed bytes, seven empty strings and three empty lists.
  EXPECT_EQ(c.bodyLength(), 46u + 7 + 3);
  EXPECT_EQ(written(c)[0], 0x00);
  c.answeredAt = 1;
  c.endsAt = 2;
  // Each optional adds 8 bytes and sets its own bit: answeredAt bit 0, endsAt bit 1, together
  // 0x03.
  EXPECT_EQ(c.bodyLength(), 46u + 7 + 3 + 16);
  EXPECT_EQ(written(c)[0], 0x03);

  c.callId = ProtoStr::of("call-1");
  c.keys = {
      LeanKey{.userId = ProtoStr::of("u1"), .deviceId = ProtoStr::of("d1"), .key = zeros(32)}};
  c.members = {ProtoStr::of("u1"), ProtoStr::of("u2")};
  c.participantNames = {CallName{.userId = ProtoStr::of("u1"), .name = ProtoStr::of("Ann")}};
  const auto bytes = written(c);
  const Bytes body = Bytes::copyOf(bytes);
  Reader r(body);
  EXPECT_EQ(CallInfoG::read(r), c);
  EXPECT_EQ(r.remaining(), 0u);
}

TEST(CallInfoG, BitmapIsStrict) {
  auto bytes = written(emptyCall());
  // Only bits 0 and 1 have a field behind them, so 0x04 sets a bit that means nothing here.
  bytes[0] = 0x04;
  const Bytes body = Bytes::copyOf(bytes);
  Reader r(body);
  EXPECT_EQ(protoError([&] { CallInfoG::read(r); }), "badBitmap");
  // The same byte in a message body is ignored.
  EXPECT_FALSE(SysPong::parse(testing::hexBytes("04 0100000000000000")).value2.has_value());
}

TEST(CallInfoG, ListCaps) {
  const struct {
    size_t keys, members;
    const char* error;
  } cases[] = {
      {256, 0, "no error"},
      {257, 0, "tooLong:257:256"},
      {0, 32, "no error"},
      {0, 33, "tooLong:33:32"},
  };
  for (const auto& c : cases) {
    // The largest case is 257 keys of 2 + 2 + 32 bytes, 9252 in all, so the buffer never causes
    // the error.
    std::vector<uint8_t> buf(64 * 1024);
    Writer w(buf);
    writePrefix(w);
    w.varint(c.keys);
    for (size_t i = 0; i < c.keys; ++i) {
      w.str(ProtoStr::of("u"), 128);
      w.str(ProtoStr::of("d"), 64);
      w.fixed(zeros(32), 32);
    }
    w.boolean(true);
    w.varint(c.members);
    for (size_t i = 0; i < c.members; ++i) w.str(ProtoStr::of("m"), 128);
    w.varint(0);
    w.u8(2);
    // Cut to what was written, so the reader is not given the unused zero bytes.
    buf.resize(w.position());
    const Bytes body = Bytes::copyOf(buf);
    Reader r(body);
    CallInfoG got;
    EXPECT_EQ(protoError([&] { got = CallInfoG::read(r); }), c.error) << c.keys << "/" << c.members;
    // After a throw, got still holds its defaults, so its lists are compared only on success.
    if (std::string(c.error) == "no error") {
      EXPECT_EQ(got.keys.size(), c.keys);
      EXPECT_EQ(got.members.size(), c.members);
      EXPECT_EQ(got.value17, 2);
    }
  }
}

// A fixed field has no length prefix, so a short value would shift whatever follows it. Its error
// is also "tooLong", as given:required: 63 bytes for a 64-byte signature give tooLong:63:64.
TEST(BodyTypes, FixedFieldsMustHaveTheirSize) {
  std::vector<uint8_t> buf(512);
  const struct {
    const char* name;
    std::function<void(Writer&)> write;
    const char* error;
  } cases[] = {
      {"chat auth",
       [](Writer& w) { ChatAuth{.authorKey = zeros(32), .signature = zeros(64)}.write(w); },
       "no error"},
      {"short signature",
       [](Writer& w) { ChatAuth{.authorKey = zeros(32), .signature = zeros(63)}.write(w); },
       "tooLong:63:64"},
      {"long author key",
       [](Writer& w) { ChatAuth{.authorKey = zeros(33), .signature = zeros(64)}.write(w); },
       "tooLong:33:32"},
      {"short call secret", [](Writer& w) { CallInfoG{.callSecret = zeros(31)}.write(w); },
       "tooLong:31:32"},
      {"short lean key", [](Writer& w) { LeanKey{.key = zeros(31)}.write(w); }, "tooLong:31:32"},
      {"long caller name",
       [](Writer& w) {
         CallInfoG c = emptyCall();
         c.callerName = ProtoStr::of(std::string(81, 'n'));
         c.write(w);
       },
       "tooLong:81:80"},
  };
  for (const auto& c : cases) {
    Writer w(buf);
    EXPECT_EQ(protoError([&] { c.write(w); }), c.error) << c.name;
  }
  EXPECT_EQ((ChatAuth{.authorKey = zeros(32), .signature = zeros(64)}.bodyLength()), 96u);
}

// Strings carry a length first: "u" is 01 75 and "dv" is 02 64 76. The key follows bare, for 2 + 3
// + 32 = 37 bytes.
TEST(BodyTypes, LeanKeyLayout) {
  const LeanKey k{.userId = ProtoStr::of("u"),
                  .deviceId = ProtoStr::of("dv"),
                  .key = Bytes::copyOf(std::vector<uint8_t>(32, 0xAB))};
  std::vector<uint8_t> out(k.bodyLength());
  Writer w(out);
  k.write(w);
  std::string key;
  for (int i = 0; i < 32; ++i) key += "ab";
  EXPECT_EQ(toHex(out),
            "0175"
            "026476" +
                key);
}

}  // namespace
}  // namespace qv::proto
