/*
 * Checks the stained glass pack from its geometry up to its widget. Path helpers are probed with
 * contains() and with their first elements, and the effect painters, the nave and the banner text
 * are recorded and counted by colour, pen and kind. The nave is checked twice over: NavePainter
 * draws straight into a device or image, with or without kept NaveLayers, and the StainedNave
 * widget must give the same picture while redrawing less often. Times are passed in as plain
 * numbers or set on a ValueNotifier, so no test waits.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QRadialGradient>

#include <cmath>
#include <numbers>

#include "base/value_notifier.h"
#include "games_ui/stage/ambient/ambient_drive.h"
#include "games_ui/stage/packs/hooks/screen_arcs.h"
#include "games_ui/stage/packs/hooks/stained_glass_art.h"
#include "games_ui/stage/packs/motion/stained_motion.h"
#include "games_ui/stage/packs/stained_glass.h"
#include "games_ui/stage/paint/qt_colour.h"
#include "games_ui/stage/paint/testing/recording_device.h"

namespace qv::stage {
namespace {

using testing::PaintOp;
using testing::RecordingDevice;
constexpr double kPi = std::numbers::pi;

// Runs draw on a recorder and returns what was painted. The painter has to end before the
// operations are read, hence the inner block.
template <class Draw>
std::vector<PaintOp> record(Draw&& draw, QSize size = {400, 300}) {
  RecordingDevice device(size);
  {
    QPainter p(&device);
    draw(p);
  }
  return device.ops();
}

// Matches a stroke by its exact colour, alpha included, and by pen width. Widths are floating
// point, so they get a small tolerance.
bool strokedIn(const PaintOp& op, Argb colour, double width) {
  return op.strokes() && op.pen.color().rgba() == colour &&
         std::abs(op.pen.widthF() - width) < 1e-9;
}

// Both values change sign on conversion, since Qt measures angles counter-clockwise while these
// are clockwise on the screen.
TEST(StainedArcs, ClockwiseRadiansBecomeQtDegrees) {
  // A quarter turn back toward the top: Qt counts it as +90°.
  EXPECT_EQ(qtArc(kPi / 2, -kPi / 2), (QtArc{-90, 90}));
  // A clockwise half turn from three o'clock keeps its start at 0 and gets a span of -180°.
  EXPECT_EQ(qtArc(0, kPi), (QtArc{0, -180}));
}

TEST(StainedLancet, CornersAreNotchesAboutTheCornerPointsAndTheTopIsPointed) {
  // r = 9 on 20 × 20: notches of 20 / 3.2 = 6.25, a point 0.16 × 20 = 3.2 high.
  const QRectF box(0, 0, 20, 20);
  // The radius of 9 asked for exceeds 6.25, so here the size of the box decides how large the
  // notches are.
  const QPainterPath lancet = stainedLancetPath(box, 9);
  const double c = 6.25, d = 3.2;
  EXPECT_NEAR(lancet.boundingRect().top(), 0, 1e-9);
  // The outline begins on the left edge where the top-left notch ends, at 3.2 + 6.25 = 9.45.
  EXPECT_EQ(QPointF(lancet.elementAt(0)), QPointF(0, d + c));
  // Every notch is a quarter circle about its corner: points on it lie c
  // away, and the corner itself is cut out.
  const struct {
    // The probe lies 1.2 px in from the corner both ways, about 1.7 px away. A plain rectangle
    // would contain it, but a notch of 6.25 cuts it out.
    QPointF corner, inside;
  } notches[] = {{{0, d}, {1.2, d + 1.2}},
                 {{20, d}, {18.8, d + 1.2}},
                 {{20, 20}, {18.8, 18.8}},
                 {{0, 20}, {1.2, 18.8}}};
  const QPolygonF outline = lancet.toFillPolygon();
  for (const auto& n : notches) {
    SCOPED_TRACE(n.corner.x() * 100 + n.corner.y());
    EXPECT_FALSE(lancet.contains(n.inside));
    int onArc = 0;
    for (const QPointF& p : outline) {
      if (std::abs(std::hypot(p.x() - n.corner.x(), p.y() - n.corner.y()) - c) < 1e-6) ++onArc;
    }
    // A quarter circle drawn as one cubic meets the true circle exactly at its two ends and its
    // middle. Elsewhere it strays by up to about 0.0017 px at this radius, far beyond the 1e-6
    // allowed, so three points are what can be relied on.
    EXPECT_GE(onArc, 3);
  }
  EXPECT_TRUE(lancet.contains(QPointF(10, 1)));     // under the apex
  EXPECT_FALSE(lancet.contains(QPointF(2, 1)));     // beside it
  EXPECT_TRUE(lancet.contains(QPointF(10, 19.5)));  // the flat bottom
  // This point is about 9.3 px from the top-left corner point, just past the notch, so glass must
  // begin again there.
  EXPECT_TRUE(lancet.contains(QPointF(c + 0.3, d + c + 0.3)));
}

TEST(StainedWindow, ArchSpringsAtTheSmallerOfHalfTheHeightAndTheFraction) {
  const struct {
    QRectF box;
    // The arch is the smaller of spring × width and half the height: 0.62 × 100 = 62 stays below
    // 200, while 0.8 × 100 = 80 is held at 50.
    double spring, arch;
  } cases[] = {{{0, 0, 100, 400}, 0.62, 62}, {{0, 0, 100, 100}, 0.8, 50}};
  for (const auto& c : cases) {
    const QPainterPath w = stainedWindowPath(c.box, c.spring);
    EXPECT_EQ(QPointF(w.elementAt(0)), c.box.bottomLeft());
    // The path starts at the bottom left and goes straight up to where the arch springs; the next
    // two probes show that the top is closed in the middle and open at the corner.
    EXPECT_EQ(QPointF(w.elementAt(1)), QPointF(0, c.arch));
    EXPECT_TRUE(w.contains(QPointF(50, 1)));
    EXPECT_FALSE(w.contains(QPointF(2, 2)));
  }
}

TEST(StainedShard, LengthFollowsTheIndexAndOddShardsSpinTheOtherWay) {
  // Measures a shard between path elements 0 and 3, its two ends, and returns the length and the
  // direction in radians.
  const auto axis = [](int i, double t) {
    const std::vector<PaintOp> ops = record([&](QPainter& p) {
      paintStainedShard(p, {200, 150}, i, 0xFFC9304F, 20, t, 1, 0.3, 100, 1);
    });
    const QPainterPath& shard = ops.front().path;
    const QPointF a = shard.elementAt(0), b = shard.elementAt(3);
    return std::pair{std::hypot(b.x() - a.x(), b.y() - a.y()),
                     std::atan2(b.y() - a.y(), b.x() - a.x())};
  };
  // As parts of the 20 passed in, the lengths are 0.47, 0.35 and 0.71 for indices 5, 4 and 3. They
  // vary with the index but do not simply grow with it.
  EXPECT_NEAR(axis(5, 0).first, 9.4, 1e-9);
  EXPECT_NEAR(axis(4, 0).first, 7, 1e-9);
  EXPECT_NEAR(axis(3, 0).first, 14.2, 1e-9);
  // Half way through its life each has turned 0.45 from its direction.
  EXPECT_NEAR(axis(5, 0.5).second, 0.3 - 0.45, 1e-9);
  // The even shard turns forward from 0.3 to 0.75; the odd one above turns back to -0.15.
  EXPECT_NEAR(axis(4, 0.5).second, 0.3 + 0.45, 1e-9);
}

TEST(StainedBloom, RisesAndFallsWithinItsLifeAndIsGoneAtItsEnds) {
  // Returns the alpha at the centre of the glow, or -1 when nothing was painted. A negative result
  // below therefore means that the bloom is gone, not merely faint.
  const auto glow = [](double t) {
    const auto ops = record([&](QPainter& p) {
      paintStainedBloom(p, {200, 150}, 0xFF8CF5DE, false, 40, t, 1);
    });
    if (ops.empty()) return -1.0;
    // The cast relies on the disc being painted first and with a radial gradient; the first stop
    // is the gradient's centre.
    const auto* g = static_cast<const QRadialGradient*>(ops.front().brush.gradient());
    EXPECT_EQ(ops.size(), 9u);  // the disc and eight rays
    return double(g->stops().front().second.alphaF());
  };
  EXPECT_LT(glow(0), 0);
  // The end itself already counts as over: at 1.6 nothing is painted.
  EXPECT_LT(glow(1.6), 0);
  EXPECT_LT(glow(1.7), 0);
  // The peak falls half way through the 1.6. Colours hold alpha in steps of 1/255, about 0.004,
  // which the tolerance allows for.
  EXPECT_NEAR(glow(0.8), 0.2, 0.005);
  EXPECT_LT(glow(0.4), glow(0.8));
  EXPECT_LT(glow(1.2), glow(0.8));
}

TEST(StainedImpact, FadesAsTheSquareOfWhatIsLeftAndEndsAt1100ms) {
  const std::array<Argb, 3> colours = {0xFFF2B33D, 0xFF74A9FF, 0xFF8CF5DE};
  const auto ops = [&](double age) {
    return record([&](QPainter& p) { paintStainedImpact(p, {200, 150}, colours, 3, 60, age, 1); });
  };
  // An impact aged exactly 1.1 draws nothing, so the end is not part of its life.
  EXPECT_TRUE(ops(1.1).empty());
  EXPECT_TRUE(ops(2).empty());
  const auto live = ops(0.55);
  // The lancet ring, then seven shards each filled and outlined.
  ASSERT_EQ(live.size(), 1u + 7u * 2u);
  // At 0.55 half of the life is left and its square is 0.25: the ring starts from 0.55 and gives
  // about 0.14, the shards from 0.85 and give about 0.21.
  EXPECT_NEAR(live.front().pen.color().alphaF(), 0.55 * 0.25, 0.005);
  EXPECT_NEAR(live[1].brush.color().alphaF(), 0.85 * 0.25, 0.005);
}

TEST(StainedGlow, StaysInsideTheShapeAndBrightensItsInnerEdge) {
  QImage image(80, 80, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, and the zero-alpha checks below need a cleared one.
  image.fill(Qt::transparent);
  const QRectF box(10, 10, 60, 60);
  const QPainterPath lancet = stainedLancetPath(box, 9);
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    paintStainedGlow(p, lancet, box, 0xFF2D63D6, true, 1);
  }
  EXPECT_EQ(qAlpha(image.pixel(5, 40)), 0);   // outside
  // This pixel is inside the box but outside the lancet, so it shows that the light is clipped to
  // the path and not to the rectangle.
  EXPECT_EQ(qAlpha(image.pixel(12, 15)), 0);  // in the top-left notch
  EXPECT_GT(qAlpha(image.pixel(40, 40)), 0);  // the light
  // The edge band is brighter than the light just inside it.
  EXPECT_GT(qBlue(image.pixel(11, 50)), qBlue(image.pixel(16, 50)));
}

TEST(StainedNave, WindowCountIsOddAndEachWindowAtMost150Wide) {
  const struct {
    double width;
    int windows;
  } cases[] = {{300, 3}, {700, 5}, {1200, 7}, {2000, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    AmbientDrive drive;
    const auto ops = record(
        [&](QPainter& p) {
          NavePainter(StageMood::calm, std::nullopt, StageQuality::full, drive)
              .paint(p, QSizeF(c.width, 400));
        },
        QSize(int(c.width), 400));
    int frames = 0;
    for (const PaintOp& op : ops) {
      // One 6 px frame stroke per window is what makes the windows countable.
      if (!strokedIn(op, kStainedFrame, 6)) continue;
      ++frames;
      // The cap decides at 2000 px: seven windows take up at most 7 × 150 = 1050, and the rest of
      // the width is left between and beside them. The bounds are those of the path, without the
      // pen.
      EXPECT_LE(op.path.boundingRect().width(), 150 + 1e-9);
    }
    EXPECT_EQ(frames, c.windows);
  }
}

TEST(StainedNave, MiddleWindowGlowsAtFourTenthsAndOuterWindowsMore) {
  for (const double width : {700.0, 1200.0}) {
    // The count is odd, so halving it gives the true middle: index 2 of 5, or 3 of 7.
    const int mid = NavePainter::windowCount(width) / 2;
    for (const double time : {0.0, 7.3, 41.0}) {
      const double g = NavePainter::windowGlow(width, mid, time, 1);
      // The light wavers by up to 6 % around 0.4, that is between 0.376 and 0.424, whatever the
      // time.
      EXPECT_GE(g, 0.4 * 0.94);
      EXPECT_LE(g, 0.4 * 1.06);
      // 0.94 × 0.6 = 0.564 lies above the highest value allowed for the middle window, so the
      // outermost one is brighter at each of these times.
      EXPECT_GT(NavePainter::windowGlow(width, 0, time, 1), 0.94 * 0.6);
      // Gain scales the light.
      EXPECT_NEAR(NavePainter::windowGlow(width, mid, time, 0.7), 0.7 * g, 1e-12);
    }
  }
}

TEST(StainedNave, PanesLeadingAndRoseFollowTheWindowWidthAndQuality) {
  // 280 px: three windows 67.2 wide (one column); 300 px: 72 wide (two).
  const struct {
    double width;
    StageQuality quality;
    // Panes come in five rows, so one column gives 5 and two give 10. At minimal quality a window
    // is a single pane.
    int panesPerWindow;
    bool verticalLead, rose;
  } cases[] = {
      {280, StageQuality::full, 5, false, true},
      {300, StageQuality::full, 10, true, true},
      {300, StageQuality::lite, 10, true, false},
      {300, StageQuality::minimal, 1, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width * 10 + int(c.quality));
    AmbientDrive drive;
    const auto ops = record(
        [&](QPainter& p) {
          NavePainter(StageMood::calm, std::nullopt, c.quality, drive).paint(p, {c.width, 500});
        },
        QSize(int(c.width), 500));
    int panes = 0, vertical = 0, roses = 0;
    for (const PaintOp& op : ops) {
      // Glass is told from frames and light by its solid fill without a stroke.
      if (op.fills() && !op.strokes() && op.brush.style() == Qt::SolidPattern) {
        const QColor colour = op.brush.color();
        for (const Argb j : kStainedJewels) {
          // Alpha is masked off before comparing, since the colour tells that it is a pane
          // whatever its opacity.
          if ((colour.rgba() & 0xFFFFFF) == (j & 0xFFFFFF)) ++panes;
        }
      }
      if (op.strokes() && op.pen.color().rgb() == QColor::fromRgba(kStainedLead).rgb()) {
        const QRectF b = op.path.boundingRect();
        // An upright lead line has a path without width. The height limit keeps short pieces out,
        // and horizontal leads fail the width test.
        if (b.width() == 0 && b.height() > 100) ++vertical;
        // A rose shows up as a lead stroke of width 2 whose bounds are square.
        if (b.width() > 0 && std::abs(b.width() - b.height()) < 1e-6 && op.pen.widthF() == 2)
          ++roses;
      }
    }
    EXPECT_EQ(panes, 3 * c.panesPerWindow);
    EXPECT_EQ(vertical, c.verticalLead ? 3 : 0);
    EXPECT_EQ(roses, c.rose ? 3 : 0);
  }
}

TEST(StainedNave, KeptLayersDrawTheSameNave) {
  // Draws the nave at one fixed time onto black, with kept layers when given some and directly for
  // nullptr. A new drive for each call keeps the two pictures independent.
  const auto picture = [](NaveLayers* layers, StageQuality quality, StageMood mood) {
    AmbientDrive drive;
    QImage image(420, 260, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter p(&image);
    NavePainter(mood, 3.0, quality, drive, layers).paint(p, {420, 260});
    // The image must have no active painter on it when it is returned.
    p.end();
    return image;
  };
  // Shared by the cases, so what an earlier case built can serve a later one.
  NaveLayers layers;
  const struct {
    StageQuality quality;
    StageMood mood;
    // The expected running total: the repeated case reuses the layers, while the change of quality
    // and mood builds them a second time.
    int builds;
  } cases[] = {{StageQuality::full, StageMood::calm, 1},
               {StageQuality::full, StageMood::calm, 1},
               {StageQuality::minimal, StageMood::defeat, 2}};
  for (const auto& c : cases) {
    const QImage direct = picture(nullptr, c.quality, c.mood);
    const QImage kept = picture(&layers, c.quality, c.mood);
    int worst = 0;
    for (int y = 0; y < direct.height(); ++y) {
      for (int x = 0; x < direct.width(); ++x) {
        const QRgb a = direct.pixel(x, y), b = kept.pixel(x, y);
        worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                          std::abs(qBlue(a) - qBlue(b))});
      }
    }
    // Going through a kept layer rounds the colours once more, so a channel may differ by 2 out of
    // 255.
    EXPECT_LE(worst, 2) << int(c.quality);
    EXPECT_EQ(layers.builds(), c.builds);
  }
}

TEST(StainedNave, RepaintsForMoodAndQualityAndNotForAnotherProgress) {
  base::ValueNotifier<double> clock(0);
  AmbientDrive drive;
  StageBuildCtx ctx{.clock = &clock, .ambient = &drive};
  StainedNave nave(ctx);
  const struct {
    StageMood mood;
    StageQuality quality;
    double progress;
    // The total so far, as the steps build on each other. Progress moves from 0.9 to 0.95 without
    // adding to it; the new mood and the new quality add one each.
    int restyles;
  } steps[] = {{StageMood::calm, StageQuality::full, 0.5, 0},
               {StageMood::tense, StageQuality::full, 0.9, 1},
               {StageMood::tense, StageQuality::full, 0.95, 1},
               {StageMood::tense, StageQuality::lite, 0.95, 2}};
  for (const auto& s : steps) {
    ctx.state.mood = s.mood;
    ctx.state.progress = s.progress;
    ctx.quality = s.quality;
    nave.setContext(ctx);
    EXPECT_EQ(nave.restyles(), s.restyles);
  }
}

// The nave's kept picture is drawn again only when the glass's colours
// change, and is at every clock value what a drawing at that value gives
// (a painter on a drive of its own, stepped the same way); the picture the
// nave hands an effect is that picture.
TEST(StainedNave, DrawsAgainOnlyWhenTheGlassChangesAndShowsEveryFrameAsDrawn) {
  base::ValueNotifier<double> clock(0);
  AmbientDrive drive;
  StageBuildCtx ctx{.clock = &clock, .ambient = &drive};
  StainedNave nave(ctx);
  nave.resize(420, 260);
  AmbientDrive own;
  NaveLayers layers;
  int steps = 0;
  // A quarter is exact in binary, so t carries no rounding error over these 120 steps.
  for (double t = 0; t < 30; t += 0.25, ++steps) {
    SCOPED_TRACE(t);
    clock.set(t);
    QImage drawn(nave.size(), QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    {
      QPainter p(&drawn);
      NavePainter(StageMood::calm, t, StageQuality::full, own, &layers)
          .paint(p, QSizeF(nave.size()));
    }
    std::uint64_t serial = 0;
    const QImage* picture = nave.currentPicture(1.0, serial);
    ASSERT_NE(picture, nullptr);
    // Here the match must be exact, unlike in the test above, because both pictures are composed
    // from kept layers.
    ASSERT_EQ(*picture, drawn);
    // The serial follows the number of renders, so an unchanged serial tells the receiver that the
    // picture is the same one.
    EXPECT_EQ(serial, std::uint64_t(nave.renders()));
  }
  EXPECT_GT(nave.renders(), 1);
  // Fewer than 60 renders for 120 clock values, while more than one shows that the glass did
  // change.
  EXPECT_LT(nave.renders(), steps / 2);
  std::uint64_t serial = 0;
  // The picture is kept at pixel ratio 1, and a request for another ratio gets none.
  EXPECT_EQ(nave.currentPicture(2.0, serial), nullptr);
}

TEST(StainedText, EntriesAndTheAmberGlowOverTime) {
  const StainedText& style = StainedText::instance();
  const struct {
    StageBannerKind kind;
    bool reduced;
    int ms;
  } entries[] = {{StageBannerKind::win, false, 1500},      {StageBannerKind::draw, false, 1500},
                 {StageBannerKind::yourTurn, false, 1000}, {StageBannerKind::go, false, 800},
                 {StageBannerKind::count, false, 800},     {StageBannerKind::win, true, 150}};
  // The last row repeats the win banner with reduced motion, which cuts its 1500 ms to 150.
  for (const auto& e : entries) {
    StageBannerSpec spec;
    spec.kind = e.kind;
    spec.reduced = e.reduced;
    EXPECT_EQ(style.entry(spec).count(), e.ms);
  }
  EXPECT_EQ(StainedText::glowAlpha(0), 0);
  EXPECT_EQ(StainedText::glowAlpha(1), 0);
  // The glow is absent at both ends of the entry and reaches 0.45 half way.
  EXPECT_DOUBLE_EQ(StainedText::glowAlpha(0.5), 0.45);
}

TEST(StainedText, GlowsOnlyAboveMinimalQualityAndOutsideReducedMotion) {
  const struct {
    StageQuality quality;
    bool reduced;
    bool glow;
  } cases[] = {{StageQuality::full, false, true},
               {StageQuality::lite, false, true},
               {StageQuality::minimal, false, false},
               {StageQuality::full, true, false}};
  for (const auto& c : cases) {
    StageBannerSpec spec;
    spec.kind = StageBannerKind::ready;
    spec.text = "READY?";
    spec.style.size = 40;
    spec.quality = c.quality;
    spec.reduced = c.reduced;
    const auto ops = record(
        [&](QPainter& p) { StainedText::instance().build(p, QRectF(0, 0, 400, 120), spec, 0.9); });
    int images = 0, texts = 0;
    for (const PaintOp& op : ops) {
      // The glow is recorded as an image and the letters as text, so the two are counted apart.
      images += op.kind == PaintOp::Kind::image;
      texts += op.kind == PaintOp::Kind::text;
    }
    EXPECT_EQ(images, c.glow ? 1 : 0) << int(c.quality);
    // Letter by letter at full quality, the whole words otherwise.
    EXPECT_EQ(texts, c.quality == StageQuality::full && !c.reduced ? 6 : 1);
  }
}

TEST(StainedFx, TunesEveryRecipeAndKnowsNoOther) {
  const StageFxCtx ctx{false};
  // The base is the recipe as the context tunes it, and the pack's factors apply on top of that.
  const auto base = ctx.tune("bloom");
  const auto tuned = stainedFx("bloom", ctx);
  // Both optionals are dereferenced next, so a missing recipe has to stop the test.
  ASSERT_TRUE(base && tuned);
  EXPECT_DOUBLE_EQ(tuned->speed, base->speed * 0.7);
  EXPECT_EQ(tuned->life, static_cast<int>(std::lround(base->life * 1.6)));
  EXPECT_DOUBLE_EQ(tuned->size, base->size * 1.2);
  // Drag is set to a fixed value and does not depend on the recipe.
  EXPECT_DOUBLE_EQ(tuned->drag, 1.3);
  EXPECT_FALSE(stainedFx("no such recipe", ctx));
}

}  // namespace
}  // namespace qv::stage
