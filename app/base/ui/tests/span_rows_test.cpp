// The row loops draw what Qt draws for the same shapes within 2 levels:
// rings hundreds of pixels across, long polylines, single segments with
// round caps, outlines filled with a vertical gradient and stacked flat
// discs, over a table of painter states and backdrops; hairlines give Qt's
// pixels exactly.
#include "base/ui/span_rows.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLinearGradient>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

namespace qv::ui {
namespace {

constexpr int kW = 520;
constexpr int kH = 400;

struct Backdrop {
  const char* name;
  QColor colour;
  bool graded = false;  // a wash across, so no two neighbours are alike
  int band = 0;         // or bands of one colour this wide, runs the loops take once
};

const Backdrop kBackdrops[] = {
    {"transparent", Qt::transparent},
    {"dark", QColor(0x14, 0x10, 0x2A)},
    {"light", QColor(0xF4, 0xF1, 0xEA)},
    {"graded", QColor(0x20, 0x30, 0x60), true},
    {"banded", QColor(0x20, 0x30, 0x60), false, 13},
};

void fillBackdrop(QImage& image, const Backdrop& b) {
  image.fill(b.colour);
  if (b.band > 0) {
    for (int y = 0; y < image.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < image.width(); ++x) {
        const int k = x / b.band + y / 40;
        line[x] = qRgb(k * 37 % 256, k * 91 % 256, 60 + k % 7 * 20);
      }
    }
    return;
  }
  if (!b.graded) return;
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) line[x] = qRgb(x % 256, (x + 2 * y) % 256, 90);
  }
}

struct State {
  const char* name;
  QTransform transform;
  QRectF clip;
};

const State kStates[] = {
    {"plain", {}, {}},
    {"translated and clipped", QTransform::fromTranslate(13.25, -7.5),
     QRectF(30.3, 42.6, 400, 300.2)},
    {"scaled", QTransform::fromScale(1.5, 1.5).translate(-20.25, 3.5), {}},
};

struct Result {
  int worst = 0;
  long drawn = 0;
};

// `qt` and `ours` draw onto the same backdrop under the same state; the
// worst channel difference and the pixels Qt changed.
// Each backdrop painted once; a case starts from a copy.
const QImage& backdropImage(const Backdrop& b) {
  static std::map<const Backdrop*, QImage> painted;
  QImage& image = painted[&b];
  if (image.isNull()) {
    image = QImage(kW, kH, QImage::Format_ARGB32_Premultiplied);
    fillBackdrop(image, b);
  }
  return image;
}

Result drawBoth(const Backdrop& b, const State& state, const std::function<void(QPainter&)>& qt,
                const std::function<bool(QPainter&, const SpanCanvas&)>& ours, bool* handled,
                QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver) {
  const QImage& blank = backdropImage(b);
  // Two canvases for the whole run, written over for each case: a fresh
  // image a case was mostly page faults.
  static QImage reference(kW, kH, QImage::Format_ARGB32_Premultiplied);
  static QImage rows(kW, kH, QImage::Format_ARGB32_Premultiplied);
  const auto prepare = [&](QImage& image, QPainter& p) {
    std::memcpy(image.bits(), blank.constBits(), static_cast<std::size_t>(blank.sizeInBytes()));
    p.begin(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setCompositionMode(mode);
    p.setTransform(state.transform);
    if (!state.clip.isNull()) p.setClipRect(state.clip);
  };
  {
    QPainter p;
    prepare(reference, p);
    qt(p);
  }
  {
    QPainter p;
    prepare(rows, p);
    const std::optional<SpanCanvas> canvas = SpanCanvas::of(p);
    *handled = canvas && ours(p, *canvas);
  }
  Result r;
  constexpr std::size_t kRowBytes = kW * sizeof(QRgb);
  for (int y = 0; y < kH; ++y) {
    const auto* a = reinterpret_cast<const QRgb*>(reference.constScanLine(y));
    const auto* o = reinterpret_cast<const QRgb*>(rows.constScanLine(y));
    const auto* under = reinterpret_cast<const QRgb*>(blank.constScanLine(y));
    // Most rows are the backdrop in both: nothing drawn, nothing apart.
    if (std::memcmp(a, under, kRowBytes) == 0 && std::memcmp(o, under, kRowBytes) == 0) continue;
    for (int x = 0; x < kW; ++x) {
      if (a[x] != under[x]) ++r.drawn;
      if (a[x] == o[x]) continue;
      for (int shift = 0; shift < 32; shift += 8) {
        r.worst =
            std::max(r.worst, std::abs(int((a[x] >> shift) & 0xFF) - int((o[x] >> shift) & 0xFF)));
      }
    }
  }
  return r;
}

// Every shape of `shapes` under every state and backdrop, in two colours.
void expectMatches(
    const std::vector<std::pair<std::string, std::function<void(QPainter&, const QColor&)>>>& qt,
    const std::vector<std::function<bool(const SpanCanvas&, const QColor&)>>& ours) {
  const QColor colours[] = {QColor(255, 240, 250, 230), QColor(80, 200, 255, 40)};
  for (const State& state : kStates) {
    for (const Backdrop& b : kBackdrops) {
      for (const QColor& colour : colours) {
        for (std::size_t i = 0; i < qt.size(); ++i) {
          SCOPED_TRACE(testing::Message() << state.name << ", " << b.name << ", alpha "
                                          << colour.alpha() << ", " << qt[i].first);
          bool handled = false;
          const Result r = drawBoth(
              b, state, [&](QPainter& p) { qt[i].second(p, colour); },
              [&](QPainter&, const SpanCanvas& c) { return ours[i](c, colour); }, &handled);
          EXPECT_TRUE(handled);
          EXPECT_LE(r.worst, 2);
          EXPECT_GT(r.drawn, 20);
        }
      }
    }
  }
}

QPainterPath circle(QPointF c, double r) {
  QPainterPath p;
  p.addEllipse(c, r, r);
  return p;
}

TEST(SpanRows, RingsAndFilledOutlinesMatchQt) {
  const struct {
    QPointF centre;
    double radius;
    double width;
  } rings[] = {{{260, 200}, 12.5, 3},      {{250.3, 190.7}, 96.4, 3}, {{260.5, 210.2}, 185.1, 3},
               {{100.2, 350.9}, 310.6, 3}, {{260, 200}, 140, 1.5},    {{230.7, 180.4}, 160.3, 7}};
  std::vector<std::pair<std::string, std::function<void(QPainter&, const QColor&)>>> qt;
  std::vector<std::function<bool(const SpanCanvas&, const QColor&)>> ours;
  for (const auto& ring : rings) {
    qt.emplace_back("ring " + std::to_string(ring.radius), [ring](QPainter& p, const QColor& c) {
      p.setPen(QPen(c, ring.width));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(ring.centre, ring.radius, ring.radius);
    });
    ours.emplace_back([ring](const SpanCanvas& canvas, const QColor& c) {
      return SpanRows::stroke(canvas, circle(ring.centre, ring.radius), QPen(c, ring.width));
    });
  }
  // A rounded rect and a disc, filled.
  qt.emplace_back("rounded rect", [](QPainter& p, const QColor& c) {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(40.3, 60.6, 300.2, 180.7), 26, 26);
  });
  ours.emplace_back([](const SpanCanvas& canvas, const QColor& c) {
    QPainterPath p;
    p.addRoundedRect(QRectF(40.3, 60.6, 300.2, 180.7), 26, 26);
    return SpanRows::fill(canvas, p, c);
  });
  // Discs from a particle's dot to a trail's.
  for (const double r : {0.8, 2.2, 4.9, 17.3}) {
    qt.emplace_back("disc " + std::to_string(r), [r](QPainter& p, const QColor& c) {
      p.setPen(Qt::NoPen);
      p.setBrush(c);
      for (int k = 0; k < 12; ++k) p.drawEllipse(QPointF(60.4 + 33.3 * k, 150.2 + 9.7 * k), r, r);
    });
    ours.emplace_back([r](const SpanCanvas& canvas, const QColor& c) {
      bool drawn = true;
      for (int k = 0; k < 12; ++k) {
        drawn = SpanRows::fill(canvas, circle({60.4 + 33.3 * k, 150.2 + 9.7 * k}, r), c) && drawn;
      }
      return drawn;
    });
  }
  expectMatches(qt, ours);
}

TEST(SpanRows, PolylinesAndSegmentsMatchQt) {
  std::vector<QPointF> wave;
  for (int j = 0; j <= 28; ++j) {
    const double x = j * (kW + 16) / 28.0 - 8;
    wave.emplace_back(x, 120 + 14 * std::sin(x / 40) + 6 * std::sin(x / 17 + 1));
  }
  const struct {
    double width;
    Qt::PenCapStyle cap;
    Qt::PenJoinStyle join;
  } pens[] = {{7, Qt::RoundCap, Qt::RoundJoin},
              {1.2, Qt::RoundCap, Qt::RoundJoin},
              {3, Qt::FlatCap, Qt::MiterJoin}};
  std::vector<std::pair<std::string, std::function<void(QPainter&, const QColor&)>>> qt;
  std::vector<std::function<bool(const SpanCanvas&, const QColor&)>> ours;
  for (const auto& pen : pens) {
    const QPen qpen = [&] {
      QPen p(Qt::black, pen.width, Qt::SolidLine, pen.cap, pen.join);
      return p;
    }();
    qt.emplace_back("wave " + std::to_string(pen.width), [=](QPainter& p, const QColor& c) {
      QPen coloured = qpen;
      coloured.setColor(c);
      p.setPen(coloured);
      p.setBrush(Qt::NoBrush);
      p.drawPolyline(wave.data(), int(wave.size()));
    });
    ours.emplace_back([=](const SpanCanvas& canvas, const QColor& c) {
      QPen coloured = qpen;
      coloured.setColor(c);
      return SpanRows::strokePolyline(canvas, wave.data(), int(wave.size()), coloured);
    });
  }
  // Subpaths that cross (a glyph's cross, an overlapping trail): Qt lays
  // each subpath's stroke down on its own, so the crossing takes both.
  for (const Qt::PenCapStyle cap : {Qt::RoundCap, Qt::SquareCap, Qt::FlatCap}) {
    const auto cross = [] {
      QPainterPath p;
      p.moveTo(200.3, 120.6);
      p.lineTo(300.8, 221.1);
      p.moveTo(300.8, 120.6);
      p.lineTo(200.3, 221.1);
      p.moveTo(150.2, 300.4);
      p.cubicTo(250, 200, 300, 400, 420.5, 260.7);
      p.lineTo(140.5, 250.2);
      return p;
    };
    qt.emplace_back("cross " + std::to_string(int(cap)), [=](QPainter& p, const QColor& c) {
      p.setPen(QPen(c, 4.6, Qt::SolidLine, cap, Qt::RoundJoin));
      p.setBrush(Qt::NoBrush);
      p.drawPath(cross());
    });
    ours.emplace_back([=](const SpanCanvas& canvas, const QColor& c) {
      return SpanRows::stroke(canvas, cross(), QPen(c, 4.6, Qt::SolidLine, cap, Qt::RoundJoin));
    });
  }
  // A cross of lone segments alone, with round caps (without, they are Qt's
  // lines: see StandsAsideWhereQtDrawsOtherwise).
  const auto lone = [] {
    QPainterPath p;
    p.moveTo(200.3, 120.6);
    p.lineTo(300.8, 221.1);
    p.moveTo(300.8, 120.6);
    p.lineTo(200.3, 221.1);
    return p;
  };
  qt.emplace_back("lone segments", [=](QPainter& p, const QColor& c) {
    p.setPen(QPen(c, 5.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(lone());
  });
  ours.emplace_back([=](const SpanCanvas& canvas, const QColor& c) {
    return SpanRows::stroke(canvas, lone(),
                            QPen(c, 5.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  });
  // Single segments with round caps (particle streaks), in many directions.
  for (int k = 0; k < 6; ++k) {
    const double angle = 0.37 + k * 1.05;
    const QPointF a(260 + 30 * std::cos(angle), 200 + 30 * std::sin(angle));
    const QPointF b(260 + 140 * std::cos(angle), 200 + 140 * std::sin(angle));
    qt.emplace_back("segment " + std::to_string(k), [=](QPainter& p, const QColor& c) {
      p.setPen(QPen(c, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawLine(a, b);
    });
    ours.emplace_back([=](const SpanCanvas& canvas, const QColor& c) {
      QPainterPath path;
      path.moveTo(a);
      path.lineTo(b);
      return SpanRows::stroke(canvas, path, QPen(c, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    });
  }
  expectMatches(qt, ours);
}

TEST(SpanRows, VerticalGradientFillsMatchQt) {
  std::vector<std::pair<std::string, std::function<void(QPainter&, const QColor&)>>> qt;
  std::vector<std::function<bool(const SpanCanvas&, const QColor&)>> ours;
  const QRectF boxes[] = {QRectF(60.4, 50.3, 160.5, 130.2), QRectF(200.7, 20.1, 280.3, 340.6)};
  for (const QRectF& box : boxes) {
    const auto stops = [](const QColor& c) {
      QColor top = c.lighter(130);
      top.setAlpha(224);
      QColor bottom(40, 30, 70, 224);
      return QGradientStops{{0.0, top}, {1.0, bottom}};
    };
    qt.emplace_back("body", [=](QPainter& p, const QColor& c) {
      QLinearGradient g(box.topLeft(), box.bottomLeft());
      g.setStops(stops(c));
      p.setPen(Qt::NoPen);
      p.setBrush(g);
      p.drawRoundedRect(box, 22, 22);
    });
    ours.emplace_back([=](const SpanCanvas& canvas, const QColor& c) {
      QPainterPath path;
      path.addRoundedRect(box, 22, 22);
      return SpanRows::fillDown(canvas, path, GradientTable(stops(c)), box.top(), box.bottom());
    });
  }
  expectMatches(qt, ours);
}

TEST(SpanRows, StackedFlatDiscsMatchQt) {
  // Glow orbs: six concentric discs each, two orbs overlapping, one reaching
  // past the edges; and small discs.
  const auto orb = [](QPointF c, double base) {
    std::vector<SpanRows::FlatDisc> discs;
    for (int j = 0; j < 6; ++j) discs.push_back({c, (0.62 - 0.09 * j) * base});
    return discs;
  };
  std::vector<std::vector<SpanRows::FlatDisc>> sets = {
      orb({130.3, 210.6}, 300),
      orb({470.8, 37.2}, 300),
      {{{200.5, 200.5}, 7.25}, {{90.1, 60.7}, 4.6}}};
  sets.push_back(sets[0]);
  sets.back().insert(sets.back().end(), sets[1].begin(), sets[1].end());
  std::vector<std::pair<std::string, std::function<void(QPainter&, const QColor&)>>> qt;
  std::vector<std::function<bool(const SpanCanvas&, const QColor&)>> ours;
  for (const auto& discs : sets) {
    qt.emplace_back("discs", [=](QPainter& p, const QColor& c) {
      p.setRenderHint(QPainter::Antialiasing, false);
      p.setPen(Qt::NoPen);
      p.setBrush(c);
      for (const auto& d : discs) p.drawEllipse(d.centre, d.radius, d.radius);
    });
    ours.emplace_back([=](const SpanCanvas& canvas, const QColor& c) {
      return SpanRows::fillFlatDiscs(canvas, discs, c);
    });
  }
  // Eight pixels at a time where the processor allows, and four.
  for (const bool wide : {true, false}) {
    SCOPED_TRACE(wide ? "eight at a time" : "four at a time");
    SpanCanvas::setWideLoops(wide);
    expectMatches(qt, ours);
  }
  SpanCanvas::setWideLoops(true);
}

// FNV-1a over an image's bytes, folded into `h`.
std::uint64_t bytesHash(const QImage& image, std::uint64_t h) {
  for (int y = 0; y < image.height(); ++y) {
    const uchar* line = image.constScanLine(y);
    for (qsizetype i = 0; i < image.bytesPerLine(); ++i) h = (h ^ line[i]) * 0x100000001B3ull;
  }
  return h;
}

// The rasteriser sweeps runs of touched columns eight at a time where the
// processor allows and lays the columns a piece of an edge crosses whole
// four at a time: for every paint (one colour, colours in turn, a colour
// per row) and fill rule, windings past one included, under every painter
// state and backdrop, the eight-pixel loops give the bytes of the column
// by column ones, and both the bytes the one-column cut and sweep gave
// (their hash, kept).
TEST(SpanRows, RunsOfCellsAreTheSameBytesEightAtATime) {
  const QColor colours[] = {QColor(255, 240, 250, 230), QColor(80, 200, 255, 40),
                            QColor(255, 255, 255, 255)};
  const auto pen = [](const QColor& c, double width) {
    QPen p(c, width);
    p.setCapStyle(Qt::RoundCap);
    p.setJoinStyle(Qt::RoundJoin);
    return p;
  };
  // A low wave across the image: rows of long runs.
  std::vector<QPointF> wave;
  for (int k = 0; k <= 60; ++k)
    wave.emplace_back(-20.3 + 9.4 * k, 210.6 + 14.2 * std::sin(k * 0.21));
  QPainterPath shallow(QPointF(-30.2, 120.4));  // long edges a few degrees off level
  shallow.lineTo(560.7, 96.3);
  shallow.lineTo(540.1, 131.9);
  shallow.lineTo(-10.6, 150.2);
  shallow.closeSubpath();
  QPainterPath thrice;  // wound three times: coverage past a pixel's whole
  thrice.setFillRule(Qt::WindingFill);
  for (int k = 0; k < 3; ++k) thrice.addPath(shallow.translated(0.37 * k, 2.1 * k));
  QPainterPath twice = thrice;  // two and three windings under the even-odd rule
  twice.setFillRule(Qt::OddEvenFill);
  const QPainterPath ring = circle({262.3, 198.7}, 176.4);
  const struct {
    const char* name;
    std::function<bool(const SpanCanvas&, const QColor&)> draw;
    std::uint64_t bytes;
  } shapes[] = {
      {"wave, pen 3",
       [&](const SpanCanvas& canvas, const QColor& c) {
         return SpanRows::strokePolyline(canvas, wave.data(), int(wave.size()), pen(c, 3));
       },
       0x986524ACF641A800ull},
      {"wave, pen 7.5",
       [&](const SpanCanvas& canvas, const QColor& c) {
         return SpanRows::strokePolyline(canvas, wave.data(), int(wave.size()), pen(c, 7.5));
       },
       0x7D391DACDAA8F0B3ull},
      {"shallow fill",
       [&](const SpanCanvas& canvas, const QColor& c) {
         return SpanRows::fill(canvas, shallow, c);
       },
       0x07F5471488E0B9B6ull},
      {"three windings",
       [&](const SpanCanvas& canvas, const QColor& c) { return SpanRows::fill(canvas, thrice, c); },
       0x7B2CE365F928E0E7ull},
      {"even-odd windings",
       [&](const SpanCanvas& canvas, const QColor& c) { return SpanRows::fill(canvas, twice, c); },
       0x2FBCA81A72212CBAull},
      {"ring in three colours",
       [&](const SpanCanvas& canvas, const QColor& c) {
         const QColor three[] = {c, QColor(255, 120, 40, 90), QColor(20, 90, 255, 200)};
         return SpanRows::strokeInColours(canvas, ring, QPen(c, 3.0), three);
       },
       0x431401BEC3D5B692ull},
      {"graded body",
       [&](const SpanCanvas& canvas, const QColor& c) {
         const GradientTable table(QGradientStops{{0.0, c}, {1.0, QColor(40, 30, 70, 224)}});
         return SpanRows::fillDown(canvas, thrice, table, 90, 170);
       },
       0x1D08F4281A2F1CBEull},
  };
  for (const auto& shape : shapes) {
    std::uint64_t hash = 0xCBF29CE484222325ull;
    for (const State& state : kStates) {
      for (const Backdrop& b : kBackdrops) {
        for (const QColor& colour : colours) {
          SCOPED_TRACE(testing::Message() << state.name << ", " << b.name << ", alpha "
                                          << colour.alpha() << ", " << shape.name);
          const auto render = [&](bool wide) {
            SpanCanvas::setWideLoops(wide);
            QImage image(kW, kH, QImage::Format_ARGB32_Premultiplied);
            fillBackdrop(image, b);
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            p.setTransform(state.transform);
            if (!state.clip.isNull()) p.setClipRect(state.clip);
            const std::optional<SpanCanvas> canvas = SpanCanvas::of(p);
            EXPECT_TRUE(canvas && shape.draw(*canvas, colour));
            p.end();
            SpanCanvas::setWideLoops(true);
            return image;
          };
          const QImage wide = render(true);
          EXPECT_TRUE(wide == render(false));
          hash = bytesHash(wide, hash);
        }
      }
    }
    EXPECT_EQ(hash, shape.bytes) << shape.name;
  }
}

// `discs` stacked over `image` by the eight-pixel loops or the narrower ones.
QImage discsOver(QImage image, const std::vector<SpanRows::FlatDisc>& discs, const QColor& colour,
                 bool wide) {
  SpanCanvas::setWideLoops(wide);
  QPainter p(&image);
  const std::optional<SpanCanvas> canvas = SpanCanvas::of(p);
  EXPECT_TRUE(canvas && SpanRows::fillFlatDiscs(*canvas, discs, colour));
  p.end();
  SpanCanvas::setWideLoops(true);
  return image;
}

// The eight-pixel loops (their masked ends included) lay the very bytes the
// four-pixel and one-pixel loops lay: runs of every length from 1 to 40 at
// every phase, one to six layers deep, over pixels that all differ and over
// runs of one colour, in a faint colour and in strong ones whose sums come
// near a channel's top.
TEST(SpanRows, StackedFlatDiscsAreTheSameBytesEightAtATime) {
  std::vector<SpanRows::FlatDisc> discs;
  for (int i = 0; i < 40; ++i) {
    const QPointF c(20 + 47 * (i % 8) + 0.13 * i, 24 + 46 * (i / 8) + 0.29 * i);
    for (int j = 0; j <= i % 6; ++j) discs.push_back({c, 0.4 + 0.5 * i + 1.5 * j});
  }
  const auto draw = [&](bool wide, const QColor& colour) {
    QImage image(400, 240, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < image.width(); ++x) {
        const int a = 96 + (x * 7 + y * 13) % 160;
        // The lower rows in runs of one colour, twelve pixels long.
        const int u = y < 120 ? x : x / 12 * 12;
        line[x] = y < 120 || u % 5 != 0 ? qRgba((u * 5) % a, (y * 3 + u) % a, (u ^ y) % a, a)
                                        : qRgba(255, 255, 255, 255);
      }
    }
    return discsOver(std::move(image), discs, colour, wide);
  };
  for (const QColor& colour : {QColor(255, 160, 40, 7), QColor(255, 250, 3, 200),
                               QColor(255, 255, 255, 254), QColor(0, 90, 255, 128)}) {
    SCOPED_TRACE(colour.name(QColor::HexArgb).toStdString());
    EXPECT_EQ(draw(true, colour), draw(false, colour));
  }
}

// The eight-pixel loops take a layer as one rounding multiply where the
// colour's alpha has an exact multiplier and as the blend's sums where it
// has none (alpha 8, 16, 32, 58, 64): at every alpha, every channel value
// beneath up to six layers deep gives the four-pixel loops' bytes.
TEST(SpanRows, StackedFlatDiscsAreTheSameBytesEightAtATimeAtEveryAlpha) {
  // Six concentric discs over 256 columns, each carrying one channel value
  // in every channel beneath, on opaque and on half-clear rows.
  std::vector<SpanRows::FlatDisc> discs;
  for (int j = 0; j < 6; ++j) discs.push_back({QPointF(128, 24), 140.0 - 20 * j});
  QImage under(256, 48, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < under.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(under.scanLine(y));
    for (int x = 0; x < 256; ++x) {
      const int a = y % 2 == 0 ? 255 : 128 + x / 2;
      line[x] = qRgba(x * a / 255, (255 - x) * a / 255, (x * 7) % 256 * a / 255, a);
    }
  }
  const auto draw = [&](bool wide, const QColor& colour) {
    return discsOver(under.copy(), discs, colour, wide);
  };
  for (int alpha = 1; alpha <= 255; ++alpha) {
    for (const QColor& colour : {QColor(255, 255, 255, alpha), QColor(255, 90, 0, alpha)}) {
      SCOPED_TRACE(colour.name(QColor::HexArgb).toStdString());
      EXPECT_EQ(draw(true, colour), draw(false, colour));
    }
  }
}

// Rows written as runs with the stacked discs laid over each run as it is
// written (FlatDiscRows) are the bytes of the runs written and the discs
// then filled over them: runs of every length from 1 to 37 in colours that
// all differ (opaque and translucent), orbs six deep crossing each other
// and the edges, small discs, in a faint colour and strong ones, at one and
// 1.5 device pixels a point, eight pixels at a time and four.
TEST(SpanRows, FlatDiscRowsLayTheRunsAndTheDiscsOverThem) {
  std::vector<SpanRows::FlatDisc> discs;
  for (int j = 0; j < 6; ++j) discs.push_back({QPointF(130.3, 210.6), 186.0 - 27 * j});
  for (int j = 0; j < 6; ++j) discs.push_back({QPointF(470.8, 37.2), 186.0 - 27 * j});
  discs.push_back({QPointF(200.5, 200.5), 7.25});
  discs.push_back({QPointF(90.1, 60.7), 0.8});
  // Row y's runs: lengths cycling through 1 to 37, each a colour of its own.
  const auto runsOf = [](int y, int width, std::vector<int>& ends, std::vector<quint32>& colours) {
    ends.clear();
    colours.clear();
    for (int x = 0, i = y; x < width; ++i) {
      x = std::min(width, x + 1 + (i * 7) % 37);
      const int a = i % 3 == 0 ? 255 : 90 + (i * 13) % 160;
      ends.push_back(x);
      colours.push_back(qPremultiply(qRgba((i * 41) % 256, (i * 17 + y) % 256, (i * 5) % 256, a)));
    }
  };
  for (const bool wide : {true, false})
    for (const double scale : {1.0, 1.5})
      for (const QColor& colour : {QColor(255, 160, 40, 3), QColor(0, 90, 255, 128),
                                   QColor(255, 255, 255, 254), QColor(255, 0, 0, 0)}) {
        SCOPED_TRACE(testing::Message()
                     << wide << " " << scale << " " << colour.name(QColor::HexArgb).toStdString());
        SpanCanvas::setWideLoops(wide);
        std::vector<int> ends;
        std::vector<quint32> colours;
        QImage reference(kW, kH, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < kH; ++y) {
          runsOf(y, kW, ends, colours);
          auto* line = reinterpret_cast<quint32*>(reference.scanLine(y));
          for (std::size_t r = 0, x = 0; r < ends.size(); ++r)
            for (; x < std::size_t(ends[r]); ++x) line[x] = colours[r];
        }
        QImage laid(kW, kH, QImage::Format_ARGB32_Premultiplied);
        laid.fill(Qt::transparent);
        {
          QPainter p(&reference);
          p.scale(scale, scale);
          const std::optional<SpanCanvas> canvas = SpanCanvas::of(p);
          ASSERT_TRUE(canvas && SpanRows::fillFlatDiscs(*canvas, discs, colour));
        }
        {
          QPainter p(&laid);
          p.scale(scale, scale);
          const std::optional<SpanCanvas> canvas = SpanCanvas::of(p);
          FlatDiscRows rows;
          ASSERT_TRUE(canvas && rows.prepare(*canvas, discs, colour));
          int stretchEnds[FlatDiscRows::kMaxStretches], depths[FlatDiscRows::kMaxStretches];
          for (int y = 0; y < kH; ++y) {
            runsOf(y, kW, ends, colours);
            const int count = rows.stretches(y, stretchEnds, depths);
            ASSERT_GT(count, 0);
            ASSERT_EQ(stretchEnds[count - 1], kW);
            auto* line = reinterpret_cast<quint32*>(laid.scanLine(y));
            for (int x = 0, r = 0, s = 0; x < kW;) {
              const int to = std::min(ends[std::size_t(r)], stretchEnds[s]);
              const quint32 v = rows.stacked(colours[std::size_t(r)], depths[s]);
              for (; x < to; ++x) line[x] = v;
              if (x == ends[std::size_t(r)]) ++r;
              if (x == stretchEnds[s]) ++s;
            }
          }
        }
        SpanCanvas::setWideLoops(true);
        EXPECT_EQ(laid, reference);
      }
}

// They stand aside where the canvas is clipped and for more discs than
// they take: the caller fills those.
TEST(SpanRows, FlatDiscRowsStandAsideUnderAClipAndForManyDiscs) {
  QImage image(kW, kH, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  const std::vector<SpanRows::FlatDisc> few(3, SpanRows::FlatDisc{QPointF(100, 100), 50});
  const std::vector<SpanRows::FlatDisc> many(FlatDiscRows::kMaxDiscs + 1,
                                             SpanRows::FlatDisc{QPointF(100, 100), 50});
  FlatDiscRows rows;
  QPainter p(&image);
  {
    const std::optional<SpanCanvas> canvas = SpanCanvas::of(p);
    ASSERT_TRUE(canvas);
    EXPECT_TRUE(rows.prepare(*canvas, few, Qt::red));
    EXPECT_FALSE(rows.prepare(*canvas, many, Qt::red));
  }
  p.setClipRect(QRect(0, 0, 200, 200));
  const std::optional<SpanCanvas> clipped = SpanCanvas::of(p);
  ASSERT_TRUE(clipped);
  EXPECT_FALSE(rows.prepare(*clipped, few, Qt::red));
}

// `ours` draws the very pixels `qt` draws with each pen in each colour,
// under every state and backdrop. Pens of width 1 are taken unscaled only:
// under the 1.5 scale Qt strokes them as outlines, while the cosmetic ones
// stay a pixel wide.
void expectQtsPixels(const std::vector<QPen>& pens, const std::vector<QColor>& colours,
                     const std::function<void(QPainter&, const QPen&)>& qt,
                     const std::function<bool(const SpanCanvas&, const QPen&)>& ours,
                     QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver) {
  for (const State& state : kStates) {
    const bool scaled = state.transform.m11() != 1;
    for (const QPen& shape : pens) {
      if (scaled && !shape.isCosmetic()) continue;
      for (const Backdrop& b : kBackdrops) {
        for (const QColor& colour : colours) {
          SCOPED_TRACE(testing::Message()
                       << state.name << ", " << b.name << ", "
                       << colour.name(QColor::HexArgb).toStdString() << ", width " << shape.widthF()
                       << ", cap " << shape.capStyle() << (shape.isCosmetic() ? " cosmetic" : ""));
          QPen pen = shape;
          pen.setColor(colour);
          bool handled = false;
          const Result r = drawBoth(
              b, state, [&](QPainter& p) { qt(p, pen); },
              [&](QPainter&, const SpanCanvas& c) { return ours(c, pen); }, &handled, mode);
          EXPECT_TRUE(handled);
          EXPECT_EQ(r.worst, 0);
          EXPECT_GT(r.drawn, 0);
        }
      }
    }
  }
}

// Hairlines are Qt's own line drawing step for step: the same pixels,
// not merely close ones.
TEST(SpanRows, HairlinesGiveQtsPixels) {
  // Lines in every direction and slope, from a pseudo-random walk.
  std::vector<QLineF> spread;
  unsigned seed = 12345;
  const auto next = [&seed](double span) {
    seed = seed * 1103515245u + 12345u;
    return span * ((seed >> 8) & 0xFFFF) / 65535.0;
  };
  for (int k = 0; k < 60; ++k) {
    spread.emplace_back(next(kW), next(kH), next(kW), next(kH));
  }
  const struct {
    const char* name;
    std::vector<QLineF> lines;
  } groups[] = {
      {"spread", spread},
      {"straight across and down",
       {{0, 100, 520, 100},
        {10.5, 120.5, 300.25, 120.5},
        {40.75, 140.3, 401.1, 140.3},
        {200, 0, 200, 400},
        {210.5, 20.2, 210.5, 380.9},
        {230.3, 390.1, 230.3, 10.7}}},
      {"diagonals and near ones",
       {{10, 10, 300, 300},
        {300.2, 10.6, 10.2, 300.6},
        {20.1, 300, 310.1, 10},
        {50.3, 40.1, 250.3, 240.2},
        {60.7, 40.4, 260.6, 240.4}}},
      {"within a pixel or two",
       {{100.2, 100.3, 100.9, 100.4},
        {110.1, 100.1, 110.3, 100.8},
        {120.6, 100.6, 121.4, 101.3},
        {130.01, 100.5, 131.99, 100.5},
        {140.5, 100.02, 140.5, 101.98}}},
      {"crossing the image's edges",
       {{-40.3, 50.2, 80.6, 70.1},
        {480.2, 300.7, 610.4, 320.1},
        {250.4, -30.2, 270.1, 60.3},
        {300.6, 350.2, 330.1, 460.9},
        {-1e5, 150.5, 1e5, 180.5},
        {90.5, -1e5, 110.5, 1e5}}},
      {"points", {{100.4, 100.6, 100.4, 100.6}, {200.5, 300.5, 200.5, 300.5}}},
  };
  QPen widthOne(Qt::black, 1, Qt::SolidLine, Qt::FlatCap);
  QPen cosmetic = widthOne;
  cosmetic.setCosmetic(true);
  QPen widthZero = widthOne;
  widthZero.setWidthF(0);
  // Other caps lengthen both ends by half a pixel.
  QPen round = widthOne;
  round.setCapStyle(Qt::RoundCap);
  QPen squareZero = widthZero;
  squareZero.setCapStyle(Qt::SquareCap);
  for (const auto& group : groups) {
    SCOPED_TRACE(group.name);
    expectQtsPixels(
        {widthOne, cosmetic, widthZero, round, squareZero},
        {QColor(255, 240, 250, 230), QColor(80, 200, 255, 40), Qt::white},
        [&](QPainter& p, const QPen& pen) {
          p.setPen(pen);
          for (const QLineF& l : group.lines) p.drawLine(l);
        },
        [&](const SpanCanvas& c, const QPen& pen) {
          bool all = true;
          for (const QLineF& l : group.lines) all = SpanRows::hairline(c, l, pen) && all;
          return all;
        });
  }
}

// A rounded outline as the plates draw it: fifteen points a corner on a
// squircle of radius k (powers of 0.625), closed.
QPainterPath squircle(const QRectF& r, double k) {
  QPainterPath p;
  const QPointF centres[] = {{r.left() + k, r.top() + k},
                             {r.right() - k, r.top() + k},
                             {r.right() - k, r.bottom() - k},
                             {r.left() + k, r.bottom() - k}};
  for (int q = 0; q < 4; ++q) {
    for (int i = 0; i < 15; ++i) {
      const double th = (q + 2) * M_PI / 2 + i * M_PI / 28;
      const double c = std::cos(th), s = std::sin(th);
      const QPointF pt(centres[q].x() + std::copysign(k * std::pow(std::abs(c), 0.625), c),
                       centres[q].y() + std::copysign(k * std::pow(std::abs(s), 0.625), s));
      if (q == 0 && i == 0) {
        p.moveTo(pt);
      } else {
        p.lineTo(pt);
      }
    }
  }
  p.closeSubpath();
  return p;
}

// A stroked path is Qt's cosmetic stroker segment after segment: the same
// pixels where segments meet, where a closed subpath comes round to its
// start, and at the edges.
TEST(SpanRows, HairlinePathsGiveQtsPixels) {
  unsigned seed = 777;
  const auto next = [&seed](double span) {
    seed = seed * 1103515245u + 12345u;
    return span * ((seed >> 8) & 0xFFFF) / 65535.0;
  };
  // Random walks: long strides of every slope, and short steps of a pixel
  // or two where neighbouring segments share their pixels.
  const auto walk = [&](int points, double stride, bool close) {
    QPainterPath p;
    QPointF at(40 + next(kW / 2 - 40), 40 + next(kH / 2 - 40));  // on the image when scaled
    p.moveTo(at);
    for (int i = 1; i < points; ++i) {
      at += QPointF(next(2 * stride) - stride, next(2 * stride) - stride);
      p.lineTo(at);
    }
    if (close) p.closeSubpath();
    return p;
  };
  QPainterPath several = walk(6, 120, true);
  several.addPath(walk(9, 3, false));
  several.addPath(walk(12, 40, true));
  QPainterPath tiny(QPointF(100.3, 100.6));  // a step within a 64th draws nothing
  tiny.lineTo(180.7, 140.2);
  tiny.lineTo(180.701, 140.201);
  tiny.lineTo(180.75, 140.21);
  tiny.lineTo(120.1, 210.9);
  QPainterPath octagon(QPointF(58.4, 40.2));  // the chamfered plates
  for (const QPointF& pt :
       {QPointF(141.6, 40.2), QPointF(149.6, 48.2), QPointF(149.6, 90.7), QPointF(141.6, 98.7),
        QPointF(58.4, 98.7), QPointF(50.4, 90.7), QPointF(50.4, 48.2)}) {
    octagon.lineTo(pt);
  }
  octagon.closeSubpath();
  QPainterPath curves;  // the round plates, circles, and an open curve
  for (int k = 0; k < 5; ++k) {
    const double w = 30 + 51.3 * k, h = 20 + 33.1 * k, x = 12.3 * k + 5.6, y = 9.7 * k + 4.1;
    curves.addRoundedRect(QRectF(x, y, w, h), std::min(20.0, std::min(w, h) / 2.2),
                          std::min(20.0, std::min(w, h) / 2.2));
    curves.addEllipse(QPointF(330.4 + 7.1 * k, 120.6 + 9.3 * k), 2.3 + 21.7 * k, 1.7 + 13.9 * k);
  }
  // Large enough that Qt halves its quarters six times; the image holds a
  // part of it.
  curves.addEllipse(QPointF(260.3, 2050.6), 2400.2, 1800.7);
  curves.moveTo(300.2, 300.7);
  curves.cubicTo(340.1, 220.4, 420.9, 390.3, 470.6, 310.2);
  curves.quadTo(500.3, 250.8, 455.1, 240.5);
  QPainterPath rings;  // the glass plates, at several sizes and offsets
  for (int k = 0; k < 6; ++k) {
    const double w = 40 + 37.3 * k, h = 24 + 21.7 * k, x = 10.37 * k + 3.3, y = 7.9 * k + 2.6;
    rings.addPath(squircle(QRectF(x, y, w, h), std::min(14.0, std::min(w, h) / 2.2)));
  }
  const struct {
    const char* name;
    QPainterPath path;
  } groups[] = {
      {"long strides, open", walk(30, 150, false)},
      {"long strides, closed", walk(30, 150, true)},
      {"short steps, open", walk(80, 2.5, false)},
      {"short steps, closed", walk(80, 2.5, true)},
      {"several subpaths", several},
      {"tiny steps", tiny},
      {"crossing the image's edges",
       [] {
         QPainterPath p;
         p.moveTo(-30.6, 20.2);
         p.lineTo(200.3, -40.8);
         p.lineTo(560.1, 120.4);
         p.lineTo(300.9, 450.2);
         p.lineTo(-1e5, 300.5);
         p.closeSubpath();
         return p;
       }()},
      {"chamfered plate", octagon},
      {"glass rings", rings},
      {"curves", curves},
  };
  QPen widthOne(Qt::black, 1, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin);
  QPen cosmetic = widthOne;
  cosmetic.setCosmetic(true);
  QPen square = widthOne;
  square.setCapStyle(Qt::SquareCap);
  QPen round = widthOne;
  round.setCapStyle(Qt::RoundCap);
  // Laid source-over, and added as light (Qt's Plus weighs the sum by the
  // coverage, where source-over weighs the colour).
  for (const bool adding : {false, true}) {
    for (const auto& group : groups) {
      SCOPED_TRACE(testing::Message() << group.name << (adding ? ", added" : ""));
      // Caps lengthen an open subpath's ends by half a pixel; a closed
      // one takes none.
      expectQtsPixels(
          {widthOne, cosmetic, square, round},
          {QColor(255, 240, 250, 230), QColor(80, 200, 255, 40)},
          [&](QPainter& p, const QPen& pen) {
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            p.drawPath(group.path);
          },
          [&](const SpanCanvas& c, const QPen& pen) {
            return adding ? SpanRows::addedHairlinePath(c, group.path, pen)
                          : SpanRows::hairlinePath(c, group.path, pen);
          },
          adding ? QPainter::CompositionMode_Plus : QPainter::CompositionMode_SourceOver);
    }
  }
}

// Lone segments under pens wider than a device pixel are Qt's line
// rasteriser step for step: the same pixels, laid or added as light.
TEST(SpanRows, WideLinesGiveQtsPixels) {
  unsigned seed = 4242;
  const auto next = [&seed](double span) {
    seed = seed * 1103515245u + 12345u;
    return span * ((seed >> 8) & 0xFFFF) / 65535.0;
  };
  // Inside the clip of every state, so none is cut.
  std::vector<QLineF> segments;
  for (int i = 0; i < 12; ++i) {
    segments.emplace_back(60 + next(230), 60 + next(170), 60 + next(230), 60 + next(170));
  }
  segments.insert(
      segments.end(),
      {
          {80.3, 120.6, 260.9, 120.6},    // level
          {150.2, 70.4, 150.2, 220.7},    // upright
          {70.5, 100.25, 280.5, 100.26},  // within a 64th of level
          // nearly upright, as the sparks fall
          {200.91734838694174, 101.84888048419535, 200.93601303756066, 97.358495631117279},
          {200.88195909961837, 104.99801919261415, 200.91970816445439, 95.916261788296765},
          {200.77658431299142, 123.53555378328967, 200.8576415941526, 104.03460544044624},
          {140.1, 140.1, 141.4, 140.9},  // a pixel and a half
          {100.0, 100.0, 180.0, 180.0},  // the diagonal
      });
  std::vector<QPen> pens;
  for (const double width : {1.5, 2.0, 3.0, 5.3}) {
    for (const Qt::PenCapStyle cap : {Qt::FlatCap, Qt::SquareCap}) {
      pens.emplace_back(Qt::black, width, Qt::SolidLine, cap);
    }
  }
  const QColor colours[] = {QColor(255, 240, 250, 230), QColor(80, 200, 255, 40)};
  for (const bool adding : {false, true}) {
    for (const State& state : kStates) {
      // Clear, light and graded: the blends' ends and every neighbour apart.
      for (const Backdrop& b : {kBackdrops[0], kBackdrops[2], kBackdrops[3]}) {
        for (const QPen& shape : pens) {
          for (const QColor& colour : colours) {
            QPen pen = shape;
            pen.setColor(colour);
            for (const QLineF& segment : segments) {
              SCOPED_TRACE(testing::Message()
                           << state.name << ", " << b.name << (adding ? ", added" : "")
                           << ", width " << pen.widthF() << ", cap " << pen.capStyle() << ", alpha "
                           << colour.alpha() << ", " << segment.x1() << "," << segment.y1()
                           << " to " << segment.x2() << "," << segment.y2());
              bool handled = false;
              const Result r = drawBoth(
                  b, state,
                  [&](QPainter& p) {
                    p.setPen(pen);
                    p.drawLine(segment);
                  },
                  [&](QPainter&, const SpanCanvas& c) {
                    return SpanRows::wideLine(c, segment, pen);
                  },
                  &handled,
                  adding ? QPainter::CompositionMode_Plus : QPainter::CompositionMode_SourceOver);
              ASSERT_TRUE(handled);
              EXPECT_EQ(r.worst, 0);
              EXPECT_GT(r.drawn, 0);
            }
          }
        }
      }
    }
  }
}

TEST(SpanRows, StandsAsideWhereQtDrawsOtherwise) {
  QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  const std::optional<SpanCanvas> canvas = SpanCanvas::of(p);
  ASSERT_TRUE(canvas.has_value());
  QPainterPath segments;
  segments.moveTo(4, 4);
  segments.lineTo(40, 40);
  segments.moveTo(40, 4);
  segments.lineTo(4, 40);
  QPainterPath bent = segments;
  bent.lineTo(30, 50);
  // Hairline paths capped only where Qt adds no caps.
  QPainterPath closed(QPointF(4, 4));
  closed.lineTo(40, 40);
  closed.lineTo(30, 50);
  closed.closeSubpath();
  QPainterPath curved;
  curved.addRoundedRect(QRectF(4, 4, 40, 30), 8, 8);
  QPainterPath arc(QPointF(4, 4));
  arc.quadTo(20, 40, 44, 10);
  const auto stroke = &SpanRows::stroke;
  const auto hairlinePath = &SpanRows::hairlinePath;
  const struct {
    const char* name;
    bool (*draw)(const SpanCanvas&, const QPainterPath&, const QPen&);
    QPainterPath path;
    QPen pen;
    bool drawn;
  } cases[] = {
      {"hairline", stroke, bent, QPen(Qt::red, 1), false},
      {"cosmetic", stroke, bent,
       [] {
         QPen pen(Qt::red, 3);
         pen.setCosmetic(true);
         return pen;
       }(),
       false},
      {"dashed", stroke, bent, QPen(Qt::red, 3, Qt::DashLine), false},
      {"lone segments, flat", stroke, segments, QPen(Qt::red, 3, Qt::SolidLine, Qt::FlatCap),
       false},
      {"lone segments, square", stroke, segments, QPen(Qt::red, 3, Qt::SolidLine, Qt::SquareCap),
       false},
      {"lone segments, round", stroke, segments, QPen(Qt::red, 3, Qt::SolidLine, Qt::RoundCap),
       true},
      {"polyline, square", stroke, bent, QPen(Qt::red, 3, Qt::SolidLine, Qt::SquareCap), true},
      {"hairline path open, flat", hairlinePath, bent, QPen(Qt::red, 1, Qt::SolidLine, Qt::FlatCap),
       true},
      {"hairline path open, square", hairlinePath, bent,
       QPen(Qt::red, 1, Qt::SolidLine, Qt::SquareCap), true},
      {"hairline path open, round", hairlinePath, bent,
       QPen(Qt::red, 1, Qt::SolidLine, Qt::RoundCap), true},
      {"hairline path closed, square", hairlinePath, closed,
       QPen(Qt::red, 1, Qt::SolidLine, Qt::SquareCap), true},
      {"hairline path closed curves, square", hairlinePath, curved,
       QPen(Qt::red, 1, Qt::SolidLine, Qt::SquareCap), true},
      {"hairline path open curve, flat", hairlinePath, arc,
       QPen(Qt::red, 1, Qt::SolidLine, Qt::FlatCap), true},
      {"hairline path open curve, round", hairlinePath, arc,
       QPen(Qt::red, 1, Qt::SolidLine, Qt::RoundCap), true},
      {"hairline path width 2", hairlinePath, closed, QPen(Qt::red, 2, Qt::SolidLine, Qt::FlatCap),
       false},
      {"hairline path dashed", hairlinePath, closed, QPen(Qt::red, 1, Qt::DashLine, Qt::FlatCap),
       false},
      {"added hairline path, source-over", &SpanRows::addedHairlinePath, closed,
       QPen(Qt::red, 1, Qt::SolidLine, Qt::FlatCap), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.draw(*canvas, c.path, c.pen), c.drawn);
  }
  // Hairlines only for the pens Qt's line drawing takes at full weight.
  const QLineF line(4, 4, 40, 30);
  const struct {
    const char* name;
    QPen pen;
    bool drawn;
  } lines[] = {
      {"width 1, flat", QPen(Qt::red, 1, Qt::SolidLine, Qt::FlatCap), true},
      {"width 1, square", QPen(Qt::red, 1, Qt::SolidLine, Qt::SquareCap), true},
      {"width 1, round", QPen(Qt::red, 1, Qt::SolidLine, Qt::RoundCap), true},
      {"width 0.5, fading", QPen(Qt::red, 0.5, Qt::SolidLine, Qt::FlatCap), false},
      {"width 2", QPen(Qt::red, 2, Qt::SolidLine, Qt::FlatCap), false},
      {"dashed", QPen(Qt::red, 1, Qt::DashLine, Qt::FlatCap), false},
      {"gradient", QPen(QBrush(QLinearGradient(0, 0, 9, 9)), 1, Qt::SolidLine, Qt::FlatCap), false},
  };
  for (const auto& c : lines) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SpanRows::hairline(*canvas, line, c.pen), c.drawn);
  }
  p.save();
  p.scale(2, 2);
  EXPECT_FALSE(SpanRows::hairline(*SpanCanvas::of(p), line, lines[0].pen));
  EXPECT_FALSE(SpanRows::hairlinePath(*SpanCanvas::of(p), closed, lines[0].pen));
  p.restore();
  // Wide lines only for lone segments Qt's line rasteriser draws whole.
  const struct {
    const char* name;
    QLineF line;
    QPen pen;
    bool drawn;
  } wide[] = {
      {"width 3, flat", line, QPen(Qt::red, 3, Qt::SolidLine, Qt::FlatCap), true},
      {"width 3, square", line, QPen(Qt::red, 3, Qt::SolidLine, Qt::SquareCap), true},
      {"width 3, round", line, QPen(Qt::red, 3, Qt::SolidLine, Qt::RoundCap), false},
      {"width 1", line, QPen(Qt::red, 1, Qt::SolidLine, Qt::FlatCap), false},
      {"dashed", line, QPen(Qt::red, 3, Qt::DashLine, Qt::FlatCap), false},
      {"past the image", QLineF(4, 4, 90, 30), QPen(Qt::red, 3, Qt::SolidLine, Qt::FlatCap), false},
      {"shorter than a pixel", QLineF(4, 4, 4.6, 4.5), QPen(Qt::red, 3, Qt::SolidLine, Qt::FlatCap),
       false},
      {"a point, flat", QLineF(9, 9, 9, 9), QPen(Qt::red, 3, Qt::SolidLine, Qt::FlatCap), true},
      {"a point, square", QLineF(9, 9, 9, 9), QPen(Qt::red, 3, Qt::SolidLine, Qt::SquareCap),
       false},
  };
  for (const auto& c : wide) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SpanRows::wideLine(*canvas, c.line, c.pen), c.drawn);
  }
  p.setCompositionMode(QPainter::CompositionMode_Plus);
  const std::optional<SpanCanvas> additive = SpanCanvas::of(p);
  ASSERT_TRUE(additive.has_value());
  EXPECT_FALSE(SpanRows::fill(*additive, bent, Qt::red));
  EXPECT_FALSE(SpanRows::hairline(*additive, line, lines[0].pen));
  EXPECT_FALSE(SpanRows::hairlinePath(*additive, closed, lines[0].pen));
}

// Past 32767 pixels the rasteriser's 16.16 no longer holds a column:
// level and upright lines out there are Qt's pixels or left to Qt.
TEST(SpanRows, WideLinesOnAVastImageAreQtsOrLeftToIt) {
  const QPen pen(QColor(200, 40, 20), 3, Qt::SolidLine, Qt::FlatCap);
  const struct {
    const char* name;
    QLineF line;
  } cases[] = {
      {"level", QLineF(32770.3, 3.4, 32790.6, 3.4)},
      {"upright", QLineF(32780.4, 0.6, 32780.4, 7.2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QImage qt(32800, 8, QImage::Format_ARGB32_Premultiplied);
    qt.fill(Qt::transparent);
    QImage ours = qt.copy();
    {
      QPainter p(&qt);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(pen);
      p.drawLine(c.line);
    }
    QPainter p(&ours);
    p.setRenderHint(QPainter::Antialiasing);
    const std::optional<SpanCanvas> canvas = SpanCanvas::of(p);
    ASSERT_TRUE(canvas.has_value());
    if (!SpanRows::wideLine(*canvas, c.line, pen)) {
      p.setPen(pen);
      p.drawLine(c.line);
    }
    p.end();
    EXPECT_TRUE(ours == qt);
  }
}

}  // namespace
}  // namespace qv::ui
