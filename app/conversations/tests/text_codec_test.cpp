/*
 * Checks the text helpers with tables of valid and malformed input, pairing functions where one
 * can confirm the other.
 */
#include <gtest/gtest.h>

#include "conversations/text_codec.h"

namespace qv::conv {
namespace {

const std::string kReplacement = "\xEF\xBF\xBD";

TEST(LossyUtf8, ReplacesEachMalformedSequenceOnce) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // The number of marks depends on where a sequence breaks. E2 82 is a valid beginning and gets
  // one mark, while C0 can start nothing, so C0 and AF get one each.
  const Case cases[] = {
      {"plain text stays", "h\xC3\xA9llo", "h\xC3\xA9llo"},
      {"a lone continuation byte",
       "a\x80"
       "b",
       "a" + kReplacement + "b"},
      {"a cut-short sequence at the end", "a\xE2\x82", "a" + kReplacement},
      {"a cut-short sequence before text", "\xE2\x82x", kReplacement + "x"},
      {"an overlong form", "\xC0\xAF", kReplacement + kReplacement},
      {"a surrogate", "\xED\xA0\x80", kReplacement + kReplacement + kReplacement},
      {"above U+10FFFF", "\xF4\x90\x80\x80",
       kReplacement + kReplacement + kReplacement + kReplacement},
      {"a four-byte character", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossyUtf8(c.in), c.out) << c.name;
    // Strict checking must accept exactly the inputs that the lossy conversion leaves unchanged.
    EXPECT_EQ(isStrictUtf8(bytesOf(c.in)), c.in == c.out) << c.name;
  }
}

TEST(Base64, RoundTripsEveryTailLength) {
  // Lengths 0 to 6 meet each remainder of three at least twice, so no, one and two padding signs
  // all occur.
  for (size_t n = 0; n < 7; ++n) {
    ByteVector data;
    for (size_t i = 0; i < n; ++i) data.push_back(static_cast<uint8_t>(0xF0 + i));
    const std::string text = base64Encode(data);
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(base64Decode(text), data) << n;
  }
  EXPECT_EQ(base64Encode(bytesOf("hi!")), "aGkh");
  EXPECT_EQ(base64Encode(bytesOf("h")), "aA==");
}

TEST(Base64, RefusesWhatIsNotPaddedStandardBase64) {
  // Covers missing, excess and misplaced padding, the URL-safe alphabet and embedded white space.
  for (const char* bad : {"aA", "aA=", "a===", "aA=a", "aA==aA==", "a-_A", "aGk h"}) {
    EXPECT_EQ(base64Decode(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace qv::conv
