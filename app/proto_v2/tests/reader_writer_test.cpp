/*
 * Checks the two ends of the wire format: a Writer that fills a caller's fixed buffer and a Reader
 * that walks received bytes, both moving a position forward. Most value tests fix the exact bytes
 * and then read them back, while the failure tests fix which error wins and what happens to the
 * position. The length helpers are tested too, because callers size their buffers with them before
 * writing.
 */
#include <gtest/gtest.h>

#include <limits>

#include "proto_v2/reader.h"
#include "proto_v2/writer.h"
#include "test_util.h"

namespace qv::proto {
namespace {

using testing::hexBytes;
using testing::protoError;
using testing::toHex;

// Runs f on a Writer over a buffer of the given capacity and returns what was written as hex. The
// buffer is cut to the writer's position first, so unused capacity does not show up as zeros.
template <class F>
std::string written(size_t capacity, F&& f) {
  std::vector<uint8_t> buf(capacity);
  Writer w(buf);
  f(w);
  buf.resize(w.position());
  return toHex(buf);
}

// Seven bits go into each byte, lowest first, and the high bit says that more follow. 300 is 2 *
// 128 + 44, so it becomes 0x2c with the high bit set, ac, and then 02.
TEST(Varint, MinimalFormsBothWays) {
  const struct {
    uint64_t value;
    const char* hex;
  } cases[] = {
      {0, "00"},         {1, "01"},
      {127, "7f"},       {128, "8001"},
      {300, "ac02"},     {16383, "ff7f"},
      {16384, "808001"}, {std::numeric_limits<uint64_t>::max(), "ffffffffffffffffff01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    // Ten bytes are enough for 64 bits at seven per byte.
    EXPECT_EQ(written(10, [&](Writer& w) { w.varint(c.value); }), c.hex);
    EXPECT_EQ(varintLen(c.value) * 2, std::string(c.hex).size());
    const Bytes b = hexBytes(c.hex);
    Reader r(b);
    EXPECT_EQ(r.varint(), c.value);
    EXPECT_EQ(r.remaining(), 0u);
  }
}

TEST(Varint, MalformedFormsFail) {
  // Nine bytes carry 63 bits, so a tenth may add just one: ending in 01 is the largest value,
  // ending in 02 overflows. Input that stops while more bytes are announced is truncated instead.
  const struct {
    const char* hex;
    const char* error;
  } cases[] = {
      {"8000", "badVarint"},                  // longer than needed
      {"ff00", "badVarint"},                  // longer than needed
      {"ffffffffffffffffff02", "badVarint"},  // overflows 64 bits
      {"80808080808080808080", "badVarint"},  // more than ten bytes
      {"80", "truncated"},
      {"", "truncated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    const Bytes b = hexBytes(c.hex);
    Reader r(b);
    EXPECT_EQ(protoError([&] { r.varint(); }), c.error);
  }
}

// Only the count is read here, so no row needs the elements to be present. A malformed varint is
// reported before the cap is looked at. With kNoCap, a count of 2^63 fails as truncated rather
// than tooLong.
TEST(Caps, ReadingTestsTheReceivedCount) {
  const struct {
    const char* hex;
    uint64_t cap;
    const char* error;
  } cases[] = {
      {"20", 32, "no error"},
      {"21", 32, "tooLong:33:32"},
      {"ffffffffffffffffff01", 32, "tooLong:18446744073709551615:32"},
      {"8080808080808080807f", 32, "badVarint"},
      {"ffffffffffffffff7f", kNoCap, "no error"},     // 2^63 - 1
      {"80808080808080808001", kNoCap, "truncated"},  // 2^63 uncapped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    const Bytes b = hexBytes(c.hex);
    Reader r(b);
    EXPECT_EQ(protoError([&] { r.varintCap(c.cap); }), c.error);
  }
}

TEST(Caps, ReadingReportsTheCountAsText) {
  // The count 33 has no bytes behind it; tooLong shows that the cap is tested before the remaining
  // length.
  const Bytes b = hexBytes("21");
  Reader r(b);
  try {
    r.str(32);
    FAIL();
  } catch (const ProtoException& e) {
    ASSERT_EQ(e.details().size(), 2u);
    // The joined text would look the same for both types, so the variant alternatives are checked
    // one by one.
    EXPECT_EQ(std::get<std::string>(e.details()[0]), "33");
    EXPECT_EQ(std::get<uint64_t>(e.details()[1]), 32u);
  }
}

TEST(Caps, StringsAtAndOverTheCap) {
  const std::string at32(32, 'a');
  // 0x20 is the length prefix, 32. It is a literal of its own because a hex escape would swallow
  // an 'a' that followed it directly.
  const Bytes ok = Bytes::copyOf("\x20" + at32);
  Reader r(ok);
  EXPECT_EQ(r.str(32).text(), at32);

  // A count larger than the bytes left.
  const Bytes shortBody = hexBytes("05616263");
  Reader r2(shortBody);
  EXPECT_EQ(protoError([&] { r2.str(32); }), "truncated");

  std::vector<uint8_t> buf(64);
  Writer w(buf);
  EXPECT_EQ(protoError([&] { w.str(ProtoStr::of(std::string(33, 'a')), 32); }), "tooLong:33:32");
  // The cap counts bytes: eleven three-byte characters.
  std::string euros;
  for (int i = 0; i < 11; ++i) euros += "\xe2\x82\xac";
  EXPECT_EQ(protoError([&] { w.str(ProtoStr::of(euros), 32); }), "tooLong:33:32");
  // Both refused strings left the position at 0, so the cap is tested before the length prefix is
  // written.
  EXPECT_EQ(w.position(), 0u);
}

TEST(Caps, WritingFixedAndLists) {
  std::vector<uint8_t> buf(64);
  Writer w(buf);
  // A fixed field needs exactly its size: 31 bytes are refused just like 33, and with the same
  // error kind.
  EXPECT_EQ(protoError([&] { w.fixed(std::vector<uint8_t>(31), 32); }), "tooLong:31:32");
  EXPECT_EQ(protoError([&] { w.fixed(std::vector<uint8_t>(33), 32); }), "tooLong:33:32");
  const std::vector<int> items(3);
  EXPECT_EQ(protoError([&] { w.list(items, 2, [](Writer&, int) {}); }), "tooLong:3:2");
  EXPECT_EQ(w.position(), 0u);
}

// 1.5f is 0x3FC00000 and -2.0 is 0xC000000000000000, so floats go out low byte first like the
// integers.
TEST(Scalars, LittleEndianBothWays) {
  EXPECT_EQ(written(32,
                    [](Writer& w) {
                      w.u8(0xAB);
                      w.u16(0x1234);
                      w.u32(0x01020304);
                      w.u64(0x1122334455667788);
                      w.i8(-1);
                      w.f32(1.5f);
                      w.f64(-2.0);
                      w.boolean(true);
                    }),
            "ab"
            "3412"
            "04030201"
            "8877665544332211"
            "ff"
            "0000c03f"
            "00000000000000c0"
            "01");
  // The same bytes with one more 00 at the end, to read a false as well.
  const Bytes b = hexBytes("ab 3412 04030201 8877665544332211 ff 0000c03f 00000000000000c0 01 00");
  Reader r(b);
  EXPECT_EQ(r.u8(), 0xAB);
  EXPECT_EQ(r.u16(), 0x1234);
  EXPECT_EQ(r.u32(), 0x01020304u);
  EXPECT_EQ(r.u64(), 0x1122334455667788u);
  EXPECT_EQ(r.i8(), -1);
  EXPECT_EQ(r.f32(), 1.5f);
  EXPECT_EQ(r.f64(), -2.0);
  EXPECT_TRUE(r.boolean());
  EXPECT_FALSE(r.boolean());
  EXPECT_EQ(protoError([&] { r.u8(); }), "truncated");
}

TEST(Scalars, BoolOtherThanZeroOrOneFails) {
  const Bytes b = hexBytes("02");
  Reader r(b);
  EXPECT_EQ(protoError([&] { r.boolean(); }), "badBool:2");
}

TEST(Scalars, WideReadNeedsAllItsBytes) {
  const Bytes b = hexBytes("010203");
  Reader r(b);
  EXPECT_EQ(protoError([&] { r.u32(); }), "truncated");
  // The failed read used up none of the three bytes.
  EXPECT_EQ(r.position(), 0u);
}

// A bitmap of n bits takes n / 8 bytes, rounded up. Strict reading refuses a set bit at position n
// or above: with n = 9, ff01 passes and ff03 has bit 9 set. Lenient reading hands such bits back
// to the caller.
TEST(Bitmap, StrictAndLenient) {
  const struct {
    unsigned n;
    const char* hex;
    bool strict;
    const char* error;
    uint16_t bits;
  } cases[] = {
      {0, "", true, "no error", 0},          {2, "03", true, "no error", 3},
      {2, "07", false, "no error", 7},  // callers test only their own bits
      {2, "07", true, "badBitmap", 0},       {8, "ff", true, "no error", 0xFF},
      {9, "ff01", true, "no error", 0x1FF},  {9, "ff03", true, "badBitmap", 0},
      {9, "ff03", false, "no error", 0x3FF}, {1, "", false, "truncated", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    const Bytes b = hexBytes(c.hex);
    Reader r(b);
    uint16_t bits = 0;
    EXPECT_EQ(protoError([&] { bits = r.bitmap(c.n, c.strict); }), c.error);
    if (std::string(c.error) == "no error") {
      EXPECT_EQ(bits, c.bits);
    }
  }
  // The writer drops bits that do not belong: 0x105 cut to 3 bits is 5, while 9 bits keep bit 8 in
  // a second byte.
  EXPECT_EQ(written(4, [](Writer& w) { w.bitmap(0, 0xFF); }), "");
  EXPECT_EQ(written(4, [](Writer& w) { w.bitmap(3, 0x105); }), "05");
  EXPECT_EQ(written(4, [](Writer& w) { w.bitmap(9, 0x105); }), "0501");
}

// A blob is its bytes plus a varint count, so the total jumps where the count grows: 127 + 1, 128
// + 2, 16384 + 3. The list below is 1 + 3 * 4 = 13.
TEST(Lengths, BlobLen) {
  const struct {
    size_t n, len;
  } cases[] = {{0, 1}, {1, 2}, {127, 128}, {128, 130}, {16383, 16385}, {16384, 16387}};
  for (const auto& c : cases) EXPECT_EQ(blobLen(c.n), c.len) << c.n;
  const std::vector<int> items{1, 2, 3};
  EXPECT_EQ(lenList(items, [](int) { return size_t{4}; }), 13u);
  EXPECT_EQ(bitmapLen(0), 0u);
  EXPECT_EQ(bitmapLen(8), 1u);
  EXPECT_EQ(bitmapLen(9), 2u);
}

TEST(Writer, AFieldThatDoesNotFitWritesNothing) {
  std::vector<uint8_t> buf(5, 0xEE);
  Writer w(buf);
  w.u8(1);
  EXPECT_EQ(protoError([&] { w.u64(2); }), "bufferTooSmall");
  // Four bytes are left but the blob needs five with its count. The count alone would fit, yet it
  // must not be written either.
  EXPECT_EQ(protoError([&] { w.blob(std::vector<uint8_t>(4, 0), 100); }), "bufferTooSmall");
  EXPECT_EQ(w.position(), 1u);
  EXPECT_EQ(toHex(buf), "01eeeeeeee");
  w.blob(std::vector<uint8_t>(3, 0), 100);  // exactly fills the rest
  EXPECT_EQ(w.position(), 5u);
}

TEST(Reader, ListsGrowAsTheyAreRead) {
  // Count 1000 with two elements present: runs out of bytes, reserves nothing.
  const Bytes b = hexBytes("e807 01000000 02000000");
  Reader r(b);
  // The cap equals the announced count, e807 = 1000, so the cap cannot be what stops the read.
  EXPECT_EQ(protoError([&] { r.list(1000, [](Reader& rr) { return rr.u32(); }); }), "truncated");
  const Bytes ok = hexBytes("02 01000000 02000000");
  Reader r2(ok);
  EXPECT_EQ(r2.list(16, [](Reader& rr) { return rr.u32(); }), (std::vector<uint32_t>{1, 2}));
}

TEST(Reader, TakeAndRestAreViews) {
  const Bytes b = hexBytes("0102030405");
  Reader r(b);
  const Bytes two = r.take(2);
  const Bytes rest = r.rest();
  EXPECT_EQ(toHex(two.span()), "0102");
  EXPECT_EQ(toHex(rest.span()), "030405");
  EXPECT_TRUE(rest.sharesStorageWith(b));
  EXPECT_EQ(rest.data(), b.data() + 2);
  // The first rest() moved the reader to the end, so a second one gives an empty view and does not
  // throw.
  EXPECT_EQ(r.rest().size(), 0u);
}

}  // namespace
}  // namespace qv::proto
