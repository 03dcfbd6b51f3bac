// The span loops draw what Qt draws for the same shapes, within 2 levels,
// on a table of sizes, centres, blends and painter states; and they stand
// aside where the painter's state is one they do not handle.
#include "base/ui/span_canvas.h"
#include "base/ui/testing/changed.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLinearGradient>
#include <QPaintEngine>
#include <QPainterPath>
#include <QPicture>
#include <QRadialGradient>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

namespace qv::ui {
namespace {

constexpr int kSide = 360;

struct Backdrop {
  const char* name;
  QColor colour;
  QPainter::CompositionMode mode;
};

const Backdrop kBackdrops[] = {
    {"additive on dark", QColor(0x0E, 0x0C, 0x24), QPainter::CompositionMode_Plus},
    {"over transparent", Qt::transparent, QPainter::CompositionMode_SourceOver},
    {"over light", QColor(0xF4, 0xF1, 0xEA), QPainter::CompositionMode_SourceOver},
};

struct Difference {
  int worst = 0;
  long drawn = 0;  // pixels Qt changed
};

Difference compare(const QImage& qt, const QImage& ours, QColor backdrop) {
  Difference d;
  const QRgb b = qPremultiply(backdrop.rgba());
  for (int y = 0; y < qt.height(); ++y) {
    const auto* a = reinterpret_cast<const QRgb*>(qt.constScanLine(y));
    const auto* o = reinterpret_cast<const QRgb*>(ours.constScanLine(y));
    for (int x = 0; x < qt.width(); ++x) {
      if (a[x] != b) ++d.drawn;
      for (int shift = 0; shift < 32; shift += 8) {
        const int diff = std::abs(static_cast<int>((a[x] >> shift) & 0xFF) -
                                  static_cast<int>((o[x] >> shift) & 0xFF));
        d.worst = std::max(d.worst, diff);
      }
    }
  }
  return d;
}

// Draws with `qt` (through a picture, so no span loop can take part) and
// with `ours` onto the same backdrop and painter state.
Difference drawBoth(const Backdrop& b, const QTransform& transform, const QRectF& clip,
                    const std::function<void(QPainter&)>& qt,
                    const std::function<void(QPainter&, const SpanCanvas&)>& ours) {
  QPicture picture;
  {
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setCompositionMode(b.mode);
    qt(p);
  }
  const auto prepare = [&](QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setTransform(transform);
    if (!clip.isNull()) p.setClipRect(clip);
    p.setCompositionMode(b.mode);
  };
  QImage reference(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
  reference.fill(b.colour);
  {
    QPainter p(&reference);
    prepare(p);
    p.drawPicture(0, 0, picture);
  }
  // Eight pixels at a time where the processor allows, and four.
  Difference worst;
  for (const bool wide : {true, false}) {
    SpanCanvas::setWideLoops(wide);
    QImage spans(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
    spans.fill(b.colour);
    {
      QPainter p(&spans);
      prepare(p);
      const std::optional<SpanCanvas> canvas = SpanCanvas::of(p);
      EXPECT_TRUE(canvas.has_value());
      if (canvas) ours(p, *canvas);
    }
    const Difference d = compare(reference, spans, b.colour);
    worst.worst = std::max(worst.worst, d.worst);
    worst.drawn = d.drawn;
  }
  SpanCanvas::setWideLoops(true);
  return worst;
}

QGradientStops stopsOf(std::initializer_list<std::pair<double, QColor>> list) {
  QGradientStops out;
  for (const auto& [at, c] : list) out.push_back({at, c});
  return out;
}

QColor withAlpha(QColor c, double alpha) {
  c.setAlphaF(static_cast<float>(alpha));
  return c;
}

struct State {
  const char* name;
  QTransform transform;
  QRectF clip;
};

const State kStates[] = {
    {"plain", {}, {}},
    {"translated and clipped", QTransform::fromTranslate(13, -7), QRectF(40.3, 52.6, 250, 180.2)},
    {"scaled", QTransform::fromScale(1.5, 1.5).translate(-20.25, 3.5), {}},
};

TEST(SpanCanvas, RadialFillsMatchQtsGradientDiscs) {
  const QColor violet(200, 120, 255);
  const QColor gold(255, 196, 60);
  const QGradientStops profiles[] = {
      stopsOf(
          {{0, withAlpha(violet, 0.5)}, {0.45, withAlpha(gold, 0.18)}, {1, withAlpha(gold, 0)}}),
      stopsOf({{0, withAlpha(gold, 0.9)},
               {0.35, withAlpha(violet, 0.6)},
               {0.8, withAlpha(violet, 0.25)},
               {1, withAlpha(violet, 0)}}),
      stopsOf({{0, withAlpha(Qt::white, 1)},
               {0.5, withAlpha(Qt::white, 0.3)},
               {1, withAlpha(Qt::white, 0)}}),
  };
  const struct {
    QPointF centre;
    double radius;
  } discs[] = {{{180, 180}, 1},        {{100.3, 90.8}, 2.6},    {{60.5, 250.5}, 11.2},
               {{200.7, 140.1}, 47.9}, {{170.2, 190.6}, 150.3}, {{10.4, 330.1}, 90},
               {{180, 180}, 26},       {{180.5, 180.25}, 420}};
  for (const State& state : kStates) {
    for (const Backdrop& b : kBackdrops) {
      for (const QGradientStops& stops : profiles) {
        const GradientTable profile(stops);
        for (const auto& disc : discs) {
          SCOPED_TRACE(testing::Message()
                       << state.name << ", " << b.name << ", radius " << disc.radius);
          const auto qt = [&](QPainter& p) {
            QRadialGradient g(disc.centre, disc.radius);
            g.setStops(stops);
            p.setRenderHint(QPainter::Antialiasing, false);
            p.setPen(Qt::NoPen);
            p.setBrush(g);
            p.drawEllipse(disc.centre, disc.radius, disc.radius);
          };
          bool ours = false;
          const Difference d =
              drawBoth(b, state.transform, state.clip, qt, [&](QPainter& p, const SpanCanvas& c) {
                ours = c.fillRadial(disc.centre, disc.radius, profile);
                if (!ours) qt(p);
              });
          EXPECT_LE(d.worst, 2);
          // Discs of a few pixels, and those on whole pixels, are Qt's.
          const QRectF device = state.transform.mapRect(
              QRectF(disc.centre - QPointF(disc.radius, disc.radius), QSizeF(2, 2) * disc.radius));
          const bool whole = device.left() == std::floor(device.left()) &&
                             device.top() == std::floor(device.top()) &&
                             device.width() == std::floor(device.width());
          EXPECT_EQ(ours, device.width() >= 8 && !whole);
          if (state.transform.isIdentity()) {
            EXPECT_GT(d.drawn, std::min(disc.radius * disc.radius, 60000.0));
          }
        }
      }
    }
  }
}

TEST(SpanCanvas, RingsMatchQtsStrokedCircles) {
  const QColor colours[] = {QColor(255, 240, 250, 230), QColor(80, 200, 255, 120)};
  const struct {
    QPointF centre;
    double radius;
    double width;
  } rings[] = {{{180, 180}, 6.5, 1.5},       {{120.3, 100.7}, 9.8, 2}, {{200.5, 170.2}, 31.4, 1.5},
               {{180.1, 181.9}, 75.25, 1.6}, {{170, 190}, 120.6, 2},   {{175.3, 176.8}, 160.1, 1.5},
               {{150.7, 210.4}, 141.3, 4},   {{30, 320}, 200.2, 1.5},  {{180, 180}, 60, 3}};
  for (const State& state : kStates) {
    for (const Backdrop& b : kBackdrops) {
      for (const QColor& colour : colours) {
        for (const auto& ring : rings) {
          SCOPED_TRACE(testing::Message() << state.name << ", " << b.name << ", radius "
                                          << ring.radius << ", width " << ring.width);
          bool drawn = false;
          const Difference d = drawBoth(
              b, state.transform, state.clip,
              [&](QPainter& p) {
                p.setPen(QPen(colour, ring.width));
                p.setBrush(Qt::NoBrush);
                p.drawEllipse(ring.centre, ring.radius, ring.radius);
              },
              [&](QPainter&, const SpanCanvas& c) {
                QPainterPath circle;
                circle.addEllipse(ring.centre, ring.radius, ring.radius);
                drawn = c.strokePath(circle, QPen(colour, ring.width));
              });
          EXPECT_TRUE(drawn);
          EXPECT_LE(d.worst, 2);
          EXPECT_GT(d.drawn, 20);
        }
      }
    }
  }
}

// Thick polylines with round joins and caps, and small filled ellipses
// (coins, sparks): the stroker's outline and the curves flattened as Qt
// flattens them.
TEST(SpanCanvas, PolylinesAndEllipsesMatchQt) {
  const QColor colour(255, 200, 120, 230);
  QPolygonF wave;
  for (int j = 0; j < 15; ++j) wave << QPointF(60.3 + 14.1 * j, 150.7 + 40 * std::sin(0.5 * j));
  const auto polyline = [](const QPolygonF& points) {
    QPainterPath p;
    p.addPolygon(points);
    return p;
  };
  const auto ellipse = [](QPointF centre, double rx, double ry) {
    QPainterPath p;
    p.addEllipse(centre, rx, ry);
    return p;
  };
  const struct {
    const char* name;
    QPainterPath path;
    double width;  // 0 fills the path
  } shapes[] = {
      {"wave, 4 wide", polyline(wave), 4},
      {"wave, 3 wide", polyline(wave.translated(3.3, 60.2)), 3},
      {"coin", ellipse(QPointF(100.4, 80.7), 10, 10), 0},
      {"flipped coin", ellipse(QPointF(200.6, 90.2), 1.8, 10), 0},
      {"spark", ellipse(QPointF(150.25, 250.5), 1.6, 1.6), 0},
  };
  for (const State& state : kStates) {
    for (const Backdrop& b : kBackdrops) {
      for (const auto& shape : shapes) {
        SCOPED_TRACE(testing::Message() << state.name << ", " << b.name << ", " << shape.name);
        QPen pen(colour, shape.width);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        bool drawn = false;
        const Difference d = drawBoth(
            b, state.transform, state.clip,
            [&](QPainter& p) {
              p.setPen(shape.width > 0 ? pen : QPen(Qt::NoPen));
              p.setBrush(shape.width > 0 ? QBrush() : QBrush(colour));
              p.drawPath(shape.path);
            },
            [&](QPainter&, const SpanCanvas& c) {
              drawn =
                  shape.width > 0 ? c.strokePath(shape.path, pen) : c.fillPath(shape.path, colour);
            });
        EXPECT_TRUE(drawn);
        EXPECT_LE(d.worst, 2);
      }
    }
  }
}

// Shapes filled with gradients, as the celebration's wedges and the
// material's sheen are: the coverage of an outline and the colour Qt's
// gradient gives each pixel, with both ends padded.
TEST(SpanCanvas, GradientFillsMatchQt) {
  const QColor gold(255, 196, 60);
  const QColor violet(200, 120, 255);
  QPainterPath wedge;
  wedge.moveTo(180.3, 170.6);
  wedge.lineTo(180.3 + 160 * std::cos(0.5), 170.6 + 160 * std::sin(0.5));
  wedge.lineTo(180.3 + 160 * std::cos(0.7), 170.6 + 160 * std::sin(0.7));
  wedge.closeSubpath();
  QPainterPath panel;
  panel.addRoundedRect(QRectF(30.4, 60.2, 290, 170.5), 19, 19);
  QRadialGradient glow(QPointF(180.3, 170.6), 160);
  glow.setStops(stopsOf({{0, withAlpha(gold, 0.4)}, {1, withAlpha(gold, 0)}}));
  QRadialGradient small(QPointF(100.7, 120.2), 12.5);
  small.setStops(stopsOf({{0, withAlpha(violet, 0.9)}, {1, withAlpha(gold, 0.2)}}));
  // Steep, shallow, and a band narrower than the shape (padded beyond).
  QLinearGradient sheen(QPointF(90.5, 60.2), QPointF(170.5, 230.7));
  sheen.setStops(stopsOf({{0, withAlpha(Qt::white, 0)},
                          {0.5, withAlpha(Qt::white, 0.25)},
                          {1, withAlpha(Qt::white, 0)}}));
  QLinearGradient body(QPointF(30.4, 60.2), QPointF(320.4, 230.7));
  body.setStops(stopsOf({{0, withAlpha(gold, 0.3)},
                         {0.55, withAlpha(violet, 0.22)},
                         {1, withAlpha(Qt::black, 0.32)}}));
  QLinearGradient band(QPointF(150, 0), QPointF(190, 0));
  band.setStops(stopsOf({{0, withAlpha(violet, 0.8)}, {1, withAlpha(gold, 0.6)}}));
  const struct {
    const char* name;
    QPainterPath path;
    QBrush brush;
  } fills[] = {
      {"wedge", wedge, glow},
      {"panel, sheen", panel, sheen},
      {"panel, body", panel, body},
      {"panel, band", panel, band},
      {"ellipse, small disc",
       [] {
         QPainterPath p;
         p.addEllipse(QPointF(100.7, 120.2), 30, 18);
         return p;
       }(),
       small},
  };
  for (const State& state : kStates) {
    for (const Backdrop& b : kBackdrops) {
      for (const auto& fill : fills) {
        SCOPED_TRACE(testing::Message() << state.name << ", " << b.name << ", " << fill.name);
        ASSERT_TRUE(SpanCanvas::takes(fill.brush));
        const GradientTable table(fill.brush.gradient()->stops());
        bool drawn = false;
        const Difference d = drawBoth(
            b, state.transform, state.clip,
            [&](QPainter& p) {
              p.setPen(Qt::NoPen);
              p.setBrush(fill.brush);
              p.drawPath(fill.path);
            },
            [&](QPainter&, const SpanCanvas& c) {
              drawn = c.fillPath(fill.path, fill.brush, table);
            });
        EXPECT_TRUE(drawn);
        EXPECT_LE(d.worst, 2);
        EXPECT_GT(d.drawn, 100);
      }
    }
  }
  // Brushes it leaves to Qt.
  QRadialGradient offCentre(QPointF(10, 10), 20, QPointF(15, 10));
  QLinearGradient repeating(QPointF(0, 0), QPointF(10, 0));
  repeating.setSpread(QGradient::RepeatSpread);
  QLinearGradient point(QPointF(5, 5), QPointF(5, 5));
  QBrush turned(body);
  turned.setTransform(QTransform().rotate(30));
  for (const QBrush& brush : {QBrush(offCentre), QBrush(repeating), QBrush(point), turned,
                              QBrush(Qt::red, Qt::Dense4Pattern)}) {
    EXPECT_FALSE(SpanCanvas::takes(brush)) << brush.style();
  }
}

// Eight pixels at a time the loops pick each pixel's entry as four at a
// time do, byte for byte: gradients steep and shallow, both ways, and
// running off either end of the table, over a ramp of colours in which
// every entry differs from its neighbours.
TEST(SpanCanvas, WideGradientLoopsPickTheEntriesOfNarrowOnes) {
  const QGradientStops ramp = stopsOf({{0, QColor(0, 255, 40, 255)},
                                       {0.5, QColor(255, 0, 200, 128)},
                                       {1, QColor(30, 255, 0, 255)}});
  const GradientTable table(ramp);
  QPainterPath box;
  box.addRect(QRectF(3, 2, 350, 40));
  const struct {
    const char* name;
    QPointF from, to;
  } gradients[] = {
      {"shallow, to the right", {-20.3, 0}, {2400.6, 90}},
      {"shallow, to the left", {2400.6, 0}, {-20.3, 90}},
      {"0.8 entries a pixel", {0.25, 0}, {1279, 0}},
      {"0.85 entries a pixel", {0.25, 0}, {1204, 0}},
      {"0.87 entries a pixel", {0.25, 0}, {1176, 0}},
      {"1.2 entries a pixel", {0.25, 0}, {852.75, 0}},
      {"steep", {50.5, 0}, {140.2, 20}},
      {"down the rows", {0, 1.5}, {0, 41}},
      {"past both ends", {160.5, 0}, {200.7, 0}},
      {"into the last entries", {-2000.1, 0}, {340.4, 0}},
      {"from the last entries", {340.4, 0}, {-2000.1, 0}},
  };
  for (const Backdrop& b : kBackdrops) {
    for (const auto& g : gradients) {
      SCOPED_TRACE(testing::Message() << b.name << ", " << g.name);
      QLinearGradient linear(g.from, g.to);
      linear.setStops(ramp);
      QImage images[2];
      for (const bool wide : {true, false}) {
        SpanCanvas::setWideLoops(wide);
        QImage& image = images[wide ? 0 : 1];
        image = QImage(kSide, 48, QImage::Format_ARGB32_Premultiplied);
        image.fill(b.colour);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setCompositionMode(b.mode);
        const std::optional<SpanCanvas> canvas = SpanCanvas::of(p);
        ASSERT_TRUE(canvas.has_value());
        EXPECT_TRUE(canvas->fillPath(box, QBrush(linear), table));
      }
      SpanCanvas::setWideLoops(true);
      EXPECT_TRUE(images[0] == images[1]);
    }
  }
}

// Blurred halos drawn at a fraction of the resolution are laid down
// scaled up with Qt's bilinear filter: the same samples and weights.
TEST(SpanCanvas, ScaledImagesMatchQtsSmoothDrawing) {
  // A soft spot with a hard corner, premultiplied, on a transparent rim;
  // and a band across that meets the sides and leaves rows and the rest of
  // each row transparent (the columns mixed follow what each row shows).
  QImage spot(23, 17, QImage::Format_ARGB32_Premultiplied);
  spot.fill(Qt::transparent);
  for (int y = 1; y < 16; ++y) {
    for (int x = 1; x < 22; ++x) {
      const double fall = std::exp(-((x - 9.3) * (x - 9.3) + (y - 7.1) * (y - 7.1)) / 30.0);
      const int a = x > 17 && y > 12 ? 255 : static_cast<int>(230 * fall);
      spot.setPixel(x, y, qRgba(a * 9 / 10, a / 2, a, a));
    }
  }
  QImage band(23, 17, QImage::Format_ARGB32_Premultiplied);
  band.fill(Qt::transparent);
  for (int y = 2; y < 15; ++y) {
    for (int x = 0; x < 23; ++x) {
      const int a = std::max(0, 210 - 35 * std::abs(x - 2 * (y - 2)));
      if (a > 0) band.setPixel(x, y, qRgba(a, a / 3, a / 2, a));
    }
  }
  const struct {
    const char* name;
    QTransform transform;
    QRectF target;
  } cases[] = {
      {"once", {}, QRectF(20, 30, 23, 17)},
      {"twice", {}, QRectF(7, 11, 46, 34)},
      {"three times, translated", QTransform::fromTranslate(13, -7), QRectF(40, 52, 69, 51)},
      {"five times on a scaled painter", QTransform::fromScale(1.5, 1.5),
       QRectF(8, 6, 23 * 10 / 3.0, 17 * 10 / 3.0)},
  };
  for (const QImage* image : {&spot, &band}) {
    for (const auto& c : cases) {
      for (const Backdrop& b : kBackdrops) {
        SCOPED_TRACE(testing::Message()
                     << (image == &spot ? "spot, " : "band, ") << c.name << ", " << b.name);
        bool drawn = false;
        const Difference d = drawBoth(
            b, c.transform, {},
            [&](QPainter& p) {
              p.setRenderHint(QPainter::SmoothPixmapTransform);
              p.drawImage(c.target, *image);
            },
            [&](QPainter&, const SpanCanvas& canvas) {
              drawn = canvas.drawScaled(*image, c.target);
            });
        EXPECT_TRUE(drawn);
        EXPECT_LE(d.worst, 1);
        EXPECT_GT(d.drawn, 100);
      }
    }
  }
}

// A rectangle on whole device pixels is Qt's fill to the byte: over a
// backdrop of every byte value, premultiplied or opaque, under a
// translation, a scale, a clip, with and without anti-aliasing, eight
// pixels at a time and four; off whole pixels, or additive, it is left to
// Qt and nothing is drawn.
TEST(SpanCanvas, RectanglesAreQtsFillsToTheByte) {
  const auto backdrop = [](QImage::Format format) {
    QImage image(97, 61, format);
    for (int y = 0; y < image.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < image.width(); ++x) {
        const int a = format == QImage::Format_RGB32 ? 255 : (x * 7 + y * 13) % 256;
        const auto under = [a](int v) { return v % (a + 1); };
        line[x] = qRgba(under(x * 11 + y), under(y * 5 + x * 3), under(x * y), a);
      }
    }
    return image;
  };
  const struct {
    const char* name;
    QTransform transform;
    QRectF clip;
    QRectF rect;
    bool handled;
  } cases[] = {
      {"whole image", {}, {}, QRectF(0, 0, 97, 61), true},
      {"inside, translated", QTransform::fromTranslate(5, -3), {}, QRectF(2, 9, 40, 30), true},
      {"past every edge", {}, {}, QRectF(-20, -10, 200, 100), true},
      {"scaled onto whole pixels", QTransform::fromScale(1.5, 1.5), {}, QRectF(2, 4, 30, 20), true},
      {"clipped", {}, QRectF(10.4, 7, 50, 33.6), QRectF(0, 0, 97, 61), true},
      {"empty", {}, {}, QRectF(30, 30, 0, 12), true},
      {"off whole pixels", QTransform::fromTranslate(0.5, 0), {}, QRectF(3, 3, 20, 20), false},
  };
  const QColor colours[] = {QColor(0, 0, 0, 150), QColor(0x16, 0x2A, 0x5C, 190),
                            QColor(0xF4, 0x80, 0x11), QColor(200, 10, 90, 0)};
  for (const QImage::Format format : {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32}) {
    const QImage ground = backdrop(format);
    for (const auto& c : cases) {
      for (const QColor& colour : colours) {
        for (const bool antialiased : {true, false}) {
          for (const bool wide : {true, false}) {
            SCOPED_TRACE(testing::Message()
                         << c.name << ", " << qPrintable(colour.name(QColor::HexArgb))
                         << (antialiased ? ", smooth" : ", aliased")
                         << (wide ? ", eight" : ", four")
                         << (format == QImage::Format_RGB32 ? ", opaque" : ""));
            SpanCanvas::setWideLoops(wide);
            const auto prepare = [&](QPainter& p) {
              p.setRenderHint(QPainter::Antialiasing, antialiased);
              p.setTransform(c.transform);
              if (!c.clip.isNull()) p.setClipRect(c.clip);
            };
            QImage qt = ground;
            {
              QPainter p(&qt);
              prepare(p);
              p.fillRect(c.rect, colour);
            }
            QImage ours = ground;
            bool drawn = false;
            {
              QPainter p(&ours);
              prepare(p);
              const std::optional<SpanCanvas> canvas = SpanCanvas::of(p);
              ASSERT_TRUE(canvas.has_value());
              drawn = canvas->fillRect(c.rect, colour);
            }
            EXPECT_EQ(drawn, c.handled);
            if (drawn) {
              EXPECT_TRUE(ours == qt);
            } else {
              EXPECT_TRUE(ours == ground);
            }
          }
        }
      }
    }
  }
  SpanCanvas::setWideLoops(true);
  QImage image(8, 8, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::black);
  QPainter p(&image);
  p.setCompositionMode(QPainter::CompositionMode_Plus);
  EXPECT_FALSE(SpanCanvas::of(p)->fillRect(QRectF(0, 0, 8, 8), QColor(9, 9, 9)));
}

// Every alpha of a filled colour, over rows holding every channel value
// under opaque, translucent and clear pixels, gives Qt's fill to the byte
// (each alpha's own factor for the inverse's multiply, or the general
// blend where it has none); the rows' lengths and starts leave every kind
// of tail after the sixteen- and eight-pixel steps.
TEST(SpanCanvas, FillsOfEveryAlphaAreQtsFills) {
  QImage ground(283, 4, QImage::Format_ARGB32_Premultiplied);
  const int alphas[] = {255, 201, 77, 0};
  for (int y = 0; y < ground.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(ground.scanLine(y));
    const int a = alphas[y];
    for (int x = 0; x < ground.width(); ++x) {
      line[x] = qRgba(x % (a + 1), (x * 7 + 3) % (a + 1), (255 - x % 256) % (a + 1), a);
    }
  }
  const struct {
    int x, width;
  } spans[] = {{0, 283}, {3, 1}, {1, 7}, {5, 8}, {2, 15}, {0, 16}, {9, 17}, {4, 24}, {6, 31}};
  for (const bool wide : {true, false}) {
    SpanCanvas::setWideLoops(wide);
    for (int alpha = 0; alpha < 256; ++alpha) {
      const QColor colour(230, 120, 40, alpha);
      const auto& span = spans[static_cast<std::size_t>(alpha) % std::size(spans)];
      const QRectF rect(span.x, 0, span.width, ground.height());
      for (const QRectF& r : {rect, QRectF(0, 0, ground.width(), ground.height())}) {
        SCOPED_TRACE(testing::Message() << "alpha " << alpha << ", " << r.x() << " + " << r.width()
                                        << (wide ? ", eight" : ", four"));
        QImage qt = ground;
        {
          QPainter p(&qt);
          p.fillRect(r, colour);
        }
        QImage ours = ground;
        {
          QPainter p(&ours);
          const std::optional<SpanCanvas> canvas = SpanCanvas::of(p);
          ASSERT_TRUE(canvas.has_value());
          EXPECT_TRUE(canvas->fillRect(r, colour));
        }
        EXPECT_TRUE(ours == qt);
      }
    }
  }
  SpanCanvas::setWideLoops(true);
}

// A picture drawn unsmoothed at an opacity is Qt's drawImage to the byte:
// scaled down and up at places between pixels and on them, moved by the
// painter, scaled with it, cut by a clip rectangle and by the image's
// edges (which restart Qt's column and row steps), over a backdrop whose
// channels all differ, on premultiplied and opaque images.
TEST(SpanCanvas, UnsmoothedPicturesAreQtsDrawImage) {
  QImage sprite(23, 17, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < sprite.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(sprite.scanLine(y));
    for (int x = 0; x < sprite.width(); ++x) {
      const int a = (x + y) % 5 == 0 ? 0 : (x * 37 + y * 11) % 256;
      line[x] = qPremultiply(qRgba(x * 11, y * 15, (x * y) % 256, a));
    }
  }
  const struct {
    const char* name;
    QTransform transform;
    QRectF clip;
    QRectF target;
  } cases[] = {
      {"shrunk between pixels", {}, {}, QRectF(10.37, 8.81, 13.7, 10.13)},
      {"shrunk on pixels", {}, {}, QRectF(4, 6, 11.5, 8.5)},
      {"shrunk to under half", {}, {}, QRectF(60.4, 35.2, 9.3, 6.1)},
      {"grown", {}, {}, QRectF(20.6, 3.45, 51.3, 37.9)},
      {"a pixel's half", {}, {}, QRectF(30.5, 20.5, 15.5, 11.25)},
      {"moved by the painter", QTransform::fromTranslate(7, -3), {}, QRectF(2.2, 9.9, 17.1, 12.7)},
      {"moved a fraction", QTransform::fromTranslate(0.3, 0.6), {}, QRectF(40, 12, 9.9, 7.3)},
      {"scaled by the painter", QTransform::fromScale(1.5, 1.5), {}, QRectF(9.1, 5.3, 14.3, 9.7)},
      {"clipped", {}, QRectF(12.4, 11, 20, 9.6), QRectF(8.3, 6.7, 21.6, 16.1)},
      {"past the left and top", {}, {}, QRectF(-6.4, -3.3, 18.2, 13.9)},
      {"past the right and bottom", {}, {}, QRectF(85.6, 52.2, 19.1, 14.4)},
      {"a sliver", {}, {}, QRectF(50.2, 30.6, 0.4, 5.1)},
      // Qt's steps would reach past the picture's last column and row.
      {"its last column and row dropped", {}, {}, QRectF(10.5069, 10.5069, 11.8, 11.8)},
  };
  for (const QImage::Format format : {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32}) {
    QImage ground(97, 61, format);
    for (int y = 0; y < ground.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(ground.scanLine(y));
      for (int x = 0; x < ground.width(); ++x) {
        const int a = format == QImage::Format_RGB32 ? 255 : (x * 7 + y * 13) % 256;
        const auto under = [a](int v) { return v % (a + 1); };
        line[x] = qRgba(under(x * 11 + y), under(y * 5 + x * 3), under(x * y), a);
      }
    }
    for (const auto& c : cases) {
      for (const double opacity : {0.37, 0.11, 0.998, 0.0}) {
        for (const bool wide : {true, false}) {
          SCOPED_TRACE(testing::Message()
                       << c.name << ", opacity " << opacity << (wide ? ", eight" : ", four")
                       << (format == QImage::Format_RGB32 ? ", opaque" : ""));
          SpanCanvas::setWideLoops(wide);
          const auto prepare = [&](QPainter& p) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setTransform(c.transform);
            if (!c.clip.isNull()) p.setClipRect(c.clip);
          };
          QImage qt = ground;
          {
            QPainter p(&qt);
            prepare(p);
            p.setOpacity(opacity);
            p.drawImage(c.target, sprite);
          }
          QImage ours = ground;
          {
            QPainter p(&ours);
            prepare(p);
            const std::optional<SpanCanvas> canvas = SpanCanvas::of(p);
            ASSERT_TRUE(canvas.has_value());
            EXPECT_TRUE(canvas->layUnsmoothed(sprite, c.target, opacity));
          }
          EXPECT_TRUE(ours == qt);
        }
      }
    }
  }
  SpanCanvas::setWideLoops(true);
  // Full opacity, an additive canvas and a system clip of two rectangles
  // (a repaint of scattered damage) are Qt's.
  QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::black);
  const QImage black = image;
  const QRectF target(1.5, 1.5, 9, 9);
  {
    QPainter p(&image);
    EXPECT_FALSE(SpanCanvas::of(p)->layUnsmoothed(sprite, target, 1.0));
    p.setCompositionMode(QPainter::CompositionMode_Plus);
    EXPECT_FALSE(SpanCanvas::of(p)->layUnsmoothed(sprite, target, 0.5));
  }
  {
    QPainter p(&image);
    p.paintEngine()->setSystemClip(QRegion(0, 0, 10, 10) + QRegion(20, 20, 10, 10));
    const std::optional<SpanCanvas> canvas = SpanCanvas::of(p);
    ASSERT_TRUE(canvas.has_value());
    EXPECT_FALSE(canvas->layUnsmoothed(sprite, target, 0.5));
  }
  EXPECT_TRUE(image == black);
}

// A painter over `image`, filled with `backdrop`, in the given state, its
// canvas handed to `draw`; what it lays is recorded in `touched` when given.
struct CanvasState {
  QTransform transform;
  QRectF clip;
  QColor backdrop;
  QPainter::CompositionMode mode;
  bool antialiased;
};

template <class Draw>
void onCanvas(QImage& image, const CanvasState& state, TouchedRows* touched, Draw&& draw) {
  image.fill(state.backdrop);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, state.antialiased);
  p.setTransform(state.transform);
  if (!state.clip.isNull()) p.setClipRect(state.clip);
  p.setCompositionMode(state.mode);
  std::optional<TouchRecorder> recording;
  if (touched != nullptr) {
    touched->reset(image.size());
    recording.emplace(image, *touched);
  }
  const std::optional<SpanCanvas> canvas = SpanCanvas::of(p);
  ASSERT_TRUE(canvas.has_value());
  draw(*canvas);
}

std::vector<std::array<int, 3>> runsOf(const TouchedRows& rows) {
  std::vector<std::array<int, 3>> out;
  rows.forRuns([&](int y, int x0, int x1) { out.push_back({y, x0, x1}); });
  return out;
}

// `value` drawn from what is kept and drawn afresh: the same bytes, and the
// same rows touched.
template <class Draw, class Value>
void expectKeptAsFresh(const Draw& draw, const Value& value, QImage& kept, QImage& fresh) {
  TouchedRows keptRows;
  TouchedRows freshRows;
  draw(value, true, kept, &keptRows);
  draw(value, false, fresh, &freshRows);
  EXPECT_TRUE(kept == fresh);
  EXPECT_EQ(runsOf(keptRows), runsOf(freshRows));
  EXPECT_FALSE(runsOf(freshRows).empty());
}

// A kept outline is laid again only for the same outline, pen shape and
// painter state, and then gives the bytes of stroking it afresh, whatever
// the pen's colour, the backdrop or the blend; anything else that changed
// strokes anew.
TEST(SpanCanvas, StillOutlinesLayTheBytesOfAFreshStroke) {
  struct Draw {
    QPointF centre{180.3, 171.6};
    double radius = 70.4;
    QPen pen{QColor(255, 240, 250, 230), 2.5};
    QTransform transform;
    QRectF clip;
    QColor backdrop{0x0E, 0x0C, 0x24};
    QPainter::CompositionMode mode = QPainter::CompositionMode_Plus;
  };
  const auto with = [](auto change) { return ui::tables::changed<Draw>(change); };
  // Qt strokes a ring as a polygon whose corners it rounds to 1/64 px: a
  // change far below that moves some of them.
  const ui::tables::Case<Draw> cases[] = {
      {"the same ring", {}},
      {"another colour, blend and backdrop", with([](Draw& d) {
         d.pen.setColor(QColor(80, 200, 255, 120));
         d.backdrop = QColor(0xF4, 0xF1, 0xEA);
         d.mode = QPainter::CompositionMode_SourceOver;
       })},
      {"a centre moved by 1/256 px", with([](Draw& d) { d.centre.rx() += 1.0 / 256; })},
      {"a radius grown by 1/256 px", with([](Draw& d) { d.radius += 1.0 / 256; })},
      {"a wider pen", with([](Draw& d) { d.pen.setWidthF(2.6); })},
      {"another join", with([](Draw& d) { d.pen.setJoinStyle(Qt::RoundJoin); })},
      {"the painter moved by a pixel",
       with([](Draw& d) { d.transform = QTransform::fromTranslate(1, 0); })},
      {"the painter scaled",
       with([](Draw& d) { d.transform = QTransform::fromScale(1.25, 1.25); })},
      {"a clip", with([](Draw& d) { d.clip = QRectF(100.4, 90, 150, 120.6); })},
      // Edge pixels by the image's last columns are laid one by one.
      {"across the image's right edge", with([](Draw& d) { d.centre.rx() = kSide - 40.6; })},
      {"the same, laid source-over", with([](Draw& d) {
         d.centre.rx() = kSide - 40.6;
         d.mode = QPainter::CompositionMode_SourceOver;
       })},
  };
  const auto draw = [](const Draw& d, bool still, QImage& image, TouchedRows* touched) {
    onCanvas(image, {d.transform, d.clip, d.backdrop, d.mode, true}, touched,
             [&](const SpanCanvas& canvas) {
               // A ring with a wedge cut out: curves, and corners for the joins.
               QPainterPath pie(d.centre);
               pie.arcTo(QRectF(d.centre - QPointF(d.radius, d.radius),
                                QSizeF(2 * d.radius, 2 * d.radius)),
                         20, 300);
               pie.closeSubpath();
               EXPECT_TRUE(still ? canvas.strokeStill(pie, d.pen) : canvas.strokePath(pie, d.pen));
             });
  };
  QImage kept(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
  QImage fresh(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Kept first without touched rows: a lay that records them marks them.
    draw(Draw{}, true, kept, nullptr);
    expectKeptAsFresh(draw, c.value, kept, fresh);
  }
  // More rings than are kept, then the first again: still its own bytes.
  for (int i = 0; i < 40; ++i) {
    draw(with([&](Draw& d) { d.radius = 20 + i; }), true, kept, nullptr);
  }
  draw(Draw{}, true, kept, nullptr);
  draw(Draw{}, false, fresh, nullptr);
  EXPECT_TRUE(kept == fresh);
  // An outline too large to keep (a zigzag of tall strokes) is stroked
  // anew each time, with the same bytes.
  QPainterPath zigzag(QPointF(5, 5));
  for (int i = 1; i <= 60; ++i) zigzag.lineTo(5 + 5.8 * i, i % 2 == 1 ? 355 : 5);
  const QPen pen(QColor(255, 240, 250, 230), 2.5);
  for (const bool still : {true, true, false}) {
    QImage& image = still ? kept : fresh;
    image.fill(QColor(0x0E, 0x0C, 0x24));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const std::optional<SpanCanvas> canvas = SpanCanvas::of(p);
    ASSERT_TRUE(canvas.has_value());
    EXPECT_TRUE(still ? canvas->strokeStill(zigzag, pen) : canvas->strokePath(zigzag, pen));
  }
  EXPECT_TRUE(kept == fresh);
}

TEST(SpanCanvas, KeptDiscsLayTheBytesOfAFreshFill) {
  struct Draw {
    QPointF centre{180.3, 171.6};
    double radius = 90.4;
    QColor inner{255, 196, 60, 140};
    QTransform transform;
    QRectF clip;
    QColor backdrop{0x0E, 0x0C, 0x24};
    QPainter::CompositionMode mode = QPainter::CompositionMode_Plus;
  };
  const auto with = [](auto change) { return ui::tables::changed<Draw>(change); };
  const ui::tables::Case<Draw> cases[] = {
      {"the same disc", {}},
      {"another blend and backdrop", with([](Draw& d) {
         d.backdrop = QColor(0xF4, 0xF1, 0xEA);
         d.mode = QPainter::CompositionMode_SourceOver;
       })},
      {"a centre moved by 1/256 px", with([](Draw& d) { d.centre.ry() += 1.0 / 256; })},
      {"a radius grown by 1/256 px", with([](Draw& d) { d.radius += 1.0 / 256; })},
      {"a colour a level fainter", with([](Draw& d) { d.inner.setAlpha(139); })},
      {"the painter moved by a pixel",
       with([](Draw& d) { d.transform = QTransform::fromTranslate(0, 1); })},
      {"the painter scaled", with([](Draw& d) { d.transform = QTransform::fromScale(1.5, 1.5); })},
      {"a clip", with([](Draw& d) { d.clip = QRectF(100.4, 90, 150, 120.6); })},
      {"past the image's edge", with([](Draw& d) { d.centre = QPointF(20.7, 340.2); })},
  };
  const auto draw = [](const Draw& d, bool still, QImage& image, TouchedRows* touched) {
    onCanvas(
        image, {d.transform, d.clip, d.backdrop, d.mode, false}, touched,
        [&](const SpanCanvas& canvas) {
          const GradientTable profile(stopsOf(
              {{0, d.inner}, {0.5, withAlpha(QColor(200, 120, 255), 0.2)}, {1, Qt::transparent}}));
          EXPECT_TRUE(still ? canvas.fillRadialStill(d.centre, d.radius, profile)
                            : canvas.fillRadial(d.centre, d.radius, profile));
        });
  };
  QImage kept(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
  QImage fresh(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 3; ++i) draw(Draw{}, true, kept, nullptr);
    // Met first, second (kept) and third (laid from what was kept).
    for (int sight = 1; sight <= 3; ++sight) {
      SCOPED_TRACE(sight);
      expectKeptAsFresh(draw, c.value, kept, fresh);
    }
  }
  // More discs than are kept, and more pixels than the budget, then the
  // first again: still its own bytes.
  for (int i = 0; i < 70; ++i) {
    for (int sight = 0; sight < 2; ++sight) {
      draw(with([&](Draw& d) { d.radius = 150 + i; }), true, kept, nullptr);
    }
  }
  for (int sight = 0; sight < 3; ++sight) {
    draw(Draw{}, true, kept, nullptr);
    draw(Draw{}, false, fresh, nullptr);
    EXPECT_TRUE(kept == fresh);
  }
  // Rounds of discs that together hold more pixels than the budget, as a
  // busy host's frames do: some are kept, the rest drawn anew, and each
  // lays its own bytes and rows round after round.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    for (int i = 0; i < 24; ++i) {
      SCOPED_TRACE(i);
      expectKeptAsFresh(draw, with([&](Draw& d) {
                          d.centre = QPointF(150.25 + 3 * i, 170.5 + 2 * i);
                          d.radius = 260 + i;
                        }),
                        kept, fresh);
    }
  }
}

// A scaled image's kept rows are laid again only for the same image,
// target, painter state and clip, and then give the bytes of filtering
// afresh whatever the backdrop and blend; anything else is refused.
TEST(SpanCanvas, KeptScaledImagesLayTheBytesOfAFreshDraw) {
  QImage spot(21, 15, QImage::Format_ARGB32_Premultiplied);
  spot.fill(Qt::transparent);
  for (int y = 1; y < 14; ++y) {
    for (int x = 1; x < 20; ++x) {
      const int a = std::max(0, 220 - 9 * ((x - 9) * (x - 9) + (y - 7) * (y - 7)) / 4);
      spot.setPixel(x, y, qRgba(a, a * 2 / 3, a / 3, a));
    }
  }
  struct Draw {
    QRectF target{33, 41, 84, 60};
    QTransform transform;
    QRectF clip;
    QColor backdrop{0x0E, 0x0C, 0x24};
    QPainter::CompositionMode mode = QPainter::CompositionMode_Plus;
    bool changedImage = false;
  };
  const auto with = [](auto change) { return ui::tables::changed<Draw>(change); };
  const struct {
    const char* name;
    Draw draw;
    bool laid;
  } cases[] = {
      {"the same", {}, true},
      {"another blend and backdrop", with([](Draw& d) {
         d.backdrop = QColor(0xF4, 0xF1, 0xEA);
         d.mode = QPainter::CompositionMode_SourceOver;
       }),
       true},
      {"another target", with([](Draw& d) { d.target.translate(1, 0); }), false},
      {"the painter moved by a pixel",
       with([](Draw& d) { d.transform = QTransform::fromTranslate(0, 1); }), false},
      {"a clip", with([](Draw& d) { d.clip = QRectF(50, 45, 40, 30); }), false},
      {"the image drawn on", with([](Draw& d) { d.changedImage = true; }), false},
  };
  const auto onIt = [](const Draw& d, QImage& image, const QImage& source, auto&& draw) {
    onCanvas(image, {d.transform, d.clip, d.backdrop, d.mode, false}, nullptr,
             [&](const SpanCanvas& canvas) { draw(canvas, source); });
  };
  QImage kept(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
  QImage fresh(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QImage source = spot;
    ScaledPicture picture;
    onIt(Draw{}, kept, source, [&](const SpanCanvas& canvas, const QImage& s) {
      EXPECT_TRUE(canvas.drawScaled(s, Draw{}.target, picture));
    });
    EXPECT_FALSE(picture.empty());
    if (c.draw.changedImage) source.setPixel(3, 3, qRgba(9, 9, 9, 9));
    bool laid = false;
    onIt(c.draw, kept, source, [&](const SpanCanvas& canvas, const QImage& s) {
      laid = canvas.layScaled(s, c.draw.target, picture);
    });
    EXPECT_EQ(laid, c.laid);
    if (!laid) continue;
    onIt(c.draw, fresh, source, [&](const SpanCanvas& canvas, const QImage& s) {
      EXPECT_TRUE(canvas.drawScaled(s, c.draw.target));
    });
    EXPECT_TRUE(kept == fresh);
  }
}

TEST(SpanCanvas, StandsAsideForStatesItDoesNotHandle) {
  QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
  QImage gray(64, 64, QImage::Format_Grayscale8);
  QPicture picture;
  const struct {
    const char* name;
    QPaintDevice* device;
    std::function<void(QPainter&)> set;
    bool handled;
  } cases[] = {
      {"plain image", &image, [](QPainter&) {}, true},
      {"another format", &gray, [](QPainter&) {}, false},
      {"a picture", &picture, [](QPainter&) {}, false},
      {"translucent", &image, [](QPainter& p) { p.setOpacity(0.5); }, false},
      {"rotated", &image, [](QPainter& p) { p.rotate(10); }, false},
      {"stretched", &image, [](QPainter& p) { p.scale(2, 1); }, false},
      {"another blend", &image,
       [](QPainter& p) { p.setCompositionMode(QPainter::CompositionMode_Multiply); }, false},
      {"clipped to a path", &image,
       [](QPainter& p) {
         QPainterPath round;
         round.addEllipse(QRectF(4, 4, 50, 50));
         p.setClipPath(round);
       },
       false},
      {"clipped to a rectangle", &image, [](QPainter& p) { p.setClipRect(QRectF(3.2, 4, 20, 30)); },
       true},
  };
  for (const auto& c : cases) {
    QPainter p(c.device);
    c.set(p);
    EXPECT_EQ(SpanCanvas::of(p).has_value(), c.handled) << c.name;
  }
}

// The runs a layer fades, lays and clears: every marked chunk in exactly
// one run, runs across the 64-chunk words of a row and up to its last
// chunk, runs a few chunks apart joined when asked; a reset for a layer of
// the same size forgets what was marked.
// A row laid through coverages four at a time gives what one pixel at a
// time gives (Qt's solid fill at that coverage): every length up to 13,
// coverages from none to full, opaque, faint and translucent colours over
// pixels that all differ, translucent and clear ones among them.
TEST(SpanCanvas, CoverRowsLayEachPixelAsItsOwnBlend) {
  std::array<uchar, 13> cover{};
  std::array<quint32, 13> beneath{};
  for (std::size_t i = 0; i < cover.size(); ++i) {
    cover[i] = static_cast<uchar>(i == 0 ? 0 : i == 1 ? 255 : (i * 53) % 256);
    const int a = i % 4 == 3 ? 0 : 40 + static_cast<int>(i * 17) % 216;
    beneath[i] = qPremultiply(qRgba((i * 71) % 256, (i * 29) % 256, (i * 113) % 256, a));
  }
  for (const QRgb colour :
       {qRgba(15, 5, 38, 255), qRgba(255, 240, 200, 9), qRgba(90, 200, 40, 140)}) {
    const quint32 s = qPremultiply(colour);
    for (int n = 0; n <= 13; ++n) {
      SCOPED_TRACE(testing::Message() << std::hex << s << std::dec << ", length " << n);
      std::array<quint32, 13> rows = beneath, one = beneath;
      pixel::coverRow(rows.data(), cover.data(), n, s);
      for (int x = 0; x < n; ++x) one[x] = pixel::over(one[x], pixel::byteMul(s, cover[x]));
      EXPECT_EQ(rows, one);
    }
  }
}

TEST(TouchedRows, RunsCoverWhatWasMarkedAndResetForgetsIt) {
  struct Mark {
    int y, x0, x1;
  };
  // 2048 px: two whole words of chunks a row; 1290 px: a part-filled chunk.
  const struct {
    const char* name;
    QSize size;
    std::vector<Mark> marks;
  } cases[] = {
      {"one chunk", {1280, 8}, {{3, 20, 20}}},
      {"across a word", {2048, 4}, {{1, 1000, 1060}}},
      {"to the row's end", {2048, 4}, {{2, 1030, 2047}, {0, 0, 2047}}},
      {"over the edges", {1290, 3}, {{0, -40, 5}, {1, 1270, 1400}, {2, 1289, 1289}}},
      {"runs apart and joined",
       {1280, 3},
       {{0, 10, 30}, {0, 100, 140}, {0, 31, 47}, {2, 1023, 1024}, {2, 500, 500}}},
      {"a whole word then one more", {2048, 1}, {{0, 0, 1023}, {0, 1040, 1040}}},
      {"gaps of one to four chunks",
       {2048, 1},
       {{0, 0, 15}, {0, 32, 47}, {0, 80, 95}, {0, 144, 159}, {0, 1008, 1015}, {0, 1088, 1100}}},
  };
  const auto runsOf = [](const TouchedRows& rows, int bridge = 0) {
    std::vector<std::array<int, 3>> out;
    rows.forRuns([&](int y, int x0, int x1) { out.push_back({y, x0, x1}); }, bridge);
    return out;
  };
  // The runs of whole chunks a plain table of the marked chunks gives.
  const auto expected = [](QSize size, const std::vector<Mark>& marks, int bridge = 0) {
    const int chunks = (size.width() + TouchedRows::kChunk - 1) / TouchedRows::kChunk;
    std::vector<std::vector<bool>> on(static_cast<std::size_t>(size.height()),
                                      std::vector<bool>(static_cast<std::size_t>(chunks)));
    for (const Mark& m : marks) {
      const int x0 = std::max(m.x0, 0);
      const int x1 = std::min(m.x1, size.width() - 1);
      for (int c = x0 / TouchedRows::kChunk; c <= x1 / TouchedRows::kChunk; ++c) {
        on[static_cast<std::size_t>(m.y)][static_cast<std::size_t>(c)] = true;
      }
    }
    std::vector<std::array<int, 3>> out;
    for (int y = 0; y < size.height(); ++y) {
      const auto& row = on[static_cast<std::size_t>(y)];
      for (int c = 0; c < chunks;) {
        if (!row[static_cast<std::size_t>(c)]) {
          ++c;
          continue;
        }
        int end = c;
        for (;;) {
          while (end < chunks && row[static_cast<std::size_t>(end)]) ++end;
          int next = end;
          while (next < chunks && !row[static_cast<std::size_t>(next)]) ++next;
          if (next == chunks || next - end > bridge) break;
          end = next;
        }
        out.push_back(
            {y, c * TouchedRows::kChunk, std::min(end * TouchedRows::kChunk, size.width()) - 1});
        c = end;
      }
    }
    return out;
  };
  TouchedRows rows;
  for (const auto& c : cases) {
    rows.reset(c.size);
    EXPECT_TRUE(runsOf(rows).empty()) << c.name;
    for (const Mark& m : c.marks) rows.mark(m.y, m.x0, m.x1);
    EXPECT_EQ(runsOf(rows), expected(c.size, c.marks)) << c.name;
    for (const int bridge : {1, 2, 3, 4}) {
      EXPECT_EQ(runsOf(rows, bridge), expected(c.size, c.marks, bridge))
          << c.name << ", " << bridge;
    }
    // Again on the same layer, after a mark of its own on the last row.
    rows.reset(c.size);
    const int last = c.size.height() - 1;
    rows.mark(last, 0, 0);
    EXPECT_EQ(runsOf(rows), expected(c.size, {{last, 0, 0}})) << c.name << ", reset";
  }
}

}  // namespace
}  // namespace qv::ui
