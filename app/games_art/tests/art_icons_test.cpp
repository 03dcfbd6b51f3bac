/*
 * Checks the named icons by painting them into 64 px images and counting differing pixels. An
 * unknown name draws a ring, which serves as the reference for telling a real icon from the
 * fallback. The last case tests the polygon helper directly.
 */
#include <gtest/gtest.h>

#include <QPainter>

#include <stdexcept>
#include <string>

#include "games_art/art_icons.h"
#include "games_art/art_keys.h"
#include "games_art/tests/paint_support.h"

namespace qv::games_art {
namespace {

using testing::differingPixels;
using testing::isBlank;
using testing::paintedImage;

QImage icon(std::string_view name, QColor colour = QColor(0x23, 0x3B, 0x55), double size = 64) {
  return paintedImage({64, 64}, [&](QPainter& p) { paintArtIcon(p, name, colour, size); });
}

TEST(ArtIcons, EveryNameDrawsItsOwnPicture) {
  const QImage ring = icon("no such icon");
  ASSERT_FALSE(isBlank(ring));
  std::vector<QImage> drawn;
  for (std::string_view name : kArtIconNames) {
    SCOPED_TRACE(std::string(name));
    const QImage image = icon(name);
    EXPECT_GT(differingPixels(image, ring), 50);
    // Compares with the icons drawn so far, so each pair is checked once and two names sharing a
    // picture are caught.
    for (const QImage& other : drawn) EXPECT_GT(differingPixels(image, other), 20);
    drawn.push_back(image);
  }
}

TEST(ArtIcons, UnknownAndMiscasedNamesDrawTheRing) {
  const QImage ring = icon("zzz");
  // Names must match exactly: a capital, a trailing space or a plural is enough to get the ring.
  for (std::string_view name : {"", "Heart", "HEART", "heart ", "stars"}) {
    SCOPED_TRACE(std::string(name));
    EXPECT_EQ(differingPixels(icon(name), ring), 0);
  }
}

TEST(ArtIcons, SameArgumentsSamePictureAndNothingAtSizeZero) {
  for (std::string_view name : {"heart", "anchor", "cloud", "smile"}) {
    EXPECT_EQ(differingPixels(icon(name), icon(name)), 0);
    EXPECT_GT(differingPixels(icon(name, Qt::red), icon(name, Qt::blue)), 0);
    EXPECT_TRUE(isBlank(icon(name, Qt::red, 0)));
    EXPECT_TRUE(isBlank(icon(name, Qt::red, -5)));
  }
}

TEST(ArtIcons, IconsStayInsideTheirSquare) {
  // Drawn at 32 in a 64 box, nothing may land outside (0, 0)-(32, 32)
  // beyond half a stroke of anti-aliasing.
  for (std::string_view name : kArtIconNames) {
    SCOPED_TRACE(std::string(name));
    const QImage image = icon(name, Qt::white, 32);
    for (int y = 0; y < 64; ++y) {
      for (int x = 0; x < 64; ++x) {
        // Leaves 3 px beyond the 32 px square for strokes that straddle its edge.
        if (x < 35 && y < 35) continue;
        ASSERT_EQ(qAlpha(image.pixel(x, y)), 0) << x << "," << y;
      }
    }
  }
}

TEST(ArtIcons, PolyClosesThroughScaledPointsAndRefusesNone) {
  const QPointF points[] = {{0, 0}, {1, 0}, {0, 1}};
  const QPainterPath path = artPoly(points, 10);
  EXPECT_EQ(path.boundingRect(), QRectF(0, 0, 10, 10));
  EXPECT_TRUE(path.contains(QPointF(2, 2)));
  // The closing edge runs from (0, 10) to (10, 0). (8, 8) is inside the bounding box but beyond
  // that edge, so this tells the triangle from a square.
  EXPECT_FALSE(path.contains(QPointF(8, 8)));
  EXPECT_THROW(artPoly({}, 10), std::out_of_range);
}

}  // namespace
}  // namespace qv::games_art
