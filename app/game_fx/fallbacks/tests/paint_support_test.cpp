// Filling in pixel-row slabs matches one whole fill: no seam, no lost or
// doubled row, the fill rule and the brush's coordinates kept, under a
// scaled painter too, drawn by Qt or by our span loops. An outline's measure finds the points Qt
// finds.
#include <gtest/gtest.h>

#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <functional>
#include <string_view>

#include "base/ui/span_canvas.h"
#include "base/ui/testing/changed.h"
#include "game_fx/fallbacks/paint_support.h"

namespace qv::fx {
namespace {

constexpr int kSide = 420;

QPainterPath pentagram(QPointF centre, double radius) {
  QPainterPath star;
  for (int k = 0; k <= 5; ++k) {
    const double angle = (4 * k % 10) * paint::kPi / 5 + 0.3 - paint::kPi / 2;
    const QPointF v = centre + radius * QPointF(std::cos(angle), std::sin(angle));
    k == 0 ? star.moveTo(v) : star.lineTo(v);
  }
  return star;
}

struct Case {
  const char* name;
  QTransform transform;
  QPainter::CompositionMode mode;
  // Draws the reference with `whole` true, else through the slabs.
  std::function<void(QPainter&, bool whole)> draw;
};

QImage render(const Case& c, bool whole) {
  QImage image(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
  image.fill(c.mode == QPainter::CompositionMode_Plus ? QColor(0x0E, 0x0C, 0x24) : Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setTransform(c.transform);
  p.setCompositionMode(c.mode);
  c.draw(p, whole);
  return image;
}

// The largest difference of a channel between a and b; `drawn` counts the
// pixels of a that differ from its corner.
int worstDifference(const QImage& a, const QImage& b, int& drawn) {
  int worst = 0;
  drawn = 0;
  for (int y = 0; y < kSide; ++y) {
    const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = 0; x < kSide; ++x) {
      drawn += p[x] != a.pixel(0, 0) ? 1 : 0;
      for (int shift = 0; shift < 32; shift += 8) {
        const int d = std::abs(static_cast<int>((p[x] >> shift) & 0xFF) -
                               static_cast<int>((q[x] >> shift) & 0xFF));
        worst = std::max(worst, d);
      }
    }
  }
  return worst;
}

TEST(FillInRows, MatchesOneWholeFill) {
  const QColor violet(200, 100, 255, 200);
  QPen pen(violet, 1.2);
  pen.setCapStyle(Qt::FlatCap);
  pen.setJoinStyle(Qt::BevelJoin);
  const QPainterPath star = pentagram({210.3, 205.7}, 190);

  QPainterPath wedge;
  wedge.moveTo(20.4, 10.2);
  wedge.lineTo(400.7, 300.1);
  wedge.lineTo(330.2, 410.9);
  wedge.closeSubpath();
  QRadialGradient glow(QPointF(20.4, 10.2), 480);
  glow.setColorAt(0, QColor(255, 200, 0, 230));
  glow.setColorAt(1, QColor(255, 200, 0, 0));

  // A frame: its hole stays empty only under the odd-even rule.
  QPainterPath frame;
  frame.addRect(QRectF(30.5, 20.25, 350, 380));
  frame.addRect(QRectF(90.5, 80.75, 200, 240));
  frame.setFillRule(Qt::OddEvenFill);

  QPainterPath rounded;
  rounded.addRoundedRect(QRectF(15.5, 12.5, 380, 390), 40, 40);

  const Case cases[] = {
      {"stroked star",
       {},
       QPainter::CompositionMode_Plus,
       [&](QPainter& p, bool whole) {
         if (whole) {
           p.setPen(pen);
           p.setBrush(Qt::NoBrush);
           p.drawPath(star);
         } else {
           paint::strokeInRows(p, star, pen);
         }
       }},
      {"gradient wedge",
       {},
       QPainter::CompositionMode_SourceOver,
       [&](QPainter& p, bool whole) {
         if (whole) {
           p.setPen(Qt::NoPen);
           p.setBrush(glow);
           p.drawPath(wedge);
         } else {
           paint::fillInRows(p, wedge, glow);
         }
       }},
      {"odd-even frame, scaled", QTransform::fromScale(0.5, 0.5).translate(0.3, 0.7),
       QPainter::CompositionMode_SourceOver,
       [&](QPainter& p, bool whole) {
         const QTransform up = QTransform::fromScale(2, 2);
         if (whole) {
           p.setPen(Qt::NoPen);
           p.setBrush(violet);
           p.drawPath(up.map(frame));
         } else {
           paint::fillInRows(p, up.map(frame), violet);
         }
       }},
      {"curves, filled whole",
       {},
       QPainter::CompositionMode_SourceOver,
       [&](QPainter& p, bool whole) {
         if (whole) {
           p.setPen(Qt::NoPen);
           p.setBrush(glow);
           p.drawPath(rounded);
         } else {
           paint::fillInRows(p, rounded, glow);
         }
       }},
  };
  for (const Case& c : cases) {
    // The slabs as Qt alone draws them and through our span loops.
    ui::SpanCanvas::setEnabled(false);
    const QImage whole = render(c, true);
    const QImage qtSlabs = render(c, false);
    ui::SpanCanvas::setEnabled(true);
    const QImage slabs = render(c, false);
    int drawn = 0;
    const int worst = worstDifference(whole, qtSlabs, drawn);
    EXPECT_GT(drawn, 1000) << c.name;
    // Only the cut points' rounding shows, on edge pixels of cut rows.
    EXPECT_LE(worst, 4) << c.name;
    if (std::string_view(c.name) == "curves, filled whole") {
      EXPECT_EQ(worst, 0);
    }
    // The span loops fill the same slabs in one pass.
    EXPECT_LE(worstDifference(qtSlabs, slabs, drawn), 2) << c.name;
  }
}

TEST(OutlineMeasure, FindsThePointsQtFindsByLength) {
  QPainterPath rounded;
  rounded.addRoundedRect(QRectF(103.4, 51.2, 240.5, 141.7), 28.3, 28.3);
  QPainterPath mixed(QPointF(5, 5));
  mixed.lineTo(80, 5);
  mixed.cubicTo(QPointF(120, 5), QPointF(140, 60), QPointF(90, 90));
  mixed.lineTo(90, 90);  // a piece of no length
  mixed.quadTo(QPointF(40, 120), QPointF(10, 60));
  for (const QPainterPath* path : {&rounded, &mixed}) {
    const paint::OutlineMeasure measure(*path);
    EXPECT_EQ(measure.length(), path->length());
    for (const double at :
         {-3.0, 0.0, 0.013, 0.1, 0.25, 0.3333, 0.5, 0.61, 0.87, 0.999, 1.0, 1.4}) {
      const double length = at * path->length();
      const QPointF qt = path->pointAtPercent(path->percentAtLength(length));
      const QPointF ours = measure.pointAtLength(length);
      EXPECT_NEAR(ours.x(), qt.x(), 1e-6) << at;
      EXPECT_NEAR(ours.y(), qt.y(), 1e-6) << at;
    }
  }
}

}  // namespace
}  // namespace qv::fx

namespace qv::fx {
namespace {

// A kept blurred stroke lays the bytes drawing it through a fresh blur
// gives, and is drawn anew whenever its stroke, blur, layer or painter
// differs from the kept one.
TEST(StrokeBlurredStill, LaysTheBytesOfAFreshBlur) {
  struct Draw {
    QPointF bend{150.4, 60.2};
    QColor colour{90, 200, 255, 60};
    double width = 9;
    double sigma = 5;
    QSizeF layer{320, 180};
    QTransform transform;
    QPainter::CompositionMode mode = QPainter::CompositionMode_Plus;
  };
  const auto with = [](auto change) { return ui::tables::changed<Draw>(change); };
  const ui::tables::Case<Draw> cases[] = {
      {"the same stroke", {}},
      {"laid source-over", with([](Draw& d) { d.mode = QPainter::CompositionMode_SourceOver; })},
      {"a point moved", with([](Draw& d) { d.bend.ry() += 0.3; })},
      {"another colour", with([](Draw& d) { d.colour.setAlpha(61); })},
      {"a wider pen", with([](Draw& d) { d.width = 9.05; })},
      {"a smaller layer", with([](Draw& d) { d.layer = QSizeF(160, 180); })},
      {"the painter moved", with([](Draw& d) { d.transform = QTransform::fromTranslate(3, 1); })},
      {"the painter scaled", with([](Draw& d) { d.transform = QTransform::fromScale(2, 2); })},
  };
  const auto draw = [](const Draw& d, bool kept) {
    QImage image(640, 360, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0x0E, 0x0C, 0x24));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setTransform(d.transform);
    QPainterPath path(QPointF(40, 150.5));
    path.lineTo(d.bend);
    path.lineTo(QPointF(290, 120.7));
    QPen pen(d.colour, d.width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    const QRectF layer(QPointF(0, 0), d.layer);
    if (kept) {
      paint::strokeBlurredStill(p, layer, path, pen, d.sigma, d.mode);
    } else {
      paint::Scratch scratch;
      const double w = d.width;
      paint::drawBlurred(p, scratch, layer, path.controlPointRect().adjusted(-w, -w, w, w), d.sigma,
                         d.mode, [&](QPainter& q) {
                           q.setPen(pen);
                           q.setBrush(Qt::NoBrush);
                           q.drawPath(path);
                         });
    }
    p.end();
    return image;
  };
  const QImage first = draw(Draw{}, false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(draw(Draw{}, true) == first);
    const QImage fresh = draw(c.value, false);
    EXPECT_TRUE(draw(c.value, true) == fresh);
  }
}

// A pen one device pixel wide is drawn by Qt's line drawing, not as an
// outline; our row loops take its steps, added as light or laid
// source-over, and give its bytes: the painters' round caps (Qt's half
// pixel past each open end), closed outlines without them.
TEST(Hairlines, GiveQtsBytesThroughOurLoops) {
  const QPen pen = paint::strokePen(QColor(120, 220, 255, 200), 1);
  ASSERT_EQ(pen.capStyle(), Qt::RoundCap);
  const struct {
    const char* name;
    std::function<bool(QPainter&)> draw;
  } shapes[] = {
      {"a ring",
       [&](QPainter& p) {
         return paint::strokeCircle(p, {210.4, 205.7}, 150.3, pen);
       }},
      {"a kept ring",
       [&](QPainter& p) {
         return paint::strokeStillCircle(p, {190.6, 200.2}, 97.45, pen);
       }},
      {"a polyline",
       [&](QPainter& p) {
         QPainterPath path(QPointF(20.3, 300.8));
         for (int k = 1; k < 12; ++k) path.lineTo(20.3 + 31.7 * k, 300.8 - 23.1 * (k % 3) * k);
         return paint::strokePath(p, path, pen);
       }},
      {"lone segments every way",  // each end capped, reversed ones too
       [&](QPainter& p) {
         bool all = true;
         for (int k = 0; k < 16; ++k) {
           const double a = 2 * paint::kPi * k / 16 + 0.13;
           const QPointF c(210.3 + 11.1 * (k % 3), 208.6 - 7.7 * (k % 2));
           const QPointF d(std::cos(a), std::sin(a));
           all = paint::strokeLine(p, c + 20.4 * d, c + (60.7 + 5.3 * k) * d, pen) && all;
         }
         return all;
       }},
      {"open curves and two subpaths",  // caps at the curve's first and last pieces
       [&](QPainter& p) {
         QPainterPath path(QPointF(30.6, 380.2));
         path.cubicTo(90.1, 250.7, 200.9, 410.3, 250.2, 300.8);
         path.lineTo(390.4, 310.1);
         path.moveTo(60.3, 60.7);
         path.quadTo(200.5, 10.2, 330.8, 90.4);
         return paint::strokePath(p, path, pen);
       }},
      {"a star in rows",
       [&](QPainter& p) {
         return paint::strokeInRows(p, pentagram({211.2, 208.9}, 180.6), pen);
       }},
      {"rounded rectangles",  // the meter's cells, and radii past half a side
       [&](QPainter& p) {
         bool all = true;
         for (int k = 0; k < 6; ++k) {
           const QRectF cell(40.3 + 11.7 * k, 30.6 + 57.1 * k, 120.4 - 9.3 * k, 40.2 + 3.1 * k);
           all = paint::strokeRoundedRect(p, cell, 4.1 + 9.7 * k, 3.3 + 7.9 * k, pen) && all;
         }
         return all;
       }},
  };
  for (const QPainter::CompositionMode mode :
       {QPainter::CompositionMode_Plus, QPainter::CompositionMode_SourceOver}) {
    for (const auto& shape : shapes) {
      SCOPED_TRACE(::testing::Message() << shape.name << ", mode " << mode);
      const auto render = [&](bool spans, bool* ours) {
        QImage image(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(0x0E, 0x0C, 0x24));
        ui::SpanCanvas::setEnabled(spans);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setCompositionMode(mode);
        *ours = shape.draw(p);
        p.end();
        ui::SpanCanvas::setEnabled(true);
        return image;
      };
      bool ours = false;
      bool qts = true;
      const QImage ourImage = render(true, &ours);
      const QImage qtImage = render(false, &qts);
      EXPECT_TRUE(ours);
      EXPECT_FALSE(qts);
      int drawn = 0;
      EXPECT_EQ(worstDifference(qtImage, ourImage, drawn), 0);
      EXPECT_GT(drawn, 300);
    }
  }
}

// A round-capped segment ends half its pen past each point, within a level
// of Qt's outline through our loops (the stroker's curve steps differ from
// the paint engine's), and one of no length (a spark's first frame) is the
// caps' dot where Qt's line would leave nothing.
TEST(StrokeLine, RoundCapsAreQtsOutlineAndAPointIsADot) {
  const auto render = [](const QPen& pen, QPointF a, QPointF b, bool spans, bool* ours) {
    QImage image(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    ui::SpanCanvas::setEnabled(spans);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    *ours = paint::strokeLine(p, a, b, pen);
    p.end();
    ui::SpanCanvas::setEnabled(true);
    return image;
  };
  for (const double width : {1.2, 1.5, 2.0, 2.6}) {
    SCOPED_TRACE(width);
    QPen pen(QColor(255, 240, 200, 230), width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    bool ours = false;
    bool qts = true;
    const QPointF a(40.3, 100.5), b(300.7, 160.2);
    const QImage ourImage = render(pen, a, b, true, &ours);
    const QImage qtImage = render(pen, a, b, false, &qts);
    EXPECT_TRUE(ours);
    int drawn = 0;
    EXPECT_LE(worstDifference(qtImage, ourImage, drawn), 1);
    EXPECT_GT(drawn, 300);
    // Flat caps would leave the pixel before the start dark.
    EXPECT_GT(qAlpha(ourImage.pixel(39, 100)), 0);
    const QImage dot = render(pen, a, a, true, &ours);
    int near = 0;
    int all = 0;
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        const bool lit = qAlpha(dot.pixel(x, y)) > 0;
        all += lit;
        near += lit && std::abs(x - 40) <= 2 && std::abs(y - 100) <= 2;
      }
    }
    EXPECT_GE(near, 2);
    EXPECT_EQ(all, near);
  }
}

// The painters' thin strokes end half a pen past their points, as a round
// cap does, whether a pixel wide (the line drawing) or up to two (the
// round outline); a stroke of no length is the caps' dot.
TEST(StrokePen, ThinStrokesReachTheirRoundCaps) {
  const QPointF a(60, 100.5), b(200, 100.5);
  for (const double width : {1.0, 1.5, 2.0}) {
    SCOPED_TRACE(width);
    const QPen pen = paint::strokePen(QColor(255, 240, 200, 255), width);
    const auto render = [&](QPointF from, QPointF to, bool spans) {
      QImage image(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
      image.fill(Qt::transparent);
      ui::SpanCanvas::setEnabled(spans);
      QPainter p(&image);
      p.setRenderHint(QPainter::Antialiasing);
      paint::strokeLine(p, from, to, pen);
      p.end();
      ui::SpanCanvas::setEnabled(true);
      return image;
    };
    for (const bool spans : {true, false}) {
      SCOPED_TRACE(spans ? "our loops" : "Qt");
      const QImage line = render(a, b, spans);
      // The caps' pixels just outside both ends are lit, up to their
      // reach; flat caps would leave them dark.
      EXPECT_GE(qAlpha(line.pixel(59, 100)), 100);
      EXPECT_GE(qAlpha(line.pixel(200, 100)), 100);
      EXPECT_EQ(qAlpha(line.pixel(58, 100)), 0);
      EXPECT_EQ(qAlpha(line.pixel(201, 100)), 0);
    }
    const QImage dotImage = render(a, a, true);
    QRect dot;
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        if (qAlpha(dotImage.pixel(x, y)) > 0) dot |= QRect(x, y, 1, 1);
      }
    }
    EXPECT_FALSE(dot.isEmpty());
    EXPECT_LE(dot.width(), 3);
    EXPECT_TRUE(dot.contains(59, 100) || dot.contains(60, 100));
  }
}

// A circle stroked again at its place, size and pen has its coverage kept
// and laid again; whatever comes in between (other places, sizes, pens, a
// moved or clipped painter, colours), every step gives the bytes of
// stroking each ring afresh.
TEST(StrokeCircle, RingsThatComeAgainGiveTheBytesOfFreshStrokes) {
  const struct Step {
    QPointF centre;
    double radius, width;
    QColor colour;
    QPointF shift;  // the painter's translation
    bool clip = false;
  } steps[] = {
      {{200.5, 190.25}, 61.3, 1.5, QColor(255, 210, 120, 230), {}},  // a pair
      {{200.5, 190.25}, 61.3, 1.5, QColor(90, 200, 255, 70), {}},
      {{200.5, 190.25}, 64.9, 1.5, QColor(255, 210, 120, 200), {}},  // the next frame's pair
      {{131.0, 140.0}, 40.2, 1.5, QColor(250, 120, 200, 150), {}},   // another place between
      {{200.5, 190.25}, 64.9, 1.5, QColor(90, 200, 255, 60), {}},
      {{200.5, 190.25}, 64.9, 2.5, QColor(240, 240, 255, 120), {}},  // a wider pen
      {{200.5, 190.25}, 64.9, 1.5, QColor(255, 255, 255, 255), {0.5, 0}},
      {{200.5, 190.25}, 64.9, 1.5, QColor(255, 90, 40, 180), {1, 3}},
      {{200.5, 190.25}, 64.9, 1.5, QColor(255, 90, 40, 180), {}, true},
      {{200.5, 190.25}, 64.9, 1.5, QColor(40, 255, 90, 140), {}},
      {{200.5, 190.25}, 68.4, 1.5, QColor(255, 210, 120, 170), {}},
      {{131.0, 140.0}, 40.2, 1.5, QColor(30, 60, 250, 250), {}},
      {{131.0, 140.0}, 40.2, 1.5, QColor(250, 250, 30, 40), {}},
      {{200.5, 190.25}, 68.4, 1.5, QColor(90, 200, 255, 50), {}},
  };
  for (const QPainter::CompositionMode mode :
       {QPainter::CompositionMode_Plus, QPainter::CompositionMode_SourceOver}) {
    QImage kept(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
    kept.fill(QColor(0x0E, 0x0C, 0x24, 200));
    QImage fresh = kept;
    int k = 0;
    for (const Step& step : steps) {
      SCOPED_TRACE(::testing::Message() << "mode " << mode << ", step " << k++);
      for (QImage* image : {&kept, &fresh}) {
        QPainter p(image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setCompositionMode(mode);
        p.translate(step.shift);
        if (step.clip) p.setClipRect(QRect(0, 0, kSide, 200));
        const QPen pen = paint::strokePen(step.colour, step.width);
        if (image == &kept) {
          EXPECT_TRUE(paint::strokeCircle(p, step.centre, step.radius, pen));
        } else {
          QPainterPath circle;
          circle.addEllipse(step.centre, step.radius, step.radius);
          EXPECT_TRUE(paint::strokePath(p, circle, pen));
        }
      }
      ASSERT_TRUE(kept == fresh);
    }
  }
}

}  // namespace
}  // namespace qv::fx
