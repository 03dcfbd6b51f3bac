// The overlay and the plot painted into images and sampled.

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "vision/ui/tracking_painters.h"

namespace qv::tracking {
namespace {

QImage canvas(int w, int h, QColor fill = Qt::gray) {
  QImage image(w, h, QImage::Format_ARGB32);
  image.fill(fill);
  return image;
}

TEST(SlotColor, HuesWrapBothWays) {
  EXPECT_EQ(slotColor(-30), slotColor(330));
  EXPECT_EQ(slotColor(360), slotColor(0));
  EXPECT_EQ(slotColor(0), QColor(255, 0, 0));
  EXPECT_EQ(slotColor(120), QColor(0, 255, 0));
}

TEST(TrackingOverlay, TheCropBoxShowsOnlyWhenZoomedAndDimsOutside) {
  struct Case {
    double zoom;
    bool box;
  } cases[] = {{1, false}, {1.0005, false}, {2, true}};
  for (const auto& c : cases) {
    const BallParams params = BallParams().withCrop(c.zoom, 0.5, 0.5);
    QImage image = canvas(200, 100);
    QPainter p(&image);
    TrackingOverlayPainter{nullptr, &params, 640, 480, false}.paint(p, image.size());
    p.end();
    const QColor corner = image.pixelColor(2, 2);
    const QColor middle = image.pixelColor(100, 50);
    EXPECT_EQ(middle, QColor(Qt::gray)) << c.zoom;
    if (c.box) {
      // A quarter of the area: from (50, 25) to (150, 75), yellow outline.
      EXPECT_LT(corner.value(), QColor(Qt::gray).value()) << c.zoom;
      const QColor edge = image.pixelColor(50, 50);
      EXPECT_GT(edge.red(), 200);
      EXPECT_GT(edge.green(), 200);
      EXPECT_LT(edge.blue(), 150);
      EXPECT_EQ(image.pixelColor(60, 30), QColor(Qt::gray));
    } else {
      EXPECT_EQ(corner, QColor(Qt::gray)) << c.zoom;
    }
  }
}

TEST(TrackingOverlay, RingsSitWhereTheObjectIsInTheSlotColourOrWhiteForMotion) {
  BallParams params = BallParams().withCrop(2, 0.5, 0.5);
  params.slots[0].on = true;
  params.slots[0].hue = 120;
  params.slots[1].on = false;
  TrackerResult result;
  result.objects[0] = {true, 320, 240, 10, 0};  // frame centre
  result.objects[1] = {true, 100, 100, 10, 0};  // slot off: no ring
  // Cropped at zoom 2 on 400 × 300: twice the canvas-to-frame scale, 2 · 400 / 640 = 1.25,
  // so the centre maps to the canvas centre and the radius is 12.5.
  QImage image = canvas(400, 300, Qt::black);
  QPainter p(&image);
  TrackingOverlayPainter{&result, &params, 640, 480, true}.paint(p, image.size());
  p.end();
  EXPECT_EQ(image.pixelColor(200, 150), QColor(Qt::black));
  EXPECT_GT(image.pixelColor(212, 150).green(), 200);
  EXPECT_EQ(image.pixelColor(212, 150).red(), 0);
  EXPECT_EQ(image.pixelColor(220, 150), QColor(Qt::black));
  // Slot 2 is off: nothing where its object is.
  QImage full = canvas(640, 480, Qt::black);
  QPainter q(&full);
  TrackingOverlayPainter{&result, &params, 640, 480, false}.paint(q, full.size());
  q.end();
  EXPECT_EQ(full.pixelColor(110, 100), QColor(Qt::black));
  // A tiny object gets a ring of at least 4.
  result.objects[0] = {true, 320, 240, 0.1, 0};
  params.mode = TrackMode::motion;
  result.mode = TrackMode::motion;
  result.motion = {true, 320, 240, 0.1, 0};
  QImage small = canvas(64, 48, Qt::black);
  QPainter r(&small);
  TrackingOverlayPainter{&result, &params, 640, 480, false}.paint(r, small.size());
  r.end();
  const QColor ring = small.pixelColor(32 + 4, 24);
  EXPECT_GT(ring.red(), 150);
  EXPECT_GT(ring.blue(), 150);  // white
}

TEST(TrackingOverlay, NothingForAnEmptyFrameAndRepaintsOnlyForChanges) {
  const BallParams params = BallParams().withCrop(2, 0.5, 0.5);
  QImage image = canvas(50, 50);
  QPainter p(&image);
  TrackingOverlayPainter{nullptr, &params, 0, 480, false}.paint(p, image.size());
  p.end();
  EXPECT_EQ(image.pixelColor(1, 1), QColor(Qt::gray));
  const TrackingOverlayPainter a{nullptr, &params, 640, 480, false};
  TrackingOverlayPainter b = a;
  EXPECT_FALSE(b.shouldRepaint(a));
  b.frameHeight = 720;  // the height alone is not compared
  EXPECT_FALSE(b.shouldRepaint(a));
  b.cropped = true;
  EXPECT_TRUE(b.shouldRepaint(a));
}

TEST(OutputPlot, GuidesShadingAndTheLine) {
  // Empty: black and the two guides.
  {
    std::deque<HistoryEntry> none;
    QImage image = canvas(600, 90);
    QPainter p(&image);
    OutputPlotPainter{&none, 0}.paint(p, image.size());
    p.end();
    EXPECT_EQ(image.pixelColor(300, 40), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(300, 84).rgb(), 0xFF333333u);
    EXPECT_EQ(image.pixelColor(300, 6).rgb(), 0xFF333333u);
  }
  // An inactive entry 0.2 ms after the previous one still shades a pixel.
  std::deque<HistoryEntry> history = {
      {true, 0, 1000}, {true, 1, 4000}, {false, 1, 4000.2}, {true, 0.5, 7000}};
  QImage image = canvas(600, 90);
  QPainter p(&image);
  OutputPlotPainter{&history, 7000}.paint(p, image.size());
  p.end();
  // x(4000) = (4000 - 1000) / 6000 · 600 = 300; shading is red over black.
  const QColor shaded = image.pixelColor(300, 50);
  EXPECT_GT(shaded.red(), 0);
  EXPECT_EQ(shaded.green(), shaded.blue());
  EXPECT_EQ(image.pixelColor(302, 50), QColor(Qt::black));
  // The line at its start: x = 0, y = (1 - 0) · 78 + 6 = 84, in light blue.
  const QColor start = image.pixelColor(1, 84);
  EXPECT_GT(start.blue(), 150);
  EXPECT_GT(start.green(), 100);
}

}  // namespace
}  // namespace qv::tracking
