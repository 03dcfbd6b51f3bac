/*
 * Checks two parts of the card art without building a widget: the ink derived from a cue's palette
 * colour, and the hand-drawn sprites laid into the retro grid. The ink test compares the results
 * with darken or lighten on one light and one dark palette. The sprite test finds the outermost
 * drawn rows, then reads cells whose content is known from the drawing.
 */
#include <gtest/gtest.h>

#include "games_ui/stage/cards_art/pack.h"
#include "games_ui/stage/cards_art/retro_art.h"

namespace qv::stage {
namespace {

TEST(PackInk, NudgesTheCueColourAwayFromThePalette) {
  const PackPalette& paper = PackPalette::of(LiquidStyle::paper);
  const PackPalette& neon = PackPalette::of(LiquidStyle::neon);
  // The directions expected below rest on this: ink gets darker on a light palette and lighter on
  // a dark one.
  ASSERT_FALSE(paper.dark());
  ASSERT_TRUE(neon.dark());
  struct Case {
    PackCue cue;
    Argb paperColour, neonColour;
  };
  const Case cases[] = {
      {PackCue::mine, paper.primary, neon.primary}, {PackCue::opp, paper.secondary, neon.secondary},
      {PackCue::good, paper.good, neon.good},       {PackCue::bad, paper.bad, neon.bad},
      {PackCue::neutral, paper.text, neon.text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.cue));
    EXPECT_EQ(cueColour(paper, c.cue), c.paperColour);
    EXPECT_EQ(cueInk(paper, c.cue), darken(c.paperColour, 0.12));
    EXPECT_EQ(cueInk(neon, c.cue), lighten(c.neonColour, 0.12));
  }
  // good on paper, 0xFF2E7D4F: each channel 12 % of the way to 0.
  EXPECT_EQ(cueInk(paper, PackCue::good), 0xFF286E46u);
  const Pack pack = Pack::ofStyle(LiquidStyle::neon);
  // Compared by address, since a pack points at its style's shared palette and language.
  EXPECT_EQ(pack.palette, &neon);
  EXPECT_EQ(pack.lang, &LiquidLang::of(LiquidStyle::neon));
  EXPECT_EQ(pack.ink(PackCue::good), lighten(neon.good, 0.12));
}

// Gives -1 for a grid without a drawn cell, so an empty sprite cannot pass as one that starts in
// row 0.
int firstRow(const RetroGrid& g) {
  for (int r = 0; r < kRetroCells; ++r)
    for (int c : g[r])
      if (c != kRetroEmpty) return r;
  return -1;
}
int lastRow(const RetroGrid& g) {
  for (int r = kRetroCells - 1; r >= 0; --r)
    for (int c : g[r])
      if (c != kRetroEmpty) return r;
  return -1;
}

// The space above is half the spare rows, rounded down: a 5-row key leaves 7 of 12, so it fills
// rows 3 to 7. The blank row of "?" lies inside the drawing and does not move its ends.
TEST(RetroArt, SpritesAreCentredVerticallyAsDrawn) {
  struct Case {
    const char* name;
    int first, last;
  };
  // cloud has 7 rows, key 5, sun 12, "?" 11 with a blank one.
  for (const Case& c : {Case{"cloud", 2, 8}, Case{"key", 3, 7}, Case{"sun", 0, 11},
                        Case{"?", 0, 10}, Case{"eye", 3, 8}}) {
    SCOPED_TRACE(c.name);
    const auto grid = handDrawnRetro(c.name);
    ASSERT_TRUE(grid);
    EXPECT_EQ(firstRow(*grid), c.first);
    EXPECT_EQ(lastRow(*grid), c.last);
  }
  // "key" row 0: ".####......." (left-aligned as drawn).
  const RetroGrid key = *handDrawnRetro("key");
  const std::uint8_t row[12] = {0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
  for (int c = 0; c < 12; ++c) EXPECT_EQ(key[3][c], row[c]) << c;
  // "flower" accents are 2: ".####oo####." in art row 2, grid row 4.
  const RetroGrid flower = *handDrawnRetro("flower");
  EXPECT_EQ(flower[4][5], kRetroAccent);
  EXPECT_EQ(flower[4][4], kRetroBody);
  EXPECT_EQ(flower[4][0], kRetroEmpty);
  // A name without a drawing gives no grid at all, not a blank one.
  EXPECT_FALSE(handDrawnRetro("Heart"));
  EXPECT_FALSE(handDrawnRetro(""));
}

}  // namespace
}  // namespace qv::stage
