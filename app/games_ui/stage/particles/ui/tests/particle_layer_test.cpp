/*
 * Checks particle drawing by reading pixels back from off-screen images, and the layer's timing by
 * handing it frame times. The painter tests put one burst into an FxController, paint it into a
 * QImage and compare pixels with a known background; the layer test reads particle ages instead.
 * Time comes from explicit steps and ticks, so no test waits in real time.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPainter>

#include <set>

#include "base/ui/frame_ticker.h"
#include "base/virtual_clock.h"
#include "base/virtual_scheduler.h"
#include "games_ui/stage/particles/particle_controller.h"
#include "games_ui/stage/particles/ui/particle_layer.h"
#include "games_ui/stage/particles/ui/particle_painter.h"

namespace qv::stage {
namespace {

using std::chrono::milliseconds;

// Resolves from the binary's directory rather than the working directory, so the images land in
// one place wherever the tests are started.
QString screensDir() {
  const QString dir = QCoreApplication::applicationDirPath() + "/../screens";
  QDir().mkpath(dir);
  return dir;
}

TEST(ParticlePainter, EachShapeRendersOffscreen) {
  base::VirtualClock clock;
  const std::vector<std::pair<const char*, FxShape>> shapes = {
      {"dot", FxShape::dot},     {"spark", FxShape::spark}, {"ring", FxShape::ring},
      {"petal", FxShape::petal}, {"star", FxShape::star},   {"pixel", FxShape::pixel}};
  for (const auto& [name, shape] : shapes) {
    // A new controller for each shape keeps the earlier shapes' particles out of this image and
    // its count.
    FxController fx([] { return StageQuality::full; }, clock, 3);
    const FxRecipe r =
        FxRecipes::byName("chromatic")->copyWith({.count = 24, .shape = shape, .size = 6.0});
    ASSERT_TRUE(fx.burst(r, 80, 80, {0xFFFFC857, 0xFF56A9DF}));
    fx.step(0.05);
    fx.step(0.05);
    QImage image(160, 160, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0x10, 0x17, 0x22));
    {
      // The inner block ends the painter before the image is read and saved.
      QPainter painter(&image);
      paintParticles(painter, fx, QSizeF(image.size()));
    }
    EXPECT_EQ(fx.size.width, 160);
    int lit = 0;
    for (int y = 0; y < image.height(); ++y) {
      // The corner pixel stands for the background; the burst starts far from it, at the centre
      // (80, 80).
      for (int x = 0; x < image.width(); ++x) lit += image.pixel(x, y) != image.pixel(0, 0);
    }
    EXPECT_GT(lit, 20) << name;
    image.save(screensDir() + "/stage_particles_" + name + ".png");
  }
}

TEST(ParticlePainter, PixelsHaveHardEdges) {
  base::VirtualClock clock;
  FxController fx([] { return StageQuality::full; }, clock, 3);
  const FxRecipe one = FxRecipes::byName("ink")->copyWith({.count = 1, .shape = FxShape::pixel});
  ASSERT_TRUE(fx.burst(one, 41.3, 40.7, {0xFFFFC857}));
  QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::black);
  {
    QPainter painter(&image);
    paintParticles(painter, fx, QSizeF(image.size()));
  }
  // No anti-aliasing: the background and the one square colour only.
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) colours.insert(image.pixel(x, y));
  }
  EXPECT_EQ(colours.size(), 2u);
  // Corner snapped to even pixels.
  EXPECT_NE(image.pixel(42, 40), image.pixel(0, 0));
  // The neighbour on the left stays background, so the square's edge lies between columns 41 and
  // 42.
  EXPECT_EQ(image.pixel(41, 40), image.pixel(0, 0));
}

TEST(ParticleLayer, StepsAtMostFiftyMillisecondsAFrame) {
  base::VirtualClock clock;
  base::VirtualScheduler scheduler(clock);
  FxController fx([] { return StageQuality::full; }, clock, 3);
  FxLayer layer(fx, scheduler, clock);
  layer.resize(100, 100);
  EXPECT_TRUE(layer.testAttribute(Qt::WA_TransparentForMouseEvents));
  ASSERT_TRUE(fx.burst(*FxRecipes::byName("ripple"), 10, 10, {0xFFFFFFFF}));
  layer.ticker().setManual(true);
  layer.ticker().tickAt(2000);  // a stalled frame
  EXPECT_NEAR(fx.particles()[0].age, 50, 1e-9);
  // The 16 ms since the stalled tick give 50 + 16 = 66: time cut from a long frame is not made up
  // later.
  layer.ticker().tickAt(2016);
  EXPECT_NEAR(fx.particles()[0].age, 66, 1e-9);
}

}  // namespace
}  // namespace qv::stage
