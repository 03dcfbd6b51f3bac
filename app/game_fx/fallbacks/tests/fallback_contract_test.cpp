// What every painter promises, checked over the generic painter and every
// registered one.
#include <gtest/gtest.h>

#include <set>

#include "base/ui/span_canvas.h"
#include "game_fx/fallbacks/tests/fallback_test_support.h"

namespace qv::fx {
namespace {

using testing::canvasOf;
using testing::changedPixels;
using testing::everyPainter;
using testing::paintOn;
using testing::requestFor;

// A frame where every painter shows something.
double midTime(const FxFallbackRequest& r) {
  return std::min(0.5 * r.life, 0.5);
}

bool isCategory(const std::string& name, FxCategory category) {
  const FxDescriptor* d = FxCatalog::byName(name);
  return d && d->category == category;
}

TEST(FallbackContract, StrengthZeroDrawsNothingAndAFrameShowsSomething) {
  for (const auto& [name, painter] : everyPainter()) {
    SCOPED_TRACE(name);
    FxFallbackRequest r = requestFor(name, 0);
    r.t = midTime(r);
    EXPECT_GT(changedPixels(paintOn(*painter, r), Qt::transparent), 20);
    r.strength = 0;
    EXPECT_EQ(changedPixels(paintOn(*painter, r), Qt::transparent), 0);
  }
}

TEST(FallbackContract, NothingIsLeftAtTheEndOfTheLife) {
  // Materials have no envelope, and the pulse rings run on their own
  // period: both are held effects, ended by their host.
  const std::set<std::string> noEnvelope = {"pulseRing"};
  for (const auto& [name, painter] : everyPainter()) {
    if (noEnvelope.count(name) || isCategory(name, FxCategory::material)) continue;
    SCOPED_TRACE(name);
    FxFallbackRequest r = requestFor(name, 0);
    for (double t : {r.life, 2 * r.life}) {
      r.t = t;
      EXPECT_EQ(changedPixels(paintOn(*painter, r), Qt::transparent), 0) << "at " << t;
    }
  }
}

TEST(FallbackContract, TheSameRequestDrawsTheSameBytesWhateverCameBefore) {
  for (const auto& [name, painter] : everyPainter()) {
    SCOPED_TRACE(name);
    FxFallbackRequest a = requestFor(name, 0);
    a.t = midTime(a);
    FxFallbackRequest b = a;
    b.seed = 991;
    b.origin = {40, 30};
    b.t = 0.8 * a.t;
    const QImage first = paintOn(*painter, a);
    const QImage second = paintOn(*painter, a);
    paintOn(*painter, b, canvasOf(Qt::transparent, {200, 260}));
    const QImage third = paintOn(*painter, a);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, third);
  }
}

TEST(FallbackContract, CelebrationsAndTransitionsLeaveTheBorderClear) {
  for (const auto& [name, painter] : everyPainter()) {
    if (!isCategory(name, FxCategory::celebration) && !isCategory(name, FxCategory::transition)) {
      continue;
    }
    SCOPED_TRACE(name);
    // At a corner and at the centre, early and at full cover.
    for (FxPoint origin : {FxPoint{2, 2}, FxPoint{testing::kW / 2.0, testing::kH / 2.0}}) {
      for (double share : {0.25, 0.5}) {
        FxFallbackRequest r = requestFor(name, 0);
        r.origin = origin;
        r.t = share * r.life;
        r.size = 0.6;
        const QImage image = paintOn(*painter, r, canvasOf(Qt::transparent));
        for (int x = 0; x < image.width(); ++x) {
          ASSERT_EQ(qAlpha(image.pixel(x, 0)), 0) << x;
          ASSERT_EQ(qAlpha(image.pixel(x, image.height() - 1)), 0) << x;
        }
        for (int y = 0; y < image.height(); ++y) {
          ASSERT_EQ(qAlpha(image.pixel(0, y)), 0) << y;
          ASSERT_EQ(qAlpha(image.pixel(image.width() - 1, y)), 0) << y;
        }
      }
    }
  }
}

TEST(FallbackContract, OnALightBackdropEffectsShowAsMarks) {
  // Light added to white would vanish: every painter must darken it.
  for (const auto& [name, painter] : everyPainter()) {
    SCOPED_TRACE(name);
    FxFallbackRequest r = requestFor(name, 0);
    r.t = midTime(r);
    r.light = true;
    EXPECT_GT(changedPixels(paintOn(*painter, r, canvasOf(Qt::white)), Qt::white, 8), 20);
  }
}

// Sparks keep their colour on a light backdrop, where the bright roles turn
// to shade.
TEST(FallbackContract, SparksKeepTheSparkColourOnALightBackdrop) {
  FxPalette palette = FxPalette::moonlit();
  palette.colours[static_cast<std::size_t>(FxRole::spark)] = 0xFFFF6000;  // orange
  // Every other role of the palette is at least as blue as it is red.
  const auto orangeish = [](QRgb c) { return qRed(c) - qBlue(c) > 60; };
  const struct {
    const char* effect;
    double t;
  } cases[] = {{"auroraVeil", 0.1},
               {"starShower", 1.0},
               {"coinShower", 1.4},
               {"haloCrown", 0.5},
               {"shatter", 1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.effect);
    FxFallbackRequest r = requestFor(c.effect, c.t);
    r.palette = palette;
    r.light = true;
    const QImage image = paintOn(FxFallbacks::forName(c.effect), r, canvasOf(Qt::white))
                             .convertToFormat(QImage::Format_ARGB32);
    int orange = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) orange += orangeish(image.pixel(x, y)) ? 1 : 0;
    }
    EXPECT_GT(orange, 3);
  }
}

// Glows, rings and outlines go through our own span loops; drawn by Qt
// alone, every painter shows the same picture within 4 levels: each shape
// within 2, and where two overlap (a ring on a glow, the feedback rings
// when they meet) their differences add.
TEST(FallbackContract, DrawsWhatQtAloneDrawsWithinFourLevels) {
  const auto worstDifference = [](const QImage& a, const QImage& b) {
    int worst = 0;
    for (int y = 0; y < a.height(); ++y) {
      const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
      const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
      for (int x = 0; x < a.width(); ++x) {
        for (int shift = 0; shift < 32; shift += 8) {
          worst = std::max(worst, std::abs(static_cast<int>((p[x] >> shift) & 0xFF) -
                                           static_cast<int>((q[x] >> shift) & 0xFF)));
        }
      }
    }
    return worst;
  };
  for (const auto& [name, painter] : everyPainter()) {
    SCOPED_TRACE(name);
    for (const bool light : {false, true}) {
      const QColor stage = light ? QColor(0xF4, 0xF1, 0xEA) : QColor(0x0E, 0x0C, 0x24);
      for (const double share : {0.15, 0.5, 0.85}) {
        FxFallbackRequest r = requestFor(name, 0);
        r.t = share * r.life;
        r.light = light;
        r.origin = {141.3, 77.6};
        ui::SpanCanvas::setEnabled(false);
        const QImage qt = paintOn(*painter, r, canvasOf(stage));
        ui::SpanCanvas::setEnabled(true);
        // Eight pixels at a time where the processor allows, and four.
        for (const bool wide : {true, false}) {
          ui::SpanCanvas::setWideLoops(wide);
          EXPECT_LE(worstDifference(qt, paintOn(*painter, r, canvasOf(stage))), 4)
              << (light ? "light, " : "dark, ") << share << (wide ? ", wide" : "");
        }
        ui::SpanCanvas::setWideLoops(true);
      }
    }
  }
}

}  // namespace
}  // namespace qv::fx
