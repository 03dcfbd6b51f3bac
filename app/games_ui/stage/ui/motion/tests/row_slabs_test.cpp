#include "games_ui/stage/ui/motion/row_slabs.h"

#include <gtest/gtest.h>

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QRegion>

#include "games_ui/stage/paint/testing/recording_device.h"

namespace qv::stage {
namespace {

// A picture with every alpha in it, and a backdrop to lay it on.
QImage speckled(QSize size, int salt) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < size.height(); ++y) {
    for (int x = 0; x < size.width(); ++x) {
      const int a = (x * 7 + y * 13 + salt) % 256;
      image.setPixel(x, y, qRgba((x * a) / 255 % (a + 1), (y * 3) % (a + 1), a / 2, a));
    }
  }
  return image;
}

// Under a plain clip, a clip of two rectangles a row (which cuts every row
// into two spans) and offsets that are not whole pixels (a half puts the
// cuts on pixel centres), the slabs draw what the one call draws, pixel
// for pixel.
TEST(RowSlabs, SlabsDrawWhatTheWholeCallDraws) {
  const QSize size(230, 157);
  const QImage picture = speckled(size, 5);
  QLinearGradient band(0, 0, 0, 140);
  band.setColorAt(0, QColor(20, 200, 240, 90));
  band.setColorAt(1, QColor(20, 200, 240, 0));
  QRadialGradient glow(QPointF(100, 70), 90);
  glow.setColorAt(0, QColor(240, 40, 160, 120));
  glow.setColorAt(1, QColor(0, 0, 0, 0));
  struct Case {
    const char* what;
    QRegion clip;
    QPointF offset;
  };
  const Case cases[] = {
      {"no clip", QRegion(), {0, 0}},
      {"two rectangles a row", QRegion(0, 0, 90, 157) + QRegion(120, 10, 110, 140), {0, 0}},
      {"offset", QRegion(), {3, 0.25}},
      {"half-pixel offset above", QRegion(), {-2.5, -7.5}},
  };
  using Draw = std::function<void(QPainter&, bool)>;
  const QPixmap pixmap = QPixmap::fromImage(picture);
  const QRectF bandRect(10.4, 5.6, 180.3, 140.2), stage(0, 0, 230, 157);
  // Each draw made in slabs, or as the one call.
  const std::pair<const char*, Draw> draws[] = {
      {"image",
       [&](QPainter& p, bool slabs) {
         slabs ? drawImageInSlabs(p, {0, 0}, picture) : p.drawImage(QPointF(0, 0), picture);
       }},
      {"pixmap",
       [&](QPainter& p, bool slabs) {
         slabs ? drawPixmapInSlabs(p, {0, 0}, pixmap) : p.drawPixmap(QPointF(0, 0), pixmap);
       }},
      {"band",
       [&](QPainter& p, bool slabs) {
         slabs ? fillRectInSlabs(p, bandRect, band) : p.fillRect(bandRect, band);
       }},
      {"glow",
       [&](QPainter& p, bool slabs) {
         slabs ? fillRectInSlabs(p, stage, glow) : p.fillRect(stage, glow);
       }},
  };
  for (const Case& c : cases) {
    for (const auto& [name, draw] : draws) {
      SCOPED_TRACE(std::string(c.what) + ", " + name);
      QImage whole = speckled(size, 91), slabbed = whole;
      for (auto [image, slabs] : {std::pair{&whole, false}, std::pair{&slabbed, true}}) {
        QPainter p(image);
        if (!c.clip.isEmpty()) p.setClipRegion(c.clip);
        p.translate(c.offset);
        draw(p, slabs);
      }
      EXPECT_EQ(whole, slabbed);
    }
  }
}

// Other engines get the call as it is: the recorder sees one fill.
TEST(RowSlabs, OtherEnginesGetOneCall) {
  testing::RecordingDevice device(QSize(200, 400));
  QPainter p(&device);
  fillRectInSlabs(p, QRectF(0, 0, 200, 400), QColor(Qt::red));
  drawImageInSlabs(p, {0, 0}, speckled({200, 400}, 1));
  p.end();
  EXPECT_EQ(device.ops().size(), 2u);
}

}  // namespace
}  // namespace qv::stage
