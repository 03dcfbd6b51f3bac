#include "games_ui/stage/ui/motion/row_slabs.h"

#include <gtest/gtest.h>

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QRegion>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "base/ui/span_canvas.h"
#include "games_ui/stage/paint/testing/recording_device.h"
#include "games_ui/stage/ui/motion/motion_painters.h"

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

// The glow laid straight into a raster image's rows where the painter
// allows it, and drawn as its picture otherwise, is Qt's drawing of that
// picture, pixel for pixel: even and odd sizes (an odd one's middle column
// and row are their own mirror), a level high enough for short runs, with
// and without the eight-pixel loops, under a repaint's scattered clip and
// offsets that push it past the device's edges, and where the painter's
// state leaves it to Qt (a clip of its own, a fraction of a pixel, a
// scale, an opacity), on a premultiplied device and on an RGB32 one.
TEST(GlowPicture, LaidStraightItIsQtsDrawingOfItsPicture) {
  struct Case {
    const char* what;
    QRegion systemClip;  // a repaint's, when not empty
    std::function<void(QPainter&)> state;
    bool straight = true;  // whether it is laid straight
  };
  const auto none = [](QPainter&) {};
  const Case cases[] = {
      {"whole", QRegion(), none},
      {"offset past the edges", QRegion(), [](QPainter& p) { p.translate(-7, 5); }},
      {"scattered damage repainted", scattered({231, 157}), none},
      {"scattered damage repainted, offset", scattered({231, 157}),
       [](QPainter& p) { p.translate(9, -4); }},
      {"a clip of its own", QRegion(),
       [](QPainter& p) { p.setClipRegion(QRegion(10, 10, 100, 60) + QRegion(40, 90, 150, 30)); },
       false},
      {"a fraction of a pixel", QRegion(), [](QPainter& p) { p.translate(0.5, 0); }, false},
      {"scaled", QRegion(), [](QPainter& p) { p.scale(1.5, 1.5); }, false},
      {"at an opacity", QRegion(), [](QPainter& p) { p.setOpacity(0.5); }, false},
  };
  for (const QSize size : {QSize(230, 156), QSize(231, 157)}) {
    for (const int level : {41, 200, 255}) {
      GlowPicture glow;
      glow.draw(size, 0xFF36E2F4, 0.55 * size.width(), level);
      for (const Case& c : cases) {
        for (const QImage::Format format :
             {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32}) {
          for (const bool wide : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(size.width()) +
                         " wide, level " + std::to_string(level) +
                         (format == QImage::Format_RGB32 ? ", RGB32" : "") +
                         (wide ? "" : ", four at a time"));
            ui::SpanCanvas::setWideLoops(wide);
            QImage byQt = speckled(size, 91).convertToFormat(format), laid = byQt;
            const auto paint = [&](QPainter& p, bool straight) {
              c.state(p);
              const auto target = straight ? rasterTarget(p, {0, 0}, size) : std::nullopt;
              if (straight) {
                EXPECT_EQ(target.has_value(), c.straight);
              }
              target ? glow.lay(*target) : p.drawImage(QPointF(0, 0), glow.image());
            };
            for (auto [image, straight] : {std::pair{&byQt, false}, std::pair{&laid, true}}) {
              if (c.systemClip.isEmpty()) {
                QPainter p(image);
                paint(p, straight);
                continue;
              }
              Painted widget([&, straight = straight](QPainter& p) { paint(p, straight); });
              widget.resize(size);
              widget.render(image, QPoint(), c.systemClip, QWidget::RenderFlags());
            }
            EXPECT_EQ(byQt, laid);
          }
        }
      }
    }
  }
  ui::SpanCanvas::setWideLoops(true);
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
