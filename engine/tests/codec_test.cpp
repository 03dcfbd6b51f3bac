/*
 * Checks the binary value codec and the method codec built on it. Values are encoded and decoded
 * again, encoder output is compared with literal bytes, and broken input must be refused with a
 * reason that names the problem. Cases sit in tables walked by a loop, with SCOPED_TRACE putting
 * the row's name into a failure message. The tests share no state, so they can run in any order,
 * and a new case is usually one more row.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/standard_codec.h"

namespace qv::engine {
namespace {

using Bytes = std::vector<uint8_t>;

// Depth counts the lists, not the null at the centre: nested(0) is null and nested(2) is [[null]].
// Each pass copies the old value into a new one-element list before assigning it back.
EncodableValue nested(int depth) {
  EncodableValue v;
  for (int i = 0; i < depth; ++i) v = EncodableList{v};
  return v;
}

// One row of the round-trip table. `expected` is filled only where the decoded value differs from
// the input, as when a small int64 comes back as an int32.
struct RoundTrip {
  const char* name;
  EncodableValue value;
  EncodableValue expected;  // null: the value itself
};

std::vector<RoundTrip> roundTrips() {
  // These two limits mark where the encoding changes. 2147483647 still travels as an int32, while
  // i32max + 1 needs the int64 form; the widening to int64_t must come before the addition, or it
  // would overflow.
  constexpr int32_t i32min = std::numeric_limits<int32_t>::min();
  constexpr int32_t i32max = std::numeric_limits<int32_t>::max();
  // Keys of six different alternatives in one map, a list and a byte vector among them, so the
  // map's ordering has to work across alternatives. The int64 key is 1 << 40 because a smaller one
  // would come back as an int32 and the map would no longer equal its input.
  EncodableMap mixedKeys{
      {EncodableValue(), "null key"},
      {EncodableValue(true), "bool key"},
      {EncodableValue(int32_t{-7}), EncodableValue(1.25)},
      {EncodableValue(int64_t{1} << 40), "big key"},
      {EncodableValue(EncodableList{1, "x"}), EncodableValue(EncodableMap{{"in", "ner"}})},
      {EncodableValue(std::vector<uint8_t>{1, 2}), EncodableValue(std::vector<double>{0.5})},
  };
  // Some rows depend on how they are spelled. The unicode literal is split before "e" because a
  // hex escape takes in all hex digits that follow, and "e" is one. The string with NUL passes its
  // length, since the plain constructor would stop at the NUL. Lengths 254 and 70000 lie beyond
  // the one-byte and the 16-bit size form. Elements of a typed int64 list keep their width,
  // whereas an int64 on its own or in an EncodableList is narrowed when it fits.
  return {
      {"null", EncodableValue(), {}},
      {"true", true, {}},
      {"false", false, {}},
      {"int32 zero", int32_t{0}, {}},
      {"int32 min", i32min, {}},
      {"int32 max", i32max, {}},
      {"int64 just above int32", int64_t{i32max} + 1, {}},
      {"int64 just below int32", int64_t{i32min} - 1, {}},
      {"int64 min", std::numeric_limits<int64_t>::min(), {}},
      {"int64 max", std::numeric_limits<int64_t>::max(), {}},
      {"small int64 travels as int32", int64_t{5}, int32_t{5}},
      {"int64 at int32 min travels as int32", int64_t{i32min}, i32min},
      {"double", 3.5, {}},
      {"negative zero", -0.0, {}},
      {"infinity", std::numeric_limits<double>::infinity(), {}},
      {"nan", std::numeric_limits<double>::quiet_NaN(), {}},
      {"denormal", std::numeric_limits<double>::denorm_min(), {}},
      {"empty string", std::string(), {}},
      {"unicode string",
       "gr\xC3\xBC\xC3\x9F"
       "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xA7",
       {}},
      {"string with NUL", std::string("a\0b", 3), {}},
      {"string needing a 16-bit size", std::string(254, 'x'), {}},
      {"string needing a 32-bit size", std::string(70000, 'y'), {}},
      {"empty bytes", std::vector<uint8_t>{}, {}},
      {"bytes", std::vector<uint8_t>{0, 1, 254, 255}, {}},
      {"int32 list", std::vector<int32_t>{i32min, -1, 0, i32max}, {}},
      {"int64 list keeps small values", std::vector<int64_t>{0, 1, INT64_MIN}, {}},
      {"float32 list",
       std::vector<float>{0.5f, -1e30f, std::numeric_limits<float>::infinity()},
       {}},
      {"float64 list", std::vector<double>{1.0 / 3, -2.5e300}, {}},
      {"empty typed list", std::vector<double>{}, {}},
      {"empty list", EncodableList{}, {}},
      {"list of mixed values", EncodableList{EncodableValue(), 1, "two", 3.0, EncodableList{}}, {}},
      {"list with small int64 inside", EncodableList{int64_t{9}}, EncodableList{int32_t{9}}},
      {"empty map", EncodableMap{}, {}},
      {"map with non-string keys", mixedKeys, {}},
      {"deepest allowed nesting", nested(StandardMessageCodec::kMaxDepth), {}},
      {"long list", EncodableList(300, EncodableValue("e")), {}},
  };
}

TEST(EngineCodec, RoundTripsEveryValueType) {
  for (const auto& c : roundTrips()) {
    SCOPED_TRACE(c.name);
    Bytes bytes = StandardMessageCodec::encode(c.value);
    std::string error;
    auto decoded = StandardMessageCodec::decode(bytes, &error);
    ASSERT_TRUE(decoded.has_value()) << error;
    const EncodableValue& expected = c.expected.isNull() ? c.value : c.expected;
    // Compared apart from the value so that a wrong alternative shows up as two index numbers; the
    // comparison below could only report false.
    EXPECT_EQ(decoded->index(), expected.index());
    // The nan row passes only because equality here counts NaN as equal to itself. For negative
    // zero, equality may not see the sign, so a sign lost in decoding is caught by the byte
    // comparison that follows.
    EXPECT_TRUE(*decoded == expected);
    // Decoding is canonical: encoding the result gives the same bytes.
    EXPECT_EQ(StandardMessageCodec::encode(*decoded), bytes);
  }
}

// A round trip alone would still pass if encoder and decoder shared the same mistake. Literal
// bytes pin the format itself, which other encoders and decoders of it rely on.
TEST(EngineCodec, WritesTheDocumentedBytes) {
  struct Case {
    const char* name;
    EncodableValue value;
    Bytes bytes;
  };
  // Each message starts with a type byte; strings, lists and maps add a size, and numbers are
  // little-endian. For example 1.0 is 0x3FF0000000000000, so F0 3F come last, and 1 << 32 sets the
  // fifth payload byte. Typed list elements follow the count directly, with no padding for
  // alignment.
  const std::vector<Case> cases = {
      {"null", EncodableValue(), {0x00}},
      {"true", true, {0x01}},
      {"false", false, {0x02}},
      {"int32 little-endian", int32_t{0x01020304}, {0x03, 0x04, 0x03, 0x02, 0x01}},
      {"small int64 as int32", int64_t{-1}, {0x03, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"int64", int64_t{1} << 32, {0x04, 0, 0, 0, 0, 1, 0, 0, 0}},
      {"double", 1.0, {0x06, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {"string", "hi", {0x07, 0x02, 'h', 'i'}},
      {"bytes", std::vector<uint8_t>{9}, {0x08, 0x01, 0x09}},
      {"int32 list", std::vector<int32_t>{1}, {0x09, 0x01, 1, 0, 0, 0}},
      {"int64 list", std::vector<int64_t>{2}, {0x0A, 0x01, 2, 0, 0, 0, 0, 0, 0, 0}},
      {"float64 list", std::vector<double>{}, {0x0B, 0x00}},
      {"list", EncodableList{true}, {0x0C, 0x01, 0x01}},
      {"map", EncodableMap{{int32_t{1}, "a"}}, {0x0D, 0x01, 0x03, 1, 0, 0, 0, 0x07, 0x01, 'a'}},
      {"float32 list", std::vector<float>{1.0f}, {0x0E, 0x01, 0, 0, 0x80, 0x3F}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StandardMessageCodec::encode(c.value), c.bytes);
  }
  // Size forms: one byte below 254, then 254 + uint16, then 255 + uint32.
  Bytes s253 = StandardMessageCodec::encode(std::string(253, 'a'));
  // 253 is the largest size that fits in the single byte. Only the header is compared, as the rest
  // is the text.
  EXPECT_EQ(Bytes(s253.begin(), s253.begin() + 2), (Bytes{0x07, 253}));
  Bytes s254 = StandardMessageCodec::encode(std::string(254, 'a'));
  // The first 254 is the marker for a 16-bit size, the second is the low byte of the size itself:
  // 254 is FE 00.
  EXPECT_EQ(Bytes(s254.begin(), s254.begin() + 4), (Bytes{0x07, 254, 254, 0}));
  Bytes s65536 = StandardMessageCodec::encode(std::string(65536, 'a'));
  // 65536 is 0x00010000, one more than a uint16 holds, so the marker 255 is followed by 00 00 01
  // 00.
  EXPECT_EQ(Bytes(s65536.begin(), s65536.begin() + 6), (Bytes{0x07, 255, 0, 0, 1, 0}));
}

// Each row is matched on a fragment of the error text, so messages may be reworded as long as the
// fragment stays. Rows should be broken in one way only, or another check may answer first.
TEST(EngineCodec, RejectsMalformedInput) {
  Bytes tooDeep;
  // Runs kMaxDepth + 1 times, one list more than the deepest nesting that the round-trip table
  // accepts. The null added afterwards completes the message, leaving depth as its only defect.
  for (int i = 0; i <= StandardMessageCodec::kMaxDepth; ++i)
    tooDeep.insert(tooDeep.end(), {0x0C, 1});
  tooDeep.push_back(0x00);
  Bytes deepMaps;
  // Each level is a map with one entry, a null key whose value is the next map. The innermost
  // value is absent, so "too deep" must be reported before the decoder gets to the end; that holds
  // while kMaxDepth is below 5000.
  for (int i = 0; i < 5000; ++i) deepMaps.insert(deepMaps.end(), {0x0D, 1, 0x00});

  struct Case {
    const char* name;
    Bytes bytes;
    const char* reason;
  };
  // "exceeds" means that a count is checked against the bytes left before the elements are read. A
  // list of two with one byte left fails this way, since an element takes at least one byte; with
  // 0x03, 0x01 left the count passes and the int32 inside is "truncated". The huge int64 list
  // claims 0x10000000 elements, which is 2^31 bytes and too much for a signed 32-bit product. The
  // "shortest" and "int32 range" rows keep one encoding per value: 5 must not arrive as an int64.
  const std::vector<Case> cases = {
      {"empty input", {}, "truncated"},
      {"reserved type byte", {0x05, 0x00}, "unknown type byte 5"},
      {"type byte past the table", {0x0F}, "unknown type byte 15"},
      {"type byte 255", {0xFF}, "unknown type byte"},
      {"truncated int32", {0x03, 0x01, 0x02}, "truncated"},
      {"truncated int64", {0x04, 0, 0, 0, 0, 1}, "truncated"},
      {"truncated double", {0x06, 0, 0}, "truncated"},
      {"truncated size", {0x07, 0xFE, 0x01}, "truncated"},
      {"string longer than input", {0x07, 0x05, 'a'}, "exceeds"},
      {"invalid UTF-8", {0x07, 0x01, 0xFF}, "UTF-8"},
      {"overlong UTF-8", {0x07, 0x02, 0xC0, 0x80}, "UTF-8"},
      {"UTF-16 surrogate in UTF-8", {0x07, 0x03, 0xED, 0xA0, 0x80}, "UTF-8"},
      {"cut UTF-8 sequence", {0x07, 0x02, 'a', 0xE6}, "UTF-8"},
      {"16-bit size below 254", {0x07, 0xFE, 0x03, 0x00, 'a', 'b', 'c'}, "shortest"},
      {"32-bit size below 65536", {0x08, 0xFF, 0x01, 0x00, 0x00, 0x00, 0x00}, "shortest"},
      {"huge list count", {0x0C, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, "exceeds"},
      {"huge map count", {0x0D, 0xFE, 0x00, 0x10, 0x00, 0x00}, "exceeds"},
      {"huge int64 list count", {0x0A, 0xFF, 0x00, 0x00, 0x00, 0x10, 0x01}, "exceeds"},
      {"float64 list one byte short", {0x0B, 0x01, 0, 0, 0, 0, 0, 0, 0}, "exceeds"},
      {"bytes count past the end", {0x08, 0x03, 0x01}, "exceeds"},
      {"list element cut short", {0x0C, 0x02, 0x03, 0x01}, "truncated"},
      {"map value missing", {0x0D, 0x01, 0x07, 0x00}, "truncated"},
      {"list count past the end", {0x0C, 0x02, 0x00}, "exceeds"},
      {"duplicate map key", {0x0D, 0x02, 0x00, 0x01, 0x00, 0x02}, "duplicate"},
      {"int64 inside the int32 range", {0x04, 5, 0, 0, 0, 0, 0, 0, 0}, "int32 range"},
      {"trailing bytes", {0x00, 0x00}, "trailing"},
      {"trailing bytes after a list", {0x0C, 0x00, 0x01}, "trailing"},
      {"nesting one level too deep", tooDeep, "too deep"},
      {"thousands of nested maps", deepMaps, "too deep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(StandardMessageCodec::decode(c.bytes, &error).has_value());
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_FALSE(StandardMessageCodec::decode(c.bytes).has_value());  // no error pointer
  }
}

TEST(EngineCodec, MapsOrderKeysByAlternativeThenValue) {
  // Inserted out of order on purpose. The expected order puts null first, then int32, int64 and
  // strings, and compares values only within one alternative, so "a" precedes "b".
  EncodableMap m{{"b", 1}, {int32_t{2}, 2}, {EncodableValue(), 3}, {"a", 4}, {int64_t{1} << 40, 5}};
  std::vector<EncodableValue> keys;
  for (const auto& [k, v] : m) keys.push_back(k);
  const std::vector<EncodableValue> expected = {EncodableValue(), int32_t{2}, int64_t{1} << 40, "a",
                                                "b"};
  EXPECT_TRUE(keys == expected);
  // NaN keys do not break the map.
  EncodableMap nans{{std::nan(""), 1}, {1.0, 2}};
  // The second NaN must find the first one's entry, leaving two entries. With a plain < on
  // doubles, NaN would be equivalent to 1.0 as well, and the map's ordering would be invalid.
  nans[std::nan("")] = 3;
  EXPECT_EQ(nans.size(), 2u);
  // The temporary map lives to the end of the full expression, so the result is read there and not
  // kept.
  EXPECT_TRUE(findKey(EncodableMap{{"k", 7}}, "k") && *findKey(EncodableMap{{"k", 7}}, "k") == 7);
  EXPECT_EQ(findKey(EncodableMap{{"k", 7}}, "x"), nullptr);
}

// Equality looks at the alternative as well as the number, so int32 5 and int64 5 are different
// map keys. longValue() reads both as int64 but does not parse text: "5" throws.
TEST(EngineCodec, IntegerAlternativesStayDistinctButReadAlike) {
  EXPECT_FALSE(EncodableValue(int32_t{5}) == EncodableValue(int64_t{5}));
  EXPECT_EQ(EncodableValue(int32_t{5}).longValue(), 5);
  EXPECT_EQ(EncodableValue(int64_t{1} << 40).longValue(), int64_t{1} << 40);
  EXPECT_THROW(EncodableValue("5").longValue(), std::bad_variant_access);
  // A string literal converts to bool by a built-in conversion, which C++ prefers to one through
  // std::string; the value type has to prevent that.
  EXPECT_TRUE(EncodableValue("text").get<std::string>() != nullptr);  // never bool
}

// A call is two encoded values back to back, the method name and then the arguments. Both must be
// present and nothing may follow, so a call without arguments still carries a null.
TEST(EngineMethodCodec, CallsRoundTripAndMalformedCallsFail) {
  MethodCall call{"setVolume", EncodableMap{{"level", 0.5}}};
  auto decoded = StandardMethodCodec::decodeMethodCall(StandardMethodCodec::encodeMethodCall(call));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->method, "setVolume");
  EXPECT_TRUE(decoded->arguments == call.arguments);

  struct Case {
    const char* name;
    Bytes bytes;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"name is not a string", {0x03, 1, 0, 0, 0, 0x00}, "not a string"},
      {"arguments missing", {0x07, 0x01, 'm'}, "truncated"},
      {"trailing value", {0x07, 0x01, 'm', 0x00, 0x00}, "trailing"},
      {"empty", {}, "truncated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(StandardMethodCodec::decodeMethodCall(c.bytes, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

// Byte 0 opens a success envelope with one value, byte 1 an error envelope with code, message and
// details. Having no reply, or an empty one, means that nobody implemented the method.
TEST(EngineMethodCodec, EnvelopesDecodeToTheirResponse) {
  auto ok = StandardMethodCodec::decodeEnvelope(StandardMethodCodec::encodeSuccessEnvelope("v"));
  EXPECT_EQ(ok.kind, MethodResponse::Kind::success);
  EXPECT_TRUE(ok.value == EncodableValue("v"));

  auto err = StandardMethodCodec::decodeEnvelope(
      StandardMethodCodec::encodeErrorEnvelope({"busy", "try later", EncodableList{1}}));
  EXPECT_EQ(err.kind, MethodResponse::Kind::error);
  EXPECT_EQ(err.error.code, "busy");
  EXPECT_EQ(err.error.message, "try later");
  EXPECT_TRUE(err.error.details == EncodableValue(EncodableList{1}));

  // A null message (as other encoders write it) reads as empty.
  auto nullMessage = StandardMethodCodec::decodeEnvelope(Bytes{0x01, 0x07, 0x01, 'c', 0x00, 0x00});
  EXPECT_EQ(nullMessage.kind, MethodResponse::Kind::error);
  EXPECT_EQ(nullMessage.error.code, "c");
  EXPECT_EQ(nullMessage.error.message, "");

  EXPECT_EQ(StandardMethodCodec::decodeEnvelope(std::nullopt).kind,
            MethodResponse::Kind::notImplemented);
  EXPECT_EQ(StandardMethodCodec::decodeEnvelope(Bytes{}).kind,
            MethodResponse::Kind::notImplemented);

  // decodeEnvelope has no separate way to fail: a broken reply becomes an ordinary error response
  // with the code "codec_error", so callers handle it where they handle other errors.
  const std::vector<Bytes> malformed = {
      {0x02, 0x00},                                     // unknown envelope byte
      {0x00},                                           // success without value
      {0x00, 0x00, 0x00},                               // trailing
      {0x01, 0x03, 1, 0, 0, 0, 0x00, 0x00},             // code not a string
      {0x01, 0x07, 0x01, 'c', 0x03, 1, 0, 0, 0, 0x00},  // message not a string
      {0x01, 0x07, 0x01, 'c', 0x00},                    // details missing
  };
  for (const auto& bytes : malformed) {
    auto r = StandardMethodCodec::decodeEnvelope(bytes);
    EXPECT_EQ(r.kind, MethodResponse::Kind::error);
    EXPECT_EQ(r.error.code, "codec_error");
    EXPECT_FALSE(r.error.message.empty());
  }
}

}  // namespace
}  // namespace qv::engine
