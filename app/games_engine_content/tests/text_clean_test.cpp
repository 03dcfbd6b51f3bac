#include <gtest/gtest.h>

#include <string>

#include "games_core/text_units.h"
#include "games_engine_content/text_clean.h"

namespace qv::games::content {
namespace {

TEST(TextClean, ComplimentText) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"  so \t\t kind\n\n\r\nto me  ", "so kind to me"},
      {"a\xC2\xA0\xC2\xA0 b", "a b"},           // no-break spaces fold
      {"left\xE2\x80\xAEright", "left right"},  // right-to-left override
      {"line\xE2\x80\xA8sep", "line sep"},      // U+2028
      {"zero\xE2\x80\x8Bwidth", "zero width"},  // U+200B
      {"iso\xE2\x81\xA6late", "iso late"},      // U+2066
      {"c1\xC2\x85next", "c1 next"},            // U+0085
      {"\xEF\xBB\xBF"
       "bom",
       "bom"},  // U+FEFF trims
      {"emoji \xF0\x9F\x98\x80 ok", "emoji \xF0\x9F\x98\x80 ok"},
      {"lone \xED\xA0\x80 kept", "lone \xED\xA0\x80 kept"},  // unpaired surrogate
      {"\t\n ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeComplimentText(c.in), c.out) << c.in;
}

TEST(TextClean, Statements) {
  EXPECT_EQ(sanitizeStatement(Json(5)), "");
  EXPECT_EQ(sanitizeStatement(Json(nullptr)), "");
  EXPECT_EQ(sanitizeStatement(Json("two\nwords")), "two words");
  EXPECT_EQ(sanitizeStatement(Json("a\xE2\x80\xA8"
                                   "b")),
            "a b");  // separators fold as space
  EXPECT_EQ(sanitizeStatement(Json(std::string(200, 'x'))), std::string(140, 'x'));

  // The emoji is one code point (two UTF-16 units) of the 140.
  std::string s = std::string(138, 'a') + "\xF0\x9F\x98\x80" + "bcdef";
  std::string cut = sanitizeStatement(Json(s));
  EXPECT_EQ(cut, std::string(138, 'a') + "\xF0\x9F\x98\x80" + "b");
  EXPECT_EQ(decodeUtf8(cut).size(), 140u);

  // A cut that ends on a blank is trimmed again.
  EXPECT_EQ(sanitizeStatement(Json(std::string(139, 'a') + " tail")), std::string(139, 'a'));
}

}  // namespace
}  // namespace qv::games::content
