/*
 * Measures how close OutlineFill comes to QPainter by drawing the same strokes and paths twice
 * over equal grounds and comparing the two images with maxDifference, which may report at most 2.
 * In the shape and path tests one image is prepared and then copied, so that only the drawing can
 * differ, and both painters end before the comparison. The last test takes the same measure
 * through paintPictionaryBoard. Another test compares no pixels and checks only when OutlineFill
 * declines a pen or a painter.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

#include <cmath>
#include <vector>

#include "games_engine_canvas/ui/jigsaw_art.h"
#include "games_engine_canvas/ui/outline_fill.h"
#include "games_engine_canvas/ui/pictionary_view.h"
#include "games_engine_canvas/ui/tests/image_difference.h"

namespace qv::games::canvas {
namespace {

using testing::maxDifference;

// A wandering hand-drawn line of `n` points from (x, y), steps of `step`.
std::vector<QPointF> wander(double x, double y, int n, double step, double turn) {
  std::vector<QPointF> out;
  // The heading in radians. It changes by at most `turn` a step and uses no random source, so a
  // failing line can be drawn again exactly. The first point is (x, y) itself, because the append
  // comes before the move.
  double a = 0.3;
  for (int i = 0; i < n; ++i) {
    out.emplace_back(x, y);
    a += turn * std::sin(i * 1.7);
    x += step * std::cos(a);
    y += step * std::sin(a);
  }
  return out;
}

struct Shape {
  const char* name;
  std::vector<QPointF> points;  // one point: a dot
};

const std::vector<Shape>& shapes() {
  // Built on the first call and kept for the rest of the process, so the returned reference stays
  // valid. A failure message prints the name, so a new case needs one that tells it apart.
  static const std::vector<Shape> all = {
      {"dot", {{51.3, 40.7}}},
      {"dot on a pixel corner", {{30, 30}}},
      {"short", {{20.5, 20.25}, {26, 23}}},
      {"long and wandering", wander(20, 60, 60, 4.8, 0.5)},
      {"sharp zigzag", {{20, 20}, {60, 24}, {22, 30}, {64, 37}, {21, 45}}},
      {"back along itself", {{30, 90}, {80, 90}, {40, 90}}},
      {"repeated points", {{10, 10}, {10, 10}, {40, 15}, {40, 15}, {40, 40}}},
      {"closed loop", {{50, 50}, {90, 52}, {70, 85}, {50, 50}}},
      {"crossing itself", {{20, 100}, {100, 20}, {100, 100}, {20, 20}}},
      {"over the edges", {{0, 5}, {0, 60}, {-3, 110}, {60, 121}, {121, 121}}},
  };
  return all;
}

// How Qt draws them: a polyline with round caps and joins, or a disc.
void drawWithPainter(QPainter& p, const std::vector<QPointF>& points, qreal width, QRgb colour) {
  p.setRenderHint(QPainter::Antialiasing);
  // QPainter draws nothing for a polyline of fewer than two points, so a dot has to be an ellipse.
  // Its radius is half the pen width, as a round cap would have.
  if (points.size() == 1) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(colour));
    p.drawEllipse(points[0], width / 2, width / 2);
    return;
  }
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor::fromRgba(colour), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPolyline(points.data(), static_cast<int>(points.size()));
}

// The targets the canvas meets: images at pixel ratios 1, 1.5 and 2, an
// opaque image, and a painter with a clip of its own (which lays strokes
// down through images).
struct FillTarget {
  const char* name;
  qreal dpr;
  QImage::Format format;
  bool clipped;
};

// The last colour has alpha 0x80. Where a stroke crosses or retraces itself it must still be
// blended only once, which opaque colours could not show.
constexpr QRgb kColours[] = {0xFF111111, 0xFFD32F2F, 0xFF1565C0, 0x80EF6C00};
// Even 1.3 is more than one device pixel at ratio 1, the limit below which `outlines` declines a
// pen.
constexpr qreal kWidths[] = {2.4, 5.76, 11.52, 1.3};

// Every shape, width, colour and target, filled here and painted by Qt over
// the same ground: within two levels of every channel.
TEST(OutlineFill, FillsAsThePainterDraws) {
  const FillTarget targets[] = {
      {"image", 1, QImage::Format_ARGB32_Premultiplied, false},
      {"image at 1.5", 1.5, QImage::Format_ARGB32_Premultiplied, false},
      {"image at 2", 2, QImage::Format_ARGB32_Premultiplied, false},
      {"opaque image", 1, QImage::Format_RGB32, false},
      {"clipped painter", 1, QImage::Format_ARGB32_Premultiplied, true},
      {"clipped painter at 2", 2, QImage::Format_ARGB32_Premultiplied, true}};
  const QRectF square(0, 0, 120, 120);
  for (const FillTarget& t : targets) {
    for (const Shape& s : shapes()) {
      for (const qreal width : kWidths) {
        for (const QRgb colour : kColours) {
          // The size is in device pixels, 195 a side at ratio 1.5 and 260 at 2. With the ratio set
          // below, the painter still sees 130 logical units, so one set of shapes serves the
          // different targets.
          QImage mine(QSize(130, 130) * t.dpr, t.format);
          mine.setDevicePixelRatio(t.dpr);
          mine.fill(QColor(0xE0, 0xF0, 0xD0));
          // Copied after the ratio and the ground are set, since the copy takes both over.
          QImage theirs = mine.copy();
          {
            QPainter p(&theirs);
            // OutlineFill is given `square` as its bounds, so the reference is clipped to the same
            // square. The shape over the edges reaches from -3 to 121 and depends on this.
            p.setClipRect(square);
            drawWithPainter(p, s.points, width, colour);
          }
          {
            QPainter p(&mine);
            // This clip is wider than the square of 120, so it cuts nothing off the result. It
            // only gives the painter a clip.
            if (t.clipped) p.setClipRect(QRect(0, 0, 125, 125));
            OutlineFill fill(p, square);
            ASSERT_TRUE(fill.usable()) << t.name;
            if (s.points.size() == 1) {
              fill.disc(s.points[0], width / 2, colour);
            } else {
              // Leaves this colour without a comparison when the pen is too thin to be filled as
              // an outline.
              if (!fill.outlines(width)) continue;
              fill.polyline(s.points.data(), static_cast<int>(s.points.size()), width, colour);
            }
          }
          EXPECT_LE(maxDifference(mine, theirs), 2)
              << t.name << ", " << s.name << ", " << width << " wide, " << std::hex << colour;
        }
      }
    }
  }
}

// A path either filled or stroked by the pen of the painter.
struct PathCase {
  const char* name;
  QPainterPath path;
  QPen pen;  // NoPen: filled
};

std::vector<PathCase> pathCases() {
  QPainterPath star;
  for (int i = 0; i < 5; ++i) {
    // Steps of 144 degrees from the top, (60, 15), visit every second corner of a pentagon, so the
    // edges cross. The middle is wound around twice: odd-even leaves it empty, and the winding
    // rule fills it.
    const double a = i * 4 * M_PI / 5 - M_PI / 2;
    const QPointF p(60 + 45 * std::cos(a), 60 + 45 * std::sin(a));
    if (i == 0) {
      star.moveTo(p);
    } else {
      star.lineTo(p);
    }
  }
  star.closeSubpath();
  QPainterPath windingStar = star;
  windingStar.setFillRule(Qt::WindingFill);
  QPainterPath ring;
  ring.addEllipse(QPointF(55, 62), 40, 33);
  // The rectangle lies wholly inside the ellipse, so the default odd-even rule cuts it out as a
  // hole.
  ring.addRect(QRectF(35.5, 45.2, 30, 25));
  const QPainterPath piece = jigsawPiecePath(7, 6, 2, 3, 50);
  const QPainterPath corner = jigsawPiecePath(3, 4, 0, 0, 50);
  const QPainterPath small = jigsawPiecePath(7, 6, 4, 1, 21.3);
  // The black of both pens is a placeholder, as the test sets its own colour on a copy. Width, cap
  // and join are what count.
  const QPen border(QColor(0, 0, 0), 1.6, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin);
  const QPen glow(QColor(0, 0, 0), 4, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin);
  return {{"a piece", piece, Qt::NoPen},
          {"a piece's shadow", piece.translated(1, 1.75), Qt::NoPen},
          {"a corner piece", corner, Qt::NoPen},
          {"a small piece", small, Qt::NoPen},
          {"a star, odd-even", star, Qt::NoPen},
          {"a star, winding", windingStar, Qt::NoPen},
          {"a ring with a hole and an island", ring, Qt::NoPen},
          {"a piece's border", piece, border},
          {"a corner piece's border", corner, border},
          {"a small piece's border", small, border},
          {"a piece's glow", piece, glow},
          {"a star's border", star, border}};
}

// Paths filled here, and strokes as their stroker's outline, against the
// painter's fills and strokes: within two levels of every channel.
TEST(OutlineFill, FillsPathsAsThePainterFillsThem) {
  const FillTarget targets[] = {{"image", 1, QImage::Format_ARGB32_Premultiplied, false},
                                {"image at 2", 2, QImage::Format_ARGB32_Premultiplied, false},
                                {"image at 1.5", 1.5, QImage::Format_ARGB32_Premultiplied, false},
                                {"clipped painter", 1, QImage::Format_ARGB32_Premultiplied, true}};
  const QRectF square(0, 0, 120, 120);
  for (const FillTarget& t : targets) {
    for (const PathCase& c : pathCases()) {
      for (const QRgb colour : {0xFF202020u, 0x40000000u, 0x88FFFFFFu}) {
        QImage mine(QSize(130, 130) * t.dpr, t.format);
        mine.setDevicePixelRatio(t.dpr);
        mine.fill(QColor(0x60, 0x90, 0xB0));
        QImage theirs = mine.copy();
        QPen pen = c.pen;
        // Setting a colour leaves the pen style alone, so NoPen still marks the cases to be
        // filled.
        pen.setColor(QColor::fromRgba(colour));
        {
          // No clip to `square` here, so the paths and their strokes must lie within it for the
          // two images to agree.
          QPainter p(&theirs);
          p.setRenderHint(QPainter::Antialiasing);
          if (pen.style() == Qt::NoPen) {
            p.fillPath(c.path, QColor::fromRgba(colour));
          } else {
            p.strokePath(c.path, pen);
          }
        }
        {
          QPainter p(&mine);
          if (t.clipped) p.setClipRect(QRect(0, 0, 125, 125));
          OutlineFill fill(p, square);
          ASSERT_TRUE(fill.usable()) << t.name;
          if (pen.style() == Qt::NoPen) {
            fill.fill(c.path, colour);
          } else {
            // The stroker takes width, cap and join from the pen and returns the stroke's area as
            // a path. A border thus goes through the same `fill` call as a filled piece.
            QPainterPathStroker stroker(pen);
            fill.fill(stroker.createStroke(c.path), colour);
          }
        }
        EXPECT_LE(maxDifference(mine, theirs), 2) << t.name << ", " << c.name << ", " << std::hex << colour;
      }
    }
  }
}

// Only what the engine fills as an outline: pens of a device pixel or
// less, and painters that rotate or fade, are left to the painter.
TEST(OutlineFill, LeavesOtherPaintersToThePainter) {
  QImage img(50, 50, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&img);
  EXPECT_TRUE(OutlineFill(p, img.rect()).outlines(1.1));
  EXPECT_FALSE(OutlineFill(p, img.rect()).outlines(1.0));
  // The limit counts device pixels: 0.6 at scale 2 is 1.2 and passes, though the plain number is
  // below 1.
  p.scale(2, 2);
  EXPECT_TRUE(OutlineFill(p, img.rect()).outlines(0.6));
  p.rotate(10);
  EXPECT_FALSE(OutlineFill(p, img.rect()).usable());
  // Clears the rotation and the scale, so the opacity alone must make the next answer false.
  p.resetTransform();
  p.setOpacity(0.5);
  EXPECT_FALSE(OutlineFill(p, img.rect()).usable());
}

// The pictionary board at its limits, 60 overlapping strokes of every
// colour and width on the largest canvas, against the painter's strokes
// drawn in the same order.
TEST(OutlineFill, APictionaryBoardAtItsLimitsLooksAsPainted) {
  std::vector<PictionaryPts> strokes;
  for (int s = 0; s < 60; ++s) {
    // As 3 divides 6, a colour comes with the same width each time, for example colour 4 with
    // width 1.
    PictionaryPts st{s % 6, s % 3, {}};
    // 40 lines of 17 points and 20 of 16 make 1000 points. Cutting the six dots down to one point
    // each leaves 906. The remainders spread the starts between 80 and 919, so stroke 7 begins at
    // (199, 717).
    const auto line = wander(80 + (s * 137) % 840, 80 + (s * 211) % 840, s < 40 ? 17 : 16, 10, 0.6);
    for (const QPointF& p : line) {
      st.p.push_back(static_cast<int>(std::clamp(p.x(), 0.0, 1000.0)));
      st.p.push_back(static_cast<int>(std::clamp(p.y(), 0.0, 1000.0)));
    }
    if (s % 10 == 0) st.p.resize(2);  // a dot
    strokes.push_back(std::move(st));
  }
  for (const int side : {480, 331}) {
    QImage mine(side, side, QImage::Format_ARGB32_Premultiplied);
    // The two share their pixels until one is painted on, which gives it its own.
    QImage theirs = mine;
    {
      QPainter p(&mine);
      paintPictionaryBoard(p, side, strokes, {}, Qt::gray);
    }
    {
      QPainter p(&theirs);
      p.fillRect(QRectF(0, 0, side, side), Qt::white);
      p.setClipRect(QRectF(0, 0, side, side));
      const double scale = side / 1000.0;
      for (const PictionaryPts& s : strokes) {
        std::vector<QPointF> line;
        // Two numbers make a point, so a stroke cut to two becomes a single point, and
        // drawWithPainter draws it as a disc.
        for (std::size_t i = 0; i + 1 < s.p.size(); i += 2)
          line.emplace_back(s.p[i] * scale, s.p[i + 1] * scale);
        drawWithPainter(p, line, kPictionaryWidths[s.w].units * scale,
                        kPictionaryColours[s.c].argb);
      }
      // The border goes on last and unclipped, over the strokes. It comes from the same function
      // the board offers, so it should add no difference of its own.
      p.setClipping(false);
      paintPictionaryBorder(p, side, Qt::gray);
    }
    EXPECT_LE(maxDifference(mine, theirs), 2) << side;
  }
}

}  // namespace
}  // namespace qv::games::canvas
