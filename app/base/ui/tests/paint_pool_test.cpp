#include "base/ui/paint_pool.h"
#include "base/ui/scratch_image.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QWidget>

#include <memory>
#include <vector>

namespace qv::ui {
namespace {

TEST(PaintPool, RunsOnAPoolThreadAndInPlaceWhenAlreadyThere) {
  QThread* ran = nullptr;
  runOnPaintPool([&] { ran = QThread::currentThread(); });
  ASSERT_NE(ran, nullptr);
  EXPECT_TRUE(QThreadPool::globalInstance()->contains(ran));
  QThread* inner = nullptr;
  QThread* outer = nullptr;
  runOnPaintPool([&] {
    outer = QThread::currentThread();
    runOnPaintPool([&] { inner = QThread::currentThread(); });
  });
  EXPECT_EQ(inner, outer) << "no second handoff from a pool thread";
}

// Drawn from the pool, tall outlines land on the pixels the painter would
// lay itself, under a widget's offset and system clip, the painter's
// transform, opacity and hints; a painter with a clip of its own draws on
// its own thread.
TEST(PaintPool, UnsplitDrawingIsThePaintersOwn) {
  class Piece final : public QWidget {
   public:
    bool unsplit = true;
    bool clipped = false;
    QThread* drewOn = nullptr;
    void paintEvent(QPaintEvent*) override {
      QPainter p(this);
      p.setRenderHint(QPainter::Antialiasing);
      p.translate(3.5, -2.25);
      p.rotate(-7);
      p.setOpacity(0.8);
      p.setPen(QPen(QColor(40, 220, 250), 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      if (clipped) p.setClipRect(QRect(10, 10, 120, 200));
      const auto draw = [&](QPainter& canvas) {
        drewOn = QThread::currentThread();
        QPainterPath outline;
        outline.addRoundedRect(QRectF(12, 8, 110, 260), 30, 30);
        for (int i = 0; i < 4; ++i) canvas.drawPath(outline.translated(2 * i, 5 * i));
        canvas.setPen(Qt::NoPen);
        canvas.setBrush(QColor(255, 64, 129, 90));
        canvas.drawEllipse(QPointF(70, 140), 50, 120);
      };
      if (unsplit) {
        drawUnsplit(p, draw);
      } else {
        draw(p);
      }
    }
  };
  QWidget root;
  root.resize(240, 320);
  auto* piece = new Piece;
  piece->setParent(&root);
  piece->setGeometry(37, 11, 150, 290);
  for (bool clipped : {false, true}) {
    SCOPED_TRACE(clipped ? "clipped" : "unclipped");
    piece->clipped = clipped;
    auto grab = [&](bool unsplit) {
      piece->unsplit = unsplit;
      QImage image(root.size(), QImage::Format_ARGB32_Premultiplied);
      image.fill(QColor(14, 12, 36));
      root.render(&image, {}, {}, QWidget::DrawChildren);
      return image;
    };
    const QImage own = grab(false);
    const QImage unsplit = grab(true);
    EXPECT_EQ(own, unsplit);
    EXPECT_EQ(piece->drewOn == QThread::currentThread(), clipped);
  }
}

// A scaled image drawn in bands of rows is the image drawn a row at a
// time (each row's spans blended together), on the calling thread, under
// a widget's offset and system clip and a scale about a centre; short
// enough for Qt's rasteriser to hand over all its spans at once, it is
// also the drawing from the pool. A painter with a clip of its own draws
// on itself, as Qt would.
TEST(PaintPool, BandsAreTheRowsDrawnOneByOne) {
  QImage picture(90, 140, QImage::Format_ARGB32_Premultiplied);
  picture.fill(Qt::transparent);
  {
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 200, 230, 210));
    p.drawRoundedRect(QRectF(5.5, 5.5, 79, 129), 18, 18);
    p.setBrush(QColor(255, 255, 255, 90));
    p.drawEllipse(QPointF(30, 30), 20, 14);
  }
  enum class Way { bands, rows, unsplit, direct };
  class Piece final : public QWidget {
   public:
    Way way = Way::bands;
    bool clipped = false;
    int height = 140;
    QImage picture;
    QThread* drewOn = nullptr;
    void paintEvent(QPaintEvent*) override {
      QPainter p(this);
      p.setRenderHint(QPainter::Antialiasing);
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      const double k = 1.0371;
      p.translate(45, height / 2.0);
      p.scale(k, k);
      p.translate(-45, -height / 2.0);
      if (clipped) p.setClipRect(QRect(0, 0, 60, 200));
      const QRectF target(0, 0, 90, height);
      const auto draw = [&](QPainter& canvas) {
        drewOn = QThread::currentThread();
        canvas.drawImage(target, picture, QRectF(0, 0, 90, height));
      };
      const QRect device =
          p.deviceTransform().mapRect(target).toAlignedRect().adjusted(-1, -1, 1, 1);
      if (way == Way::bands) {
        drawInBands(p, device, 31, draw);
      } else if (way == Way::unsplit) {
        drawUnsplit(p, draw);
      } else if (way == Way::direct) {
        draw(p);
      } else {
        const QTransform t = p.transform();
        const QTransform toLogical = p.deviceTransform().inverted() * t;
        for (int y = device.top(); y <= device.bottom(); ++y) {
          p.save();
          p.resetTransform();
          p.setClipRect(toLogical.mapRect(QRect(device.left(), y, device.width(), 1)),
                        Qt::IntersectClip);
          p.setTransform(t);
          draw(p);
          p.restore();
        }
      }
    }
  };
  QWidget root;
  root.resize(240, 320);
  auto* piece = new Piece;
  piece->picture = picture;
  piece->setParent(&root);
  piece->setGeometry(37, 11, 150, 290);
  const auto grab = [&](Way way) {
    piece->way = way;
    QImage image(root.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(14, 12, 36));
    root.render(&image, {}, {}, QWidget::DrawChildren);
    return image;
  };
  for (const int height : {140, 70}) {
    for (const bool clipped : {false, true}) {
      SCOPED_TRACE(testing::Message() << height << " rows" << (clipped ? ", clipped" : ""));
      piece->height = height;
      piece->clipped = clipped;
      const QImage bands = grab(Way::bands);
      EXPECT_EQ(piece->drewOn, QThread::currentThread());
      if (clipped) {
        EXPECT_TRUE(bands == grab(Way::direct));
        continue;
      }
      EXPECT_TRUE(bands == grab(Way::rows));
      if (height < 80) {
        EXPECT_TRUE(bands == grab(Way::unsplit));
      }
    }
  }
}

// Painters on any number of pool threads share what is kept between
// paintings: the bytes stay under the budget however many threads drew, a
// returned image is lent again instead of made anew, and a layer that
// grows replaces its image instead of keeping both.
TEST(ScratchImage, KeptImagesAreSharedAndBounded) {
  ScratchImage::dropKept();
  const uchar* first = nullptr;
  {
    ScratchImage a(QSize(300, 200));
    ASSERT_FALSE(a.image().isNull());
    EXPECT_GE(a.image().width(), 300);
    EXPECT_GE(a.image().height(), 200);
    first = a.image().constBits();
    ScratchImage nested(QSize(10, 10));
    EXPECT_NE(nested.image().constBits(), first) << "two borrowers never share an image";
  }
  {
    ScratchImage again(QSize(120, 80));
    EXPECT_EQ(again.image().constBits(), first) << "the smallest kept image that fits";
    const QImage view = again.view(QSize(120, 80));
    EXPECT_EQ(view.size(), QSize(120, 80));
    EXPECT_EQ(view.constBits(), first);
  }
  {
    ScratchImage wider(QSize(640, 100));
    EXPECT_GE(wider.image().width(), 640);
    EXPECT_GE(wider.image().height(), 200) << "grown from the largest kept image";
  }
  EXPECT_EQ(ScratchImage::keptBytes(), 640 * 200 * 4 + 10 * 10 * 4);

  // Sixteen threads each holding a stage-sized layer at once.
  constexpr int kThreads = 16;
  QSemaphore holding, release;
  std::vector<std::unique_ptr<QThread>> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back(QThread::create([&] {
      ScratchImage layer(QSize(1280, 720));
      layer.image().fill(Qt::transparent);
      holding.release();
      release.acquire();
    }));
    threads.back()->start();
  }
  holding.acquire(kThreads);
  release.release(kThreads);
  for (auto& t : threads) t->wait();
  EXPECT_LE(ScratchImage::keptBytes(), ScratchImage::kKeptBytes);
  EXPECT_GT(ScratchImage::keptBytes(), 0);
  ScratchImage::dropKept();
  EXPECT_EQ(ScratchImage::keptBytes(), 0);
  EXPECT_TRUE(ScratchImage(QSize(0, 5)).image().isNull());
}

}  // namespace
}  // namespace qv::ui
