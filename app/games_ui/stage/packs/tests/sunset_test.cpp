/*
 * Checks the sunset pack: its tint, sun, surface finish, turn band, banner text, wave effect,
 * painter and backdrop widget. Small functions are compared with worked values, and recorded
 * drawing calls are sorted into layers by colour and shape. Whole pictures are compared pixel by
 * pixel, either between direct drawing and SunsetSprites or between the span loops and Qt's raster
 * engine. SpanCanvas is a process-wide switch, so a test that turns it off turns it on again
 * before going on. The widget test runs on a virtual scheduler instead of real time.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <chrono>
#include <cmath>

#include "base/ui/span_canvas.h"
#include "base/value_notifier.h"
#include "base/virtual_scheduler.h"
#include "games_ui/stage/ambient/ambient_drive.h"
#include "games_ui/stage/liquid/liquid_lang.h"
#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/packs/hooks/sunset_art.h"
#include "games_ui/stage/packs/motion/sunset_motion.h"
#include "games_ui/stage/packs/sunset_synthwave.h"
#include "games_ui/stage/packs/tests/own_picture.h"
#include "games_ui/stage/paint/testing/recording_device.h"
#include "games_ui/stage/ui/stage_scope.h"

namespace qv::stage {
namespace {

using namespace std::chrono_literals;
using testing::PaintOp;
using testing::RecordingDevice;

// Paints through a recorder and returns its operations; the inner block ends the painter before
// they are read.
template <class Draw>
std::vector<PaintOp> record(Draw&& draw, QSize size = {400, 300}) {
  RecordingDevice device(size);
  {
    QPainter p(&device);
    draw(p);
  }
  return device.ops();
}

// Matches a solid fill by colour alone. Alpha is ignored, so a translucent tint or a faint star
// still counts, while gradient fills do not match.
bool filledIn(const PaintOp& op, Argb colour) {
  return op.fills() && op.brush.style() == Qt::SolidPattern &&
         op.brush.color().rgb() == QColor::fromRgba(colour).rgb();
}

TEST(SunsetTint, NoneWhenCalmAndTheTenseTintFollowsTheTimer) {
  const struct {
    StageMood mood;
    double progress;
    // The tense tint grows with progress, 0.09 at 0.8 and 0.1 at 1, and stays there for a progress
    // of 3. The calm row has a high progress to show that it has no effect without the mood.
    Argb tint;
  } cases[] = {{StageMood::calm, 0.9, 0},
               {StageMood::tense, 0.8, withAlpha(0xFFFF8A3D, 0.09)},
               {StageMood::tense, 1.0, withAlpha(0xFFFF8A3D, 0.1)},
               {StageMood::tense, 3.0, withAlpha(0xFFFF8A3D, 0.1)},
               {StageMood::victory, 0, withAlpha(0xFF46EBD2, 0.08)},
               {StageMood::defeat, 0, withAlpha(0xFF1A0B3D, 0.28)}};
  for (const auto& c : cases) {
    EXPECT_EQ(SunsetPainter::tintOf({.mood = c.mood, .progress = c.progress}), c.tint)
        << int(c.mood) << " " << c.progress;
  }
  // Calm draws nothing over the scene; a tint is the last fill, over it all.
  AmbientDrive drive;
  const auto calm = record([&](QPainter& p) { SunsetPainter({}, drive).paint(p, {400, 300}); });
  const auto tense = record([&](QPainter& p) {
    SunsetPainter({.tint = withAlpha(0xFFFF8A3D, 0.09)}, drive).paint(p, {400, 300});
  });
  // The tinted scene has exactly one operation more, and the next checks show that it comes last
  // and covers the whole stage.
  EXPECT_EQ(tense.size(), calm.size() + 1);
  EXPECT_TRUE(filledIn(tense.back(), 0xFFFF8A3D));
  EXPECT_EQ(tense.back().path.boundingRect(), QRectF(0, 0, 400, 300));
}

TEST(SunsetStars, CountStaysWithinFourToForty) {
  const struct {
    double density;
    int stars;
  } cases[] = {{0, 4}, {0.1, 4}, {0.35 * 0.6, 6}, {1, 31}, {1.25, 38}, {3, 40}};
  // At roughly 31 stars per unit of density, 0.1 would give about 3 and is raised to 4, while 3
  // would give about 93 and is held at 40.
  for (const auto& c : cases) EXPECT_EQ(SunsetPainter::starCount(c.density), c.stars) << c.density;
}

TEST(SunsetSun, StripesAreCutOutAndAMiniSunKeepsAPixelSlit) {
  const QPointF c(50, 50);
  const QPainterPath plain = sunDiscPath(c, 0, 20);
  QPainterPath circle;
  circle.addEllipse(c, 20, 20);
  // With no stripes the disc is a bare ellipse, element for element.
  EXPECT_EQ(plain.elementCount(), circle.elementCount());
  // Six stripes: the first gap just below the centre, 0.032 R high.
  const QPainterPath striped = sunDiscPath(c, 6, 20);
  const double a = 1.0 / 7;
  // For six stripes a is 1/7, so with R = 20 the first gap starts 0.71 px below the centre and is
  // about 0.64 px high.
  const double gapTop = 50 + (0.95 * a - 0.1) * 20, gapHeight = (0.09 * a * a + 0.03) * 20;
  // The plain disc contains the same point, so it is the stripe that removes it below.
  EXPECT_TRUE(plain.contains(QPointF(50, gapTop + gapHeight / 2)));
  EXPECT_FALSE(striped.contains(QPointF(50, gapTop + gapHeight / 2)));
  EXPECT_TRUE(striped.contains(QPointF(50, gapTop - 0.2)));
  // The slit is 0.22 of the radius but at least 1 px: radii 2 and 4 would give 0.44 and 0.88 and
  // are raised to 1, while 10 gives 2.2.
  const struct { double r, slit; } minis[] = {{2, 1}, {4, 1}, {10, 2.2}};
  for (const auto& m : minis) {
    const QPainterPath sun = miniSunPath(c, m.r);
    const double top = 50 + 0.18 * m.r;
    EXPECT_FALSE(sun.contains(QPointF(50, top + m.slit / 2))) << m.r;
    // Just under the slit the sun goes on, so the slit is no wider than expected.
    EXPECT_TRUE(sun.contains(QPointF(50, top + m.slit + 0.05))) << m.r;
  }
  // Cut suns are kept: each answer is its own sun's whatever was cut
  // before it (more suns than are kept, each differing in one thing).
  const struct {
    QPointF c;
    int n;
    double r;
  } suns[] = {{{50, 50}, 6, 20}, {{51, 50}, 6, 20}, {{50, 53}, 6, 20},
              {{50, 50}, 3, 20}, {{50, 50}, 6, 24}, {{50.5, 50}, 6, 20}};
  // The second round asks for the same suns again after others have been cut, when an entry may
  // have been kept or replaced. Both ways must give the right sun.
  for (int round = 0; round < 2; ++round) {
    for (const auto& s : suns) {
      SCOPED_TRACE(::testing::Message() << s.c.x() << "," << s.c.y() << " " << s.n << " " << s.r);
      const QPainterPath sun = sunDiscPath(s.c, s.n, s.r);
      const double k = 1.0 / (s.n + 1);
      const double top = s.c.y() + (0.95 * k - 0.1) * s.r, height = (0.09 * k * k + 0.03) * s.r;
      EXPECT_FALSE(sun.contains(QPointF(s.c.x(), top + height / 2)));
      EXPECT_TRUE(sun.contains(QPointF(s.c.x(), top - 0.2)));
      // The first gap starts below the centre, so the widest row stays whole and the bounds are
      // those of the full disc.
      EXPECT_EQ(sun.boundingRect(), QRectF(s.c.x() - s.r, s.c.y() - s.r, 2 * s.r, 2 * s.r));
    }
  }
}

struct FinishCase {
  QRectF rect;
  bool filled;
  // Whether a kSunsetShade fill, the mark of the band, is expected.
  bool band;
  int ops;
};

// The band needs both sides to reach 36 px, so 35 × 60 and 60 × 35 go without it. Dropping band
// and horizon takes the count from 6 to 4, and a surface without a fill keeps its rim alone.
TEST(SunsetFinish, BandFromThirtySixPixelsAndOnlyTheRimWithoutAFill) {
  const LiquidLang& lang = LiquidLang::of(LiquidStyle::sunset);
  const PackPalette& pal = PackPalette::of(LiquidStyle::sunset);
  LiquidLook look{.fill = pal.raised,
                  .rimColor = pal.primary,
                  .accent = pal.secondary,
                  .detail = true,
                  .good = pal.good,
                  .bad = pal.bad};
  // Glow twice, band and horizon, rim, sheen.
  const FinishCase cases[] = {{{0, 0, 36, 36}, true, true, 6},
                              {{0, 0, 35, 60}, true, false, 4},
                              {{0, 0, 60, 35}, true, false, 4},
                              {{0, 0, 80, 60}, false, false, 1}};
  for (const auto& c : cases) {
    const auto ops = record([&](QPainter& p) {
      const QPainterPath path = [&] {
        QPainterPath r;
        r.addRoundedRect(c.rect, 8, 8);
        return r;
      }();
      paintSunsetFinish(p, path, c.rect, lang, look, c.filled, 1);
    });
    int bands = 0;
    for (const PaintOp& op : ops) bands += filledIn(op, kSunsetShade);
    EXPECT_EQ(bands, c.band ? 1 : 0) << c.rect.width() << "x" << c.rect.height();
    EXPECT_EQ(int(ops.size()), c.ops) << c.rect.width() << "x" << c.rect.height();
  }
  // A lit rim's gradient is fully opaque at every stop, and twice as wide.
  look.selected = true;
  // Drawn without a fill, so the rim is the one operation and its pen can be read directly.
  const auto lit = record([&](QPainter& p) {
    QPainterPath r;
    r.addRoundedRect(QRectF(0, 0, 80, 60), 8, 8);
    paintSunsetFinish(p, r, QRectF(0, 0, 80, 60), lang, look, false, 1);
  });
  ASSERT_EQ(lit.size(), 1u);
  EXPECT_DOUBLE_EQ(lit[0].pen.widthF(), 2 * lang.strokeWidth);
  for (const auto& stop : lit[0].pen.brush().gradient()->stops()) {
    EXPECT_EQ(stop.second.alpha(), 255);
  }
}

TEST(SunsetBand, OffStageAtTheStartAndFromEightyFivePercent) {
  const QSizeF stage(600, 96);
  for (const double direction : {1.0, -1.0}) {
    for (const bool wide : {false, true}) {
      for (const double t : {0.0, 0.85, 0.9, 1.0}) {
        const QRectF band = SunsetBand(t, direction, false, wide).bandRect(stage);
        // Off stage means wholly past either edge; the small tolerance lets the band touch the
        // edge despite rounding.
        const bool off = band.right() <= 1e-9 || band.left() >= stage.width() - 1e-9;
        EXPECT_TRUE(off) << direction << " " << wide << " " << t;
      }
      // At 0.42 the band has to be on the stage, otherwise one that stayed outside throughout
      // would pass the checks above.
      const QRectF mid = SunsetBand(0.42, direction, false, wide).bandRect(stage);
      EXPECT_TRUE(mid.intersects(QRectF(QPointF(0, 0), stage)));
    }
  }
  // At t = 0 the band waits on the side it sweeps in from.
  EXPECT_LE(SunsetBand(0, 1, false, false).bandRect(stage).right(), 0);
  // Direction -1 starts beyond the right edge at 600, direction 1 to the left of 0.
  EXPECT_GE(SunsetBand(0, -1, false, false).bandRect(stage).left(), 600);
}

TEST(SunsetText, EntriesByKind) {
  using K = StageBannerKind;
  const struct {
    K kind;
    int ms;
  } cases[] = {{K::round, 700},    {K::ready, 700},     {K::count, 700}, {K::go, 700},
               {K::yourTurn, 850}, {K::theirTurn, 850}, {K::win, 1100},  {K::draw, 1100}};
  for (const auto& c : cases) {
    StageBannerSpec spec;
    spec.kind = c.kind;
    EXPECT_EQ(SunsetText::instance().entry(spec).count(), c.ms);
    // Reduced motion gives 150 ms for each of the kinds in the table.
    spec.reduced = true;
    EXPECT_EQ(SunsetText::instance().entry(spec).count(), 150);
  }
  // Letter spacing is a share of the second argument: 0.17 × 10 or, with the flag set, 0.10 × 10
  // at the start, closing to 0.05 × 10 at the end.
  EXPECT_DOUBLE_EQ(SunsetText::tracking(0, 10, false), 1.7);
  EXPECT_DOUBLE_EQ(SunsetText::tracking(0, 10, true), 1.0);
  EXPECT_DOUBLE_EQ(SunsetText::tracking(1, 10, true), 0.5);
}

TEST(SunsetText, ChromeWithADropCopyAtFullPlainAtMinimal) {
  const struct {
    StageQuality quality;
    bool drop, chrome;
  } cases[] = {{StageQuality::full, true, true},
               {StageQuality::lite, false, true},
               {StageQuality::minimal, false, false}};
  for (const auto& c : cases) {
    StageBannerSpec spec;
    spec.kind = StageBannerKind::go;
    spec.text = "GO!";
    spec.style.size = 40;
    spec.style.colour = 0xFFFFF0F8;
    spec.quality = c.quality;
    const auto ops = record(
        [&](QPainter& p) { SunsetText::instance().build(p, QRectF(0, 0, 400, 120), spec, 0.7); });
    // A run of text may come as one item per font it needs.
    int drops = 0, chromes = 0, plain = 0;
    for (const PaintOp& op : ops) {
      ASSERT_EQ(op.kind, PaintOp::Kind::text);
      // The chrome copy is known by its gradient pen and the drop copy by its exact translucent
      // colour. What is left counts as plain.
      if (op.pen.brush().gradient() != nullptr) {
        ++chromes;
      } else if (op.pen.color().rgba() == 0x8812041Fu) {
        ++drops;
      } else {
        ++plain;
      }
    }
    EXPECT_EQ(drops > 0, c.drop) << int(c.quality);
    EXPECT_EQ(chromes > 0, c.chrome) << int(c.quality);
    // Plain text stands in for the chrome, so a banner has one or the other but not both.
    EXPECT_EQ(plain > 0, !c.chrome) << int(c.quality);
  }
  const QLinearGradient chrome = SunsetText::chrome(QRectF(0, 0, 10, 100));
  // The hard edge: two stops at 52 %.
  ASSERT_EQ(chrome.stops().size(), 5);
  EXPECT_EQ(chrome.stops()[2].first, 0.52);
  // Qt keeps a single colour for a given stop position, so the second colour of the hard edge has
  // to sit a hair beyond 0.52.
  EXPECT_NEAR(chrome.stops()[3].first, 0.52, 1e-3);
  EXPECT_EQ(chrome.stops()[2].second.rgb(), QColor(0xFF, 0x9A, 0xD5).rgb());
  EXPECT_EQ(chrome.stops()[3].second.rgb(), QColor(0xFF, 0xB0, 0x4D).rgb());
}

TEST(SunsetWave, IsOverAfterOnePointSixSeconds) {
  const PackPalette& pal = PackPalette::of(LiquidStyle::sunset);
  const auto ops = [&](double t) {
    return record([&](QPainter& p) { paintSunsetWave(p, {200, 150}, pal, false, 3, 40, t, 1, 1); });
  };
  // At exactly 1.6 the wave draws nothing, so its end is not part of its life.
  EXPECT_TRUE(ops(1.6).empty());
  EXPECT_TRUE(ops(2.0).empty());
  EXPECT_FALSE(ops(1.09).empty());  // every sun lives 1.1 s or more
  // Early on: two rings drawn twice each, the sweep, and round(9 × 1.1) suns.
  EXPECT_EQ(ops(0.3).size(), 4u + 1u + 10u);
}

// What each quality draws, counted from the recorded calls.
struct Layers {
  int stars = 0, clouds = 0, farRidges = 0, nearRidges = 0, rays = 0, palms = 0;
  // The number of path elements in the sun's disc. Cutting stripes adds elements, so this tells a
  // striped sun from a plain one.
  int sunElements = 0;
};

// Paints one frame at a fixed time and sorts its operations into layers by how they look. The
// tests are independent of each other and not a chain, so a new layer with a similar colour or
// size could be counted under an existing one.
Layers layersOf(StageQuality quality) {
  AmbientDrive drive;
  Layers out;
  const auto ops = record(
      [&](QPainter& p) {
        SunsetPainter({.quality = quality, .clock = 3.0}, drive).paint(p, {1280, 720});
      },
      {1280, 720});
  for (const PaintOp& op : ops) {
    const QRectF b = op.path.boundingRect();
    // White fills under 4 px wide are taken for stars.
    if (filledIn(op, 0xFFFFFFFF) && b.width() < 4) ++out.stars;
    // A cloud is a flat streak: a gradient fill less than 12 px high and more than 100 px wide.
    if (op.fills() && op.brush.gradient() != nullptr && b.height() < 12 && b.width() > 100)
      ++out.clouds;
    if (filledIn(op, kSunsetFarRidge)) ++out.farRidges;
    if (filledIn(op, kSunsetNearRidge)) ++out.nearRidges;
    if (op.strokes() && op.pen.color().rgb() == QColor::fromRgba(kSunsetGridAmber).rgb())
      ++out.rays;
    if (filledIn(op, kSunsetPalm)) ++out.palms;
    // The sun is found by the first stop of its gradient, since its outline differs between
    // qualities.
    if (op.fills() && op.brush.gradient() != nullptr &&
        op.brush.gradient()->stops().front().second.rgb() ==
            QColor::fromRgba(kSunsetYellow).rgb()) {
      out.sunElements = op.path.elementCount();
    }
  }
  return out;
}

TEST(SunsetPainter, LayersFollowTheQuality) {
  // A circle of any radius has the same number of elements, so this small one serves as the
  // measure of a sun without stripes.
  QPainterPath plain;
  plain.addEllipse(QPointF(0, 0), 1, 1);
  const Layers full = layersOf(StageQuality::full);
  const Layers lite = layersOf(StageQuality::lite);
  const Layers minimal = layersOf(StageQuality::minimal);
  // Density 1 at hero intensity: 31 stars.
  EXPECT_EQ(full.stars, 31);
  EXPECT_EQ(lite.stars, 0);
  EXPECT_EQ(minimal.stars, 0);
  EXPECT_EQ(full.clouds, 3);
  EXPECT_EQ(lite.clouds, 0);
  EXPECT_EQ((std::array{full.farRidges, lite.farRidges, minimal.farRidges}), (std::array{1, 1, 0}));
  EXPECT_EQ((std::array{full.nearRidges, lite.nearRidges, minimal.nearRidges}),
            (std::array{1, 0, 0}));
  // The rays are thinned out at minimal quality but not dropped, unlike the ridges and palms.
  EXPECT_EQ((std::array{full.rays, lite.rays, minimal.rays}), (std::array{19, 19, 9}));
  EXPECT_EQ((std::array{full.palms, lite.palms, minimal.palms}), (std::array{3, 0, 0}));
  EXPECT_GT(full.sunElements, plain.elementCount());
  // Lite drops the stars, clouds and palms but keeps the striped sun; the stripes go at minimal.
  EXPECT_EQ(lite.sunElements, full.sunElements);
  EXPECT_EQ(minimal.sunElements, plain.elementCount());
}

TEST(SunsetPainter, SpritesDrawTheSameRadialLayers) {
  // Draws one lite frame onto black, with the given sprites or, for nullptr, directly.
  const auto picture = [](SunsetSprites* sprites, double clock) {
    AmbientDrive drive;
    QImage image(360, 240, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter p(&image);
    SunsetPainter({.quality = StageQuality::lite, .clock = clock}, drive, sprites)
        .paint(p, {360, 240});
    p.end();
    return image;
  };
  // Kept across both clock values, so the build count at the end shows whether moving the clock
  // rebuilds them.
  SunsetSprites sprites;
  for (const double clock : {0.0, 9.0}) {
    const QImage direct = picture(nullptr, clock), sprited = picture(&sprites, clock);
    int worst = 0;
    for (int y = 0; y < direct.height(); ++y) {
      for (int x = 0; x < direct.width(); ++x) {
        const QRgb a = direct.pixel(x, y), b = sprited.pixel(x, y);
        worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                          std::abs(qBlue(a) - qBlue(b))});
      }
    }
    // A sprite is rounded to whole colour steps before it is laid, so a channel may be off by up
    // to 3.
    EXPECT_LE(worst, 3) << clock;
  }
  EXPECT_EQ(sprites.builds(), 1);
}

// The sprites laid by the span loops (and the glow's rows under the floor
// left out) and the layers blended along their kept coverage (from the
// second frame of a size and tilt) give exactly the pixels of the raster
// engine drawing them.
TEST(SunsetPainter, SpritesAndKeptLayersMatchTheEngine) {
  struct Case {
    QSizeF size;
    StageQuality quality;
    Offset tilt;
    // Moves the painter's origin, so that the span loops are also checked when the stage does not
    // begin at the image's corner.
    QPoint shift;
    double clock;
  };
  const Case cases[] = {
      {{1280, 720}, StageQuality::full, {0.3, -0.2}, {}, 7.5},  // the bench's stage
      {{360, 240}, StageQuality::full, {0.3, -0.2}, {}, 7.5},
      {{360, 240}, StageQuality::minimal, {}, {}, 0},
      {{361, 243}, StageQuality::lite, {-0.7, 0.4}, {}, 19},  // horizon inside a pixel
      {{300, 500}, StageQuality::full, {0.1, 0.1}, {}, 3},    // the glow wider than the stage
      {{360, 240}, StageQuality::lite, {0.5, 0.5}, {7, -5}, 11},
      {{360, 240}, StageQuality::minimal, {}, {7, -5}, 0},
      {{360.5, 240}, StageQuality::minimal, {}, {}, 0},  // not opaque to its edge
  };
  for (const Case& c : cases) {
    const auto picture = [&](bool spans) {
      // The switch is global. The checks inside this lambda are EXPECTs, which do not return, so
      // the line that turns it on again is reached.
      ui::SpanCanvas::setEnabled(spans);
      AmbientDrive drive;
      // New for each run, so neither way of drawing can use what the other one kept.
      SunsetSprites sprites;
      QImage image;
      // Three frames are needed because the kept coverage comes into use from the second. The last
      // image is the one compared.
      for (int frame = 0; frame < 3; ++frame) {
        // The 20 px margin leaves room for the shift and brings pixels painted outside the stage
        // into the comparison.
        image = QImage(c.size.toSize() + QSize(20, 20), QImage::Format_ARGB32_Premultiplied);
        // A ground that is neither black nor empty makes an error in blending visible.
        image.fill(0xFF203040);
        QPainter p(&image);
        p.translate(c.shift);
        SunsetPainter({.quality = c.quality, .clock = c.clock, .tilt = c.tilt}, drive, &sprites)
            .paint(p, c.size);
      }
      // With spans on, the fixed layers are taken once over the three frames; the raster engine
      // does without them.
      EXPECT_EQ(sprites.fixed().takes(), spans ? 1 : 0);
      ui::SpanCanvas::setEnabled(true);
      return image;
    };
    EXPECT_TRUE(picture(true) == picture(false)) << c.size.width() << "x" << c.size.height();
  }
}

// At minimal quality the kept picture is what drawing it gives, on any
// ground, and is drawn again only for another strength or tint.
TEST(SunsetPainter, MinimalKeepsItsStillPicture) {
  // Passed to several calls below, so stillBuilds() counts across them.
  SunsetSprites sprites;
  const auto picture = [&](SunsetSprites* kept, QRgb ground, Argb tint) {
    AmbientDrive drive;
    QImage image(360, 240, QImage::Format_ARGB32_Premultiplied);
    image.fill(ground);
    QPainter p(&image);
    SunsetPainter({.quality = StageQuality::minimal, .clock = 4.0, .tint = tint}, drive, kept)
        .paint(p, {360, 240});
    p.end();
    return image;
  };
  // Gives the reference picture, drawn with the span loops off and with sprites of its own, and
  // then turns the loops on again.
  const auto drawn = [&](QRgb ground, Argb tint) {
    ui::SpanCanvas::setEnabled(false);
    SunsetSprites engine;  // laid by the raster engine
    const QImage image = picture(&engine, ground, tint);
    ui::SpanCanvas::setEnabled(true);
    return image;
  };
  const QImage plain = drawn(0xFF000000, 0);
  EXPECT_TRUE(picture(&sprites, 0xFF000000, 0) == plain);
  // A transparent ground gives the same result as opaque black, so the kept picture covers the
  // ground completely. This call must reuse the first one.
  EXPECT_TRUE(picture(&sprites, 0x00000000, 0) == plain);
  EXPECT_EQ(sprites.stillBuilds(), 1);
  const Argb tint = withAlpha(kSunsetViolet, 0.28);
  // The two sides may be evaluated in either order: drawn() restores the switch before it returns
  // and does not touch the shared sprites.
  EXPECT_TRUE(picture(&sprites, 0xFF405060, tint) == drawn(0xFF405060, tint));
  // The new tint accounts for the second build.
  EXPECT_EQ(sprites.stillBuilds(), 2);
}

TEST(SunsetPainter, TiltMovesTheSceneExceptAtMinimal) {
  const auto picture = [](StageQuality q, Offset tilt) {
    AmbientDrive drive;
    QImage image(320, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter p(&image);
    // The clock is the same for each picture, which leaves the tilt as the one difference.
    SunsetPainter({.quality = q, .clock = 2.0, .tilt = tilt}, drive).paint(p, {320, 200});
    p.end();
    return image;
  };
  EXPECT_NE(picture(StageQuality::full, {}), picture(StageQuality::full, {1, -1}));
  EXPECT_EQ(picture(StageQuality::minimal, {}), picture(StageQuality::minimal, {1, -1}));
}

TEST(SunsetBackdrop, TintTweensOver1200msAndJumpsUnderReducedMotion) {
  base::VirtualScheduler scheduler;
  QWidget stage;
  StageScope scope;
  scope.attach(&stage);
  scope.publish({.scheduler = &scheduler, .time = &scheduler.clock()});
  stage.resize(200, 120);
  AmbientDrive drive;
  StageBuildCtx ctx{.ambient = &drive};
  // Created with the stage as its parent, which owns it and deletes it.
  auto* view = new SunsetBackdrop(ctx, &stage);
  view->resize(200, 120);
  stage.show();
  EXPECT_EQ(view->tint(), 0u);

  ctx.state.mood = StageMood::victory;
  view->setContext(ctx);
  const Argb target = withAlpha(0xFF46EBD2, 0.08);
  EXPECT_EQ(view->target(), target);
  // Half way through the 1200 ms the tint must lie strictly between nothing and its target.
  scheduler.advance(600ms);
  EXPECT_GT(alphaOf(view->tint()), 0);
  EXPECT_LT(alphaOf(view->tint()), alphaOf(target));
  // This makes 1300 ms in total, past the end of the tween, so the target has to be reached
  // exactly.
  scheduler.advance(700ms);
  EXPECT_EQ(view->tint(), target);

  ctx.reducedMotion = true;
  ctx.state.mood = StageMood::defeat;
  // The scheduler is not advanced after this, so the jump has to happen within the call.
  view->setContext(ctx);
  EXPECT_EQ(view->tint(), withAlpha(0xFF1A0B3D, 0.28));
  // Under reduced motion the painter gets no time at all, which holds the scene still along with
  // the tint.
  EXPECT_EQ(view->inputs().clock, std::nullopt);
}

// The picture it hands an effect over it is what Qt's drawing of it
// gives, and a new one only when the clock moved; with a child shown, or
// for another pixel ratio, none.
TEST(SunsetBackdrop, ItsOwnPictureIsWhatItDraws) {
  AmbientDrive drive;
  base::ValueNotifier<double> clock{0};
  // The view is given pointers to clock and drive, so it comes after both and is destroyed before
  // them.
  SunsetBackdrop view({.clock = &clock, .ambient = &drive});
  testing::expectOwnPictureIsWhatItDraws(view, clock);
}

TEST(SunsetFx, TunesEveryRecipe) {
  const StageFxCtx ctx{true};
  // The context's own tuning is part of the base, so the factors below are those the pack adds.
  const auto base = ctx.tune("sparkle");
  const auto tuned = sunsetFx("sparkle", ctx);
  ASSERT_TRUE(base && tuned);
  EXPECT_DOUBLE_EQ(tuned->speed, 0.7 * base->speed);
  EXPECT_DOUBLE_EQ(tuned->size, 1.15 * base->size);
  EXPECT_DOUBLE_EQ(tuned->drag, 1.25);
  // The count is left as the context tuned it, even with full on, where the clay pack raises its
  // own.
  EXPECT_EQ(tuned->count, base->count);
  EXPECT_FALSE(sunsetFx("no such recipe", ctx));
}

}  // namespace
}  // namespace qv::stage
