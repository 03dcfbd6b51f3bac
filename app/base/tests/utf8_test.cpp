// The strict decoder against the forms a peer can send, and the encoder.
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace qv::base {
namespace {

TEST(Utf8, DecodesWhatIsUtf8AndRefusesTheRest) {
  const struct {
    std::string_view text;
    std::optional<std::u32string> strict;
    std::optional<std::u32string> keeping;
  } cases[] = {
      {"", U"", U""},
      {"a\x7F", U"a\x7F", U"a\x7F"},
      {"\xC3\xA9", U"\u00E9", U"\u00E9"},
      {"\xE2\x82\xAC", U"\u20AC", U"\u20AC"},
      {"\xF0\x9F\x98\x80", U"\U0001F600", U"\U0001F600"},
      {"\xF4\x8F\xBF\xBF", U"\U0010FFFF", U"\U0010FFFF"},
      // Overlong forms of '/' and of U+07FF and U+FFFF.
      {"\xC0\xAF", std::nullopt, std::nullopt},
      {"\xC1\xBF", std::nullopt, std::nullopt},
      {"\xE0\x9F\xBF", std::nullopt, std::nullopt},
      {"\xF0\x8F\xBF\xBF", std::nullopt, std::nullopt},
      // Beyond Unicode.
      {"\xF4\x90\x80\x80", std::nullopt, std::nullopt},
      {"\xF5\x80\x80\x80", std::nullopt, std::nullopt},
      // Surrogates: refused, or kept as code units.
      {"\xED\xA0\x80", std::nullopt, std::u32string(1, 0xD800)},
      {"\xED\xBF\xBF", std::nullopt, std::u32string(1, 0xDFFF)},
      // Cut short, a stray continuation byte, a lead byte without its tail.
      {"\xE2\x82", std::nullopt, std::nullopt},
      {"a\xF0\x9F\x98", std::nullopt, std::nullopt},
      {"\x80", std::nullopt, std::nullopt},
      {"\xC3"
       "a",
       std::nullopt, std::nullopt},
      {"\xFF", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(decodeUtf8(c.text), c.strict);
    EXPECT_EQ(isValidUtf8(c.text), c.strict.has_value());
    EXPECT_EQ(decodeUtf8KeepingSurrogates(c.text), c.keeping);
  }
}

TEST(Utf8, EncodingRoundTripsEveryLength) {
  const std::u32string text = U"a\u00E9\u20AC\U0001F600\U0010FFFF";
  const std::string bytes = encodeUtf8(text);
  EXPECT_EQ(bytes, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF");
  EXPECT_EQ(decodeUtf8(bytes), text);
}

}  // namespace
}  // namespace qv::base
