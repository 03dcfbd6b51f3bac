/*
 * Holds ScaledLay to the exact bytes of Qt's own smooth image drawing, and checks that it declines
 * painter states it does not cover. Generated pictures and backdrops feed a table of cases; each
 * is rendered once through the lay and once through Qt, and the two canvases are compared pixel by
 * pixel. The second test expects a refusal and an untouched canvas. Both tests flip static
 * switches and must set them back, since later tests in the process share them.
 */
#include "games_ui/stage/liquid/ui/scaled_lay.h"

#include <gtest/gtest.h>

#include <QPaintEngine>
#include <QPainter>
#include <QRandomGenerator>
#include <QRegion>

#include <functional>
#include <optional>
#include <vector>

#include "base/ui/paint_pool.h"
#include "base/ui/span_canvas.h"

namespace qv::stage {
namespace {

// A picture like a kept body: an empty margin, then premultiplied pixels
// of every alpha (no two neighbours alike), an opaque block and a hole.
QImage picture(QSize size, double ratio = 1, int margin = -1) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  // Seeded from the size alone, so the two renderings of one case get the same picture.
  QRandomGenerator random(size.width() * 131 + size.height());
  // In image pixels: a 120 by 60 picture gets 60 / 8 = 7, and an explicit 0 fills it to the edge.
  if (margin < 0) margin = std::min(size.width(), size.height()) / 8;
  for (int y = margin; y < size.height() - margin; ++y) {
    auto* row = reinterpret_cast<quint32*>(image.scanLine(y));
    for (int x = margin; x < size.width() - margin; ++x) {
      const quint32 a = (x + y) % 5 == 0 ? 255 : random.bounded(256u);
      // The bound is exclusive, so a channel can equal its alpha but not exceed it, as
      // premultiplied pixels require.
      const auto c = [&] { return a == 0 ? 0u : random.bounded(a + 1); };
      row[x] = (a << 24) | (c() << 16) | (c() << 8) | c();
    }
  }
  QPainter p(&image);
  p.fillRect(QRect(size.width() / 2, size.height() / 3, size.width() / 5, size.height() / 4),
             QColor(30, 160, 90));
  // Clear writes zeros whatever the colour; under the default mode a transparent fill would leave
  // the pixels as they were.
  p.setCompositionMode(QPainter::CompositionMode_Clear);
  p.fillRect(QRect(size.width() / 4, size.height() / 2, 3, 3), Qt::transparent);
  p.end();
  // Set last, so that the fills above count raw pixels; a painter opened at ratio 2 would double
  // their rectangles.
  image.setDevicePixelRatio(ratio);
  return image;
}

// A canvas whose every pixel differs from its neighbours, half of them
// translucent.
QImage backdrop(QSize size) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < size.height(); ++y) {
    auto* row = reinterpret_cast<quint32*>(image.scanLine(y));
    for (int x = 0; x < size.width(); ++x) {
      // 2 * y is even, so x alone decides: even columns are opaque, odd ones have alpha 90 to 249.
      const quint32 a = (x + 2 * y) % 2 == 0 ? 255 : 90 + quint32(x * 7 + y) % 160;
      row[x] = (a << 24) | ((quint32(x * 3) % (a + 1)) << 16) | ((quint32(y * 5) % (a + 1)) << 8) |
               (quint32(x + y) % (a + 1));
    }
  }
  return image;
}

struct Case {
  const char* name;
  QSize picture;
  double ratio;                     // the picture's and the canvas's device pixels per point
  double scale;                     // about the picture's centre
  // The place before scaling; growing or shrinking about the centre then moves the drawn corner.
  QPointF at;                       // its top left, in points
  std::optional<QRect> systemClip;  // device pixels
  int margin = -1;                  // the picture's empty edge; -1 an eighth
};

// What the surface painter draws a breathing body with when the lay
// stands aside: Qt's drawing in bands of rows, or whole when short.
void qtDraws(QPainter& p, const QRectF& target, const QImage& image) {
  const QRectF device = p.deviceTransform().mapRect(target);
  const auto draw = [&](QPainter& on) { on.drawImage(target, image); };
  // Measured in device pixels: 20 points at scale 1.03 are 20.6 rows and go whole, while 45 points
  // at ratio 2 and scale 1.0137 are about 91 and go in bands.
  if (device.height() >= 32) {
    ui::drawInBands(p, device.toAlignedRect().adjusted(-1, -1, 1, 1), 31, draw);
  } else {
    draw(p);
  }
}

// Renders one case on a fresh backdrop. If the lay refuses, Qt draws instead and the images would
// match anyway, so a caller testing the lay must also check `laid`.
QImage drawn(const Case& c, bool lay, bool* laid = nullptr) {
  const QSize canvasSize(300, 200);
  QImage canvas = backdrop(canvasSize * c.ratio);
  canvas.setDevicePixelRatio(c.ratio);
  // The system clip belongs to the image's paint engine, not to a painter, so it is set before
  // painting and has to be cleared by hand afterwards.
  if (c.systemClip) canvas.paintEngine()->setSystemClip(QRegion(*c.systemClip));
  const QImage body = picture(c.picture * c.ratio, c.ratio, c.margin);
  const QSizeF size = body.deviceIndependentSize();
  QPainter p(&canvas);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.translate(c.at);
  // The last call applies first: centre to the origin, scale, then back. A 61 wide picture at 80.3
  // and scale 1.5 thus starts at 80.3 - 15.25 = 65.05.
  p.translate(size.width() / 2, size.height() / 2);
  p.scale(c.scale, c.scale);
  p.translate(-size.width() / 2, -size.height() / 2);
  const QRectF target(QPointF(0, 0), size);
  const bool done = lay && ScaledLay(body).lay(p, target);
  if (laid != nullptr) *laid = done;
  if (!done) qtDraws(p, target, body);
  p.end();
  canvas.paintEngine()->setSystemClip(QRegion());
  return canvas;
}

// Pixels that differ, and the largest difference of a channel.
std::pair<int, int> difference(const QImage& a, const QImage& b) {
  // Both images must have the same size, as a's bounds drive the loops. Alpha counts as a channel
  // too.
  int pixels = 0, worst = 0;
  for (int y = 0; y < a.height(); ++y) {
    const auto* ra = reinterpret_cast<const quint32*>(a.constScanLine(y));
    const auto* rb = reinterpret_cast<const quint32*>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x) {
      if (ra[x] == rb[x]) continue;
      ++pixels;
      for (int s = 0; s < 32; s += 8) {
        worst = std::max(worst, std::abs(int((ra[x] >> s) & 255) - int((rb[x] >> s) & 255)));
      }
    }
  }
  return {pixels, worst};
}

TEST(ScaledLay, LaysTheBytesQtDraws) {
  // The scales of 1.00001 and 0.99999 move the edges of a 100 pixel side by only 0.0005 pixels
  // each, yet still count as scaling.
  std::vector<Case> cases = {
      {"a tile breathing out", {120, 60}, 1, 1.0213, {37.3, 20.6}, {}},
      {"breathing in", {150, 150}, 1, 0.9787, {20.25, 12.5}, {}},
      {"a banner, tall", {90, 140}, 1, 1.0371, {101.6, 31.07}, {}},
      {"a hair over its size", {100, 80}, 1, 1.00001, {3.5, 7.25}, {}},
      {"a hair under", {100, 80}, 1, 0.99999, {60.01, 40.99}, {}},
      {"enlarged", {61, 47}, 1, 1.5, {80.3, 60.7}, {}},
      {"nearly halved", {200, 97}, 1, 0.55, {30.6, 50.45}, {}},
      {"short: drawn whole", {70, 20}, 1, 1.03, {15.2, 150.6}, {}},
      {"off the left and top", {120, 90}, 1, 1.02, {-30.4, -20.7}, {}},
      {"off the right and bottom", {120, 90}, 1, 0.98, {180.55, 150.2}, {}},
      {"two device pixels a point", {60, 45}, 2, 1.0137, {40.3, 30.6}, {}},
      {"under a system clip", {140, 100}, 1, 1.012, {30.5, 40.5}, QRect(60, 55, 120, 70)},
      {"a system clip beside it", {140, 100}, 1, 1.012, {30.5, 40.5}, QRect(0, 0, 20, 20)},
      {"no empty edge", {90, 60}, 1, 1.02, {20.3, 30.8}, {}, 0},
      {"no empty edge, off the canvas", {90, 60}, 1, 0.97, {-20.3, 160.8}, {}, 0},
  };
  // The first and last rows cover the left edge's sliver of a pixel too
  // thinly to draw it: Qt's fetch of those rows starts a pixel on.
  for (const double k : {1.013, 0.987, 1.021, 0.979, 1.005, 0.995, 1.0277, 0.9723}) {
    const QSizeF size(200, 70);
    // A left edge at 50.996 covers just 0.004 of pixel column 50.
    const QPointF device(50.996, 30.6);  // the body's top left on the canvas
    // Solves for the unscaled place that puts the scaled corner on `device`. With k = 1.013, x is
    // 50.996 + 1.3 = 52.296, and growing by 1.3 on the left brings it back.
    cases.push_back({"a sliver of a first pixel",
                     size.toSize(),
                     1,
                     k,
                     device - QPointF(size.width(), size.height()) / 2 * (1 - k),
                     {},
                     0});
  }
  // The fixed seed repeats the same 24 placements on each run, with scales from 0.97 to just under
  // 1.03.
  QRandomGenerator random(7);
  for (int i = 0; i < 24; ++i) {
    cases.push_back({"edges at many fractions",
                     {110, 70},
                     1,
                     0.97 + 0.06 * random.generateDouble(),
                     {40 + 30 * random.generateDouble(), 30 + 30 * random.generateDouble()},
                     {}});
  }
  for (const bool wide : {true, false}) {
    ScaledLay::setWide(wide);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (wide ? ", eight at a time" : ", one at a time"));
      bool laid = false;
      const QImage ours = drawn(c, true, &laid);
      // Holds even for the clip that misses the picture: having nothing to draw still counts as
      // laid, not as a refusal.
      EXPECT_TRUE(laid);
      const auto [pixels, worst] = difference(ours, drawn(c, false));
      // Equality with no tolerance; the worst channel difference is only printed to help with a
      // failure.
      EXPECT_EQ(pixels, 0) << "worst " << worst;
    }
  }
  ScaledLay::setWide(true);
}

TEST(ScaledLay, StandsAsideWhereQtDrawsByOtherRules) {
  // One departure from a setup that is otherwise plain scaling; `state` runs last, so it can
  // override the hints and transform set before it.
  struct Aside {
    const char* name;
    std::function<void(QPainter&)> state;
    QImage::Format format = QImage::Format_ARGB32_Premultiplied;
    std::optional<QRegion> systemClip;
  };
  // Some entries sit just past what the first test lays: 0.45 * 1.01 is about 0.45 against 0.55
  // there, and two clip rectangles against one.
  const Aside asides[] = {
      {"a bare translation",
       [](QPainter& p) {
         // Drops the 1.01 scale set beforehand, leaving nothing but the move.
         p.resetTransform();
         p.translate(10.5, 3.25);
       }},
      {"a rotation", [](QPainter& p) { p.rotate(3); }},
      {"mirrored", [](QPainter& p) { p.scale(-1.02, 1.02); }},
      {"shrunk past half", [](QPainter& p) { p.scale(0.45, 0.45); }},
      {"under an opacity", [](QPainter& p) { p.setOpacity(0.5); }},
      {"clipped by the painter", [](QPainter& p) { p.setClipRect(QRect(0, 0, 50, 50)); }},
      {"added", [](QPainter& p) { p.setCompositionMode(QPainter::CompositionMode_Plus); }},
      {"aliased", [](QPainter& p) { p.setRenderHint(QPainter::Antialiasing, false); }},
      {"not smooth", [](QPainter& p) { p.setRenderHint(QPainter::SmoothPixmapTransform, false); }},
      {"an opaque canvas", [](QPainter&) {}, QImage::Format_RGB32},
      {"a system clip of two rects", [](QPainter&) {}, QImage::Format_ARGB32_Premultiplied,
       QRegion(QRect(0, 0, 40, 40)) + QRegion(QRect(60, 60, 40, 40))},
  };
  const QImage body = picture({80, 50});
  for (const Aside& a : asides) {
    SCOPED_TRACE(a.name);
    QImage canvas(200, 150, a.format);
    canvas.fill(Qt::white);
    if (a.systemClip) canvas.paintEngine()->setSystemClip(*a.systemClip);
    // A deep copy, so the canvas stays sole owner of its pixels and need not detach when painting
    // starts.
    const QImage before = canvas.copy();
    {
      // The inner scope ends the painter before the clip is cleared and the pixels are compared.
      QPainter p(&canvas);
      p.setRenderHint(QPainter::Antialiasing);
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      p.scale(1.01, 1.01);
      a.state(p);
      // The target has the picture's own size, so any scaling comes from the transform alone.
      EXPECT_FALSE(ScaledLay(body).lay(p, QRectF(10, 10, 80, 50)));
    }
    canvas.paintEngine()->setSystemClip(QRegion());
    EXPECT_EQ(canvas, before);  // nothing drawn
  }
  // With the span loops off, everything is Qt's.
  ui::SpanCanvas::setEnabled(false);
  QImage canvas(200, 150, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&canvas);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.scale(1.01, 1.01);
  // EXPECT rather than ASSERT lets a failure run on to the line that turns the span loops back on.
  EXPECT_FALSE(ScaledLay(body).lay(p, QRectF(10, 10, 80, 50)));
  ui::SpanCanvas::setEnabled(true);
}

}  // namespace
}  // namespace qv::stage
