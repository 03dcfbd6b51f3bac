#include "games_ui/stage/hero/ui/raster_fill.h"

#include <functional>

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <random>

namespace qv::stage {
namespace {

struct Frame {
  const char* name;
  QTransform transform;
  QRect clip;  // none when empty
};

// A backdrop with every channel varying, so a blend off by one shows.
QImage backdrop() {
  QImage image(160, 120, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const int a = (x * 7 + y * 3) % 256;
      line[x] = qPremultiply(qRgba((x * 5) % 256, (y * 11) % 256, (x + y) % 256, a));
    }
  }
  return image;
}

// Draws `count` shapes one after another, each with Qt alone (`ours`
// off) or through RasterFill when it takes it (`take`, counted).
QImage drawn(const Frame& frame, int count, bool ours, int* taken,
             const std::function<bool(QPainter&, int)>& take,
             const std::function<void(QPainter&, int)>& qt) {
  QImage image = backdrop();
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setTransform(frame.transform);
  if (!frame.clip.isEmpty()) p.setClipRect(frame.clip);
  RasterFill::setEnabled(ours);
  for (int i = 0; i < count; ++i) {
    if (take(p, i)) {
      ++*taken;
      continue;
    }
    qt(p, i);
  }
  RasterFill::setEnabled(true);
  return image;
}

// Pixels that differ between two images, and the largest channel step.
std::pair<int, int> difference(const QImage& qt, const QImage& ours) {
  int differing = 0, worst = 0;
  for (int y = 0; y < qt.height(); ++y) {
    const auto* a = reinterpret_cast<const quint32*>(qt.constScanLine(y));
    const auto* b = reinterpret_cast<const quint32*>(ours.constScanLine(y));
    for (int x = 0; x < qt.width(); ++x) {
      if (a[x] == b[x]) continue;
      ++differing;
      for (int shift = 0; shift < 32; shift += 8) {
        worst = std::max(worst, std::abs(static_cast<int>((a[x] >> shift) & 0xFF) -
                                         static_cast<int>((b[x] >> shift) & 0xFF)));
      }
    }
  }
  return {differing, worst};
}

const Frame kFrames[] = {
    {"plain", QTransform(), {}},
    {"shifted", QTransform::fromTranslate(0.37, 0.81), {}},
    {"scaled", QTransform::fromScale(1.5, 1.5) * QTransform::fromTranslate(-3.3, 2.6), {}},
    {"clipped", QTransform::fromTranslate(0.5, 0.25), QRect(30, 20, 70, 50)},
};

QColor anyColour(std::mt19937& random, int i) {
  return QColor::fromRgb(static_cast<int>(random() % 256), static_cast<int>(random() % 256),
                         static_cast<int>(random() % 256),
                         i % 5 == 0 ? 255 : static_cast<int>(random() % 256));
}

// The shapes drawn by Qt alone and through RasterFill: nothing taken from
// Qt's side, most taken on ours (those of no length or reaching the
// image's edge stay Qt's), and not one pixel apart.
void expectQtsPixels(const Frame& frame, int count, const std::function<bool(QPainter&, int)>& take,
                     const std::function<void(QPainter&, int)>& qt) {
  int qtTook = 0, ourTook = 0;
  const QImage qtImage = drawn(frame, count, false, &qtTook, take, qt);
  const QImage ours = drawn(frame, count, true, &ourTook, take, qt);
  EXPECT_EQ(qtTook, 0);
  EXPECT_GT(ourTook, count / 2);
  const auto [differing, worst] = difference(qtImage, ours);
  EXPECT_EQ(differing, 0) << "worst " << worst;
}

// Every pixel equal to what QPainter::drawLine gives, over many lines in
// every direction (flat, upright, diagonal, shorter than a pixel), pens
// thin to wide, colours opaque to faint, under translations, a scale and a
// clip: the streaks cross shapes of our own row fills, so any difference
// would add up with theirs.
TEST(RasterFill, LinesGetQtsPixelsExactly) {
  std::mt19937 random(97);
  std::uniform_real_distribution<double> at(8, 100), turn(0, 6.283185307179586), len(0, 40);
  std::vector<std::pair<QLineF, QColor>> lines;
  for (int i = 0; i < 160; ++i) {
    const QPointF a(at(random) * 1.2, at(random) * 0.9);
    double theta = turn(random);
    if (i % 8 == 0) theta = 0;
    if (i % 8 == 1) theta = 1.5707963267948966;
    if (i % 8 == 2) theta = 0.7853981633974483;
    const double l = i % 16 == 3 ? 0.3 : len(random);
    const QPointF b = a + QPointF(std::cos(theta) * l, std::sin(theta) * l);
    lines.emplace_back(QLineF(a, b), anyColour(random, i));
  }
  for (const Frame& frame : kFrames) {
    for (const double width : {1.5, 2.0, 3.2, 6.5}) {
      SCOPED_TRACE(::testing::Message() << frame.name << " width " << width);
      const auto take = [&](QPainter& p, int i) {
        return RasterFill::line(p, lines[i].first, lines[i].second, width);
      };
      const auto qt = [&](QPainter& p, int i) {
        p.setPen(QPen(lines[i].second, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawLine(lines[i].first);
      };
      expectQtsPixels(frame, 160, take, qt);
    }
  }
}

// Filled paths the same: droplets from under a pixel to a dozen across,
// turned rounded bars (curves and straight sides), and a star that
// crosses itself under either fill rule.
TEST(RasterFill, PathsGetQtsPixelsExactly) {
  std::mt19937 random(13);
  std::uniform_real_distribution<double> at(10, 100), size(0.3, 12), turn(0, 6.283185307179586);
  std::vector<std::pair<QPainterPath, QColor>> paths;
  for (int i = 0; i < 150; ++i) {
    const QPointF c(at(random) * 1.2, at(random) * 0.9);
    QPainterPath p;
    switch (i % 3) {
      case 0: {
        const double r = size(random);
        p.addEllipse(c, r, r);
        break;
      }
      case 1: {
        const double w = size(random) + 2, h = size(random) * 0.5 + 1;
        p.addRoundedRect(QRectF(-w / 2, -h / 2, w, h), i % 2 == 0 ? 0 : 2, 2);
        p.setFillRule(Qt::WindingFill);
        p = QTransform().translate(c.x(), c.y()).rotateRadians(turn(random)).map(p);
        break;
      }
      default: {
        const double r = size(random) + 3;
        for (int k = 0; k < 5; ++k) {
          const double a = k * 4 * 3.14159265358979 / 5;
          const QPointF pt = c + QPointF(std::cos(a) * r, std::sin(a) * r);
          if (k == 0) {
            p.moveTo(pt);
          } else {
            p.lineTo(pt);
          }
        }
        p.closeSubpath();
        p.setFillRule(i % 2 == 0 ? Qt::WindingFill : Qt::OddEvenFill);
        break;
      }
    }
    paths.emplace_back(p, anyColour(random, i));
  }
  for (const Frame& frame : kFrames) {
    SCOPED_TRACE(frame.name);
    const auto take = [&](QPainter& p, int i) {
      return RasterFill::path(p, paths[i].first, paths[i].second);
    };
    const auto qt = [&](QPainter& p, int i) {
      p.setPen(Qt::NoPen);
      p.setBrush(paths[i].second);
      p.drawPath(paths[i].first);
    };
    expectQtsPixels(frame, 150, take, qt);
  }
}

// A disc taken without its path is the circle's path to the pixel: the
// droplets go that way.
TEST(RasterFill, DiscsGetTheirPathsPixelsExactly) {
  std::mt19937 random(31);
  std::uniform_real_distribution<double> at(10, 100), size(0.3, 12);
  std::vector<std::pair<QPointF, double>> discs;
  std::vector<QColor> colours;
  for (int i = 0; i < 150; ++i) {
    discs.emplace_back(QPointF(at(random) * 1.2, at(random) * 0.9), size(random));
    colours.push_back(anyColour(random, i));
  }
  for (const Frame& frame : kFrames) {
    SCOPED_TRACE(frame.name);
    const auto take = [&](QPainter& p, int i) {
      return RasterFill::disc(p, discs[i].first, discs[i].second, colours[i]);
    };
    const auto qt = [&](QPainter& p, int i) {
      QPainterPath circle;
      circle.addEllipse(discs[i].first, discs[i].second, discs[i].second);
      p.setPen(Qt::NoPen);
      p.setBrush(colours[i]);
      p.drawPath(circle);
    };
    expectQtsPixels(frame, 150, take, qt);
  }
}

// Shapes tens of pixels across, whose inside is laid a row at a time:
// discs as drawEllipse and as their path draw them, and rounded bars.
TEST(RasterFill, LargeShapesGetQtsPixelsExactly) {
  std::mt19937 random(57);
  std::uniform_real_distribution<double> dx(-12, 12), size(10, 34);
  struct Shape {
    QPointF centre;
    double radius;
    QColor colour;
  };
  std::vector<Shape> shapes;
  for (int i = 0; i < 60; ++i)
    shapes.push_back(
        {QPointF(52 + dx(random), 40 + dx(random) / 4), size(random), anyColour(random, i)});
  const auto bar = [](const Shape& s) {
    QPainterPath p;
    const double w = 2 * s.radius, h = s.radius;
    p.addRoundedRect(QRectF(s.centre.x() - w / 2, s.centre.y() - h / 2, w, h), h / 2, h / 2);
    return p;
  };
  const struct {
    const char* name;
    std::function<bool(QPainter&, const Shape&)> take;
    std::function<void(QPainter&, const Shape&)> qt;
  } kinds[] = {
      {"disc as drawEllipse",
       [](QPainter& p, const Shape& s) {
         return RasterFill::disc(p, s.centre, s.radius, s.colour);
       },
       [](QPainter& p, const Shape& s) { p.drawEllipse(s.centre, s.radius, s.radius); }},
      {"disc as its path",
       [](QPainter& p, const Shape& s) {
         return RasterFill::disc(p, s.centre, s.radius, s.colour);
       },
       [](QPainter& p, const Shape& s) {
         QPainterPath circle;
         circle.addEllipse(s.centre, s.radius, s.radius);
         p.drawPath(circle);
       }},
      {"bar", [&](QPainter& p, const Shape& s) { return RasterFill::path(p, bar(s), s.colour); },
       [&](QPainter& p, const Shape& s) { p.drawPath(bar(s)); }},
  };
  for (const auto& kind : kinds) {
    for (const Frame& frame : kFrames) {
      SCOPED_TRACE(::testing::Message() << kind.name << " " << frame.name);
      const auto take = [&](QPainter& p, int i) { return kind.take(p, shapes[i]); };
      const auto qt = [&](QPainter& p, int i) {
        p.setPen(Qt::NoPen);
        p.setBrush(shapes[i].colour);
        kind.qt(p, shapes[i]);
      };
      expectQtsPixels(frame, 60, take, qt);
    }
  }
}

// Paths stroked with round caps and joins as drawPath strokes them: short
// curved stitches cut from circles, a closed rounded outline, an open
// curve and a zigzag whose joins turn both ways, thin pens to wide.
TEST(RasterFill, StrokesGetQtsPixelsExactly) {
  std::mt19937 random(71);
  std::uniform_real_distribution<double> at(20, 90), size(4, 20), turn(0, 360);
  std::vector<std::pair<QPainterPath, QColor>> paths;
  for (int i = 0; i < 80; ++i) {
    const QPointF c(at(random) * 1.2, at(random) * 0.9);
    const double r = size(random);
    QPainterPath p;
    switch (i % 4) {
      case 0: {
        const QRectF box(c.x() - r, c.y() - r, 2 * r, 2 * r);
        for (double a = turn(random), end = a + 300; a < end; a += 50) {
          p.arcMoveTo(box, a);
          p.arcTo(box, a, 30);
        }
        break;
      }
      case 1:
        p.addRoundedRect(QRectF(c.x() - r, c.y() - r / 2, 2 * r, r), r / 3, r / 3);
        break;
      case 2:
        p.moveTo(c);
        p.cubicTo(c + QPointF(r, -r), c + QPointF(2 * r, r), c + QPointF(r / 2, r));
        break;
      default:
        p.moveTo(c);
        for (int k = 1; k < 6; ++k) p.lineTo(c + QPointF(k * r / 3, k % 2 == 0 ? 0 : r / 2));
        break;
    }
    paths.emplace_back(p, anyColour(random, i));
  }
  for (const Frame& frame : kFrames) {
    for (const double width : {1.3, 1.6, 2.4, 5.0}) {
      SCOPED_TRACE(::testing::Message() << frame.name << " width " << width);
      const auto take = [&](QPainter& p, int i) {
        return RasterFill::stroke(p, paths[i].first, paths[i].second, width);
      };
      const auto qt = [&](QPainter& p, int i) {
        p.setPen(QPen(paths[i].second, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(paths[i].first);
      };
      expectQtsPixels(frame, 80, take, qt);
    }
  }
}

// Filled shapes across the image's edges and corners, and wholly off it:
// the engine's rasteriser gathers what lies left of the image into the
// column before it and drops the rest, and so must the fill.
TEST(RasterFill, ShapesAcrossTheImagesEdgesGetQtsPixelsExactly) {
  std::mt19937 random(89);
  std::uniform_real_distribution<double> along(0, 1), size(2, 30);
  struct Shape {
    QPointF centre;
    double radius;
    QColor colour;
  };
  std::vector<Shape> shapes;
  for (int i = 0; i < 300; ++i) {
    // Centres on an edge or a corner, a little in or out, some far out.
    const double in = (along(random) - 0.5) * 20 - (i % 16 == 0 ? 60 : 0);
    const double t = along(random);
    const QPointF at[] = {{in, 120 * t}, {160 - in, 120 * t}, {160 * t, in}, {160 * t, 120 - in},
                          {in, in},      {160 - in, 120 - in}};
    shapes.push_back({at[i % 6], size(random), anyColour(random, i)});
  }
  const auto bar = [](const Shape& s) {
    QPainterPath p;
    p.addRoundedRect(QRectF(-s.radius / 2, -s.radius / 5, s.radius, s.radius / 2.5), 1.5, 1.5);
    p.setFillRule(Qt::WindingFill);
    return QTransform().translate(s.centre.x(), s.centre.y()).rotate(s.radius * 37).map(p);
  };
  const struct {
    const char* name;
    std::function<bool(QPainter&, const Shape&)> take;
    std::function<void(QPainter&, const Shape&)> qt;
  } kinds[] = {
      {"disc",
       [](QPainter& p, const Shape& s) {
         return RasterFill::disc(p, s.centre, s.radius, s.colour, true);
       },
       [](QPainter& p, const Shape& s) {
         p.setPen(Qt::NoPen);
         p.setBrush(s.colour);
         p.drawEllipse(s.centre, s.radius, s.radius);
       }},
      {"turned bar",
       [&](QPainter& p, const Shape& s) { return RasterFill::path(p, bar(s), s.colour, true); },
       [&](QPainter& p, const Shape& s) {
         p.setPen(Qt::NoPen);
         p.setBrush(s.colour);
         p.drawPath(bar(s));
       }},
  };
  for (const auto& kind : kinds) {
    for (const Frame& frame : kFrames) {
      SCOPED_TRACE(::testing::Message() << kind.name << " " << frame.name);
      const auto take = [&](QPainter& p, int i) { return kind.take(p, shapes[i]); };
      const auto qt = [&](QPainter& p, int i) { kind.qt(p, shapes[i]); };
      expectQtsPixels(frame, 300, take, qt);
    }
  }
}

// What it does not reproduce it leaves to Qt, drawing nothing.
TEST(RasterFill, LeavesToQtWhatItDoesNotReproduce) {
  QImage image = backdrop();
  const QImage before = image;
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor c(200, 40, 90);
  EXPECT_FALSE(RasterFill::line(p, QLineF(20, 20, 20, 20), c, 2));  // no length
  EXPECT_FALSE(RasterFill::line(p, QLineF(20, 20, 60, 30), c, 1));  // a pixel wide
  EXPECT_FALSE(RasterFill::line(p, QLineF(-5, 20, 60, 30), c, 2));  // off the image
  QPainterPath across;
  across.moveTo(20, -5);
  across.lineTo(60, 30);
  EXPECT_FALSE(RasterFill::stroke(p, across, c, 2));
  across.lineTo(20, 30);
  EXPECT_FALSE(RasterFill::path(p, across, c));  // not asked to take the edge
  EXPECT_FALSE(RasterFill::disc(p, QPointF(3, 40), 5, c));
  p.setCompositionMode(QPainter::CompositionMode_Plus);
  EXPECT_FALSE(RasterFill::line(p, QLineF(20, 20, 60, 30), c, 2));
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  p.setOpacity(0.5);
  EXPECT_FALSE(RasterFill::line(p, QLineF(20, 20, 60, 30), c, 2));
  p.setOpacity(1);
  p.setRenderHint(QPainter::Antialiasing, false);
  EXPECT_FALSE(RasterFill::line(p, QLineF(20, 20, 60, 30), c, 2));
  p.setRenderHint(QPainter::Antialiasing);
  p.rotate(10);
  EXPECT_FALSE(RasterFill::line(p, QLineF(20, 20, 60, 30), c, 2));
  p.end();
  EXPECT_EQ(image, before);
}

}  // namespace
}  // namespace qv::stage
