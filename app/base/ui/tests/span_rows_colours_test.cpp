// A stroke laid in several colours over one rasterised outline is, byte
// for byte, the same stroke drawn once per colour in turn.
#include "base/ui/span_rows.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>

#include <functional>
#include <optional>
#include <vector>

namespace qv::ui::colours_test {
namespace {

// Checks two ways of laying several colours over one outline against each other. Each case paints
// a fresh backdrop twice through the same helper, once with a single multi-colour call and once
// with a plain stroke per colour, then compares whole images. A second test covers pens and paths
// that the multi-colour call must decline, where the image has to stay as it was.
constexpr int kW = 420;
constexpr int kH = 300;

// A wash, so that no two neighbours are alike and a blend in the wrong
// order shows.
QImage backdrop(bool opaque) {
  // The format stores premultiplied pixels, so the translucent branch converts its colour first. A
  // row is 420 wide and alpha is (x + y) % 256, so every row runs through all 256 alpha values.
  QImage image(kW, kH, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < kH; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < kW; ++x) {
      line[x] = opaque ? qRgb(x % 256, (x + 2 * y) % 256, 90)
                       : qPremultiply(qRgba(200, x % 256, 40, (x + y) % 256));
    }
  }
  return image;
}

// Paints on a new backdrop and returns it. handled becomes true only if a canvas was obtained and
// draw reported success, so a refusal isn't mistaken for a result.
QImage drawn(bool opaque, const QTransform& t, const QRegion& clip,
             const std::function<bool(const SpanCanvas&)>& draw, bool* handled) {
  QImage image = backdrop(opaque);
  // A widget's repaint: the system clip of the region it was asked for.
  if (!clip.isEmpty()) image.paintEngine()->setSystemClip(clip);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setTransform(t);
  // The canvas is taken after the hint and transform are set on the painter. If it comes back
  // empty, draw never runs.
  const std::optional<SpanCanvas> canvas = SpanCanvas::of(p);
  *handled = canvas && draw(*canvas);
  return image;
}

QPainterPath ring(QPointF c, double r) {
  QPainterPath p;
  p.addEllipse(c, r, r);
  return p;
}

TEST(SpanRowsColours, StrokesInColoursAreTheStrokesOneByOne) {
  struct Shape {
    const char* name;
    QPainterPath path;
    QPen pen;
  };
  QPainterPath zigzag;
  zigzag.moveTo(20, 250);
  // Goes from (65, 60) to (380, 250), alternating high and low points, which gives seven sharp
  // inner corners for the mitre join.
  for (int i = 1; i < 9; ++i) zigzag.lineTo(20 + i * 45, i % 2 == 0 ? 250 : 60);
  const Shape shapes[] = {
      // The liquid field's rings: the default pen, square caps and bevels.
      {"ring past the edges", ring({150.3, 120.7}, 150.4), QPen(Qt::white, 3.0)},
      {"small ring", ring({120.5, 150.25}, 9.6), QPen(Qt::white, 3.0)},
      {"mitred zigzag", zigzag, QPen(Qt::white, 5.5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin)},
      {"round-joined ring", ring({200, 140}, 90.2),
       QPen(Qt::white, 4.0, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin)},
  };
  // Translucent colours make the order of blending matter, alphas of 3 and 8 bring out rounding
  // differences, and the one-colour set must match a single plain stroke.
  const std::vector<QColor> colourSets[] = {
      {QColor(255, 240, 250, 110), QColor(80, 200, 255, 90)},
      {QColor(255, 0, 0, 255), QColor(20, 255, 60, 8), QColor(0, 0, 255, 200)},
      {QColor(90, 90, 255, 3)},
  };
  struct State {
    const char* name;
    QTransform transform;
    QRegion clip;
  };
  const State states[] = {
      {"plain", {}, {}},
      {"moved under a clip of several rectangles", QTransform::fromTranslate(7.25, -3.5),
       QRegion(10, 10, 150, 280) + QRegion(200, 40, 190, 90) + QRegion(200, 180, 100, 100)},
      {"scaled", QTransform::fromScale(1.5, 1.5), {}},
  };
  // 3 states, 2 backdrops, 4 shapes and 3 colour sets make 72 cases.
  for (const State& state : states) {
    for (const bool opaque : {true, false}) {
      for (const Shape& shape : shapes) {
        for (const std::vector<QColor>& colours : colourSets) {
          SCOPED_TRACE(testing::Message()
                       << state.name << ", " << shape.name << ", " << colours.size() << " colours, "
                       << (opaque ? "opaque" : "translucent"));
          bool once = false, each = false;
          const QImage layered = drawn(
              opaque, state.transform, state.clip,
              [&](const SpanCanvas& c) {
                return SpanRows::strokeInColours(c, shape.path, shape.pen, colours);
              },
              &once);
          const QImage oneByOne = drawn(
              opaque, state.transform, state.clip,
              [&](const SpanCanvas& c) {
                QPen pen = shape.pen;
                bool all = true;
                for (const QColor& colour : colours) {
                  pen.setColor(colour);
                  // stroke stands before && so that it still runs after an earlier colour has
                  // failed.
                  all = SpanRows::stroke(c, shape.path, pen) && all;
                }
                return all;
              },
              &each);
          EXPECT_TRUE(once);
          EXPECT_TRUE(each);
          EXPECT_EQ(layered, oneByOne);
          // Without this, two calls that both painted nothing would compare equal and pass.
          EXPECT_NE(layered, backdrop(opaque));
        }
      }
    }
  }
}

// A one-wide pen, a dashed pen and a lone open segment must each return false.
TEST(SpanRowsColours, StandsAsideWhereTheStrokeWould) {
  QImage image = backdrop(true);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const std::optional<SpanCanvas> canvas = SpanCanvas::of(p);
  ASSERT_TRUE(canvas);
  const std::vector<QColor> colours{Qt::red, Qt::blue};
  QPen hairline(Qt::white, 1.0);
  QPen dashed(Qt::white, 3.0, Qt::DashLine);
  QPainterPath segment;
  segment.moveTo(10, 10);
  segment.lineTo(200, 120);
  EXPECT_FALSE(SpanRows::strokeInColours(*canvas, ring({100, 100}, 40), hairline, colours));
  EXPECT_FALSE(SpanRows::strokeInColours(*canvas, ring({100, 100}, 40), dashed, colours));
  EXPECT_FALSE(SpanRows::strokeInColours(*canvas, segment, QPen(Qt::white, 3.0), colours));
  // Painting is ended before the pixels are compared, and a partly drawn stroke would show as a
  // difference.
  p.end();
  EXPECT_EQ(image, backdrop(true));
}

}  // namespace
}  // namespace qv::ui::colours_test
