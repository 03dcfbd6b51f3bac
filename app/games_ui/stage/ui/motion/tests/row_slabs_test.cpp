#include "games_ui/stage/ui/motion/row_slabs.h"

#include <gtest/gtest.h>

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QRegion>
#include <QWidget>

#include <functional>
#include <utility>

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

// A widget whose paint is `draw`.
class Painted final : public QWidget {
 public:
  explicit Painted(std::function<void(QPainter&)> draw) : draw_(std::move(draw)) {
    setAttribute(Qt::WA_NoSystemBackground);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    draw_(p);
  }

 private:
  std::function<void(QPainter&)> draw_;
};

// Small boxes all over, eight to a row in places, with rows between them
// that they leave out: what a repaint of motes and flights clips to.
QRegion scattered(QSize size) {
  QRegion region;
  for (int i = 0; i < 60; ++i) {
    region += QRect((i * 37) % (size.width() - 12), (i * 53) % (size.height() - 9), 11, 8);
  }
  for (int k = 0; k < 8; ++k) region += QRect(k * 28, 60, 9, 40);
  return region;
}

// Under a plain clip, a clip of two rectangles a row (which cuts every row
// into two spans), a scattered one, as the painter's clip and as a
// repaint's system clip (where pictures are laid span by span into the
// device) with and without a whole-pixel offset that pushes spans off the
// picture, and offsets that are not whole pixels (a half puts the cuts on
// pixel centres), the slabs draw what the one call draws, pixel for pixel,
// on a premultiplied device and on an RGB32 one.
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
    bool system = false;  // the clip a widget's repaint sets
  };
  const Case cases[] = {
      {"no clip", QRegion(), {0, 0}},
      {"two rectangles a row", QRegion(0, 0, 90, 157) + QRegion(120, 10, 110, 140), {0, 0}},
      {"scattered damage", scattered(size), {0, 0}},
      {"scattered damage repainted", scattered(size), {0, 0}, true},
      {"scattered damage repainted, offset", scattered(size), {-7, 5}, true},
      {"scattered damage repainted, fractional offset", scattered(size), {3.5, 1}, true},
      {"offset", QRegion(), {3, 0.25}},
      {"half-pixel offset above", QRegion(), {-2.5, -7.5}},
  };
  // A picture laid as one without alpha, as the backdrop lays its opaque
  // one.
  QImage opaque = speckled(size, 17);
  for (int y = 0; y < size.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(opaque.scanLine(y));
    for (int x = 0; x < size.width(); ++x) line[x] |= 0xFF000000u;
  }
  const QImage rows(opaque.constBits(), opaque.width(), opaque.height(), opaque.bytesPerLine(),
                    QImage::Format_RGB32);
  using Draw = std::function<void(QPainter&, bool)>;
  const QPixmap pixmap = QPixmap::fromImage(picture);
  const QRectF bandRect(10.4, 5.6, 180.3, 140.2), stage(0, 0, 230, 157);
  // Each draw made in slabs, or as the one call.
  const std::pair<const char*, Draw> draws[] = {
      {"image",
       [&](QPainter& p, bool slabs) {
         slabs ? drawImageInSlabs(p, {0, 0}, picture) : p.drawImage(QPointF(0, 0), picture);
       }},
      {"rows without alpha",
       [&](QPainter& p, bool slabs) {
         slabs ? drawImageInSlabs(p, {0, 0}, rows) : p.drawImage(QPointF(0, 0), rows);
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
      for (const QImage::Format format :
           {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32}) {
        SCOPED_TRACE(std::string(c.what) + ", " + name +
                     (format == QImage::Format_RGB32 ? ", RGB32" : ""));
        QImage whole = speckled(size, 91).convertToFormat(format), slabbed = whole;
        for (auto [image, slabs] : {std::pair{&whole, false}, std::pair{&slabbed, true}}) {
          if (c.system) {
            // Rendered with a source region, the widget paints under a
            // system clip of it, as in a repaint.
            Painted widget([&c, &paint = draw, slabs = slabs](QPainter& p) {
              p.translate(c.offset);
              paint(p, slabs);
            });
            widget.resize(size);
            widget.render(image, QPoint(), c.clip, QWidget::RenderFlags());
            continue;
          }
          QPainter p(image);
          if (!c.clip.isEmpty()) p.setClipRegion(c.clip);
          p.translate(c.offset);
          draw(p, slabs);
        }
        EXPECT_EQ(whole, slabbed);
      }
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
