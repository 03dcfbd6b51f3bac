// Each painter's own rules, where a fault would show.
#include <gtest/gtest.h>

#include <QPainter>
#include <QPicture>

#include <cmath>

#include "base/ui/span_canvas.h"
#include "game_fx/fallbacks/cel_fallback.h"
#include "game_fx/fallbacks/energy_fallbacks.h"
#include "game_fx/fallbacks/magic_fallback.h"
#include "game_fx/fallbacks/material_fallback.h"
#include "game_fx/fallbacks/tests/fallback_test_support.h"
#include "game_fx/fallbacks/transition_fallback.h"

namespace qv::fx {
namespace {

using testing::canvasOf;
using testing::changedPixels;
using testing::drawnBounds;
using testing::kH;
using testing::kW;
using testing::paintOn;
using testing::requestFor;

// Truncates the coordinates, so alphaAt(image, 128.0, 14.4) reads pixel (128, 14). The point must
// lie inside the image, because QImage::pixel gives no usable value outside it.
int alphaAt(const QImage& image, double x, double y) {
  return qAlpha(image.pixel(static_cast<int>(x), static_cast<int>(y)));
}

// The tolerance is 0 and Qt::transparent is zero in all four channels, so a single pixel with an
// alpha of 1 already makes this false.
bool transparent(const QImage& image) {
  return changedPixels(image, Qt::transparent) == 0;
}

// Adds up coverage over the whole image, which lets a test compare how strongly two frames are
// drawn without knowing where the shapes lie.
long alphaSum(const QImage& image) {
  long sum = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) sum += qAlpha(image.pixel(x, y));
  }
  return sum;
}

// Puts the origin on the left edge, where the room around it shrinks to the minimum of 1 pixel.
// The glow must shrink with it to a few pixels around (0, 90) instead of being cut off by the
// border.
TEST(GenericFallback, AtTheEdgeOnlyAOnePixelGlowRemains) {
  const FxGenericFallback generic;
  FxFallbackRequest r = requestFor("auroraVeil", 0.3);
  r.origin = {0, 90};
  const QRect bounds = drawnBounds(paintOn(generic, r));
  EXPECT_FALSE(bounds.isEmpty());
  EXPECT_LE(bounds.right(), 1);
  EXPECT_GE(bounds.top(), 88);
  EXPECT_LE(bounds.bottom(), 91);
  // The room is the distance to the nearest edge but at least 1: x = 300 leaves 320 - 300 = 20,
  // while x = 0 on the edge and x = -5 outside it both give 1.
  EXPECT_EQ(FxFallbackPainter::edgeRoom(QPointF(0, 90), QSizeF(kW, kH)), 1);
  EXPECT_EQ(FxFallbackPainter::edgeRoom(QPointF(-5, 90), QSizeF(kW, kH)), 1);
  EXPECT_EQ(FxFallbackPainter::edgeRoom(QPointF(300, 90), QSizeF(kW, kH)), 20);
}

TEST(GenericFallback, WithoutALifeItHoldsItsFullSizeAndBrightness) {
  const FxGenericFallback generic;
  FxFallbackRequest r = requestFor("auroraVeil", 0);
  // requestFor puts in the effect's own life, or 1 s, so a held effect has to be asked for by
  // setting 0 afterwards. The frames at t = 0 and t = 30 must then be identical.
  r.life = 0;
  const QImage early = paintOn(generic, r);
  r.t = 30;
  EXPECT_EQ(paintOn(generic, r), early);
  // 1.3 times the reach of 0.18 of the height, sparks within 0.3 × 1.5 of it.
  const double radius = 1.3 * 0.18 * kH;
  // For the 180 pixel high layer the radius is 1.3 × 0.18 × 180 = 42.12. Half the drawn box may
  // differ from it by 2 pixels, which leaves space for soft edge pixels.
  const QRect bounds = drawnBounds(early);
  EXPECT_NEAR(bounds.width() / 2.0, radius, 2);
  EXPECT_NEAR(bounds.height() / 2.0, radius, 2);
  // A life of 0 does not decay; with a life the glow fades as it grows.
  r.life = 1;
  r.t = 0.5;
  EXPECT_LT(alphaAt(paintOn(generic, r), kW / 2.0, kH / 2.0), alphaAt(early, kW / 2.0, kH / 2.0));
}

// The host damages only the glow's reach: every pixel it changes, at every
// age, held or with a life, dark or light, centred or against an edge, lies
// within it, and a small glow does not reach over the whole layer.
TEST(GenericFallback, ItsReachHoldsEveryPixelItPaints) {
  const FxGenericFallback generic;
  // A middle grey lets both lighter and darker paint show as a change, which matters because the
  // cases cover dark and light stages. It is opaque, so the comparison below needs colour only.
  const QColor backdrop(90, 90, 90);
  struct Case {
    QSize layer;
    QPointF origin;
    double size;
    double life;
    bool light;
    std::int64_t seed;
  };
  const Case cases[] = {
      {{320, 180}, {160, 90}, 0, 1, false, 7},      {{320, 180}, {160, 90}, 0, 0, false, 3},
      {{640, 360}, {20, 300}, 0.3, 2, false, 11},   {{640, 360}, {600, 40}, 0.1, 0, true, 5},
      {{400, 300}, {200, 150}, 0.5, 1.5, true, 23}, {{320, 180}, {0, 90}, 0.2, 1, false, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    FxFallbackRequest r = requestFor("auroraVeil", 0, c.layer);
    r.origin = {c.origin.x(), c.origin.y()};
    r.size = c.size;
    r.life = c.life;
    r.light = c.light;
    r.seed = c.seed;
    int changed = 0;
    // Runs a little past the end of the life so the faded-out frames are checked too. With a life
    // of 0 only t = 0, 0.05 and 0.1 are drawn, which is enough for a glow that holds still.
    for (r.t = 0; r.t <= c.life + 0.1; r.t += 0.05) {
      const auto reach = generic.reach(QSizeF(c.layer), r);
      ASSERT_TRUE(reach);
      // Rounds outwards to whole pixels, since a pixel partly covered by the reach may rightly be
      // painted.
      const QRect box = reach->toAlignedRect();
      const QImage image =
          paintOn(generic, r, canvasOf(backdrop, c.layer)).convertToFormat(QImage::Format_RGB32);
      for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
          // Both sides carry a full alpha here: the image was converted to RGB32 and QColor::rgb()
          // sets alpha to 255. Without the conversion the equality would also depend on how alpha
          // is stored.
          if (image.pixel(x, y) == backdrop.rgb()) continue;
          ++changed;
          ASSERT_TRUE(box.contains(x, y)) << x << "," << y << " at " << r.t;
        }
      }
    }
    // Guards against an empty pass: a painter that drew nothing would satisfy the containment
    // check at every age.
    EXPECT_GT(changed, 0);
  }
  FxFallbackRequest small = requestFor("auroraVeil", 0.2, {640, 360});
  small.size = 0.1;
  const QRectF box = *generic.reach(QSizeF(640, 360), small);
  // The limit is a fifth of the layer, 0.2 × 640 × 360 = 46080 square pixels, so a reach that
  // simply returned the whole layer would fail.
  EXPECT_LT(box.width() * box.height(), 0.2 * 640 * 360);
  // Faded out, it draws nothing and reaches nowhere.
  small.t = small.life;
  // At the end of the life the reach is still a value, holding an empty rectangle. A missing value
  // is a different answer, and the dereference here relies on getting a rectangle.
  EXPECT_TRUE(generic.reach(QSizeF(640, 360), small)->isEmpty());
}

// The centre alpha is 0.5 × 255 × the envelope. The envelope is still whole at 2.1 s and gone at
// 3.0 s; 2.55 s is midway, giving 0.5 × 0.5 × 255 = 63.75, listed as 64. The frame at 4.0 s shows
// that the clock stops rather than starting over, since a second round would light the centre
// again.
TEST(CelFallback, RunsOnAThreeSecondClockWithoutALife) {
  const CelFallback glow(CelKind::glow);
  const struct {
    double t;
    int alpha;  // at the centre: 0.5 × the envelope
  } frames[] = {{0.5, 127}, {2.1, 127}, {2.55, 64}, {3.0, 0}, {4.0, 0}};
  for (const auto& f : frames) {
    FxFallbackRequest r = requestFor("edgeGlow", f.t);
    r.life = 0;
    EXPECT_NEAR(alphaAt(paintOn(glow, r), kW / 2.0, kH / 2.0), f.alpha, 2) << f.t;
  }
}

// A glow that reaches into the faded margin is drawn straight onto the
// canvas only where the fade keeps it whole: near each edge and in a
// corner it shows what Qt draws through the faded layer, within the 2
// levels of a disc.
TEST(CelFallback, AGlowIntoTheFadedMarginFadesAsThroughItsLayer) {
  const CelFallback glow(CelKind::glow);
  // Each origin lies about 40 pixels from an edge: top, bottom, left, right, then both left and
  // top for the corner. The fractions keep the centres off whole pixels, so rounding differences
  // between the two ways of drawing can show.
  const QPointF origins[] = {
      {160.2, 40.3}, {160.7, 140.4}, {40.6, 90.1}, {280.3, 90.5}, {40.2, 40.7}};
  for (const QPointF origin : origins) {
    for (const bool light : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << origin.x() << ", " << origin.y() << (light ? ", light" : ""));
      const QColor stage = light ? QColor(0xF4, 0xF1, 0xEA) : QColor(0x0E, 0x0C, 0x24);
      FxFallbackRequest r = requestFor("edgeGlow", 0.4);
      r.origin = {origin.x(), origin.y()};
      r.light = light;
      // The switch is static and outlives this test, so it goes back on straight after the
      // reference is drawn. Left off, the second image would also be Qt's and the comparison would
      // prove nothing.
      ui::SpanCanvas::setEnabled(false);
      const QImage qt = paintOn(glow, r, canvasOf(stage));
      ui::SpanCanvas::setEnabled(true);
      const QImage ours = paintOn(glow, r, canvasOf(stage));
      int worst = 0;
      for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
          const QRgb a = qt.pixel(x, y);
          const QRgb b = ours.pixel(x, y);
          worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                            std::abs(qBlue(a) - qBlue(b))});
        }
      }
      EXPECT_LE(worst, 2);
      // Needs more than 500 pixels that differ from the stage by over 8 levels, so two blank
      // canvases cannot pass as a match.
      EXPECT_GT(changedPixels(ours, stage, 8), 500);
    }
  }
}

// A ring is drawn only strictly between the start and the end of its growth. If the second ring's
// progress is linear, ending at 0.9 s and standing at 0.9375 at 0.85 s, it starts at 0.1 s and
// runs for 0.8 s: (0.85 - 0.1) / 0.8 = 0.9375.
TEST(CelFallback, RingsShowOnlyWhileTheyGrow) {
  const CelFallback rings(CelKind::rings);
  FxFallbackRequest r = requestFor("feedbackGood", 0);
  EXPECT_TRUE(transparent(paintOn(rings, r)));  // both rings at o = 0
  r.t = 0.9;                                    // the first at o = 1, the second just reaching it
  EXPECT_TRUE(transparent(paintOn(rings, r)));
  r.t = 0.85;  // only the second, late and wide: 1.5 × the base radius
  const QRect bounds = drawnBounds(paintOn(rings, r));
  const double radius = 1.5 * 0.16 * kH * CelFallback::eoc(0.9375);
  // The full radius is 1.5 × 0.16 × 180 = 43.2 pixels before easing. Being the only ring left, the
  // second one alone sets the box, and its width gives the radius.
  EXPECT_NEAR(bounds.width() / 2.0, radius, 3);
}

TEST(CelFallback, CoinsAndStarsWaitForTheirDelayAndDoNotReturn) {
  const CelFallback coins(CelKind::coins);
  const CelFallback stars(CelKind::stars);
  EXPECT_TRUE(transparent(paintOn(coins, requestFor("coinShower", 0))));
  EXPECT_TRUE(transparent(paintOn(stars, requestFor("starShower", 0))));
  // Every fall is over, though the envelope is still up.
  EXPECT_TRUE(transparent(paintOn(coins, requestFor("coinShower", 2.75))));
  EXPECT_TRUE(transparent(paintOn(stars, requestFor("starShower", 2.85))));

  // Mid-shower each coin's column holds a coin exactly when its delay has
  // passed (coins still in the top fade band are not judged).
  const QSize size(320, 600);
  // The tall layer gives falling coins space to get clear of the top fade band within half a
  // second.
  FxFallbackRequest r = requestFor("coinShower", 0.5, size);
  const QImage image = paintOn(coins, r, canvasOf(Qt::transparent, size));
  int started = 0;
  int waiting = 0;
  for (int i = 0; i < 9; ++i) {
    // The coin's age: the time less its own delay of up to 0.9 s, negative while it waits. This
    // and the height below repeat the painter's arithmetic, so a change of delay, duration or
    // exponent there must be made here too. A fall takes 1.8 s, so the last coin is done by 0.9 +
    // 1.8 = 2.7 s, just before the 2.75 s checked above.
    const double o = r.t - 0.9 * CelFallback::hash(static_cast<std::uint32_t>(i), r.seed, 1);
    // The fall starts 5 % of the height above the layer and speeds up. At an age of 0.5 s it gives
    // 660 × (0.5 / 1.8)^1.35 - 30, about 87. The clamp to 0 keeps pow from getting a negative
    // base, which would yield NaN.
    const double y =
        1.1 * size.height() * std::pow(std::max(o, 0.0) / 1.8, 1.35) - 0.05 * size.height();
    // The middle of the coin's own column, one ninth of the width: coin 0 is looked for at 0.5 ×
    // 320 / 9 = 17.8, so pixel column 17.
    const int x = static_cast<int>((i + 0.5) * size.width() / 9);
    // The strongest alpha anywhere in the column, so a coin counts wherever it has fallen to and
    // its exact height is not judged.
    int column = 0;
    for (int yy = 0; yy < size.height(); ++yy)
      column = std::max(column, qAlpha(image.pixel(x, yy)));
    if (o < 0) {
      EXPECT_EQ(column, 0) << "coin " << i;
      ++waiting;
    } else if (y > 60) {
      EXPECT_GT(column, 100) << "coin " << i;
      ++started;
    }
  }
  // Both groups must occur, or one branch above would never have been tested. That depends on the
  // delays the seed gives at t = 0.5, so changing either may need another choice.
  EXPECT_GT(started, 0);
  EXPECT_GT(waiting, 0);
}

// At t = 0 every firework streak has no length: the round caps' dots at the
// origin, where flat ends drew nothing until the second frame.
TEST(CelFallback, FireworksShowFromTheFirstFrame) {
  const CelFallback fireworks(CelKind::fireworks);
  // The origin is the layer's centre, (160, 90), and every streak starts there, so the whole first
  // frame must be one dot no wider than 5 pixels.
  FxFallbackRequest r = requestFor("fireworks", 0);
  const QRect first = drawnBounds(paintOn(fireworks, r));
  ASSERT_FALSE(first.isEmpty());
  EXPECT_LE(std::abs(first.center().x() - r.origin.x), 2);
  EXPECT_LE(std::abs(first.center().y() - r.origin.y), 2);
  EXPECT_LE(first.width(), 5);
}

TEST(CelFallback, TheHashIsStatelessAndSpreadsOverTheUnitRange) {
  EXPECT_EQ(CelFallback::hash(3, 7, 1), CelFallback::hash(3, 7, 1));
  EXPECT_NE(CelFallback::hash(3, 7, 1), CelFallback::hash(3, 7, 2));
  // Only the seed's low 32 bits count.
  EXPECT_EQ(CelFallback::hash(3, 7, 1), CelFallback::hash(3, 7 + (std::int64_t{1} << 32), 1));
  double low = 1;
  double high = 0;
  // For evenly spread values, the chance that 500 draws all miss the lowest 2 % is about 0.98^500,
  // or 1 in 24000. The inputs are fixed, so the result is the same on every run.
  for (std::uint32_t i = 0; i < 500; ++i) {
    const double h = CelFallback::hash(i, 12345, 1);
    low = std::min(low, h);
    high = std::max(high, h);
  }
  EXPECT_LT(low, 0.02);
  EXPECT_GT(high, 0.98);
  EXPECT_LE(high, 1.0);
}

// Equal images at 0.3 s and 12 s show that the rise is over by 0.3 s and that nothing moves
// afterwards. The frame at 0.15 s must be visible yet have less than 80 % of the full coverage,
// which rules out a beam that jumps straight to full.
TEST(EnergyFallbacks, WithoutALifeTheyRiseOverAThirdOfASecondAndHold) {
  const EnergyBeamFallback beam;
  FxFallbackRequest r = requestFor("beamLaser", 0);
  r.life = 0;
  EXPECT_TRUE(transparent(paintOn(beam, r)));
  r.t = 0.15;
  const long half = alphaSum(paintOn(beam, r));
  r.t = 0.3;
  const QImage full = paintOn(beam, r);
  r.t = 12;
  EXPECT_EQ(paintOn(beam, r), full);
  EXPECT_LT(half, alphaSum(full) * 0.8);
  EXPECT_GT(half, 0);

  // With a life: up over the first 12 %, down over the last quarter.
  const struct {
    // u is the fraction of the life. 0.06 is half of the 12 % rise and gives 0.5, so the rise is
    // even there. 0.875 is half way through the last quarter but still gives 0.75, so the fall
    // starts slowly and steepens; a straight fall would give 0.5.
    double u, envelope;
  } points[] = {{0.06, 0.5}, {0.5, 1}, {0.75, 1}, {0.875, 0.75}, {1, 0}};
  for (const auto& p : points) {
    FxFallbackRequest e = requestFor("beamLaser", 0);
    e.life = 2;
    e.t = 2 * p.u;
    EXPECT_NEAR(energyEnvelope(e), p.envelope, 1e-9) << p.u;
  }
}

// The bolt's upper end depends on the layer and not on the origin: (0.4 × 320, 0.08 × 180) is read
// at pixel (128, 14) for a strike far to the right and one far to the left.
TEST(EnergyFallbacks, TheBoltAlwaysFallsFromTheSameSkyPoint) {
  const EnergyArcFallback bolt(true, 1);
  for (FxPoint origin : {FxPoint{300, 170}, FxPoint{30, 160}}) {
    FxFallbackRequest r = requestFor("lightningBolt", 0.5);
    r.origin = origin;
    const QImage image = paintOn(bolt, r);
    EXPECT_GT(alphaAt(image, 0.4 * kW, 0.08 * kH), 100) << origin.x;
  }
}

TEST(EnergyFallbacks, SparksShowFromTheFirstFrameUntilTheLongestLifeHasPassed) {
  const EnergySparksFallback sparks;
  FxFallbackRequest r = requestFor("sparkShower", 0);
  r.life = 0;
  // At t = 0 every streak has no length: the round caps' dots at the origin.
  const QRect first = drawnBounds(paintOn(sparks, r));
  EXPECT_FALSE(first.isEmpty());
  EXPECT_LE(std::abs(first.center().x() - r.origin.x), 2);
  EXPECT_LE(first.width(), 4);
  r.t = 0.5;
  EXPECT_FALSE(transparent(paintOn(sparks, r)));
  // With the life set to 0 no envelope can hide the sparks, so an empty frame here means that each
  // spark's own time has run out.
  r.t = 1.16;
  EXPECT_TRUE(transparent(paintOn(sparks, r)));
}

// The host damages only a spark shower's reach: every pixel it lights, at
// every age, for several seeds, origins and layer sizes, lies within it.
TEST(EnergyFallbacks, ASparkShowersReachHoldsEveryPixelItPaints) {
  const EnergySparksFallback sparks;
  struct Case {
    QSize layer;
    QPointF origin;
    std::int64_t seed;
  };
  const Case cases[] = {
      {{320, 180}, {160, 170}, 7}, {{640, 720}, {320, 600}, 11}, {{900, 400}, {40, 390}, 23}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    FxFallbackRequest r = requestFor("sparkShower", 0, c.layer);
    r.origin = {c.origin.x(), c.origin.y()};
    r.seed = c.seed;
    int lit = 0;
    // Steps of 16 ms come close to a display's 60 frames a second, so the check sees about the
    // frames a viewer would, 75 of them up to 1.2 s.
    for (r.t = 0; r.t < 1.2; r.t += 0.016) {
      // The reach is asked for again at each age with the same request that is painted, because
      // both depend on r.t. It must be present for every frame of the loop, including the latest
      // ones.
      const auto reach = sparks.reach(QSizeF(c.layer), r);
      ASSERT_TRUE(reach);
      const QRect box = reach->toAlignedRect();
      const QImage image = paintOn(sparks, r, canvasOf(Qt::transparent, c.layer));
      for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
          if (qAlpha(image.pixel(x, y)) == 0) continue;
          ++lit;
          ASSERT_TRUE(box.contains(x, y)) << x << "," << y << " at " << r.t;
        }
      }
    }
    EXPECT_GT(lit, 0);
  }
}

// The same moment, 0.6 × 2.6 = 1.56 s, is drawn held and with a life of 2.6 s, and both must show
// the same level.
TEST(EnergyFallbacks, TheMeterLightsEightOfTenSegments) {
  const EnergyBarsFallback bars;
  for (double life : {0.0, 2.6}) {
    FxFallbackRequest r = requestFor("powerSurge", 0.6 * 2.6);
    r.life = life;
    const QImage image = paintOn(bars, r);
    // The meter's height is 0.34 × 180 = 61.2 pixels, so a segment takes 6.12.
    const double M = 0.34 * kH;
    const double g = M / 10;
    int lit = 0;
    for (int i = 0; i < 10; ++i) {
      // Counts from the bottom up, reading each segment at its middle: i = 0 lies at 90 + 30.6 -
      // 6.12 + 3.06 = 117.54 and i = 9 at 62.46. Reading the middle avoids the gaps and edges
      // between segments.
      const double centreY = kH / 2.0 + M / 2 - (i + 1) * g + 0.5 * g;
      // The threshold of 60 separates a lit segment from a faint or empty one, so an unlit cell
      // may still be drawn weakly.
      lit += alphaAt(image, kW / 2.0, centreY) > 60 ? 1 : 0;
    }
    EXPECT_EQ(lit, 8) << life;
  }
}

TEST(MagicFallback, HoldsStillUnderReducedMotion) {
  const MagicFallback magic;
  for (const char* name : {"haloCrown", "sigilCircle", "constellation", "wispTrail"}) {
    SCOPED_TRACE(name);
    FxFallbackRequest r = requestFor(name, 1);
    r.life = 0;
    r.reduceMotion = true;
    const QImage first = paintOn(magic, r);
    r.t = 4.7;
    EXPECT_EQ(paintOn(magic, r), first);
    r.reduceMotion = false;
    // The same time without the flag must look different; otherwise the equality above would hold
    // for a recipe that never moves at all.
    EXPECT_NE(paintOn(magic, r), first);
  }
}

TEST(MagicFallback, ChoosesItsRecipeByNameAndTheLastRowOtherwise) {
  const MagicFallback magic;
  FxFallbackRequest halo = requestFor("haloCrown", 0.5);
  // The variants are copies of the halo request, so only the descriptor differs. Building them
  // with requestFor could bring in another life and change the picture for a reason that has
  // nothing to do with the recipe.
  FxFallbackRequest none = halo;
  none.descriptor = nullptr;
  FxFallbackRequest other = halo;
  other.descriptor = FxCatalog::byName("aura");
  const QImage expected = paintOn(magic, halo);
  // A request without a descriptor and one whose name has no recipe, here "aura", both get
  // haloCrown's recipe. Changing which row comes last therefore changes what such effects look
  // like.
  EXPECT_EQ(paintOn(magic, none), expected);
  EXPECT_EQ(paintOn(magic, other), expected);
  EXPECT_NE(paintOn(magic, requestFor("portal", 0.5)), expected);
  // The dot fields ignore the origin.
  FxFallbackRequest dust = requestFor("stardust", 0.5);
  const QImage centred = paintOn(magic, dust);
  dust.origin = {10, 10};
  EXPECT_EQ(paintOn(magic, dust), centred);
}

TEST(MagicFallback, APillarAtTheSideDrawsOnlyItsBaseGlow) {
  const MagicFallback magic;
  FxFallbackRequest r = requestFor("lightPillar", 0.5);
  // Half a pixel from the left side there is no room for a column, so only the glow remains. It
  // may rise 1.8 × 0.1 × 180 = 32.4 pixels above the origin, and the check allows one more for the
  // soft edge.
  r.origin = {0.5, 150};
  const QRect bounds = drawnBounds(paintOn(magic, r));
  // The base glow reaches 1.8 × 0.1 of the height around the origin.
  EXPECT_GE(bounds.top(), 150 - 1.8 * 0.1 * kH - 1);
  r.origin = {160, 150};
  EXPECT_LT(drawnBounds(paintOn(magic, r)).top(), 40);  // the column rises
}

TEST(MaterialFallback, DrawsOnePanelWhateverTheOriginSizeOrExtraStrength) {
  const FxMaterialFallback glass("glass");
  FxFallbackRequest r = requestFor("glass", 0.7);
  const QImage expected = paintOn(glass, r);
  // Origin, size and extra strength change together, and the bytes must still match. A strength of
  // 3 thus adds nothing over the request's default, while 0.5 below must still weaken the panel.
  r.origin = {12, 170};
  r.size = 0.9;
  r.strength = 3;
  EXPECT_EQ(paintOn(glass, r), expected);
  r.strength = 0.5;
  EXPECT_NE(paintOn(glass, r), expected);
}

TEST(MaterialFallback, CastsAShadowOnlyWhereThereIsRoomForIt) {
  const FxMaterialFallback glass("glass");
  // Returns the strongest alpha outside the panel, which can only come from the shadow. The panel
  // is grown by a pixel on each side so that its own smoothed edge does not count, and pixels are
  // tested at their centres.
  const auto outsidePanel = [&](QSize size) {
    const QImage image =
        paintOn(glass, requestFor("glass", 0.7, size), canvasOf(Qt::transparent, size));
    const QRectF panel = FxMaterialFallback::panelFor(QSizeF(size)).adjusted(-1, -1, 1, 1);
    int alpha = 0;
    for (int y = 0; y < size.height(); ++y) {
      for (int x = 0; x < size.width(); ++x) {
        if (!panel.contains(QPointF(x + 0.5, y + 0.5)))
          alpha = std::max(alpha, qAlpha(image.pixel(x, y)));
      }
    }
    return alpha;
  };
  // Too low at 12 pixels or too narrow at 17, the layer gets no shadow at all; one of 60 × 40
  // already has room for it.
  EXPECT_EQ(outsidePanel({60, 12}), 0);
  EXPECT_EQ(outsidePanel({17, 40}), 0);
  EXPECT_GT(outsidePanel({60, 40}), 0);
  EXPECT_GT(outsidePanel({kW, kH}), 0);
}

// The shadow and body kept between frames look as drawn afresh: the
// reference is replayed from a picture, whose engine draws every shape.
TEST(MaterialFallback, TheKeptShadowAndBodyMatchThePanelDrawnAfresh) {
  struct Case {
    const char* name;
    QSize size;
    bool light;
    double strength;
    QPoint offset;  // where the layer sits on a larger device
  };
  const Case cases[] = {
      {"glass", {kW, kH}, false, 1, {}},
      {"liquidMetal", {1280, 720}, true, 0.6, {}},
      {"neonTube", {400, 260}, false, 0.8, {37, 12}},
  };
  for (const Case& c : cases) {
    const FxMaterialFallback painter(c.name);
    FxFallbackRequest r = requestFor(c.name, 0.7, c.size);
    r.light = c.light;
    r.strength = c.strength;
    const QColor backdrop = c.light ? QColor(0xF4, 0xF1, 0xEA) : QColor(0x0E, 0x0C, 0x24);
    // The offset is added on both sides, so the layer sits in the middle of the device: 400 × 260
    // with an offset of (37, 12) gives 474 × 284.
    const QSize device = c.size + QSize(2 * c.offset.x(), 2 * c.offset.y());
    QPicture picture;
    {
      // The block ends the painter, and with it the recording, before the picture is replayed
      // below.
      QPainter p(&picture);
      painter.paint(p, QSizeF(c.size), r);
    }
    QImage afresh = canvasOf(backdrop, device);
    {
      QPainter p(&afresh);
      p.translate(c.offset);
      p.drawPicture(0, 0, picture);
    }
    // The same painter object is used for all three frames, since what it keeps is built up from
    // one to the next. A new one for each frame would test only the first stage.
    for (int frame = 0; frame < 3; ++frame) {  // drawn, pictured, then kept
      QImage kept = canvasOf(backdrop, device);
      {
        QPainter p(&kept);
        p.translate(c.offset);
        painter.paint(p, QSizeF(c.size), r);
      }
      int worst = 0;
      for (int y = 0; y < device.height(); ++y) {
        for (int x = 0; x < device.width(); ++x) {
          const QRgb a = afresh.pixel(x, y);
          const QRgb b = kept.pixel(x, y);
          for (int shift = 0; shift < 32; shift += 8) {
            worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 0xFF) -
                                             static_cast<int>((b >> shift) & 0xFF)));
          }
        }
      }
      EXPECT_LE(worst, 2) << c.name << " frame " << frame;
    }
    // More than a third of the layer must differ clearly from the backdrop, for example 19200
    // pixels at 320 × 180, so the match above is not between two nearly empty images.
    EXPECT_GT(changedPixels(afresh, backdrop, 4), c.size.width() * c.size.height() / 3) << c.name;
  }
}

// The second argument of style() says whether the backdrop is light. Neon swaps its edge from the
// palette's core to its shade there, while metal keeps the core.
TEST(MaterialFallback, StylesFollowTheNameAndTheBackdrop) {
  const FxPalette p = FxPalette::moonlit();
  const FxMaterialFallback neon("neonTube");
  const FxMaterialFallback metal("liquidMetal");
  EXPECT_EQ(neon.style(p, false).edge, p.core());
  EXPECT_EQ(neon.style(p, true).edge, p.shade());
  EXPECT_EQ(neon.style(p, false).shadow, 0.8);
  EXPECT_EQ(neon.style(p, true).body[0] >> 24, 140u);  // 0.55 of 255
  EXPECT_EQ(metal.style(p, true).shadow, 0.5);
  EXPECT_EQ(metal.style(p, true).edge, p.core());
}

TEST(TransitionFallback, WithoutALifeTheCoverIsFullAndStill) {
  const TransitionFallback veil(TransitionLook::radialVeil, 0.6);
  FxFallbackRequest r = requestFor("dissolve", 0);
  r.life = 0;
  const QImage still = paintOn(veil, r);
  r.t = 7;
  EXPECT_EQ(paintOn(veil, r), still);
  // Full cover is an alpha of 0.96 × 255 = 244.8 and not 255, so a little of what lies beneath
  // still shows through.
  EXPECT_NEAR(alphaAt(still, kW / 2.0, kH / 2.0), 0.96 * 255, 2);
  // The feather rises smoothly into the untouched inside: no seam where the
  // edge bands meet it.
  for (int x = 1; x <= kW / 2; ++x) {
    // Walking from the left side to the centre, alpha may never drop, and the loop after this
    // checks the mirror image. A seam between the feather and the inside would show as a single
    // step the wrong way.
    ASSERT_GE(alphaAt(still, x, kH / 2.0), alphaAt(still, x - 1, kH / 2.0)) << x;
  }
  for (int x = kW / 2; x + 1 < kW; ++x) {
    ASSERT_LE(alphaAt(still, x + 1, kH / 2.0), alphaAt(still, x, kH / 2.0)) << x;
  }
  // The feather is finished by 20 pixels from the side, while at 5 pixels the cover is still below
  // half, about 122.
  EXPECT_NEAR(alphaAt(still, 20, kH / 2.0), 0.96 * 255, 2);
  EXPECT_LT(alphaAt(still, 5, kH / 2.0), 0.96 * 255 * 0.5);
  // At o = 0.5 the ring has swept half round.
  const TransitionFallback ring(TransitionLook::ring, 0.6);
  const QImage half = paintOn(ring, r);
  // The ring's radius, 0.22 × 180 = 39.6, places the two samples on its line at x = 199.6 and x =
  // 120.4.
  const double s = 0.22 * kH;
  EXPECT_GT(alphaAt(half, kW / 2.0 + s, kH / 2.0), 100);     // three o'clock: swept
  EXPECT_EQ(alphaAt(half, kW / 2.0 - s, kH / 2.0 - 10), 0);  // the left half: not yet
}

TEST(TransitionFallback, NothingAtTheStartOrTheEndAndFullCoverInTheMiddle) {
  for (TransitionLook look : {TransitionLook::radialVeil, TransitionLook::linearVeil,
                              TransitionLook::curtain, TransitionLook::iris, TransitionLook::banner,
                              TransitionLook::card, TransitionLook::ring, TransitionLook::tiles}) {
    SCOPED_TRACE(static_cast<int>(look));
    const TransitionFallback painter(look, 0.6);
    FxFallbackRequest r = requestFor("dissolve", 0);
    // Both ends of the life must be empty for every look, so that a transition neither pops in nor
    // leaves a remnant behind.
    EXPECT_TRUE(transparent(paintOn(painter, r)));
    r.t = r.life;
    EXPECT_TRUE(transparent(paintOn(painter, r)));
  }
  // Between 45 % and 55 % of the life the veil covers the middle fully.
  const TransitionFallback veil(TransitionLook::radialVeil, 0.6);
  for (double u : {0.46, 0.5, 0.54}) {
    // The factor 1.7 stands for the life of "dissolve" in the catalogue, so u = 0.5 is drawn at
    // 0.85 s. If that life changes, these moments may slip out of the covered span.
    FxFallbackRequest r = requestFor("dissolve", u * 1.7);
    EXPECT_NEAR(alphaAt(paintOn(veil, r), kW / 2.0, kH / 2.0), 0.96 * 255, 2) << u;
  }
}

TEST(TransitionFallback, CentresAnInstanceAtTheOriginOfTheLayer) {
  const TransitionFallback iris(TransitionLook::iris, 0.6);
  FxFallbackRequest r = requestFor("iris", 0.3 * 1.5);
  const QImage centred = paintOn(iris, r);
  // An origin of exactly (0, 0) is taken as not given and means the centre, here (160, 90). One
  // pixel away, (0, 1) counts as a real place and moves the iris.
  r.origin = {0, 0};
  EXPECT_EQ(paintOn(iris, r), centred);
  r.origin = {0, 1};
  EXPECT_NE(paintOn(iris, r), centred);
}

TEST(TransitionFallback, OnlyTheLinearVeilReadsItsAngle) {
  for (TransitionLook look : {TransitionLook::radialVeil, TransitionLook::linearVeil,
                              TransitionLook::curtain, TransitionLook::iris, TransitionLook::banner,
                              TransitionLook::card, TransitionLook::ring, TransitionLook::tiles}) {
    SCOPED_TRACE(static_cast<int>(look));
    const FxFallbackRequest r = requestFor("pageCurl", 0.3 * 1.8);
    const bool same =
        paintOn(TransitionFallback(look, 0.35), r) == paintOn(TransitionFallback(look, 1.4), r);
    // Two angles, 0.35 and 1.4, must give different images for the linear veil and identical ones
    // for the other looks. The time, 0.54 s, lies between start and end, where there is something
    // to compare.
    EXPECT_EQ(same, look != TransitionLook::linearVeil);
  }
}

// The positions feed a gradient, which needs them in rising order within 0 to 1. Equal neighbours
// are allowed, and the grid includes both extremes of each argument, where stops are most likely
// to meet or cross.
TEST(TransitionFallback, VeilStopsNeverGoBackwards) {
  for (double i : {0.0, 0.1, 0.5, 0.9, 1.0}) {
    for (double q : {0.0, 0.3, 0.8, 1.0}) {
      const auto at = TransitionFallback::veilStops(i, q);
      for (std::size_t k = 1; k < at.size(); ++k) EXPECT_GE(at[k], at[k - 1]) << i << " " << q;
      EXPECT_GE(at.front(), 0);
      EXPECT_LE(at.back(), 1);
    }
  }
  // Each colour channel becomes 0.55 × 255 = 140.25, stored as 140 or 0x8C, while the alpha byte
  // stays 0xFF.
  EXPECT_EQ(TransitionFallback::deep(0xFFFFFFFF), 0xFF8C8C8Cu);  // 0.55 of white
  EXPECT_EQ(TransitionFallback::ease(0.5), 0.5);
}

}  // namespace
}  // namespace qv::fx
