// The declaration mechanism itself, on a message that uses every wire type.
#include <gtest/gtest.h>

#include "proto_v2/frame.h"
#include "proto_v2/wire.h"
#include "test_util.h"

namespace qv::proto {
// Test messages live outside the anonymous namespace: their generated
// members are not all used here.
namespace test_msgs {
// TestInner puts a bitmap of its own in front of `a`, so `00 05` is a = 5 with b absent and `01 06
// 0178` is a = 6 with b = "x".
#define QV_TEST_INNER(F) \
  F(a, u8)               \
  F(b, opt<str<8>>)
QV_PROTO_BODY(TestInner, QV_TEST_INNER)

#define QV_TEST_ALL(F)          \
  F(small, u8)                  \
  F(mid, opt<u16>)              \
  F(after, u32)                 \
  F(signedByte, i8)             \
  F(single, f32)                \
  F(dbl, f64)                   \
  F(flag, bool)                 \
  F(count, varint)              \
  F(name, str<8>)               \
  F(anyText, str<>)             \
  F(data, blob<4>)              \
  F(key, fixed<2>)              \
  F(mode, ResumeMode)           \
  F(inner, TestInner)           \
  F(items, list<3, TestInner>)  \
  F(maybeInner, opt<TestInner>) \
  F(friend_, u8)                \
  F(tail, rest)
QV_PROTO_MESSAGE(TestAll, SysMessage, QV_TEST_ALL)

QV_PROTO_DEFINE_BODY(TestInner)
QV_PROTO_DEFINE_MESSAGE(0, 250, TestAll, "test.all", both, none, plain, none)

static_assert(TestAll::kOptionals == 2);
static_assert(TestInner::kOptionals == 1);
static_assert(TestAll::kHasViews);
}  // namespace test_msgs

// Named, not anonymous: the using-directive below must not reach other
// files compiled in the same unit.
namespace wire_tests {

using namespace test_msgs;

using testing::hexBytes;
using testing::protoError;
using testing::toHex;

// Leaves `mid`, `maybeInner` and `anyText` unset. The first two then write nothing, while the
// empty `anyText` still writes its zero length.
TestAll sample() {
  TestAll m;
  m.small = 1;
  m.after = 2;
  m.signedByte = -2;
  m.single = 1.0f;
  m.dbl = 0.5;
  m.flag = true;
  m.count = 300;
  m.name = ProtoStr::of("ab");
  m.data = Bytes::copyOf({0x0A});
  m.key = Bytes::copyOf({1, 2});
  m.mode = ResumeMode::soft;
  m.inner = TestInner{.a = 5};
  m.items = {TestInner{.a = 6, .b = ProtoStr::of("x")}};
  m.friend_ = 9;
  m.tail = Bytes::copyOf({0xFF, 0xEE});
  return m;
}

// The bytes are split where the optionals would go: `mid` between kHead and kBetween, `maybeInner`
// between kBetween and kTail. Each test puts the bitmap byte in front.
const char* kHead = "01";
// Runs from `after` to `items`, with numbers written low byte first. 300 is `ac 02`, as 0x2c + 2 *
// 128; `data` has a length in front, `key` has none.
const char* kBetween =
    "02000000 fe 0000803f 000000000000e03f 01 ac02 026162 00 010a 0102 02 | 00 05 |"
    " 01 01 06 0178";
const char* kTail = "09 ffee";

// The buffer is sized by bodyLength, so the position check ties that sum to what write really puts
// out. An over-cap field throws out of write before the check, which CapsOnBothSides relies on.
std::string bodyHex(const TestAll& m) {
  std::vector<uint8_t> out(m.bodyLength());
  Writer w(out);
  m.write(w);
  EXPECT_EQ(w.position(), out.size());
  return toHex(out);
}

TEST(Declaration, LayoutWithOptionalsAbsent) {
  const TestAll m = sample();
  // The absent optional leaves no gap: `after` follows `small` directly.
  const std::string hex = std::string("00") + kHead + kBetween + kTail;
  EXPECT_EQ(bodyHex(m), toHex(testing::unhex(hex)));
  EXPECT_EQ(TestAll::parse(hexBytes(hex)), m);
}

TEST(Declaration, LayoutWithOptionalsPresent) {
  TestAll m = sample();
  m.mid = 0x1234;
  m.maybeInner = TestInner{.a = 7};
  // Bits 0 and 1 give 03. 0x1234 is written low byte first, and `0007` is the inner body's empty
  // bitmap followed by a = 7.
  const std::string hex = std::string("03") + kHead + "3412" + kBetween + "0007" + kTail;
  EXPECT_EQ(bodyHex(m), toHex(testing::unhex(hex)));
  EXPECT_EQ(TestAll::parse(hexBytes(hex)), m);
}

TEST(Declaration, NestedBodyTypesReadStrictly) {
  // Message bitmap bits above its count are ignored; the inner body's are not.
  const std::string lenient = std::string("fc") + kHead + kBetween + kTail;
  // fc sets bits 2 to 7 and leaves the two real ones clear, so both optionals read as absent.
  EXPECT_EQ(TestAll::parse(hexBytes(lenient)), sample());
  std::string strictInner = std::string("00") + kHead + kBetween + kTail;
  const std::string marker = "| 00 05 |";
  const std::string full = std::string("00") + kHead + kBetween + kTail;
  strictInner = full;
  // Sets bit 1 where TestInner has just bit 0. The search works on the text before unhex, so
  // spaces and bars are part of the marker.
  strictInner.replace(full.find(marker), marker.size(), "| 02 05 |");
  EXPECT_EQ(protoError([&] { TestAll::parse(hexBytes(strictInner)); }), "badBitmap");
}

TEST(Declaration, CapsOnBothSides) {
  TestAll m = sample();
  m.items.resize(4);
  EXPECT_EQ(protoError([&] { bodyHex(m); }), "tooLong:4:3");
  m = sample();
  m.data = Bytes::copyOf({1, 2, 3, 4, 5});
  EXPECT_EQ(protoError([&] { bodyHex(m); }), "tooLong:5:4");
  m = sample();
  // A fixed field needs its exact size, so a value that is too short fails as well, with the same
  // `tooLong` text.
  m.key = Bytes::copyOf({1});
  EXPECT_EQ(protoError([&] { bodyHex(m); }), "tooLong:1:2");
  // Count 4 for a list capped at 3.
  std::string over = std::string("00") + kHead + kBetween + kTail;
  over.replace(over.find("| 01 01 06"), 10, "| 04 01 06");
  EXPECT_EQ(protoError([&] { TestAll::parse(hexBytes(over)); }), "tooLong:4:3");
}

struct NameCollector : FieldVisitor {
  std::vector<std::string> names;
  void add(const FieldInfo& f) { names.emplace_back(f.name); }
  void unsignedField(const FieldInfo& f, uint64_t&) override { add(f); }
  void signedField(const FieldInfo& f, int64_t&) override { add(f); }
  void floatField(const FieldInfo& f, double&) override { add(f); }
  void boolField(const FieldInfo& f, bool&) override { add(f); }
  void strField(const FieldInfo& f, ProtoStr&) override { add(f); }
  void bytesField(const FieldInfo& f, Bytes&) override { add(f); }
  // Returning `present` here and `n` in beginList leaves the message as it is; other answers would
  // add or drop values.
  bool optionalField(const FieldInfo&, bool present) override { return present; }
  size_t beginList(const FieldInfo& f, size_t n) override {
    add(f);
    return n;
  }
  void endList() override {}
  void beginBody(const FieldInfo& f) override { add(f); }
  void endBody() override {}
};

TEST(Declaration, FieldViewNamesFieldsInOrder) {
  TestAll m = sample();
  NameCollector c;
  m.visitFields(c);
  // `items` comes twice, from beginList and then from beginBody for its one element. Absent
  // optionals give no name, and `friend_` loses its underscore.
  const std::vector<std::string> expected{"small", "after", "signedByte", "single",  "dbl",
                                          "flag",  "count", "name",       "anyText", "data",
                                          "key",   "mode",  "inner",      "a",       "items",
                                          "items", "a",     "b",          "friend",  "tail"};
  EXPECT_EQ(c.names, expected);
}

TEST(Declaration, PublicReaderViewsCountThemselves) {
  const Bytes body = hexBytes("026162 0102");
  Reader r(body);
  const ProtoStr s = r.str(8);
  const Bytes b = r.take(2);
  EXPECT_EQ(detail::BytesAccess::useCount(body), 3u);
  EXPECT_FALSE(detail::BytesAccess::borrowed(s.bytes()));
  // A decoded message takes one count however many views it has.
  const TestAll m = TestAll::parse(hexBytes(std::string("00") + kHead + kBetween + kTail));
  // The Bytes passed to parse was a temporary and is gone, so this one count is the message's own
  // and keeps the bytes under its views alive.
  EXPECT_EQ(detail::BytesAccess::useCount(m.name.bytes()), 1u);
  EXPECT_TRUE(detail::BytesAccess::borrowed(m.items[0].b->bytes()));
}

}  // namespace wire_tests
}  // namespace qv::proto
