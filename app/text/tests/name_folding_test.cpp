/*
 * Checks name folding on two levels. The first tests look into the generated tables directly, for
 * their sizes, for telling entries and for the complete set of look-alikes, so a changed table
 * shows up there by code point. The later ones go through the public functions, from the
 * candidates of single glyphs to whole names against reserved words. Each is a table of inputs and
 * expected results, and the failing input is printed.
 */
#include "text/name_folding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "text/name_folding_table.h"

namespace qv::app {
namespace {

namespace nf = name_folding_data;

// The reduction entry of a code point as the tables hold it.
std::optional<std::u32string> entryOf(char32_t cp) {
  // Looks up with plain linear scans, so the result does not depend on the sort order that the
  // binary searches in the folding code need. An '_' falls through to the multi-character table.
  for (const auto& r : nf::ranges()) {
    if (cp >= r.first && cp < r.first + r.length) {
      const char32_t c = r.chars[cp - r.first];
      if (c != U'_') return std::u32string(1, c);
    }
  }
  for (const auto& m : nf::multi()) {
    if (m.codePoint == cp) return std::u32string(m.text);
  }
  return std::nullopt;
}

TEST(NameFoldingTable, RangesHoldTheirEntryCounts) {
  struct Range {
    char32_t first;
    int length;
    int entries;
  };
  // Each row holds the first code point, the number of slots and how many slots are filled. The
  // range at 0x0386 has 242 slots with 48 entries, so the other 194 must hold '_'.
  const std::vector<Range> expected = {
      {0x00AA, 394, 253},   {0x02B0, 52, 8},    {0x0386, 242, 48}, {0x04D0, 36, 20},
      {0x1D2C, 148, 60},    {0x1E00, 509, 463}, {0x2070, 45, 36},  {0x2102, 126, 49},
      {0x226E, 1, 1},       {0x2460, 9, 9},     {0x24B6, 53, 53},  {0x2C7C, 2, 2},
      {0xFB29, 1, 1},       {0xFE15, 87, 11},   {0xFF01, 92, 71},  {0xFFE0, 2, 2},
      {0x1D400, 1024, 903}, {0x1F12B, 31, 28},  {0x1FBF0, 10, 10}};
  const auto ranges = nf::ranges();
  // Must stop the test on a mismatch, because the loop below indexes both lists with the same i.
  ASSERT_EQ(ranges.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ranges[i].first, expected[i].first);
    ASSERT_EQ(ranges[i].chars.size(), static_cast<std::size_t>(expected[i].length));
    EXPECT_EQ(std::count_if(ranges[i].chars.begin(), ranges[i].chars.end(),
                            [](char32_t c) { return c != U'_'; }),
              expected[i].entries);
  }
  // The two parts never overlap.
  for (const auto& m : nf::multi()) {
    for (const auto& r : ranges) {
      if (m.codePoint >= r.first && m.codePoint < r.first + r.length) {
        // A filled slot would win in the folding code, which looks at the ranges first, and the
        // longer entry for the same code point would never be reached.
        EXPECT_EQ(r.chars[m.codePoint - r.first], U'_')
            << std::hex << static_cast<std::uint32_t>(m.codePoint);
      }
    }
  }
}

TEST(NameFoldingTable, TellingRows) {
  struct Row {
    char32_t cp;
    std::optional<std::u32string> entry;
  };
  // The entries are shown as stored, before any look-alike reading: U+00B5 gives the Greek mu here
  // and becomes u only in a later step. The rows without an entry lie inside a range on an '_'
  // slot, so they also check that such a slot is not taken for a character. For capitals such as
  // U+2126 the folding code then goes on to the lower-case form.
  const std::vector<Row> rows = {
      {0x00C0, U"a"},         {0x00B2, U"2"},
      {0x00B5, U"\u03BC"},    {0x01FE, U"\u00F8"},
      {0x00C6, std::nullopt}, {0x00B4, std::nullopt},
      {0x2102, U"c"},         {0xFF21, U"a"},
      {0x1D400, U"a"},        {0x03F4, std::nullopt},
      {0x2126, std::nullopt}, {0x212A, std::nullopt},
      {0x00BC, U"1\u20444"},  {0x0132, U"ij"},
      {0x013F, U"l\u00B7"},   {0x01C4, U"dz"},
      {0x1E9A, U"a\u02BE"},   {0x203C, U"!!"},
      {0x20A8, U"rs"},        {0x2121, U"tel"},
      {0x2122, U"tm"},        {0x2103, U"\u00B0c"},
      {0x2161, U"ii"},        {0x2469, U"10"},
      {0x2474, U"(1)"},       {0x249C, U"(a)"},
      {0x3200, U"(\u1100)"},  {0x320E, U"(\u1100\u1161)"},
      {0x3371, U"hpa"},       {0xFB01, U"fi"},
      {0x1F100, U"0."},       {0x1F12A, U"\u3014s\u3015"},
      {0x1F190, U"dj"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(entryOf(row.cp), row.entry) << std::hex << static_cast<std::uint32_t>(row.cp);
  }
}

TEST(NameFoldingTable, LookAlikeRows) {
  struct Row {
    std::string_view letters;
    std::vector<char32_t> glyphs;
  };
  // Grouped by the letters offered. Their order counts, since the canonical form uses the first:
  // the final sigma is listed as "sc" and so folds to s. The last row holds glyphs that stand for
  // no letter and can only be skipped.
  const std::vector<Row> rows = {
      {"a", {0x0034, 0x0040, 0x1D00, 0x0251, 0x0430, 0x0467, 0x03B1}},
      {"b", {0x0038, 0x0432, 0x03B2, 0x03D0}},
      {"c",
       {0x00A2, 0x0028, 0x007B, 0x005B, 0x003C, 0x00A9, 0x1D04, 0x0254, 0x0441, 0x03F2, 0xA793}},
      {"d", {0x0257, 0x0501}},
      {"e",
       {0x0033, 0x20AC, 0x1D07, 0x025B, 0x0259, 0x0435, 0x0451, 0x0454, 0x04BD, 0x046F, 0x03B5,
        0x03F5}},
      {"f", {0x0192, 0xA730}},
      {"g", {0x0039, 0x0261, 0x0581, 0x050D}},
      {"h", {0x04BB, 0x043D}},
      {"i", {0x00A1, 0x0131, 0x0269, 0x026A, 0x01C3, 0x0456, 0x0457, 0x03B9}},
      {"il", {0x0031, 0x0021, 0x007C, 0x01C0, 0x04CF, 0xA4F2}},
      {"j", {0x0458, 0x03F3}},
      {"k", {0x0199, 0x1D0B, 0x043A, 0x049F, 0x03BA, 0x03F0}},
      {"l", {0x00A3, 0x0142, 0x029F, 0x019A}},
      {"m", {0x043C}},
      {"n", {0x0274, 0x043F, 0x043B, 0x0438, 0x03B7, 0x03D6, 0x0578}},
      {"o",
       {0x0030, 0x00F8, 0x00F0, 0x1D0F, 0x043E, 0x0275, 0x04E9, 0x047B, 0x03BF, 0x03C3, 0x03D1,
        0x03B8, 0x0585}},
      {"p", {0x0440, 0x03C1, 0x03F1, 0x0584}},
      {"q", {0x051B}},
      {"r", {0x00AE, 0x0280, 0xA785, 0x0433}},
      {"s", {0x0035, 0x0024, 0xA731, 0x023F, 0x0282, 0x0283, 0x0455}},
      {"sc", {0x03C2}},
      {"t", {0x0037, 0x002B, 0x1D1B, 0x0442, 0x03C4, 0xA729, 0xA787}},
      {"u", {0x1D1C, 0x03C5, 0x03BC, 0x057D}},
      {"v", {0x0475, 0x03BD}},
      {"w", {0x0461, 0x051D, 0x03C9}},
      {"x", {0x0445, 0x03C7}},
      {"y", {0x01B4, 0x028F, 0x04AF, 0x0443, 0x03B3, 0x03D2}},
      {"", {0xA4F8, 0xA4F9}},
  };
  std::size_t total = 0;
  const auto table = nf::lookAlikes();
  for (const auto& row : rows) {
    for (char32_t g : row.glyphs) {
      ++total;
      auto it =
          std::find_if(table.begin(), table.end(), [&](const auto& e) { return e.glyph == g; });
      // Stops the test here because the next line dereferences the iterator.
      ASSERT_NE(it, table.end()) << std::hex << static_cast<std::uint32_t>(g);
      EXPECT_EQ(it->letters, row.letters) << std::hex << static_cast<std::uint32_t>(g);
    }
  }
  EXPECT_EQ(total, 134u);
  // The rows list 134 different glyphs and each was found, so an equal table size means that the
  // table holds nothing beyond them. A new look-alike needs a new row and both counts raised.
  EXPECT_EQ(table.size(), 134u);
}

TEST(NamePositions, CandidatesOfSymbolsAndDigits) {
  using P = std::vector<NamePosition>;
  // '1' and '!' offer the same letters, but only '!' has the empty candidate, because a digit
  // counts as a written character and a punctuation mark may be decoration.
  EXPECT_EQ(namePositions("1"), (P{{"i", "l"}}));
  EXPECT_EQ(namePositions("!"), (P{{"i", "l", ""}}));
  EXPECT_EQ(namePositions("0"), (P{{"o"}}));
  EXPECT_EQ(namePositions("$"), (P{{"s", ""}}));
  // Each glyph keeps its own position, so a space or a dot shows up as a position with only the
  // empty candidate instead of vanishing.
  EXPECT_EQ(namePositions("A ."), (P{{"a"}, {""}, {""}}));
  EXPECT_EQ(namePositions("\u03C2"), (P{{"s", "c", ""}}));  // final sigma
  EXPECT_EQ(namePositions("\uA4F8"), (P{{""}}));
  // One code point can give several glyphs: ⅱ is two positions.
  EXPECT_EQ(namePositions("\u2171"), (P{{"i"}, {"i"}}));
}

TEST(FoldName, Table) {
  struct Case {
    const char* name;
    const char* folded;
  };
  // The cases take different routes to the letters: accents, full-width, circled and bold forms
  // are reduced through the tables, while the two signs have no entry and are lower-cased first.
  // In "Lily" both l turn into i, which gives "iiiy". The bytes FF and FE cannot start a
  // character, so each becomes one skippable glyph and nothing is left.
  const std::vector<Case> cases = {
      {"Lily", "iiiy"},
      {"StageAnchor", "stageanchor"},
      {"\u2126", "w"},                  // OHM SIGN: lower-cased to omega, read as w
      {"\u212A", "k"},                  // KELVIN SIGN: lower-cased to k
      {"Zo\u00EB \u00C5sa", "zoeasa"},  // accents
      {"\uFF31\uFF55\uFF4F", "quo"},    // full-width
      {"\u24E0\u24E4\u24DE", "quo"},    // circled small letters
      {"\U0001D42A\U0001D42E", "qu"},   // mathematical bold
      {"\u0130", "i"},                  // İ lower-cases to i and a combining dot
      {". . _ -", ""},
      {"", ""},
      {"\xff\xfe", ""},  // malformed UTF-8 counts as separators
      {"ǅ", "dz"},
  };
  for (const auto& c : cases) EXPECT_EQ(foldName(c.name), c.folded) << c.name;
}

TEST(NameFoldsTo, Table) {
  struct Case {
    const char* name;
    const char* target;
    bool folds;
  };
  // The whole name has to be used up. In "xStageAnchor" the x can neither be skipped nor start the
  // target, so no state survives; in "StageAnchorx" the same happens after the target is complete.
  // "1i1y" matches because both readings of '1' are compared as i. An empty name leaves only the
  // state with nothing matched, which is not enough for "a".
  const std::vector<Case> cases = {
      {"LILY", "iiiy", true},
      {"1i1y", "iiiy", true},
      {"St.ag3 Anch0r", "stageanchor", true},
      {"St.ag3 Anch0r!!!", "stageanchor", true},
      {"...StageAnchor", "stageanchor", true},
      {"\u0405tage\u0410nchor", "stageanchor", true},  // Cyrillic S and A
      {"xStageAnchor", "stageanchor", false},
      {"StageAnchorx", "stageanchor", false},
      {"StageAnchor", "", false},
      {"", "", false},
      {"", "a", false},
      {"Anchor", "stageanchor", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nameFoldsTo(c.name, c.target), c.folds) << c.name << " / " << c.target;
  }
}

TEST(ReservedNames, PerformerNames) {
  // Given in ordinary spelling with capitals, since the function folds the reserved names itself.
  const std::vector<std::string> reserved = {"Nova", "StageAnchor"};
  struct Case {
    const char* name;
    bool reserved;
  };
  // "n0va!" matches because the zero reads as o and the final mark may be skipped. "Novak" does
  // not, as the k is a plain letter left over, and "Stage" is only the beginning of a reserved
  // name.
  const std::vector<Case> cases = {
      {"St.ag3 Anch0r", true},
      {"\uFF33\uFF54\uFF41\uFF47\uFF45 \uFF21\uFF4E\uFF43\uFF48\uFF4F\uFF52", true},
      {"N\u00F6v\u00E1", true},
      {"\u24DD\u24DE\u24E5\u24D0", true},
      {"n0va!", true},
      {"Novak", false},
      {"Stage", false},
      {"Friendly Listener", false},
      {"...", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isReservedPerformerName(c.name, reserved), c.reserved) << c.name;
  // With no reserved names nothing can match, even a name that other lists hold.
  EXPECT_FALSE(isReservedPerformerName("Nova", {}));
  // A reserved name that folds to nothing matches nothing.
  const std::vector<std::string> blank = {"..."};
  EXPECT_FALSE(isReservedPerformerName("...", blank));
}

TEST(ReservedNames, BrandWord) {
  struct Case {
    const char* name;
    bool reserved;
  };
  // Unlike performer names, the word may stand anywhere, so "my_quorvanta_fan" is caught. Repeats
  // of the letter just read are allowed, but a foreign letter is not: the x in "quorvxanta" drops
  // the progress made, and so does the u after "quor" in "quorum vantage". "quorvant" stops at 8
  // of the 9 letters.
  const std::vector<Case> cases = {
      {"quorvanta", true},
      {"QUORVANTA", true},
      {"my_quorvanta_fan", true},
      {"quuorrvanta", true},
      {"quorvantta", true},
      {"q u o r v a n t a", true},
      {"qu0rv4nt4", true},
      {"\uFF51\uFF55\uFF4F\uFF52\uFF56\uFF41\uFF4E\uFF54\uFF41", true},
      {"\u24E0\u24E4\u24DE\u24E1\u24E5\u24D0\u24DD\u24E3\u24D0", true},
      {"\U0001D42A\U0001D42E\U0001D428\U0001D42B\U0001D42F\U0001D41A\U0001D427\U0001D42D"
       "\U0001D41A",
       true},
      {"qu\u043Erv\u0430nt\u0430", true},  // Cyrillic o and a
      {"q\u00FC\u00F6rv\u00E3nt\u00E0", true},
      {"quorvxanta", false},
      {"quorum vantage", false},
      {"quorvant", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isReservedBrandName(c.name), c.reserved) << c.name;
}

}  // namespace
}  // namespace qv::app
