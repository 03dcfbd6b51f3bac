#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPicture>

#include <functional>

#include "games_engine_canvas/ui/jigsaw_art.h"
#include "games_engine_canvas/ui/pooled_paint.h"
#include "games_engine_canvas/ui/tests/image_difference.h"

namespace qv::games::canvas {
namespace {

using testing::maxDifference;
using Paint = std::function<void(QPainter&)>;

// A target as the boards meet them: its pixel ratio, what it holds before
// and where the painter's origin sits.
struct Target {
  const char* name;
  qreal dpr;
  QRgb before;
  QPoint origin;
};

QImage targetImage(const Target& t, int side) {
  QImage img(QSize(side, side) * t.dpr, QImage::Format_ARGB32_Premultiplied);
  img.setDevicePixelRatio(t.dpr);
  img.fill(QColor::fromRgba(t.before));
  return img;
}

// A piece's outline well inside the picture: what is drawn outside an
// image is lost to it, unlike on a larger target.
QPainterPath tabbed() {
  return jigsawPiecePath(11, 5, 2, 2, 75).translated(8, 8);
}

// Fills large enough for the raster engine to hand them to its pool, a
// picture under a clip, thin and wide strokes: painted on the
// pool and laid down, the same pixels as painted in place, on an empty
// target; on a filled one they are composited as one layer (within a level
// of rounding where the layer is translucent).
TEST(PooledPaint, LaidDownPicturesMatchPaintingInPlace) {
  const std::vector<std::pair<const char*, Paint>> paints = {
      {"fill",
       [](QPainter& p) {
         p.setRenderHint(QPainter::Antialiasing);
         p.fillPath(tabbed(), QColor::fromRgba(0x40000000));
       }},
      {"clipped picture",
       [](QPainter& p) {
         QImage scene(300, 300, QImage::Format_ARGB32_Premultiplied);
         for (int y = 0; y < 300; ++y) {
           for (int x = 0; x < 300; ++x)
             scene.setPixel(x, y, qRgb(x % 256, y % 256, (x ^ y) % 256));
         }
         p.setRenderHint(QPainter::Antialiasing);
         p.setClipPath(tabbed());
         p.setRenderHint(QPainter::SmoothPixmapTransform);
         p.drawImage(QRectF(-3.5, -2.25, 290.5, 290.5), scene);
       }},
      {"strokes",
       [](QPainter& p) {
         p.setRenderHint(QPainter::Antialiasing);
         p.setPen(
             QPen(QColor::fromRgba(0xFF202020), 1.6, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
         p.drawPath(tabbed());
         p.setPen(QPen(QColor::fromRgba(0x88FFFFFF), 0.8));
         p.drawPath(tabbed());
       }},
  };
  const Target targets[] = {{"empty", 1, 0x00000000, {0, 0}},
                            {"empty at 2x", 2, 0x00000000, {0, 0}},
                            {"empty, moved", 1, 0x00000000, {7, 3}},
                            {"opaque", 1, 0xFF3060A0, {0, 0}}};
  constexpr int kSide = 140;
  for (const auto& [what, paint] : paints) {
    for (const Target& t : targets) {
      QImage direct = targetImage(t, kSide);
      QImage laid = direct;
      {
        QPainter p(&direct);
        p.translate(t.origin);
        paint(p);
      }
      {
        QPainter p(&laid);
        p.translate(t.origin);
        ASSERT_TRUE(layableOnto(p)) << t.name;
        layDown(p, paintedOnPool(QSize(kSide, kSide) * t.dpr, t.dpr, paint));
      }
      const bool empty = qAlpha(t.before) == 0;
      EXPECT_LE(maxDifference(direct, laid), empty ? 0 : 2) << what << ", " << t.name;
    }
  }
}

TEST(PooledPaint, OnlyWholePixelOffsetsAtTheDevicesRatioAreLaidDown) {
  QImage img(40, 40, QImage::Format_ARGB32_Premultiplied);
  struct Case {
    const char* name;
    std::function<void(QPainter&)> setUp;
    bool layable;
  };
  const Case cases[] = {
      {"plain", [](QPainter&) {}, true},
      {"whole offset", [](QPainter& p) { p.translate(3, -2); }, true},
      {"half a pixel", [](QPainter& p) { p.translate(0.5, 0); }, false},
      {"scaled", [](QPainter& p) { p.scale(2, 2); }, false},
      {"turned", [](QPainter& p) { p.rotate(90); }, false},
  };
  for (const Case& c : cases) {
    QPainter p(&img);
    c.setUp(p);
    EXPECT_EQ(layableOnto(p), c.layable) << c.name;
  }
  QPicture picture;
  QPainter recording(&picture);
  EXPECT_FALSE(layableOnto(recording)) << "a recording keeps the calls";
}

}  // namespace
}  // namespace qv::games::canvas
