/*
 * Pins down the two conversions and the prefix test with literal inputs: UTF-8 decoding refuses
 * bad input as a whole, encoding repairs it with U+FFFD.
 */
#include "persistence_plugin/text_conversion.h"

#include <gtest/gtest.h>

namespace quorvanta_persistence {
namespace {

struct Utf8Case {
  const char* name;
  std::string input;
  std::u16string expected;  // empty: refused (for non-empty input)
};

// The refused rows reach different checks: 0x80 and 0xFF cannot lead a sequence, E2 82 lacks its
// third byte, C0 AF decodes to 0x2F, below the two-byte minimum 0x80, and F4 90 80 80 decodes to
// 0x110000.
TEST(TextConversion, Utf8ToWideIsStrict) {
  const Utf8Case cases[] = {
      {"ascii", "chat.identity.v1", u"chat.identity.v1"},
      {"two-byte", "\xC3\xA9", u"\u00E9"},
      {"astral", "\xF0\x9F\x94\x91", u"\U0001F511"},
      {"embedded NUL kept", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"0xFF", "k\xFF", u""},
      {"stray continuation", "\x80", u""},
      {"truncated", "\xE2\x82", u""},
      {"overlong slash", "\xC0\xAF", u""},
      {"encoded surrogate", "\xED\xA0\x80", u""},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToWide(c.input), c.expected) << c.name;
}

TEST(TextConversion, WideToUtf8ReplacesUnpairedSurrogates) {
  EXPECT_EQ(WideToUtf8(u"\U0001F511x"), "\xF0\x9F\x94\x91x");
  // The expected literal is split because a hex escape takes in every hex digit that follows, so
  // "a" would become part of \xBD.
  EXPECT_EQ(WideToUtf8(std::u16string(1, char16_t(0xD800)) + u"a"),
            "\xEF\xBF\xBD"
            "a");
  EXPECT_EQ(WideToUtf8(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
}

TEST(TextConversion, PrefixIgnoresAsciiCaseOnly) {
  EXPECT_TRUE(StartsWithIgnoringCase(u"chat.identity", u"CHAT."));
  EXPECT_TRUE(StartsWithIgnoringCase(u"x", u""));
  EXPECT_FALSE(StartsWithIgnoringCase(u"ch", u"chat"));
  // U+00C9 and U+00E9 differ only in case but lie outside ASCII, so they do not match.
  EXPECT_FALSE(StartsWithIgnoringCase(u"\u00E9t\u00E9", u"\u00C9"));
}

}  // namespace
}  // namespace quorvanta_persistence
