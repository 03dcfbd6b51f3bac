#include "games_ui/stage/ui/pieces/mark_painter.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/ui/span_canvas.h"
#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/model/placement_tune.h"
#include "games_ui/stage/paint/testing/golden.h"

namespace qv::stage {
namespace {

MarkInputs placed(std::optional<LiquidStyle> style, std::string mark, double u, double k = 1) {
  MarkInputs in;
  in.mark = std::move(mark);
  in.style = style;
  in.palette = style ? &PackPalette::of(*style) : nullptr;
  in.u = u;
  in.k = k;
  in.angle = 0.7;
  return in;
}

int inkedPixels(const QImage& image) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) n += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
  }
  return n;
}

TEST(MarkPainter, AtTheLandingTheFallIsOverAndTheSquashIsAtItsLargest) {
  struct Case {
    std::optional<LiquidStyle> style;
    double k;
  };
  for (const Case c : {Case{LiquidStyle::neon, 1}, Case{LiquidStyle::candy, 1.45},
                       Case{LiquidStyle::glass, 0.45}, Case{std::nullopt, 0.75}}) {
    SCOPED_TRACE(c.k);
    const MarkPose pose = MarkPainter(placed(c.style, "X", MarkPainter::kFall, c.k)).pose(100);
    const MarkSig& sig = MarkSig::of(c.style);
    EXPECT_NEAR(pose.tilt, 0, 1e-9);
    EXPECT_NEAR(pose.offset.x(), 0, 1e-9);
    EXPECT_NEAR(pose.offset.y(), 0, 1e-9);
    EXPECT_NEAR(pose.hx, 1 + 1.6 * sig.squash * c.k, 1e-9);
    EXPECT_NEAR(pose.hy, 1 - 1.6 * sig.squash * c.k, 1e-9);
    EXPECT_NEAR(pose.scale, 1 + 0.2 * c.k, 1e-9);
    EXPECT_EQ(pose.echoes, 0);
  }
}

TEST(MarkPainter, FallPosesEchoesAndTilt) {
  // Halfway down: the mark is still away from the centre, tilted, and larger.
  const MarkPose mid = MarkPainter(placed(LiquidStyle::neon, "X", 0.23)).pose(100);
  EXPECT_LT(mid.tilt, 0);
  EXPECT_GT(std::hypot(mid.offset.x(), mid.offset.y()), 1);
  EXPECT_GT(mid.scale, 1);
  // Opponent's marks tilt less; retro never tilts.
  MarkInputs theirs = placed(LiquidStyle::neon, "O", 0.23);
  theirs.opponent = true;
  EXPECT_NEAR(MarkPainter(theirs).pose(100).tilt / mid.tilt, 0.25 / 0.35, 1e-9);
  EXPECT_EQ(MarkPainter(placed(LiquidStyle::retro, "X", 0.23)).pose(100).tilt, 0);
  // Echo counts follow the intensity: neon wild 7, calm 4.
  EXPECT_EQ(MarkPainter(placed(LiquidStyle::neon, "X", 0.2, kOf(PlacementIntensity::wild)))
                .pose(100)
                .echoes,
            7);
  EXPECT_EQ(MarkPainter(placed(LiquidStyle::neon, "X", 0.2, kOf(PlacementIntensity::calm)))
                .pose(100)
                .echoes,
            4);
}

TEST(MarkPainter, ColoursAndRepaints) {
  const PackPalette& pal = PackPalette::of(LiquidStyle::glass);
  MarkInputs x = placed(LiquidStyle::glass, "X", 1);
  EXPECT_EQ(MarkPainter(x).colour(), pal.primary);
  MarkInputs o = placed(LiquidStyle::glass, "O", 1);
  EXPECT_EQ(MarkPainter(o).colour(), pal.secondary);
  o.win = true;
  EXPECT_EQ(MarkPainter(o).colour(), pal.good);
  // Without a palette: the standard blue, pink and green.
  EXPECT_EQ(MarkPainter(placed(std::nullopt, "X", 1)).colour(), 0xFF2196F3u);
  EXPECT_EQ(MarkPainter(placed(std::nullopt, "O", 1)).colour(), 0xFFE91E63u);

  MarkInputs moved = x;
  moved.u = 0.3;  // a new value of the animation is no reason for a new painter
  EXPECT_FALSE(MarkPainter::shouldRepaint(moved, x));
  moved.angle = 1;
  EXPECT_TRUE(MarkPainter::shouldRepaint(moved, x));
  MarkInputs ghost = x;
  ghost.ghost = true;
  EXPECT_TRUE(MarkPainter::shouldRepaint(ghost, x));
}

TEST(MarkPainter, PathsOfTheGenericMarks) {
  const QPointF c(50, 50);
  // The O closes with an overlap of 0.06 turns: longer than its circle.
  const QPainterPath o = MarkPainter::path(std::nullopt, "O", c, 30, 1);
  EXPECT_NEAR(o.length(), 30 * MarkPainter::kORing, 0.5);
  EXPECT_NEAR(o.pointAtPercent(0).x(), 50, 0.01);
  EXPECT_NEAR(o.pointAtPercent(0).y(), 20, 0.01);
  // The X's second stroke overshoots its corner by up to 5 %.
  const double diagonal = std::hypot(60.0, 60.0);
  const QPainterPath x = MarkPainter::path(std::nullopt, "X", c, 30, 1);
  EXPECT_NEAR(x.length(), 2 * diagonal, 0.5);
  const QPainterPath over = MarkPainter::path(std::nullopt, "X", c, 30, 0.8);
  EXPECT_GT(over.length(), 2 * diagonal);
  EXPECT_LE(over.length(), 2.05 * diagonal + 0.01);
  // Early on only the first stroke is there.
  EXPECT_LT(MarkPainter::path(std::nullopt, "X", c, 30, 0.3).length(), diagonal);
}

TEST(MarkPainter, NothingInAnEmptyCellAndAFaintGhostWhenAsked) {
  auto draw = [](const MarkInputs& in, QSize size) {
    return testing::renderImage(size, [&](QPainter& p) { MarkPainter(in).paint(p, QSizeF(size)); });
  };
  MarkInputs empty;
  empty.style = LiquidStyle::neon;
  EXPECT_EQ(inkedPixels(draw(empty, {60, 60})), 0);
  empty.ghost = true;
  EXPECT_GT(inkedPixels(draw(empty, {60, 60})), 0);
  // A cell of no size draws nothing at all.
  EXPECT_EQ(
      inkedPixels(
          draw(placed(LiquidStyle::neon, "X", 1), {60, 0}).convertToFormat(QImage::Format_ARGB32)),
      0);
}

TEST(MarkPainter, RendersMatchTheirReferences) {
  struct Case {
    const char* name;
    MarkInputs in;
  };
  MarkInputs reduced = placed(LiquidStyle::glass, "O", 0.5);
  reduced.reduced = true;
  MarkInputs idle = placed(LiquidStyle::candy, "X", 1);
  idle.clock = 0.3;  // in the idle gleam
  MarkInputs ghost;
  ghost.ghost = true;
  ghost.ghostMark = "O";
  ghost.style = LiquidStyle::paper;
  ghost.palette = &PackPalette::of(LiquidStyle::paper);
  const Case cases[] = {
      {"mark_neon_x_falling", placed(LiquidStyle::neon, "X", 0.3)},
      {"mark_glass_o_landing", placed(LiquidStyle::glass, "O", 0.55)},
      {"mark_retro_x_settling", placed(LiquidStyle::retro, "X", 0.7)},
      {"mark_candy_x_idle", idle},
      {"mark_glass_o_reduced", reduced},
      {"mark_paper_ghost", ghost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The references are Qt's drawing; the span loops' is held to Qt's
    // below.
    ui::SpanCanvas::setEnabled(false);
    const QImage image = testing::renderImage(
        {96, 96}, [&](QPainter& p) { MarkPainter(c.in).paint(p, QSizeF(96, 96)); });
    ui::SpanCanvas::setEnabled(true);
    const auto result = testing::compareGolden(image, QV_GOLDEN_DIR, c.name, 6);
    EXPECT_TRUE(result.ok) << result.message;
  }
}

// Largest difference of any premultiplied channel: what the pictures add
// to a stage (a faint edge pixel's colour alone says nothing).
int premultipliedDifference(const QImage& a, const QImage& b) {
  int worst = 0;
  for (int y = 0; y < a.height(); ++y) {
    const uchar* p = a.constScanLine(y);
    const uchar* q = b.constScanLine(y);
    for (int i = 0; i < a.width() * 4; ++i) worst = std::max(worst, std::abs(p[i] - q[i]));
  }
  return worst;
}

// The strokes go through the span loops under the marks' tilts and
// squashes: every style's mark through its fall, landing and settle is
// Qt's picture within 2 levels per stroke, 3 where strokes overlap.
TEST(MarkPainter, SpanStrokesDrawWhatQtDraws) {
  const std::optional<LiquidStyle> styles[] = {
      LiquidStyle::neon,   LiquidStyle::glass,   LiquidStyle::candy,  LiquidStyle::paper,
      LiquidStyle::cosmic, LiquidStyle::holo,    LiquidStyle::sunset, LiquidStyle::stained,
      LiquidStyle::clay,   LiquidStyle::origami, LiquidStyle::ink,    std::nullopt};
  for (const auto& style : styles) {
    for (const char* mark : {"X", "O"}) {
      for (const double u : {0.12, 0.3, 0.44, 0.5, 0.62, 0.8, 1.0}) {
        SCOPED_TRACE(std::string(mark) + " at " + std::to_string(u));
        MarkInputs in = placed(style, mark, u);
        in.clock = 0.4;
        auto draw = [&] {
          return testing::renderImage(
              {120, 110}, [&](QPainter& p) { MarkPainter(in).paint(p, QSizeF(120, 110)); });
        };
        ui::SpanCanvas::setEnabled(false);
        const QImage qt = draw();
        ui::SpanCanvas::setEnabled(true);
        EXPECT_LE(premultipliedDifference(qt, draw()), 3);
      }
    }
  }
}

}  // namespace
}  // namespace qv::stage
