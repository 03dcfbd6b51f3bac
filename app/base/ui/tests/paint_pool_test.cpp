#include "base/ui/paint_pool.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QThread>
#include <QThreadPool>
#include <QWidget>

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

}  // namespace
}  // namespace qv::ui
