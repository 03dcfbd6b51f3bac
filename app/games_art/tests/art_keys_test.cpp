/*
 * Checks the pure lookups that turn an art key and a skin number into drawing data. Tables of
 * cases run through tier0ArtFor, ArtPalette::of and placeholderLabel, and the trace names the row
 * that failed. The rows fix the edges: keys with a wrong case or an empty last part, skins outside
 * 0 to 3, and labels cut in the middle of multi-byte text.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "games_art/art_keys.h"

namespace qv::games_art {
namespace {

// The icon counts only in cardFace rows and the die only in die rows. Elsewhere they hold "" and 0
// as fillers that the loop does not compare.
struct KeyCase {
  const char* key;
  ArtElementKind kind;
  const char* icon;
  int die;
};

TEST(ArtKeys, KeysPickTheirBuiltInElement) {
  const KeyCase cases[] = {
      {"card.back", ArtElementKind::cardBack, "", 0},
      {"tile", ArtElementKind::tile, "", 0},
      {"pad", ArtElementKind::pad, "", 0},
      {"mark.x", ArtElementKind::mark, "", 0},
      {"mark.o", ArtElementKind::mark, "", 0},
      {"die.3", ArtElementKind::die, "", 3},
      {"die.1", ArtElementKind::die, "", 1},
      {"die.6", ArtElementKind::die, "", 6},
      {"die.7", ArtElementKind::placeholder, "", 0},
      {"die.0", ArtElementKind::placeholder, "", 0},
      {"die.x", ArtElementKind::placeholder, "", 0},
      {"die.-3", ArtElementKind::placeholder, "", 0},
      {"die.3.5", ArtElementKind::placeholder, "", 0},
      {"die.", ArtElementKind::placeholder, "", 0},
      {"heart", ArtElementKind::cardFace, "heart", 0},
      {"a.heart", ArtElementKind::cardFace, "heart", 0},
      {"a..heart", ArtElementKind::cardFace, "heart", 0},
      {"memory.pair.smile", ArtElementKind::cardFace, "smile", 0},
      {"Heart", ArtElementKind::placeholder, "", 0},
      {"heart.", ArtElementKind::placeholder, "", 0},
      {"", ArtElementKind::placeholder, "", 0},
      {"card.front", ArtElementKind::placeholder, "", 0},
      {"mark.X", ArtElementKind::placeholder, "", 0},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.key);
    // Skin 2 differs from the usual default of 0, so a lookup that dropped the skin would show.
    const Tier0Art art = tier0ArtFor(c.key, 2);
    EXPECT_EQ(art.kind, c.kind);
    EXPECT_EQ(art.skin, 2);
    if (c.kind == ArtElementKind::cardFace) {
      EXPECT_EQ(art.icon, c.icon);
    }
    if (c.kind == ArtElementKind::die) {
      EXPECT_EQ(art.dieValue, c.die);
    }
    // A placeholder must carry the whole key, since its label is worked out from it later.
    if (c.kind == ArtElementKind::placeholder) {
      EXPECT_EQ(art.artKey, c.key);
    }
  }
  EXPECT_EQ(tier0ArtFor("mark.x", 0).mark, ArtMarkKind::x);
  EXPECT_EQ(tier0ArtFor("mark.o", 0).mark, ArtMarkKind::o);
}

TEST(ArtKeys, SkinsWrapToFourPalettesNeverNegative) {
  // The wrap is a modulo that stays at zero or above, unlike the % operator: -1 gives 3, not -1.
  // INT_MIN is a multiple of 4 and lands on 0, while INT_MAX is one less than such a multiple and
  // lands on 3.
  const std::pair<int, const char*> cases[] = {{0, "Ocean"},       {1, "Forest"},     {2, "Ember"},
                                               {3, "Berry"},       {4, "Ocean"},      {5, "Forest"},
                                               {7, "Berry"},       {-1, "Berry"},     {-4, "Ocean"},
                                               {INT_MIN, "Ocean"}, {INT_MAX, "Berry"}};
  for (const auto& [skin, name] : cases) {
    SCOPED_TRACE(skin);
    EXPECT_EQ(ArtPalette::of(skin).name, name);
  }
  EXPECT_EQ(ArtPalette::of(2).accent, 0xFFFFB74Du);
  for (int skin = 0; skin < 4; ++skin) EXPECT_EQ(ArtPalette::of(skin).ink, kArtInk);
}

TEST(ArtKeys, PlaceholderLabelCountsCodePoints) {
  // Thirteen characters outside the basic plane: twelve survive whole.
  std::string thirteen;
  // Adds four bytes but one code point, so a cut after twelve points falls at byte 48.
  for (int i = 0; i < 13; ++i) thirteen += "\xF0\x9F\x8D\x95";  // U+1F355
  // The label is the text after the last dot, at most twelve code points long. An empty key gives
  // "?", yet a key that ends in a dot gives an empty label.
  const std::pair<std::string, std::string> cases[] = {
      {"", "?"},
      {"tile", "tile"},
      {"cards.abcdefghijklmnop", "abcdefghijkl"},
      {"abcdefghijkl", "abcdefghijkl"},
      {"word.", ""},
      {"a.b.c", "c"},
      {"x." + thirteen, thirteen.substr(0, 12 * 4)},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      // Malformed: continuation bytes alone count a point per four.
      {std::string(100, '\xB8'), std::string(48, '\xB8')},
  };
  for (const auto& [key, label] : cases) {
    SCOPED_TRACE(key);
    EXPECT_EQ(placeholderLabel(key), label);
  }
}

TEST(ArtKeys, MarkKindPrintsWithItsTypeName) {
  EXPECT_EQ(toString(ArtMarkKind::x), "ArtMarkKind.x");
  EXPECT_EQ(toString(ArtMarkKind::o), "ArtMarkKind.o");
}

}  // namespace
}  // namespace qv::games_art
