/*
 * Checks that strokes kept for reuse between frames give the same pixels as the row fills that
 * draw them afresh, and that the right ones are kept and dropped. Each comparison paints the same
 * stroke on two equal backdrops, once by either way. The store is static and shared by the tests,
 * so they empty it first and announce each frame before drawing.
 */
#include "games_ui/stage/hero/ui/kept_strokes.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "base/ui/span_canvas.h"
#include "base/ui/span_rows.h"

namespace qv::stage {
namespace {

// Colour and alpha change from pixel to pixel, so a blend that is slightly off shows somewhere
// along the stroke.
QImage keptBackdrop() {
  QImage image(200, 150, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      line[x] = qPremultiply(qRgba((x * 3) % 256, (y * 7) % 256, (x * y) % 256, (x + 2 * y) % 256));
    }
  }
  return image;
}

struct Case {
  const char* name;
  QPainterPath path;
  QPen pen;
  QTransform transform;
  QRect clip;  // none when empty
};

// The shapes cover curves, straight sides and an open path with round caps, under fractional
// shifts, a scale and a clip. The pens' white is a placeholder that strokeOnce replaces.
std::vector<Case> cases() {
  QPainterPath rounded;
  rounded.addRoundedRect(QRectF(40, 30, 90, 70), 18, 18);
  QPainterPath chamfer;
  chamfer.moveTo(60, 30);
  chamfer.lineTo(140, 30);
  chamfer.lineTo(160, 50);
  chamfer.lineTo(160, 110);
  chamfer.lineTo(60, 110);
  chamfer.lineTo(40, 90);
  chamfer.closeSubpath();
  QPainterPath check;
  check.moveTo(70, 70);
  check.lineTo(90, 95);
  check.lineTo(130, 45);
  const QPen wide(Qt::white, 9.6, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin);
  const QPen thin(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  return {
      {"curved outline", rounded, wide, QTransform(), {}},
      {"straight outline, shifted", chamfer, wide, QTransform::fromTranslate(0.3, 0.7), {}},
      {"open glyph, scaled",
       check,
       thin,
       QTransform::fromScale(1.25, 1.25) * QTransform::fromTranslate(-10.4, -6.2),
       {}},
      {"inside a clip", rounded, thin, QTransform::fromTranslate(0.5, 0.5),
       QRect(20, 10, 160, 120)},
  };
}

// Draws the case's stroke in `colour`, kept or straight through the row
// fills.
QImage strokeOnce(const Case& c, const QColor& colour, bool kept) {
  // Starts from a new backdrop each time, so the two results differ only in the way the stroke was
  // drawn.
  QImage image = keptBackdrop();
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setTransform(c.transform);
  if (!c.clip.isEmpty()) p.setClipRect(c.clip);
  QPen pen = c.pen;
  pen.setColor(colour);
  if (kept) {
    EXPECT_TRUE(KeptStrokes::stroke(p, c.path, pen));
  } else {
    const auto rows = ui::SpanCanvas::of(p);
    // The canvas is tested before it is used, as it may be empty for a painter the row fills
    // cannot serve.
    EXPECT_TRUE(rows && ui::SpanRows::stroke(*rows, c.path, pen));
  }
  return image;
}

// A stroke repeated frame after frame while its colour fades is kept from
// its second frame on, and every frame's pixels are the row fills' own.
TEST(KeptStrokes, ARepeatedStrokeIsKeptWithTheRowFillsPixels) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // Switching off and on again empties the store, so the count starts from 0 for each case.
    KeptStrokes::setEnabled(false);
    KeptStrokes::setEnabled(true);
    for (int frame = 0; frame < 4; ++frame) {
      KeptStrokes::nextFrame();
      // Opacity falls from 1 through 0.78 and 0.56 to 0.34. The count must stay at 1 all the same:
      // a new colour must not make a new kept stroke.
      const QColor colour = QColor::fromRgbF(0.9, 0.3, 0.6, 1.0 - 0.22 * frame);
      EXPECT_EQ(strokeOnce(c, colour, true), strokeOnce(c, colour, false)) << "frame " << frame;
      EXPECT_EQ(KeptStrokes::keptCount(), frame == 0 ? 0 : 1) << "frame " << frame;
    }
  }
}

// A stroke that moves every frame is never kept; kept strokes go once
// unused for a few frames.
TEST(KeptStrokes, MovingStrokesAreNotKeptAndUnusedOnesGo) {
  const Case c = cases().front();
  KeptStrokes::setEnabled(false);
  KeptStrokes::setEnabled(true);
  for (int frame = 0; frame < 5; ++frame) {
    KeptStrokes::nextFrame();
    Case moved = c;
    // A shift of a quarter pixel per frame is enough to make it another stroke.
    moved.path.translate(0.25 * frame, 0);
    const QColor colour(40, 200, 120);
    EXPECT_EQ(strokeOnce(moved, colour, true), strokeOnce(moved, colour, false));
    EXPECT_EQ(KeptStrokes::keptCount(), 0);
  }
  // Two frames with the same stroke are the least that gets it kept: the first only notes it.
  for (int frame = 0; frame < 2; ++frame) {
    KeptStrokes::nextFrame();
    strokeOnce(c, Qt::red, true);
  }
  EXPECT_EQ(KeptStrokes::keptCount(), 1);
  // Frames pass without the stroke being drawn, and after five of them it must be gone.
  for (int frame = 0; frame < 5; ++frame) KeptStrokes::nextFrame();
  EXPECT_EQ(KeptStrokes::keptCount(), 0);
}

}  // namespace
}  // namespace qv::stage
