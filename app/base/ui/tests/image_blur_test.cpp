/*
 * Checks a blur by measuring its pixels, not by comparing them with a stored picture: weight,
 * width and symmetry for a centred spot, then a sigma too small to matter and the fading at the
 * borders of a filled image.
 */
#include "base/ui/image_blur.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cmath>

namespace qv::ui {
namespace {

TEST(BlurImage, SpreadsAPointLikeAGaussianOfTheSigmaAndKeepsItsWeight) {
  for (double sigma : {1.5, 3.0, 6.0}) {
    SCOPED_TRACE(sigma);
    QImage image(81, 81, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Bright enough that rounding leaves the tails alone.
    for (int y = 38; y <= 42; ++y) {
      for (int x = 38; x <= 42; ++x) image.setPixel(x, y, qRgba(255, 255, 255, 255));
    }
    blurImage(image, sigma);
    double weight = 0;
    double spread = 0;
    for (int y = 0; y < 81; ++y) {
      for (int x = 0; x < 81; ++x) {
        const double a = qAlpha(image.pixel(x, y));
        weight += a;
        spread += a * (x - 40) * (x - 40);
        EXPECT_EQ(qAlpha(image.pixel(x, y)), qAlpha(image.pixel(80 - x, 80 - y)));
        // pixel() returns the stored premultiplied value here, so white has red equal to alpha at
        // any coverage.
        EXPECT_EQ(qRed(image.pixel(x, y)), qAlpha(image.pixel(x, y)));
      }
    }
    EXPECT_NEAR(weight, 25 * 255, 25 * 255 * 0.02);
    // The 5-pixel square adds its own variance of 2; whole-pixel box widths
    // overshoot a little.
    const double effective = std::sqrt(spread / weight - 2);
    EXPECT_GE(effective, 0.95 * sigma);
    EXPECT_LE(effective, sigma + 1);
  }
}

TEST(BlurImage, LeavesTinySigmasAloneAndFadesAtTheEdges) {
  QImage image(40, 10, QImage::Format_ARGB32);
  image.fill(qRgba(200, 100, 50, 255));
  const QImage before = image;
  blurImage(image, 0.01);
  EXPECT_EQ(image, before);
  blurImage(image, 2);
  EXPECT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
  // Beyond the edges counts as transparent.
  EXPECT_LT(qAlpha(image.pixel(0, 5)), 200);
  // With 10 rows, row 5 is about two and a half sigmas from top and bottom and may lose a little
  // there, hence 240 and not 255.
  EXPECT_GE(qAlpha(image.pixel(20, 5)), 240);
}

}  // namespace
}  // namespace qv::ui
