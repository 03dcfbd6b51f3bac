#include "games_ui/stage/packs/hooks/kept_sprites.h"

#include <gtest/gtest.h>

#include <QPicture>

namespace qv::stage {
namespace {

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

}  // namespace
}  // namespace qv::stage
