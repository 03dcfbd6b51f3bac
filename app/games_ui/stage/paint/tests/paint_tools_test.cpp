#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include "base/ui/span_canvas.h"
#include "games_ui/stage/paint/aa_clip.h"
#include "games_ui/stage/paint/contour_measure.h"
#include "games_ui/stage/paint/kept_pictures.h"
#include "games_ui/stage/paint/polyline_strips.h"
#include "games_ui/stage/paint/qt_colour.h"
#include "games_ui/stage/paint/radial_glow.h"
#include "games_ui/stage/paint/testing/golden.h"
#include "games_ui/stage/paint/testing/recording_device.h"

namespace qv::stage {
namespace {

TEST(ContourMeasure, MeasuresEachContourApart) {
  QPainterPath p;
  p.moveTo(0, 0);
  p.lineTo(12, 0);
  p.addRect(100, 100, 10, 20);  // closed, 60 round
  p.moveTo(0, 50);
  p.quadTo(50, 100, 100, 50);
  const ContourMeasure m(p);
  ASSERT_EQ(m.contours().size(), 3u);
  EXPECT_DOUBLE_EQ(m.contours()[0].length(), 12);
  EXPECT_FALSE(m.contours()[0].closed);
  EXPECT_DOUBLE_EQ(m.contours()[1].length(), 60);
  EXPECT_TRUE(m.contours()[1].closed);
  // The parabola's arc length is 114.78.
  EXPECT_NEAR(m.contours()[2].length(), 114.78, 0.05);
  EXPECT_EQ(m.pointAt(0, 5), QPointF(5, 0));
  EXPECT_EQ(m.pointAt(1, 15), QPointF(110, 105));
  EXPECT_EQ(m.pointAt(0, 99), QPointF(12, 0));  // clamped
  EXPECT_NEAR(m.angleAt(1, 15), M_PI / 2, 1e-9);
  EXPECT_NEAR(m.pointAt(2, m.contours()[2].length() / 2).x(), 50, 0.05);
}

TEST(ContourMeasure, PiecesFollowTheContourAcrossCorners) {
  QPainterPath square;
  square.addRect(0, 0, 10, 10);
  const ContourMeasure m(square);
  QPainterPath piece;
  m.appendPiece(0, 5, 15, piece);
  ASSERT_EQ(piece.elementCount(), 3);
  EXPECT_EQ(QPointF(piece.elementAt(0)), QPointF(5, 0));
  EXPECT_TRUE(piece.elementAt(0).isMoveTo());
  EXPECT_EQ(QPointF(piece.elementAt(1)), QPointF(10, 0));
  EXPECT_EQ(QPointF(piece.elementAt(2)), QPointF(10, 5));
  QPainterPath none;
  m.appendPiece(0, 7, 7, none);
  EXPECT_TRUE(none.isEmpty());
}

// A measure kept across frames measures each path as a fresh one would:
// fewer, more and other contours than the last, and a path of none.
TEST(ContourMeasure, MeasuringAgainGivesWhatAFreshMeasureGives) {
  QPainterPath three;
  three.moveTo(0, 0);
  three.lineTo(12, 0);
  three.addRect(100, 100, 10, 20);
  three.moveTo(0, 50);
  three.quadTo(50, 100, 100, 50);
  QPainterPath one;
  one.addEllipse(QRectF(5, 5, 30, 20));
  QPainterPath dots;  // contours of a single point are left out
  dots.moveTo(1, 1);
  dots.moveTo(2, 2);
  dots.lineTo(2, 9);
  ContourMeasure kept;
  for (const QPainterPath* path : {&three, &one, &three, &dots, &one, &three}) {
    kept.measure(*path);
    const ContourMeasure fresh(*path);
    ASSERT_EQ(kept.contours().size(), fresh.contours().size());
    for (std::size_t i = 0; i < fresh.contours().size(); ++i) {
      EXPECT_EQ(kept.contours()[i].points, fresh.contours()[i].points) << i;
      EXPECT_EQ(kept.contours()[i].lengths, fresh.contours()[i].lengths) << i;
      EXPECT_EQ(kept.contours()[i].closed, fresh.contours()[i].closed) << i;
    }
  }
  kept.measure(QPainterPath());
  EXPECT_TRUE(kept.contours().empty());
}

// A disc clipped to a half-plane edge at x = 10.5: the clip's edge column
// must come out half covered, where Qt's own path clip gives all or nothing.
TEST(AaClip, SoftensTheClipEdgeOnRaster) {
  QImage image(20, 20, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainterPath clip;
  clip.addRect(QRectF(0, 0, 10.5, 20));
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    paintClipped(p, clip, [](QPainter& q) { q.fillRect(QRectF(0, 0, 20, 20), Qt::red); });
  }
  EXPECT_EQ(qAlpha(image.pixel(5, 5)), 255);
  EXPECT_NEAR(qAlpha(image.pixel(10, 5)), 128, 3);
  EXPECT_EQ(qAlpha(image.pixel(11, 5)), 0);
}

TEST(AaClip, WorksInDevicePixelsOnHighDensityImages) {
  QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(2);
  image.fill(Qt::transparent);
  QPainterPath clip;
  clip.addRect(QRectF(0, 0, 10.25, 20));  // 20.5 device pixels
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    paintClipped(p, clip, [](QPainter& q) { q.fillRect(QRectF(0, 0, 20, 20), Qt::red); });
  }
  EXPECT_EQ(qAlpha(image.pixel(19, 10)), 255);
  EXPECT_NEAR(qAlpha(image.pixel(20, 10)), 128, 3);
  EXPECT_EQ(qAlpha(image.pixel(21, 10)), 0);
  EXPECT_EQ(qAlpha(image.pixel(10, 39)), 255);
}

TEST(AaClip, KeepsTheCanvasTransformAndClipsNativelyElsewhere) {
  QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainterPath clip;
  clip.addRect(QRectF(0, 0, 5, 5));
  {
    QPainter p(&image);
    p.translate(20, 20);
    paintClipped(p, clip, [](QPainter& q) { q.fillRect(QRectF(-20, -20, 60, 60), Qt::blue); });
  }
  EXPECT_EQ(qAlpha(image.pixel(22, 22)), 255);
  EXPECT_EQ(qAlpha(image.pixel(18, 18)), 0);
  EXPECT_EQ(qAlpha(image.pixel(27, 22)), 0);

  testing::RecordingDevice device;
  {
    QPainter p(&device);
    p.translate(20, 20);
    paintClipped(p, clip, [](QPainter& q) { q.fillRect(QRectF(0, 0, 3, 3), Qt::blue); });
  }
  ASSERT_EQ(device.ops().size(), 1u);
  EXPECT_TRUE(device.ops()[0].clipped);
  EXPECT_EQ(device.ops()[0].clip.boundingRect(), QRectF(20, 20, 5, 5));
}

using testing::worstDifference;

// A soft gradient stroke over a backdrop, drawn directly and through a kept
// picture, at whole and fractional offsets, scaled, under an opacity, on a
// high-density image, and again from the picture kept by the first call;
// a drawing of two overlapping layers blends them in another order, within
// a level.
TEST(KeptPictures, LayDownWhatTheDrawingDraws) {
  struct Case {
    const char* name;
    QPointF offset;
    double scale;
    double opacity;
    double ratio;
    bool layered;
    int tolerance;
  };
  const Case cases[] = {
      {"whole pixels", {7, 5}, 1, 1, 1, false, 0},   {"sub-pixel", {7.3, 5.55}, 1, 1, 1, false, 0},
      {"scaled", {3.25, 2}, 1.5, 1, 1, false, 0},    {"opacity", {7.3, 5.55}, 1, 0.6, 1, false, 1},
      {"high density", {4.5, 3}, 1, 1, 2, false, 0}, {"two layers", {7.3, 5.55}, 1, 1, 1, true, 1},
  };
  QPainterPath outline;
  outline.addRoundedRect(QRectF(10, 10, 60, 30), 12, 12);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto draw = [&](QPainter& p) {
      QLinearGradient shine(QPointF(10, 10), QPointF(40, 25));
      shine.setColorAt(0, QColor(255, 255, 255, 200));
      shine.setColorAt(1, QColor(255, 255, 255, 0));
      p.setPen(QPen(QBrush(shine), 3));
      p.setBrush(c.layered ? QBrush(QColor(40, 160, 90, 120)) : QBrush(Qt::NoBrush));
      p.drawPath(outline);
    };
    const auto render = [&](KeptPictures* kept) {
      QImage image(QSize(140, 90) * c.ratio, QImage::Format_ARGB32_Premultiplied);
      image.setDevicePixelRatio(c.ratio);
      image.fill(QColor(30, 20, 60));
      QPainter p(&image);
      p.setRenderHint(QPainter::Antialiasing);
      p.translate(c.offset);
      p.scale(c.scale, c.scale);
      p.setOpacity(c.opacity);
      if (kept == nullptr) {
        draw(p);
      } else {
        kept->paint(p, 1, outline.boundingRect().adjusted(-3, -3, 3, 3), draw);
      }
      return image;
    };
    KeptPictures kept(1 << 20);
    const QImage direct = render(nullptr);
    EXPECT_LE(worstDifference(direct, render(&kept)), c.tolerance);
    EXPECT_LE(worstDifference(direct, render(&kept)), c.tolerance);
    EXPECT_EQ(kept.renders(), 1);
  }
}

TEST(KeptPictures, RendersAgainForAnotherPhaseOrKeyAndKeepsToItsBudget) {
  QImage image(200, 100, QImage::Format_ARGB32_Premultiplied);
  KeptPictures kept(10000);  // two pictures of about 32 × 32
  int drawn = 0;
  const auto draw = [&](QPainter& p) {
    ++drawn;
    p.fillRect(QRectF(0, 0, 30, 30), Qt::red);
  };
  QPainter p(&image);
  const QRectF bounds(0, 0, 30, 30);
  kept.paint(p, 1, bounds, draw);
  p.translate(50, 20);  // whole pixels: the same picture
  kept.paint(p, 1, bounds, draw);
  EXPECT_EQ(kept.renders(), 1);
  p.translate(0.5, 0);
  kept.paint(p, 1, bounds, draw);
  kept.paint(p, 2, bounds, draw);
  EXPECT_EQ(kept.renders(), 3);
  EXPECT_EQ(kept.size(), 2u);  // the budget holds two
  p.rotate(10);                // not kept under a rotation
  kept.paint(p, 2, bounds, draw);
  p.end();
  EXPECT_EQ(drawn, 4);
  EXPECT_EQ(kept.renders(), 3);
  // Other engines get the drawing.
  testing::RecordingDevice device;
  QPainter r(&device);
  kept.paint(r, 1, bounds, draw);
  r.end();
  EXPECT_EQ(device.fills().size(), 1u);
}

TEST(KeptPictures, OnSecondUseKeepOnlyWhatComesAgain) {
  QImage image(60, 60, QImage::Format_ARGB32_Premultiplied);
  KeptPictures kept(1 << 20, true);
  int drawn = 0;
  const auto draw = [&](QPainter& p) {
    ++drawn;
    p.fillRect(QRectF(0, 0, 30, 30), Qt::red);
  };
  QPainter p(&image);
  for (std::uint64_t key = 1; key <= 200; ++key) kept.paint(p, key, QRectF(0, 0, 30, 30), draw);
  EXPECT_EQ(kept.renders(), 0);
  kept.paint(p, 200, QRectF(0, 0, 30, 30), draw);  // kept now
  kept.paint(p, 200, QRectF(0, 0, 30, 30), draw);  // laid down
  EXPECT_EQ(kept.renders(), 1);
  EXPECT_EQ(drawn, 201);
  kept.paint(p, 1, QRectF(0, 0, 30, 30), draw);  // seen too long ago
  EXPECT_EQ(kept.renders(), 1);
  EXPECT_EQ(drawn, 202);
}

// Long strokes across a wide image, in one piece and in strips: the same
// pixels for hairline to wide pens, round, flat and miter joins, a zigzag,
// sub-pixel offsets, a scale, a high-density image and a clip of the
// caller's.
TEST(PolylineStrips, DrawTheStrokeOfOnePiece) {
  struct Case {
    const char* name;
    double width;
    Qt::PenCapStyle cap;
    Qt::PenJoinStyle join;
    double wiggle;
    QPointF offset;
    double scale;
    double ratio;
    bool clip;
  };
  const Case cases[] = {
      {"hairline", 1.2, Qt::RoundCap, Qt::RoundJoin, 1, {0.3, 0.45}, 1, 1, false},
      {"wide", 7, Qt::RoundCap, Qt::RoundJoin, 1, {0.5, 0.2}, 1, 1, false},
      {"zigzag", 3, Qt::FlatCap, Qt::MiterJoin, 4, {0.25, 0.6}, 1, 1, false},
      {"scaled", 3.2, Qt::RoundCap, Qt::RoundJoin, 2, {3.5, 1}, 1.5, 1, false},
      {"high density", 2, Qt::SquareCap, Qt::BevelJoin, 2, {0.5, 0.5}, 1, 2, false},
      {"clipped", 7, Qt::RoundCap, Qt::RoundJoin, 1, {0.7, 1}, 1, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<QPointF> wave;
    for (int j = 0; j <= 28; ++j) {
      const double x = j * 1216.0 / 28 - 8;
      wave.emplace_back(x, 60 + 11 * std::sin(x / 150.0) +
                               c.wiggle * 5 * std::sin(1 - x / (c.wiggle > 2 ? 9.0 : 110.0)));
    }
    const auto render = [&](bool strips) {
      QImage image(QSize(1200, 130) * c.ratio, QImage::Format_ARGB32_Premultiplied);
      image.setDevicePixelRatio(c.ratio);
      image.fill(QColor(14, 22, 52));
      QPainter p(&image);
      p.setRenderHint(QPainter::Antialiasing);
      p.translate(c.offset);
      p.scale(c.scale, c.scale);
      if (c.clip) p.setClipRect(QRectF(100.5, 0, 250, 80));
      const QPen pen(QColor(201, 162, 255, 90), c.width, Qt::SolidLine, c.cap, c.join);
      if (strips) {
        strokePolylineInStrips(p, wave.data(), int(wave.size()), pen, 100);
      } else {
        p.setPen(pen);
        p.drawPolyline(wave.data(), int(wave.size()));
      }
      return image;
    };
    EXPECT_EQ(worstDifference(render(false), render(true)), 0);
  }
}

TEST(PolylineStrips, DrawOtherPolylinesInOnePiece) {
  const QPointF back[] = {{0, 0}, {50, 5}, {40, 8}};
  testing::RecordingDevice device;
  QPainter p(&device);
  const QPointF line[] = {{0, 10}, {500, 12}, {1000, 10}};
  strokePolylineInStrips(p, line, 3, QPen(Qt::red, 2), 100);  // not the raster engine
  p.end();
  EXPECT_EQ(device.ops().size(), 1u);
  QImage image(120, 60, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter q(&image);
  strokePolylineInStrips(q, back, 3, QPen(Qt::red, 2), 10);  // turns back
  q.end();
  EXPECT_NE(image.pixel(45, 6), 0u);
}

// The glow walked pixel by pixel against Qt's drawing of the same radial
// gradient ellipse: within a level, over a flat and a graded backdrop, a
// transparent image, RGB32, sub-pixel centres, a centre off the image, a
// small radius, a high-density image and a translation.
TEST(RadialGlow, IsQtsPictureWithinALevel) {
  struct Case {
    const char* name;
    QSize size;
    QPointF centre;
    double radius;
    QColor colour;
    int background;  // 0 flat, 1 graded, 2 transparent
    QImage::Format format;
    double ratio;
    QPointF offset;
  };
  const auto fmt = QImage::Format_ARGB32_Premultiplied;
  const Case cases[] = {
      {"backdrop", {1280, 720}, {640.3, 230.7}, 896, QColor(201, 162, 255, 41), 1, fmt, 1, {}},
      {"light", {1280, 720}, {358.5, 158.25}, 896, QColor(255, 120, 40, 26), 0, fmt, 1, {}},
      {"transparent", {400, 300}, {200.5, 150.5}, 180, QColor(20, 240, 200, 120), 2, fmt, 1, {}},
      {"rgb32",
       {400, 300},
       {120.1, 99.9},
       260,
       QColor(90, 200, 255, 41),
       1,
       QImage::Format_RGB32,
       1,
       {}},
      {"off the image", {400, 300}, {-60.4, 340.2}, 300, QColor(255, 255, 255, 200), 1, fmt, 1, {}},
      {"small", {120, 90}, {60.2, 40.6}, 7.5, QColor(255, 0, 128, 255), 0, fmt, 1, {}},
      {"high density", {320, 180}, {160.25, 57.6}, 224, QColor(201, 162, 255, 41), 1, fmt, 2, {}},
      {"translated", {320, 180}, {100, 60}, 150, QColor(255, 200, 0, 60), 1, fmt, 1, {3.25, -1.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto render = [&](bool walk) {
      QImage image(c.size * c.ratio, c.format);
      image.setDevicePixelRatio(c.ratio);
      image.fill(Qt::transparent);
      QPainter p(&image);
      if (c.background == 0) p.fillRect(QRectF(QPointF(), QSizeF(c.size)), QColor(14, 22, 52));
      if (c.background == 1) {
        QLinearGradient wash(0, 0, c.size.width() * 0.3, c.size.height());
        wash.setColorAt(0, QColor(40, 10, 80));
        wash.setColorAt(1, QColor(240, 230, 200));
        p.fillRect(QRectF(QPointF(), QSizeF(c.size)), wash);
      }
      p.translate(c.offset);
      p.setRenderHint(QPainter::Antialiasing);
      if (walk) {
        fillRadialGlow(p, c.centre, c.radius, c.colour);
      } else {
        QRadialGradient glow(c.centre, c.radius);
        glow.setColorAt(0, c.colour);
        glow.setColorAt(1, QColor(c.colour.red(), c.colour.green(), c.colour.blue(), 0));
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(Qt::NoPen);
        p.setBrush(glow);
        p.drawEllipse(c.centre, c.radius, c.radius);
      }
      return image;
    };
    const int before = radialGlowWalks();
    const QImage walked = render(true);
    EXPECT_EQ(radialGlowWalks(), before + 1);
    EXPECT_LE(worstDifference(render(false), walked), 1);
  }
}

// Thin drawings kept as the runs of pixels Qt laid: three crossing
// hairlines under a rotation, laid over a graded backdrop, are Qt's drawing
// exactly on the call that keeps them and the calls after, at one and two
// device pixels a point; a change of transform draws them again; a clipped
// canvas is left to the caller.
TEST(KeptRuns, LayQtsPixelsExactly) {
  const auto backdrop = [](QImage& image) {
    QPainter p(&image);
    QLinearGradient wash(0, 0, 120, 240);
    wash.setColorAt(0, QColor(40, 10, 80));
    wash.setColorAt(1, QColor(240, 230, 200));
    p.fillRect(image.rect(), wash);
  };
  const auto draw = [](QPainter& p, int i) {
    p.setPen(QPen(i == 1 ? QColor(201, 162, 255, 40) : QColor(90, 200, 255, 90), 1));
    const QLineF line(QPointF(-140, -50 + 40 * i), QPointF(130, 60 - 50 * i));
    p.drawLine(line);
    return QRectF(line.p1(), line.p2()).normalized();
  };
  KeptRuns kept;
  // Drawn again for a new transform only.
  const int renders[] = {1, 1, 1, 2, 3, 3, 3, 4};
  int call = 0;
  for (const double ratio : {1.0, 2.0})
    for (const double turn : {-20.0, -20.0, -20.0, 14.0}) {
      SCOPED_TRACE(::testing::Message() << ratio << " " << turn);
      const auto render = [&](bool keep) {
        QImage image(QSize(320, 200) * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        backdrop(image);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(160.25, 100.5);
        p.rotate(turn);
        if (!keep || !kept.paint(p, 7, 3, draw))
          for (int i = 0; i < 3; ++i) draw(p, i);
        return image;
      };
      EXPECT_EQ(worstDifference(render(false), render(true)), 0);
      EXPECT_EQ(kept.renders(), renders[call++]);
    }
  QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&image);
  p.setClipRect(10, 10, 50, 50);
  EXPECT_FALSE(kept.paint(p, 7, 3, draw));
}

// Twinkling discs laid through their kept coverage are Qt's drawEllipse
// fills byte for byte, frame after frame as their colours change
// (opaque, faint, gone, overlapping, off the image's edge), over a graded
// backdrop at one and two device pixels a point; only new discs or a new
// transform are kept again (from their second frame), and a clipped
// canvas is left to the caller.
TEST(KeptDiscs, LayQtsFillsExactly) {
  const KeptDiscs::Disc discs[] = {{{20.3, 30.7}, 0.7},  {{21.1, 31.2}, 1.6},   {{100.5, 60.5}, 3},
                                   {{-0.4, 80.25}, 2.2}, {{319.6, 199.8}, 1.1}, {{160, 100}, 6.35}};
  constexpr int kCount = static_cast<int>(std::size(discs));
  // A colour per disc per frame: alphas from gone to opaque.
  const auto colourAt = [](int frame, int i) {
    const int alpha = (37 * i + 91 * frame) % 300 - 20;
    return alpha <= 0
               ? QColor(Qt::transparent)
               : QColor::fromRgbF(0.9f, 0.8f - 0.1f * i, 1.0f, std::min(alpha, 255) / 255.0f);
  };
  KeptDiscs kept;
  int call = 0;
  const int renders[] = {0, 1, 1, 1, 1, 2, 2, 2};
  for (const double ratio : {1.0, 2.0}) {
    for (int frame = 0; frame < 4; ++frame) {
      SCOPED_TRACE(::testing::Message() << ratio << " frame " << frame);
      const auto render = [&](bool keep) {
        QImage image(QSize(320, 200) * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        QPainter p(&image);
        QLinearGradient wash(0, 0, 320, 200);
        wash.setColorAt(0, QColor(40, 10, 80, 120));
        wash.setColorAt(1, QColor(240, 230, 200));
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(QRect(0, 0, 320, 200), wash);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.setRenderHint(QPainter::Antialiasing);
        const auto disc = [&](int i) { return discs[i]; };
        const auto colour = [&](int i) { return colourAt(frame, i); };
        if (!keep || !kept.paint(p, 3, kCount, disc, colour)) {
          p.setPen(Qt::NoPen);
          for (int i = 0; i < kCount; ++i) {
            p.setBrush(colour(i));
            p.drawEllipse(discs[i].centre, discs[i].radius, discs[i].radius);
          }
        }
        return image;
      };
      EXPECT_EQ(render(true), render(false));
      EXPECT_EQ(kept.renders(), renders[call++]);
    }
  }
  QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&image);
  p.setClipRect(10, 10, 50, 50);
  EXPECT_FALSE(kept.paint(
      p, 3, 1, [&](int) { return discs[0]; }, [](int) { return QColor(Qt::white); }));
}

// A glow that drifts from frame to frame is kept and brought up to date
// where its rings' edges moved: every frame is the walk's picture exactly
// (the span loops off walk it afresh), whether the centre moves along the
// rows or across them, jumps, or the colour changes; two glows a frame,
// over transparent pixels and, on some rows, over a painted patch.
TEST(RadialGlow, DriftingGlowIsTheWalkedPictureEveryFrame) {
  struct Frame {
    QPointF a, b;
    int alpha;
  };
  const Frame frames[] = {
      {{200.2, 150.7}, {40.5, 260.1}, 41},   {{200.5, 150.7}, {40.9, 260.1}, 41},
      {{200.81, 150.87}, {41.2, 260.3}, 41}, {{201.06, 151.12}, {41.2, 260.3}, 41},
      {{241.0, 120.0}, {41.4, 260.3}, 41},   {{241.3, 120.4}, {41.6, 260.2}, 60},
      {{241.3, 120.4}, {41.6, 260.2}, 60},
  };
  for (const double ratio : {1.0, 2.0}) {
    SCOPED_TRACE(ratio);
    for (std::size_t f = 0; f < std::size(frames); ++f) {
      SCOPED_TRACE(f);
      const auto render = [&](bool spans) {
        QImage image(QSize(400, 300) * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        qv::ui::SpanCanvas::setEnabled(spans);
        {
          QPainter p(&image);
          p.fillRect(QRectF(150, 40, 60, 30), QColor(14, 22, 52));
          fillRadialGlow(p, frames[f].a, 180, QColor(201, 162, 255, frames[f].alpha));
          fillRadialGlow(p, frames[f].b, 150, QColor(90, 200, 255, 30));
        }
        qv::ui::SpanCanvas::setEnabled(true);
        return image;
      };
      const QImage walked = render(false);
      EXPECT_EQ(worstDifference(walked, render(true)), 0);
    }
  }
}

// A gradient filling a rect, clear within part of its radius and its last
// colour held beyond it, against Qt's fill of the rect: within a level,
// for the whole image, a part of it on whole pixels, a high-density image
// and a rect off whole pixels, which Qt draws.
TEST(RadialGlow, GradientRectIsQtsPictureWithinALevel) {
  struct Case {
    const char* name;
    QSize size;
    QRectF rect;
    QPointF centre;
    double radius;
    double ratio;
    bool walks;
  };
  const Case cases[] = {
      {"paper", {1280, 720}, {0, 0, 1280, 720}, {640, 360}, 720, 1, true},
      {"part", {400, 300}, {20, 10, 300, 250}, {150.3, 120.6}, 140, 1, true},
      {"high density", {320, 180}, {0, 0, 320, 180}, {160, 90}, 180, 2, true},
      {"off whole pixels", {200, 100}, {0.5, 0.25, 150, 80}, {90, 50}, 70, 1, false},
  };
  const QColor edge(0, 0, 0, 64);
  const QGradientStops stops = {{0.0, QColor(0, 0, 0, 0)}, {0.55, QColor(0, 0, 0, 0)}, {1.0, edge}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto render = [&](bool walk) {
      QImage image(c.size * c.ratio, QImage::Format_ARGB32_Premultiplied);
      image.setDevicePixelRatio(c.ratio);
      image.fill(QColor(230, 220, 190));
      QPainter p(&image);
      if (walk) {
        fillRadialGradient(p, c.rect, c.centre, c.radius, stops);
      } else {
        QRadialGradient gradient(c.centre, c.radius);
        gradient.setStops(stops);
        p.fillRect(c.rect, gradient);
      }
      return image;
    };
    const int before = radialGlowWalks();
    const QImage walked = render(true);
    EXPECT_EQ(radialGlowWalks(), before + (c.walks ? 1 : 0));
    EXPECT_LE(worstDifference(render(false), walked), 1);
  }
}

// Where the loop cannot stand in for Qt, Qt draws the glow: under a clip,
// an opacity, a rotation, another composition mode, on another format and
// on another device; the painter's own state is kept.
TEST(RadialGlow, LeavesOtherCanvasesToQt) {
  const QColor colour(201, 162, 255, 41);
  for (int k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    QImage image(200, 100, k == 4 ? QImage::Format_RGB888 : QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(14, 22, 52));
    QPainter p(&image);
    if (k == 0) p.setClipRect(QRect(10, 10, 100, 50));
    if (k == 1) p.setOpacity(0.5);
    if (k == 2) p.rotate(10);
    if (k == 3) p.setCompositionMode(QPainter::CompositionMode_Plus);
    p.setPen(QPen(Qt::red, 3));
    p.setBrush(Qt::green);
    const int before = radialGlowWalks();
    fillRadialGlow(p, QPointF(100, 50), 80, colour);
    EXPECT_EQ(radialGlowWalks(), before);
    EXPECT_EQ(p.pen().color(), QColor(Qt::red));
    EXPECT_EQ(p.brush().color(), QColor(Qt::green));
    p.end();
    EXPECT_NE(image.pixel(100, 50), QColor(14, 22, 52).rgb());
  }
  testing::RecordingDevice device;
  QPainter p(&device);
  fillRadialGlow(p, QPointF(10, 10), 5, colour);
  p.end();
  ASSERT_EQ(device.ops().size(), 1u);
  EXPECT_EQ(device.ops()[0].brush.style(), Qt::RadialGradientPattern);
}

TEST(RecordingDevice, LogsStateWithEveryCall) {
  testing::RecordingDevice device;
  {
    QPainter p(&device);
    p.setPen(rimPen(QColor(Qt::red), 2.5));
    p.setBrush(Qt::NoBrush);
    p.setCompositionMode(QPainter::CompositionMode_Plus);
    p.setOpacity(0.5);
    p.drawEllipse(QRectF(0, 0, 10, 10));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 255));
    p.translate(3, 4);
    p.drawRect(QRectF(0, 0, 2, 2));
  }
  ASSERT_EQ(device.ops().size(), 2u);
  const auto& ring = device.ops()[0];
  EXPECT_TRUE(ring.strokes());
  EXPECT_FALSE(ring.fills());
  EXPECT_DOUBLE_EQ(ring.pen.widthF(), 2.5);
  EXPECT_EQ(ring.pen.capStyle(), Qt::FlatCap);
  EXPECT_EQ(ring.mode, QPainter::CompositionMode_Plus);
  EXPECT_DOUBLE_EQ(ring.opacity, 0.5);
  const auto& box = device.ops()[1];
  EXPECT_EQ(box.brush.color(), QColor(0, 0, 255));
  EXPECT_EQ(box.devicePath().boundingRect(), QRectF(3, 4, 2, 2));
  EXPECT_EQ(device.fills().size(), 1u);
}

}  // namespace
}  // namespace qv::stage
