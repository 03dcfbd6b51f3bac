/*
 * Paints the built-in art into images off screen and probes single pixels or compares whole
 * pictures. The probes sit at points where a wrong size, colour or clamp would change the result.
 * Expected colours come from ArtPalette, so a palette change does not break these tests, but a
 * change of proportions can.
 */
#include <gtest/gtest.h>

#include <QPainter>

#include "games_art/art_painters.h"
#include "games_art/tests/paint_support.h"

namespace qv::games_art {
namespace {

using testing::differingPixels;
using testing::isBlank;
using testing::paintedImage;
using testing::pixelIs;

// At the default 100 by 100 size a fraction of the box times 100 is a pixel coordinate.
QImage die(int value, QSize size = {100, 100}) {
  return paintedImage(size, [&](QPainter& p) { paintArtDie(p, QSizeF(size), value, 0); });
}

TEST(ArtPainters, DieShowsItsPipsAndClampsItsValue) {
  const std::pair<double, double> six[] = {{0.28, 0.26}, {0.72, 0.26}, {0.28, 0.5},
                                           {0.72, 0.5},  {0.28, 0.74}, {0.72, 0.74}};
  for (const auto& [x, y] : six) {
    EXPECT_TRUE(pixelIs(die(6), int(x * 100), int(y * 100), kArtInk)) << x << "," << y;
  }
  const QImage three = die(3);
  EXPECT_TRUE(pixelIs(three, 28, 28, kArtInk));
  EXPECT_TRUE(pixelIs(three, 50, 50, kArtInk));
  EXPECT_TRUE(pixelIs(three, 72, 72, kArtInk));
  // The top right corner must stay bare, which proves that the three runs from top left to bottom
  // right.
  EXPECT_TRUE(pixelIs(three, 72, 28, ArtPalette::of(0).paper));
  // These comparisons use zero tolerance, so a clamped value must give the very same picture: 0
  // and -4 draw as 1, and 9 draws as 6.
  EXPECT_EQ(differingPixels(die(0), die(1)), 0);
  EXPECT_EQ(differingPixels(die(-4), die(1)), 0);
  EXPECT_EQ(differingPixels(die(9), die(6)), 0);
  EXPECT_GT(differingPixels(die(2), die(3)), 0);
}

TEST(ArtPainters, SkinPicksThePlateColours) {
  // Pairs a skin with the one it wraps to, such as 5 to 1 and -1 to 3.
  const std::pair<int, int> sameAs[] = {{4, 0}, {5, 1}, {7, 3}, {-1, 3}};
  const auto back = [](int skin) {
    return paintedImage({72, 100}, [&](QPainter& p) { paintArtCardBack(p, {72, 100}, skin); });
  };
  for (const auto& [skin, base] : sameAs) {
    SCOPED_TRACE(skin);
    EXPECT_EQ(differingPixels(back(skin), back(base)), 0);
  }
  // Three probes on the middle row: the plate near the left edge, the disc at the centre (36, 50),
  // and the diamond 14 pixels to the right of it, outside the disc.
  EXPECT_TRUE(pixelIs(back(1), 10, 50, ArtPalette::of(1).body));
  EXPECT_TRUE(pixelIs(back(1), 36, 50, ArtPalette::of(1).body));  // the disc
  EXPECT_TRUE(pixelIs(back(1), 50, 50, ArtPalette::of(1).accent));
}

TEST(ArtPainters, WideBoxesKeepTheShapesSizedByTheShorterSide) {
  const QSizeF wide(200, 100);
  const QImage back = paintedImage({200, 100}, [&](QPainter& p) { paintArtCardBack(p, wide, 0); });
  // Diamond half-width 24 about the centre (100, 50), never 48.
  EXPECT_TRUE(pixelIs(back, 100 + 20, 50, ArtPalette::of(0).accent));
  EXPECT_TRUE(pixelIs(back, 100 - 20, 50, ArtPalette::of(0).accent));
  // 30 pixels from the centre lies outside a half-width of 24 but inside one of 48, so a diamond
  // scaled by the width would fail here.
  EXPECT_TRUE(pixelIs(back, 100 + 30, 50, ArtPalette::of(0).body));
  EXPECT_TRUE(pixelIs(back, 100, 50 - 20, ArtPalette::of(0).accent));

  const QImage mark =
      paintedImage({200, 100}, [&](QPainter& p) { paintArtMark(p, wide, ArtMarkKind::o, 0); });
  // Disc of radius 48 about (100, 50): nothing beyond it, paper inside.
  EXPECT_EQ(qAlpha(mark.pixel(100 + 52, 50)), 0);
  EXPECT_EQ(qAlpha(mark.pixel(100 - 52, 50)), 0);
  // 38 is within the disc's radius of 48 but outside the ring, which the next probe hits at 23.
  EXPECT_TRUE(pixelIs(mark, 100 + 38, 50, ArtPalette::of(0).paper));
  EXPECT_TRUE(pixelIs(mark, 100 + 23, 50, ArtPalette::of(0).body));  // the o ring
}

TEST(ArtPainters, LitPadsAndHighlightedTilesChangeOnlyTheirRole) {
  const auto pad = [](bool lit) {
    return paintedImage({80, 80}, [&](QPainter& p) { paintArtPad(p, {80, 80}, 2, lit); });
  };
  EXPECT_TRUE(pixelIs(pad(false), 40, 40, ArtPalette::of(2).body));
  EXPECT_TRUE(pixelIs(pad(true), 40, 40, ArtPalette::of(2).glow));
  const auto tile = [](bool on) {
    return paintedImage({80, 80}, [&](QPainter& p) { paintArtTile(p, {80, 80}, 0, on); });
  };
  // Row 2 lies on the border at the top of the tile. Its tolerance is 12, twice the default.
  EXPECT_TRUE(pixelIs(tile(false), 40, 2, ArtPalette::of(0).edge, 12));
  EXPECT_TRUE(pixelIs(tile(true), 40, 2, ArtPalette::of(0).glow, 12));
  // The highlight may recolour the border only, so the centre keeps the body colour.
  EXPECT_TRUE(pixelIs(tile(true), 40, 40, ArtPalette::of(0).body));
}

TEST(ArtPainters, EmptyBoxesDrawNothing) {
  const QSizeF empties[] = {{0, 0}, {0, 50}, {50, 0}};
  for (const QSizeF size : empties) {
    // The canvas is larger than the boxes, so a stray mark from one of these painters would show.
    const QImage image = paintedImage({60, 60}, [&](QPainter& p) {
      paintArtCardBack(p, size, 0);
      paintArtCardFace(p, size, "heart", 0);
      paintArtPad(p, size, 0, true);
      paintArtMark(p, size, ArtMarkKind::x, 0);
      paintArtDie(p, size, 3, 0);
      paintArtPlaceholder(p, size, "key", 0);
    });
    EXPECT_TRUE(isBlank(image));
  }
}

TEST(ArtPainters, PlaceholderTextShrinksToFitButNeverGrows) {
  const auto ph = [](std::string_view key, QSize size) {
    return paintedImage(size, [&](QPainter& p) { paintArtPlaceholder(p, QSizeF(size), key, 0); });
  };
  // The paper-coloured text spans at most the box less its margins.
  const auto paperColumns = [](const QImage& image) {
    // These start values make an image without text come out as 0. Otherwise the span counts both
    // end columns, hence the + 1.
    int first = image.width();
    int last = -1;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        // Red above 110 is taken as text, which tells the light lettering from the plate.
        if (qRed(image.pixel(x, y)) > 110) {
          first = std::min(first, x);
          last = std::max(last, x);
        }
      }
    }
    return last < 0 ? 0 : last - first + 1;
  };
  const int narrow = paperColumns(ph("abcdefghijkl", {40, 40}));
  // The lower bound makes sure the text was drawn at all; the upper one leaves 8 of the 40 pixels
  // as margin.
  EXPECT_GT(narrow, 10);
  EXPECT_LE(narrow, 32);
  const int small = paperColumns(ph("ab", {40, 40}));
  const int large = paperColumns(ph("ab", {200, 200}));
  EXPECT_EQ(small, large);  // short text keeps its 14 px size in a big box
  // A key ending in a dot has an empty label, so no text may appear.
  EXPECT_EQ(paperColumns(ph("word.", {60, 60})), 0);
}

}  // namespace
}  // namespace qv::games_art
