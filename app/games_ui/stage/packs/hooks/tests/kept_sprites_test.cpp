/*
 * Checks that a kept copy of a drawing gives the same pixels as drawing it anew. KeptSprites keeps
 * what a callback drew, by key, size and place within the pixel; SparsePicture keeps an image as
 * runs of pixels. Both are compared for exact equality with an image painted plainly by QPainter,
 * under shifts, scales or clips. The refusal tests put the painter in a state the copy cannot
 * reproduce and expect false, which leaves the caller to draw the plain way. SparsePicture needs
 * take() before lay(), with the very same image.
 */
#include "games_ui/stage/packs/hooks/kept_sprites.h"

#include <gtest/gtest.h>

#include <QPaintEngine>
#include <QPicture>

#include "base/ui/span_canvas.h"

namespace qv::stage {
namespace {

// The ratio scales the pixels but not the coordinates: at 2 the image is 200 by 160 pixels, and a
// painter on it still works in 100 by 80.
QImage canvas(double ratio = 1) {
  QImage image((QSizeF(100, 80) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::white);
  return image;
}

// A disc at the bounds' corner: its pixels depend on where that corner falls.
void disc(QPainter& p, const QRectF& bounds) {
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(200, 40, 40, 160));
  p.drawEllipse(bounds.adjusted(1, 1, -1, -1));
}

TEST(KeptSprites, AKeyAndAPlaceWithinThePixelAreDrawnOnceAndMovedAfter) {
  KeptSprites kept(2);
  QImage image = canvas();
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const auto paint = [&](QRectF bounds, std::uint64_t key) {
    return kept.paint(p, bounds, key, [&](QPainter& q) { disc(q, bounds); });
  };
  EXPECT_TRUE(paint({10, 10, 20, 20}, 1));
  EXPECT_TRUE(paint({40, 30, 20, 20}, 1));  // moved by whole pixels
  EXPECT_EQ(kept.draws(), 1);
  EXPECT_TRUE(paint({40.5, 30, 20, 20}, 1));  // half a pixel over
  EXPECT_TRUE(paint({10, 10, 20, 21}, 1));    // another size
  EXPECT_TRUE(paint({10, 10, 20, 20}, 2));    // another key
  EXPECT_EQ(kept.draws(), 4);
  EXPECT_EQ(kept.size(), 2u);  // the least recently used went
  // Four different sprites went into room for two, leaving the last two: the 20 by 21 one and key
  // 2. The first of these is found without a draw, while key 1 at 20 by 20 has to be drawn a fifth
  // time.
  EXPECT_TRUE(paint({10, 10, 20, 21}, 1));
  EXPECT_EQ(kept.draws(), 4);
  EXPECT_TRUE(paint({10, 10, 20, 20}, 1));
  EXPECT_EQ(kept.draws(), 5);
}

TEST(KeptSprites, RefusesWhereAPictureWouldNotGiveTheDrawingsPixels) {
  const QRectF bounds(10, 10, 20, 20);
  const struct {
    const char* what;
    void (*set)(QPainter&);
  } refusals[] = {
      {"rotated", [](QPainter& p) { p.rotate(10); }},
      {"scaled unevenly", [](QPainter& p) { p.scale(2, 1); }},
      {"translucent", [](QPainter& p) { p.setOpacity(0.5); }},
      {"another composition",
       [](QPainter& p) { p.setCompositionMode(QPainter::CompositionMode_Plus); }},
  };
  for (const auto& r : refusals) {
    // A new store for each state, so a count of 0 shows that this refusal came without a drawing.
    KeptSprites kept(4);
    QImage image = canvas();
    QPainter p(&image);
    r.set(p);
    EXPECT_FALSE(kept.paint(p, bounds, 1, [&](QPainter& q) { disc(q, bounds); })) << r.what;
    EXPECT_EQ(kept.draws(), 0) << r.what;
  }
  KeptSprites kept(4);
  QPicture picture;
  QPainter recorder(&picture);
  EXPECT_FALSE(kept.paint(recorder, bounds, 1, [&](QPainter& q) { disc(q, bounds); }));
  recorder.end();
  QImage image = canvas();
  QPainter p(&image);
  EXPECT_FALSE(kept.paint(p, QRectF(0, 0, 600, 600), 1, [](QPainter&) {}));  // too large
  EXPECT_FALSE(kept.paint(p, QRectF(0, 0, 0, 10), 1, [](QPainter&) {}));
}

TEST(KeptSprites, LaysTheDrawingDownWhereItWouldHaveBeen) {
  // Each case moves the corner (10.4, 20.6) to another fraction of a device pixel: (13.7, 22.3)
  // with the larger shift, (21.3, 41.2) at ratio 2 and (15.6, 30.9) at scale 1.5. A sprite laid at
  // a rounded place would fail the exact comparison.
  const struct {
    double ratio;
    QPointF shift;
    double scale;
  } cases[] = {{1, {0, 0}, 1}, {1, {3.3, 1.7}, 1}, {2, {0.25, 0}, 1}, {1, {0, 0}, 1.5}};
  for (const auto& c : cases) {
    QImage images[2] = {canvas(c.ratio), canvas(c.ratio)};
    KeptSprites kept(1);
    for (int i = 0; i < 2; ++i) {
      QPainter p(&images[i]);
      p.setRenderHint(QPainter::Antialiasing);
      p.translate(c.shift);
      p.scale(c.scale, c.scale);
      const QRectF bounds(10.4, 20.6, 30, 20);
      if (i == 0)
        disc(p, bounds);
      else
        EXPECT_TRUE(kept.paint(p, bounds, 7, [&](QPainter& q) { disc(q, bounds); }));
    }
    EXPECT_EQ(images[0], images[1]) << c.ratio << " " << c.shift.x() << " " << c.scale;
  }
}

// A stage-wide picture mostly clear: one-pixel threads across and down in
// a faint colour, crossing (so blended twice there), beside short runs of
// every length to 12 in colours from faint to opaque, and two rows alike
// but for a colour.
QImage sparse(QSize size) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  const QColor thread(90, 60, 30, 11);
  for (int x = 3; x < size.width(); x += 9) p.fillRect(QRect(x, 0, 1, size.height()), thread);
  for (int y = 2; y < size.height(); y += 7) p.fillRect(QRect(0, y, size.width(), 1), thread);
  for (int n = 1; n <= 12; ++n) {
    // Run n starts at the x where run n - 1 ended, 4 + n(n - 1) / 2, but on another of the rows 5
    // to 7, so it does not join its neighbour. Alpha goes from 24 at n = 1 to 255 at n = 12.
    p.fillRect(QRect(4 + n * (n - 1) / 2, 5 + n % 3, n, 1), QColor(200, 20 * n, 40, 21 * n + 3));
  }
  p.fillRect(QRect(size.width() - 2, 10, 2, 3), QColor(10, 200, 90));  // at the right edge
  // Rows alike but for one pixel's colour.
  p.fillRect(QRect(50, 40, 1, 1), QColor(250, 0, 0, 90));
  p.fillRect(QRect(50, 41, 1, 1), QColor(0, 0, 250, 200));
  return image;
}

// Pixels that all differ, opaque or not.
QImage ground(QSize size, QImage::Format format) {
  QImage image(size, format);
  for (int y = 0; y < size.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < size.width(); ++x) {
      const int a = format == QImage::Format_RGB32 ? 255 : 40 + (x * 7 + y * 13) % 216;
      // Alpha stays within 40 to 255, and the colour is multiplied by it because that is how
      // ARGB32_Premultiplied stores pixels; at 255, the RGB32 case, it is unchanged.
      row[x] = qPremultiply(qRgba((x * 37) % 256, (y * 53) % 256, (x * y) % 256, a));
    }
  }
  return image;
}

TEST(SparsePicture, LaysTheBytesDrawImageGives) {
  const QSize size(100, 80);
  const QImage picture = sparse(size);
  SparsePicture runs;
  runs.take(picture);
  EXPECT_LT(runs.runs(), std::size_t(size.width() * size.height() / 4));
  const struct {
    const char* what;
    QImage::Format format;
    QPoint at;
    QRegion system;   // the engine's system clip, none when empty
    QRect clip = {};  // the painter's, in its moved coordinates; none when empty
  } cases[] = {
      {"in place", QImage::Format_ARGB32_Premultiplied, {0, 0}, {}},
      {"opaque ground", QImage::Format_RGB32, {0, 0}, {}},
      {"moved partly off", QImage::Format_ARGB32_Premultiplied, {7, -5}, {}},
      {"moved off the left", QImage::Format_ARGB32_Premultiplied, {-4, 3}, {}},
      {"under a system clip",
       QImage::Format_ARGB32_Premultiplied,
       {2, 1},
       QRegion(QRect(0, 0, 50, 30)) + QRegion(QRect(60, 20, 25, 50))},
      {"under a clip rectangle", QImage::Format_ARGB32_Premultiplied, {3, 2}, {}, {10, 4, 61, 33}},
      {"under both clips",
       QImage::Format_ARGB32_Premultiplied,
       {-2, 1},
       QRegion(QRect(0, 0, 50, 30)) + QRegion(QRect(60, 20, 25, 50)),
       {20, 10, 70, 200}},
  };
  for (const bool wide : {true, false}) {
    // The switch is static, so it holds for both drawings of a pass and for tests run later. The
    // EXPECT checks let the loop finish and reach the line that turns it on again.
    ui::SpanCanvas::setWideLoops(wide);
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << (wide ? ", eight at a time" : ""));
      QImage images[2] = {ground(size, c.format), ground(size, c.format)};
      for (int i = 0; i < 2; ++i) {
        if (!c.system.isEmpty()) images[i].paintEngine()->setSystemClip(c.system);
        QPainter p(&images[i]);
        p.translate(c.at);
        // Set after the translation, so the clip moves along: (10, 4) with a move of (3, 2) starts
        // at device pixel (13, 6).
        if (!c.clip.isEmpty()) p.setClipRect(c.clip);
        if (i == 0)
          p.drawImage(QPointF(0, 0), picture);
        else
          EXPECT_TRUE(runs.lay(p, QPointF(0, 0), picture));
      }
      EXPECT_EQ(images[0], images[1]);
    }
  }
  ui::SpanCanvas::setWideLoops(true);
}

TEST(SparsePicture, RefusesWhereItWouldNotLayDrawImagesBytes) {
  const QSize size(60, 40);
  const QImage picture = sparse(size);
  SparsePicture runs;
  runs.take(picture);
  const struct {
    const char* what;
    void (*set)(QPainter&);
  } refusals[] = {
      {"clipped between pixels", [](QPainter& p) { p.setClipRect(QRectF(5.5, 5, 20, 20)); }},
      {"clipped by a round shape",
       [](QPainter& p) { p.setClipRegion(QRegion(5, 5, 20, 20, QRegion::Ellipse)); }},
      {"clipped to nothing",
       [](QPainter& p) {
         p.setClipRect(QRect(5, 5, 20, 20));
         p.setClipRect(QRect(40, 5, 10, 10), Qt::IntersectClip);
       }},
      {"clipped between device pixels",
       [](QPainter& p) {
         // The clip is fixed at device x 5.5 and the painter then moved back, so the transform
         // looks whole and only the clip gives the half pixel away.
         p.translate(0.5, 0);
         p.setClipRect(QRect(5, 5, 20, 20));
         p.translate(-0.5, 0);
       }},
      {"scaled", [](QPainter& p) { p.scale(2, 2); }},
      {"between pixels", [](QPainter& p) { p.translate(0.5, 0); }},
      {"translucent", [](QPainter& p) { p.setOpacity(0.5); }},
      {"added", [](QPainter& p) { p.setCompositionMode(QPainter::CompositionMode_Plus); }},
  };
  const QImage before = ground(size, QImage::Format_ARGB32_Premultiplied);
  for (const auto& r : refusals) {
    QImage image = before;
    QPainter p(&image);
    r.set(p);
    EXPECT_FALSE(runs.lay(p, QPointF(0, 0), picture)) << r.what;
    p.end();
    // A refusal must come before the first pixel is written, or the caller's own drawing would
    // blend over a half-laid picture.
    EXPECT_EQ(image, before) << r.what;
  }
  QImage image = before;
  QPainter p(&image);
  // Equal pixels are not enough: this is a second image object, and lay() is expected to turn down
  // an image other than the one given to take().
  EXPECT_FALSE(runs.lay(p, QPointF(0, 0), sparse(size))) << "another image";
}

}  // namespace
}  // namespace qv::stage
