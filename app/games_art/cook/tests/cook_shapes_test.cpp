#include <gtest/gtest.h>

#include <QPainter>

#include "games_art/cook/cook_shapes.h"
#include "games_art/tests/paint_support.h"

namespace qv::games_art {
namespace {

using testing::differingPixels;
using testing::paintedImage;
using testing::pixelIs;

constexpr QRgb kColour = 0xFF4CAF50;
constexpr QRgb kRimColour = 0xE61A1A1F;

QImage whole(std::string_view shape) {
  return paintedImage({80, 80}, [&](QPainter& p) {
    cookWhole(p, shape, {40, 40}, QColor::fromRgba(kColour), 20);
  });
}

QImage piece(std::string_view shape) {
  return paintedImage({80, 80}, [&](QPainter& p) {
    cookPiece(p, shape, {40, 40}, QBrush(QColor::fromRgba(kColour)), 20);
  });
}

// The premultiplied rim over nothing reads back as itself.
bool isRim(const QImage& image, int x, int y) {
  return pixelIs(image, x, y, kRimColour, 8);
}

TEST(CookShapes, MisspeltWordsDrawTheRoundDefault) {
  for (const char* word : {"lef", "Leaf", "", "carrot"}) {
    SCOPED_TRACE(word);
    EXPECT_EQ(differingPixels(whole(word), whole("no such shape")), 0);
    EXPECT_EQ(differingPixels(piece(word), piece("dough")), 0);
  }
  const QImage round = whole("lef");
  // Body disc of 0.8 x = 16, rim to 19.5.
  EXPECT_TRUE(pixelIs(round, 40 + 12, 40, kColour));
  EXPECT_TRUE(isRim(round, 40 + 18, 40));
  EXPECT_EQ(qAlpha(round.pixel(40 + 21, 40)), 0);
  EXPECT_GT(differingPixels(whole("leaf"), round), 0);
  EXPECT_GT(differingPixels(piece("leaf"), piece("lef")), 0);
}

TEST(CookShapes, TheRimFollowsTheSilhouetteAboutTheCentre) {
  // The fish's tail reaches 0.95 x = 19 right of the centre; its rim 1.22
  // times that, 23.2.
  const QImage fish = whole("fish");
  EXPECT_TRUE(pixelIs(fish, 40 + 17, 40 - 6, kColour));
  EXPECT_TRUE(isRim(fish, 40 + 21, 40 - 1));
  EXPECT_EQ(qAlpha(fish.pixel(40 + 25, 40)), 0);
  // The bun dome sits below the centre, so its rim band is wider at the
  // top than the body's offset alone would give.
  const QImage bun = whole("bun");
  EXPECT_TRUE(isRim(bun, 40, 40 - 14));
  EXPECT_TRUE(pixelIs(bun, 40, 40 - 11, kColour));
  // The band below the dome is the colour shaded by 0.8.
  EXPECT_TRUE(pixelIs(bun, 40, 40 + 7, cookShade(QColor::fromRgba(kColour), 0.8).rgba()));
}

TEST(CookShapes, ShadeScalesTheColourAndKeepsAlpha) {
  const QColor colour = QColor::fromRgba(0x80C86432);
  EXPECT_EQ(cookShade(colour, 1).rgba(), colour.rgba());
  EXPECT_EQ(cookShade(colour, 0).rgba(), 0x80000000u);
  EXPECT_EQ(cookShade(colour, 0.5).rgba(), 0x80643219u);
  EXPECT_EQ(cookShade(colour, 3).rgba(), 0x80FFFF96u);  // clamped per channel
}

TEST(CookShapes, PlatesShowDirtOnlyWhenDirty) {
  const auto plate = [](bool dirty) {
    return paintedImage({80, 80}, [&](QPainter& p) { cookPlateDisc(p, {40, 40}, 30, dirty); });
  };
  const QImage clean = plate(false);
  const QImage dirty = plate(true);
  EXPECT_TRUE(pixelIs(clean, 40 - 9, 40 - 3, 0xFFFAFAFA));
  EXPECT_TRUE(pixelIs(dirty, 40 - 9, 40 - 3, 0xFF7A5C3E));
  EXPECT_TRUE(pixelIs(dirty, 40 + 0, 40 + 15, 0xFFBDB2A3));
  EXPECT_TRUE(pixelIs(clean, 40 + 9, 40 - 9, 0xFFFAFAFA));
  EXPECT_TRUE(pixelIs(dirty, 40 + 9, 40 - 9, 0xFF5D4037));
}

TEST(CookShapes, PathsSitWhereTheKitchenExpectsThem) {
  const QRectF star = cookStar({50, 50}, 10).boundingRect();
  EXPECT_NEAR(star.top(), 40, 1e-9);  // first point straight up
  EXPECT_NEAR(star.height(), 10 + 10 * 0.809017, 1e-6);
  const QRectF bell = cookBell({50, 50}, 20).boundingRect();
  EXPECT_NEAR(bell.bottom(), 56, 1e-9);
  EXPECT_NEAR(bell.left(), 40, 1e-9);
  const QRectF flame = cookFlame({50, 50}, 20).boundingRect();
  EXPECT_NEAR(flame.top(), 39, 1e-9);
  EXPECT_NEAR(flame.bottom(), 60, 1e-9);
}

}  // namespace
}  // namespace qv::games_art
