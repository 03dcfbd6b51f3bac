// The text form of group key messages: the writer's exact form and limit,
// the reader's checks.
#include <gtest/gtest.h>

#include <string>

#include "room_lean/group/gk_codec.h"

namespace qv::group {
namespace {

// Each byte field has its own fill value, so fields written in the wrong place show up in the
// expected text. The optional e stays unset.
GkHello sampleHello() {
  GkHello h;
  h.room = "room-1";
  h.slot = 4;
  h.x.fill(0xA1);
  h.id.fill(0x1D);
  h.sig.fill(0x5E);
  return h;
}

// Epoch 255 and slot 31 are the highest accepted values and from is the lowest, so the range test
// needs only one step beyond each.
GkKey sampleKey() {
  GkKey k;
  k.room = "room-1";
  k.epoch = 255;
  k.from = 0;
  k.to = 31;
  k.eph.fill(0xEE);
  k.box.fill(0xB0);
  k.id.fill(0x1D);
  k.sig.fill(0x5E);
  return k;
}

// Counts hex digits, not bytes: a 32-byte field takes 64 digits. The lengths in the reader's table
// are therefore digit counts.
std::string hex(char digit, size_t n) {
  return std::string(n, digit);
}

// Counts whole units, so "a1" repeated 32 times is the text of a 32-byte field.
std::string repeated(const std::string& unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

TEST(GkCodecTest, WritesMembersInOrderWithoutWhitespaceAndReadsThemBack) {
  GkHello h = sampleHello();
  EXPECT_EQ(GkCodec::encodeHello(h),
            "LEAN1{\"v\":1,\"op\":\"gk\",\"t\":\"hello\",\"room\":\"room-1\",\"slot\":4,\"x\":\"" +
                repeated("a1", 32) + "\",\"id\":\"" + repeated("1d", 32) + "\",\"sig\":\"" +
                repeated("5e", 64) + "\"}");
  EXPECT_EQ(GkCodec::decode(GkCodec::encodeHello(h)), GkMessage(h));
  // Zero must still be written: whether e is present decides, not its value.
  h.e = 0;
  const std::string withE = GkCodec::encodeHello(h);
  EXPECT_NE(withE.find(",\"e\":0}"), std::string::npos);
  EXPECT_EQ(GkCodec::decode(withE), GkMessage(h));

  const GkKey k = sampleKey();
  const std::string key = GkCodec::encodeKey(k);
  const std::string head =
      "LEAN1{\"v\":1,\"op\":\"gk\",\"t\":\"key\",\"room\":\"room-1\",\"epoch\":255,"
      "\"from\":0,\"to\":31,\"eph\":\"" +
      repeated("ee", 32) + "\",\"box\":\"" + repeated("b0", 48) + "\",\"id\":\"";
  // Only the start is compared literally; the id and signature after it are covered by the round
  // trip on the next line.
  EXPECT_EQ(key.substr(0, head.size()), head);
  EXPECT_EQ(GkCodec::decode(key), GkMessage(k));
  EXPECT_TRUE(GkCodec::isGk(key));
  // isGk must refuse an object spelled differently from the writer's form, and one without the
  // LEAN1 prefix.
  EXPECT_FALSE(GkCodec::isGk("LEAN1{\"op\": \"gk\"}"));
  EXPECT_FALSE(GkCodec::isGk("{\"op\":\"gk\"}"));
}

TEST(GkCodecTest, TheWriterRefusesMoreThan1024Bytes) {
  GkHello h = sampleHello();
  // The three hex fields alone take 64 + 64 + 128 = 256 digits, so a room of 1000 characters is
  // well past the limit.
  h.room = std::string(1000, 'r');
  // Caught by hand because the message text is checked as well as the type.
  try {
    GkCodec::encodeHello(h);
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "a gk message is larger than 1024 bytes");
  }
}

// A hello text with one member replaced (or removed when value is empty).
std::string helloWith(const std::string& member, const std::string& value) {
  // The value is inserted as raw JSON, so callers add the quotes for text and can also pass a
  // wrong type, such as a bare 7 for room.
  std::string text = GkCodec::encodeHello(sampleHello());
  const std::string key = "\"" + member + "\":";
  const size_t at = text.find(key);
  if (at == std::string::npos) {
    // A member the sample lacks, such as e, is added just before the closing brace.
    text.insert(text.size() - 1, "," + key + value);
    return text;
  }
  // A number ends at the next comma or brace. A text value ends after its closing quote instead,
  // so the next line replaces this position.
  size_t end = text.find_first_of(",}", at + key.size());
  if (text[at + key.size()] == '"') end = text.find('"', at + key.size() + 1) + 1;
  text.replace(at + key.size(), end - at - key.size(), value);
  return text;
}

TEST(GkCodecTest, TheReaderChecksEveryMember) {
  struct Case {
    const char* name;
    std::string text;
    bool decodes;
  };
  const std::string room64(64, 'r');
  // Each hello case departs from the valid sample in one respect, so a wrong result points at one
  // check. Pairs such as rooms of 64 and 65 characters fix the exact limits.
  const Case cases[] = {
      {"sample", GkCodec::encodeHello(sampleHello()), true},
      {"upper-case hex", helloWith("x", "\"" + hex('A', 64) + "\""), true},
      {"room of 64", helloWith("room", "\"" + room64 + "\""), true},
      {"room of 65", helloWith("room", "\"" + room64 + "r\""), false},
      {"empty room", helloWith("room", "\"\""), false},
      {"room not text", helloWith("room", "7"), false},
      {"v 2", helloWith("v", "2"), false},
      {"v text", helloWith("v", "\"1\""), false},
      {"op other", helloWith("op", "\"sig\""), false},
      {"slot 32", helloWith("slot", "32"), false},
      {"slot -1", helloWith("slot", "-1"), false},
      {"slot real", helloWith("slot", "1.5"), false},
      {"x short", helloWith("x", "\"" + hex('a', 62) + "\""), false},
      {"x not hex", helloWith("x", "\"" + hex('g', 64) + "\""), false},
      {"id short", helloWith("id", "\"" + hex('a', 63) + "\""), false},
      {"sig long", helloWith("sig", "\"" + hex('a', 130) + "\""), false},
      {"t other", helloWith("t", "\"bye\""), false},
      {"not json", "LEAN1{\"v\":1,", false},
      {"no prefix", GkCodec::encodeHello(sampleHello()).substr(5), false},
      {"array", "LEAN1[1]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GkCodec::decode(c.text).has_value(), c.decodes) << c.text;
  }
  // 1,025 characters are too many even when the JSON would parse.
  std::string padded = GkCodec::encodeHello(sampleHello());
  // The spaces go after the five-character prefix, where JSON allows whitespace, so only the
  // length can decide: 1024 passes and 1025 does not.
  padded.insert(5, std::string(1024 - padded.size(), ' '));
  ASSERT_EQ(padded.size(), 1024u);
  EXPECT_TRUE(GkCodec::decode(padded));
  padded.insert(5, " ");
  EXPECT_FALSE(GkCodec::decode(padded));
}

// Unlike a bad slot, a bad e does not refuse the hello; only the member itself is dropped. 255 is
// the highest value kept.
TEST(GkCodecTest, AnEpochOutOfRangeOrNotANumberIsLeftOut) {
  for (const std::string e : {"300", "\"5\"", "-1", "2.5", "null"}) {
    SCOPED_TRACE(e);
    auto m = GkCodec::decode(helloWith("e", e));
    ASSERT_TRUE(m);
    EXPECT_FALSE(std::get<GkHello>(*m).e);
  }
  auto m = GkCodec::decode(helloWith("e", "255"));
  ASSERT_TRUE(m);
  EXPECT_EQ(std::get<GkHello>(*m).e, std::optional<uint8_t>(255));
}

TEST(GkCodecTest, KeyFieldsAreRangeChecked) {
  const std::string good = GkCodec::encodeKey(sampleKey());
  // Replaces the first match in a valid key message. The searched text must occur, since replacing
  // at npos throws.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  EXPECT_FALSE(GkCodec::decode(with("\"epoch\":255", "\"epoch\":256")));
  EXPECT_FALSE(GkCodec::decode(with("\"to\":31", "\"to\":32")));
  EXPECT_FALSE(GkCodec::decode(with("\"from\":0", "\"from\":-1")));
  // Taking out one "b0" leaves a box of 47 bytes instead of 48; the next case makes eph 33 bytes
  // instead of 32.
  EXPECT_FALSE(GkCodec::decode(with("\"box\":\"b0", "\"box\":\"")));
  EXPECT_FALSE(GkCodec::decode(with("\"eph\":\"ee", "\"eph\":\"eeee")));
}

TEST(GkCodecTest, SignedBytesAreLabelFieldsAndKeys) {
  const GkHello h = sampleHello();
  const auto hello = GkCodec::helloSigned(h.room, h.slot, h.x);
  // Label, room, slot and x add up to 59 bytes, so the slot stands at index 20 + 6 = 26.
  ASSERT_EQ(hello.size(), 20u + 6u + 1u + 32u);
  EXPECT_EQ(std::string(hello.begin(), hello.begin() + 26),
            std::string(GkCodec::kHelloLabel) + "room-1");
  EXPECT_EQ(hello[26], 4);
  const GkKey k = sampleKey();
  const auto key = GkCodec::keySigned(k.room, k.epoch, k.from, k.to, k.eph, k.box);
  // In the key form, epoch, from and to follow the label and room at indexes 24, 25 and 26.
  ASSERT_EQ(key.size(), 18u + 6u + 3u + 32u + 48u);
  EXPECT_EQ(std::string(key.begin(), key.begin() + 18), GkCodec::kKeyLabel);
  EXPECT_EQ(key[24], 255);
  EXPECT_EQ(key[26], 31);
  // The labels differ within the first 18 characters, so the signed bytes of a hello can never
  // equal those of a key.
  EXPECT_NE(std::string(GkCodec::kHelloLabel).substr(0, 18), GkCodec::kKeyLabel);
}

}  // namespace
}  // namespace qv::group
