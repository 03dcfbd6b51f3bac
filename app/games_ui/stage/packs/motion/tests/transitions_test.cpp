/*
 * Pins down the turn transitions and effect recipes of the neon, glass, paper and candy packs.
 * Position and opacity functions are sampled at chosen t and compared with tables, while painters
 * run through record(), whose operations let a test count fills and strokes or read their paths.
 * Two tests paint real images instead, one to compare pixels and one to count how often a picture
 * is rendered. Those two work with static state, so the span switch is turned back on after use
 * and the render counter is read as a difference.
 */
#include <gtest/gtest.h>

#include <QPainter>

#include <cmath>
#include <functional>

#include "base/ui/span_canvas.h"
#include "games_ui/stage/packs/motion/candy_motion.h"
#include "games_ui/stage/packs/motion/glass_motion.h"
#include "games_ui/stage/packs/motion/neon_motion.h"
#include "games_ui/stage/packs/motion/paper_motion.h"
#include "games_ui/stage/paint/qt_colour.h"
#include "games_ui/stage/paint/testing/golden.h"
#include "games_ui/stage/paint/testing/recording_device.h"

namespace qv::stage {
namespace {

using testing::PaintOp;
using testing::RecordingDevice;
using testing::worstDifference;

template <class Paint>
std::vector<PaintOp> record(QSize size, Paint&& paint) {
  RecordingDevice device(size);
  QPainter p(&device);
  paint(p);
  p.end();
  return device.ops();
}

TEST(NeonSlash, HeadCrossesTheStripBothWays) {
  const double w = 500;
  struct Row {
    double t, mine, theirs;
  };
  // The second column is w minus the first: at t = 0 that is 500 + 200 = 700, or 1.4 w. The head
  // covers 700 in the first half and 300 in the second, and it starts and ends outside the strip.
  const Row rows[] = {{0, -0.4 * w, 1.4 * w}, {0.5, w, 0}, {1, 1.6 * w, -0.6 * w}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.t);
    EXPECT_NEAR(SlashPainter::headX(r.t, 1, w), r.mine, 1e-9);
    EXPECT_NEAR(SlashPainter::headX(r.t, -1, w), r.theirs, 1e-9);
  }
}

TEST(NeonSlash, QualityThinsBarsAndChevrons) {
  struct Row {
    const char* what;
    bool full, minimal;
    int bars, chevrons;
  };
  // With neither flag set the quality is lite, which loses a bar but keeps its chevrons; minimal
  // thins both.
  const Row rows[] = {
      {"full", true, false, 3, 4}, {"lite", false, false, 2, 4}, {"minimal", false, true, 1, 2}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const SlashPainter slash{
        .progress = 0.4, .direction = -1, .full = r.full, .minimal = r.minimal, .wide = true};
    const auto ops = record({500, 96}, [&](QPainter& p) { slash.paint(p, QSizeF(500, 96)); });
    int bars = 0, chevrons = 0;
    for (const PaintOp& o : ops) {
      // A fill counts as a bar and a stroke as a chevron, so an outline added to a bar would be
      // counted as a chevron here.
      if (o.fills()) ++bars;
      if (o.strokes()) {
        ++chevrons;
        EXPECT_EQ(o.pen.color().rgba(), 0xDDFFE066u);
        EXPECT_EQ(o.pen.capStyle(), Qt::RoundCap);
      }
    }
    EXPECT_EQ(bars, r.bars);
    EXPECT_EQ(chevrons, r.chevrons);
  }
  // The opponent's chevrons point left, behind a head moving left.
  const SlashPainter slash{.progress = 0.4, .direction = -1};
  const auto ops = record({500, 96}, [&](QPainter& p) { slash.paint(p, QSizeF(500, 96)); });
  // Relies on chevrons being drawn after the bars, which the stroke check confirms. Element 1 of
  // the path is the tip.
  const PaintOp& chevron = ops.back();
  ASSERT_TRUE(chevron.strokes());
  EXPECT_LT(chevron.path.elementAt(1).x, chevron.path.elementAt(0).x);
}

TEST(TurnTransitions, EnvelopesAreClearAtBothEnds) {
  struct Row {
    const char* what;
    double (*opacity)(double);
    double from, to;
  };
  // The last two numbers bound the plateau where the opacity is 1; a step of 0.05 outside it must
  // already be lower.
  const Row rows[] = {{"neon", &neonTransitionOpacity, 0.2, 0.75},
                      {"glass", &glassTransitionOpacity, 0.25, 0.7}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_DOUBLE_EQ(r.opacity(0), 0);
    EXPECT_DOUBLE_EQ(r.opacity(1), 0);
    // The 1e-9 keeps the last sample, since adding 0.05 again and again can land a hair above
    // r.to.
    for (double t = r.from; t <= r.to + 1e-9; t += 0.05) EXPECT_DOUBLE_EQ(r.opacity(t), 1) << t;
    EXPECT_LT(r.opacity(r.from - 0.05), 1);
    EXPECT_LT(r.opacity(r.to + 0.05), 1);
  }
  // Nothing at all is drawn at the ends.
  StageTurnSpec spec;
  spec.text = "YOUR TURN";
  // Both functions need the same signature, because the braced list has a single pointer type. The
  // spec carries text, so words drawn at zero opacity would show up as operations.
  for (const auto paint : {&paintNeonTransition, &paintGlassTransition}) {
    for (const double t : {0.0, 1.0}) {
      EXPECT_TRUE(
          record({400, 96}, [&](QPainter& p) { paint(p, QSizeF(400, 96), spec, t); }).empty());
    }
  }
}

TEST(GlassBand, GrowsOutOfThePlayersEdge) {
  const double w = 400;
  struct Row {
    double t, direction, left, right;
  };
  // One edge stays put: for direction 1 the left is at 0 while the right goes from 60 to 340 of
  // 400 and rests there; direction -1 mirrors this. The bounds hold to 1e-9 despite an amplitude
  // of 7, so the wave may not push the outline past them sideways.
  const Row rows[] = {
      {0, 1, 0, 0.15 * w},  {0.5, 1, 0, 0.85 * w},  {1, 1, 0, 0.85 * w},
      {0, -1, 0.85 * w, w}, {0.5, -1, 0.15 * w, w}, {0.9, -1, 0.15 * w, w},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::PrintToString(r.t) + " " + ::testing::PrintToString(r.direction));
    const LiquidBand band{.progress = r.t, .direction = r.direction, .amplitude = 7, .streaks = 3};
    const QRectF box = band.outline(QSizeF(w, 96)).boundingRect();
    EXPECT_NEAR(box.left(), r.left, 1e-9);
    EXPECT_NEAR(box.right(), r.right, 1e-9);
  }
}

TEST(GlassBand, AlwaysDrawsItsOutlineAndAStreak) {
  struct Row {
    StageQuality quality;
    int streaks;
  };
  for (const Row r :
       {Row{StageQuality::full, 3}, Row{StageQuality::lite, 2}, Row{StageQuality::minimal, 1}}) {
    StageTurnSpec spec;
    spec.quality = r.quality;
    spec.myTurn = true;
    // No words: only the band.
    const auto ops = record(
        {400, 96}, [&](QPainter& p) { paintGlassTransition(p, QSizeF(400, 96), spec, 0.5); });
    // The body, its outline segment by segment, then the streaks.
    int bodies = 0, edges = 0, streaks = 0;
    // Only the pen width tells an outline segment (1.5) from a streak (2), so a new width in the
    // painter has to be repeated here. Both numbers are exact in binary, which makes the
    // comparison with == dependable.
    for (const PaintOp& o : ops) {
      if (o.fills()) ++bodies;
      if (o.strokes() && o.pen.widthF() == 1.5) ++edges;
      if (o.strokes() && o.pen.widthF() == 2) ++streaks;
    }
    EXPECT_EQ(bodies, 1);
    EXPECT_EQ(edges, LiquidBand::kCorners);
    EXPECT_EQ(streaks, r.streaks);
  }
}

// The band's body goes through the span loops where they take the
// painter: what it shows is Qt's drawing within 2 levels, both ways, as it
// grows, rests and fades, over a transparent strip and a painted one, at
// one and two device pixels a point.
TEST(GlassBand, SpanLoopsDrawWhatQtDraws) {
  // Paints one frame into a fresh image with the span loops on or off. The image has ratio times
  // as many pixels each way but still measures 640 by 96 points, so the same paint call fills it
  // at either ratio.
  const auto draw = [](double t, bool mine, bool painted, double ratio, bool spans) {
    QImage image(QSize(640, 96) * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(painted ? QColor(0x20, 0x30, 0x50) : QColor(Qt::transparent));
    StageTurnSpec spec;
    spec.myTurn = mine;
    spec.fullEffects = true;
    // The switch is static and outlasts this call, so it is turned on again below; otherwise later
    // drawing would keep the setting of the last run. The inner block ends the painter before that
    // happens and before the image is returned.
    ui::SpanCanvas::setEnabled(spans);
    {
      QPainter p(&image);
      p.setRenderHint(QPainter::Antialiasing);
      paintGlassTransition(p, QSizeF(640, 96), spec, t);
    }
    ui::SpanCanvas::setEnabled(true);
    return image;
  };
  for (const double t : {0.1, 0.3, 0.5, 0.9})
    for (const bool mine : {true, false})
      for (const bool painted : {false, true})
        for (const double ratio : {1.0, 2.0}) {
          SCOPED_TRACE(::testing::Message() << t << " " << mine << " " << painted << " " << ratio);
          // Four times, two sides, two backgrounds and two ratios make 32 pairs of images.
          EXPECT_LE(worstDifference(draw(t, mine, painted, ratio, false),
                                    draw(t, mine, painted, ratio, true)),
                    2);
        }
}

TEST(PaperStrip, SlidesInRestsAndSlidesOut) {
  const double W = 300;
  struct Row {
    double t, mine;
  };
  // The strip enters from a full width away, rests at 0 from 0.3 to 0.75 and leaves by the
  // opposite side. The other player's shift is the same with its sign turned.
  const Row rows[] = {{0, -W}, {0.3, 0}, {0.5, 0}, {0.75, 0}, {1, W}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.t);
    EXPECT_NEAR(paperShift(r.t, true, W), r.mine, 1e-9);
    EXPECT_NEAR(paperShift(r.t, false, W), -r.mine, 1e-9);
  }
}

TEST(PaperStrip, DrawsItsPictureOnlyForANewSize) {
  const StripPainter strip{.folds = 4};
  // A different fold count alone does not ask for a repaint.
  EXPECT_FALSE(strip.shouldRepaint(StripPainter{.folds = 2}));
  QImage image(321, 97, QImage::Format_ARGB32_Premultiplied);
  // The counter may already include other strips, so only the difference matters: three paints at
  // 321 by 97 add one render, and the first at 301 by 97 adds a second.
  const int before = StripPainter::renders();
  for (int i = 0; i < 3; ++i) {
    QPainter p(&image);
    strip.paint(p, QSizeF(321, 97));
  }
  EXPECT_EQ(StripPainter::renders(), before + 1);
  QPainter p(&image);
  strip.paint(p, QSizeF(301, 97));
  EXPECT_EQ(StripPainter::renders(), before + 2);
}

TEST(PaperStrip, NotchedEdgesAndFolds) {
  // A width of 56 gives four steps of 14. Step 1 at x = 14 is odd, so its y is 22 + 4 = 26; step 2
  // at x = 28 is back at 22.
  const QPainterPath outline = StripPainter{}.outline(QSizeF(56, 100));
  // The upper edge dips by 4 on odd steps of 14; the lower one counts from
  // the right end.
  std::vector<QPointF> top;
  // Element 0 is the starting point and is checked on its own below. Of the rest, y < 50 keeps the
  // upper half of the 100 high strip, in path order.
  for (int i = 1; i < outline.elementCount(); ++i) {
    const QPointF p = outline.elementAt(i);
    if (p.y() < 50) top.push_back(p);
  }
  // ... and the path closes back at its start.
  const std::vector<QPointF> want = {{14, 26}, {28, 22}, {42, 26}, {56, 22}, {0, 22}};
  EXPECT_EQ(outline.elementAt(0), QPointF(0, 22));
  EXPECT_EQ(top, want);
}

TEST(CandyPill, BouncesInRestsAndLeaves) {
  const double W = 400;
  struct Row {
    double t, dx;
  };
  // With W = 400 the pill starts 280 to the left, is in place from 0.45 to 0.78 and ends 280 to
  // the right.
  const Row rows[] = {{0, -0.7 * W}, {0.45, 0}, {0.6, 0}, {0.78, 0}, {1, 0.7 * W}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.t);
    EXPECT_NEAR(candyPill(r.t, true, true, W).dx, r.dx, 1e-9);
    EXPECT_NEAR(candyPill(r.t, false, true, W).dx, -r.dx, 1e-9);
  }
  // At these times the pill must have its true shape; 0.2, used below, falls within the squash.
  for (const double t : {0.0, 0.05, 0.1, 0.6, 0.8, 1.0}) {
    const PillPose p = candyPill(t, true, true, W);
    EXPECT_NEAR(p.sx, 1, 1e-12) << t;
    EXPECT_NEAR(p.sy, 1, 1e-12) << t;
  }
  EXPECT_GT(std::abs(candyPill(0.2, true, true, W).sx - 1), 0.01);
  // Full effects squash half again as much.
  const double full = candyPill(0.2, true, true, W).sx - 1;
  const double calm = candyPill(0.2, true, false, W).sx - 1;
  EXPECT_NEAR(full / calm, 1.5, 1e-9);
}

TEST(BounceOut, EndsAndBounces) {
  EXPECT_DOUBLE_EQ(bounceOut(0), 0);
  EXPECT_DOUBLE_EQ(bounceOut(1), 1);
  // 1 / 2.75 is about 0.364, so the curve reaches its end value early and has dropped below it
  // again by 0.55.
  EXPECT_NEAR(bounceOut(1 / 2.75), 1, 1e-12);  // the first landing
  EXPECT_LT(bounceOut(0.55), 1);               // up again
}

// One effect of one pack with the changes expected of it. speed, life and size multiply the stock
// value; gravity, drag and shape replace it, or leave it alone when empty, so short rows can omit
// them.
struct RecipeRow {
  const char* pack;
  std::optional<FxRecipe> (*tune)(std::string_view, const StageFxCtx&);
  const char* name;
  double speed, life, size;
  std::optional<double> gravity = std::nullopt, drag = std::nullopt;
  std::optional<FxShape> shape = std::nullopt;
};

TEST(PackRecipes, TuneTheStockRecipes) {
  // Fields are filled in order, so std::nullopt holds the place of gravity or drag where a later
  // one is given.
  const RecipeRow rows[] = {
      {"neon", &neonFx, "lineburst", 1.35, 0.75, 0.9},
      {"neon", &neonFx, "shatter", 1.35, 0.75, 0.9},
      {"neon", &neonFx, "needle", 1.35, 0.75, 0.9},
      {"neon", &neonFx, "ripple", 1.15, 0.85, 1},
      {"neon", &neonFx, "confetti", 1.15, 0.85, 1},
      {"glass", &glassFx, "ripple", 0.8, 1.35, 1.25, std::nullopt, 1.1},
      {"glass", &glassFx, "bubbles", 0.8, 1.35, 1.25, std::nullopt, 1.1},
      {"paper", &paperFx, "confetti", 0.85, 1.3, 1.5, 140, std::nullopt, FxShape::petal},
      {"paper", &paperFx, "fireworks", 0.85, 1.3, 1.5, 140, std::nullopt, FxShape::petal},
      {"paper", &paperFx, "ripple", 0.9, 1, 1.2},
      {"candy", &candyFx, "sprinkles", 1, 1, 1.35, 220, 1.0},
      {"candy", &candyFx, "confetti", 1, 1, 1.35, 220, 1.0},
      {"candy", &candyFx, "fireworks", 1, 1, 1.35, 220, 1.0},
      {"candy", &candyFx, "bubbles", 1, 1.2, 1.5},
      {"candy", &candyFx, "ripple", 1, 1.1, 1.2},
  };
  for (const RecipeRow& r : rows) {
    for (const bool full : {false, true}) {
      SCOPED_TRACE(std::string(r.pack) + " " + r.name + (full ? " full" : ""));
      const FxRecipe* stock = FxRecipes::byName(r.name);
      ASSERT_NE(stock, nullptr);
      const auto got = r.tune(r.name, StageFxCtx{.full = full});
      ASSERT_TRUE(got);
      // These packs change the count only by the 1.35 for full effects: a stock count of 20
      // becomes 27. The result is held at 1 or more.
      EXPECT_EQ(got->count,
                std::max(1, static_cast<int>(std::lround(stock->count * (full ? 1.35 : 1)))));
      EXPECT_DOUBLE_EQ(got->speed, stock->speed * r.speed);
      EXPECT_EQ(got->life, static_cast<int>(std::lround(stock->life * r.life)));
      EXPECT_DOUBLE_EQ(got->size, stock->size * r.size);
      EXPECT_DOUBLE_EQ(got->gravity, r.gravity.value_or(stock->gravity));
      EXPECT_DOUBLE_EQ(got->drag, r.drag.value_or(stock->drag));
      EXPECT_EQ(got->shape, r.shape.value_or(stock->shape));
      EXPECT_EQ(got->spread, stock->spread);
    }
  }
  // A name without a recipe gives an empty result in each pack, even with full effects.
  for (const auto tune : {&neonFx, &glassFx, &paperFx, &candyFx})
    EXPECT_FALSE(tune("plaid", StageFxCtx{.full = true}));
}

}  // namespace
}  // namespace qv::stage
