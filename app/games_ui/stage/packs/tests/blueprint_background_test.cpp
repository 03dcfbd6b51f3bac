/*
 * Checks the blueprint background both as a painter and as a live view. Sheet runs the painter on
 * a recording device, and layerOf names each recorded operation by its brush or pen, so tests can
 * compare layer lists, alphas and line ends without looking at pixels. Two tests paint real images
 * instead and compare the kept or row-loop drawing with Qt's own. Rig puts a view under a stage
 * scope with virtual time, so that tint blends, turn changes and repaints follow steps the test
 * makes itself.
 */
#include <gtest/gtest.h>

#include <QGradient>
#include <QPainter>
#include <QPicture>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "base/ui/frame_ticker.h"
#include "base/ui/span_canvas.h"
#include "base/value_notifier.h"
#include "base/virtual_scheduler.h"
#include "game_fx/flash_governor.h"
#include "games_ui/stage/ambient/ambient_drive.h"
#include "games_ui/stage/fx/easing.h"
#include "games_ui/stage/packs/blueprint.h"
#include "games_ui/stage/paint/testing/recording_device.h"
#include "games_ui/stage/ui/stage_scope.h"

namespace qv::stage {
namespace {

using namespace std::chrono_literals;
using blueprint::BackgroundPainter;
using testing::PaintOp;
using testing::RecordingDevice;

// Rounds to the nearest step, halves upward: 0.1 is 25.5 and becomes 26.
int byte(double a) {
  return static_cast<int>(std::lround(std::clamp(a, 0.0, 1.0) * 255));
}

// What each op of the sheet is, by its paint.
std::string layerOf(const PaintOp& op) {
  // The order of the tests matters. Fills are told by brush, then crosses and the other side's
  // turn line by colour, then the remaining turn line by width, and only what is left by alpha.
  if (op.fills()) {
    if (op.brush.style() == Qt::LinearGradientPattern) return "sheet";
    if (op.brush.style() == Qt::RadialGradientPattern) return "vignette";
    return "fill";
  }
  const QColor c = op.pen.color();
  if (c.rgb() == QColor::fromRgba(blueprint::kCross).rgb()) return "crosses";
  if (c.rgb() == QColor::fromRgba(blueprint::kTheirTurn).rgb()) return "turn";
  // The player's own turn line is drawn in kLine, so its width tells it instead of its colour.
  if (op.pen.widthF() == 1.5) return "turn";
  switch (c.alpha()) {
    case 51:
      return "ticks or rules";
    case 66:
      return "title";
  }
  // Splits the two grids at an alpha of 26. With a breath of 1.06 and a gain of 1, the minor lines
  // come to 19 and the major ones to 41.
  return c.alpha() < byte(0.1) ? "minor" : "major";
}

struct Sheet {
  fx::FlashGovernor flashes;
  // Holds a pointer to flashes, which therefore has to be declared before it.
  AmbientDrive drive{&flashes};
  base::ValueNotifier<double> clock{3.0};

  // The painter is taken by value, so setting its drive leaves the caller's copy alone. Whatever
  // drive the caller gave is replaced by the sheet's.
  std::vector<PaintOp> paint(BackgroundPainter painter, QSizeF size = {480, 320}) {
    painter.drive = &drive;
    RecordingDevice device(size.toSize());
    QPainter p(&device);
    painter.paint(p, size);
    p.end();
    return device.ops();
  }
  std::vector<std::string> layers(BackgroundPainter painter, QSizeF size = {480, 320}) {
    std::vector<std::string> out;
    for (const PaintOp& op : paint(painter, size)) out.push_back(layerOf(op));
    return out;
  }
};

// Pairs each line element with the point before it. A move starts a new piece without being joined
// to the last one, and curves are passed over.
std::vector<std::pair<QPointF, QPointF>> segments(const QPainterPath& path) {
  std::vector<std::pair<QPointF, QPointF>> out;
  for (int i = 1; i < path.elementCount(); ++i) {
    if (path.elementAt(i).isLineTo()) out.emplace_back(path.elementAt(i - 1), path.elementAt(i));
  }
  return out;
}

// The lists are compared whole, so a missing layer, an extra one or a change of order fails alike.
TEST(BlueprintBackground, LayersByQualityPhaseAndSize) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    StageQuality quality;
    bool playing;
    QSizeF size;
    V layers;
  };
  // The name with two meanings comes twice because the ruler's ticks and the title block's rules
  // share a pen alpha. Sizes without a title block lose the title and the second of the two.
  const V full = {"sheet",          "minor", "major",          "crosses", "vignette",
                  "ticks or rules", "title", "ticks or rules", "turn"};
  // The last two sizes sit at the limits: 56 − 56 = 0 for the height, and 23 − 5.06 − 18 = −0.06
  // for the width.
  const Case cases[] = {
      {"full", StageQuality::full, true, {480, 320}, full},
      {"lite",
       StageQuality::lite,
       true,
       {480, 320},
       {"sheet", "minor", "major", "crosses", "vignette", "turn"}},
      {"minimal", StageQuality::minimal, true, {480, 320}, {"sheet", "major", "vignette"}},
      {"finished",
       StageQuality::full,
       false,
       {480, 320},
       {"sheet", "minor", "major", "crosses", "vignette", "ticks or rules", "title",
        "ticks or rules"}},
      // Top h − 56 not positive: no title block.
      {"short",
       StageQuality::full,
       true,
       {480, 56},
       {"sheet", "minor", "major", "crosses", "vignette", "ticks or rules", "turn"}},
      // Left w − min(0.22 w, 190) − 18 not positive: none either.
      {"narrow",
       StageQuality::full,
       true,
       {23, 320},
       {"sheet", "minor", "major", "crosses", "vignette", "ticks or rules", "turn"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New for each case, so the drive carries nothing over from the one before.
    Sheet sheet;
    EXPECT_EQ(
        sheet.layers({.clock = &sheet.clock, .quality = c.quality, .playing = c.playing}, c.size),
        c.layers);
  }
}

TEST(BlueprintBackground, UnderReducedMotionTheGridRestsAtTheAmbientRestTime) {
  Sheet sheet;
  // With no clock the painter falls back on the rest time, and the turn line must be whole even
  // though its change lies far in the future.
  const auto ops = sheet.paint({.clock = nullptr,
                                .playing = true,
                                .myTurn = true,
                                .turnChangedAt = 1e9});  // would hide the line were it read
  const double T = AmbientDrive::kRestTime;
  EXPECT_NEAR(BackgroundPainter::drift(T), 9.7333, 1e-4);
  EXPECT_NEAR(BackgroundPainter::breath(T), 1.0599, 1e-4);
  // Read after painting, so it is the strength the drive holds once that frame is done.
  const double gain = sheet.drive.frame.strength;
  bool majorAtDrift = false;
  for (const PaintOp& op : ops) {
    const std::string layer = layerOf(op);
    if (layer == "minor") {
      EXPECT_EQ(op.pen.color().alpha(), byte(0.07 * 1.05995 * gain));
    }
    if (layer == "major") {
      EXPECT_EQ(op.pen.color().alpha(), byte(0.15 * 1.05995 * gain));
      // A drift of 9.7333 is 38.93 quarter pixels, which rounds to 39, so a vertical line is
      // expected at exactly 9.75.
      for (const auto& [a, b] : segments(op.path)) {
        // Drawn at the drift snapped to a quarter pixel.
        if (a.x() == b.x() && a.x() == 9.75) majorAtDrift = true;
      }
    }
    if (layer == "turn") {
      // Complete: the line from 18 to w/2 − 18 with its arrowheads and bars.
      const auto segs = segments(op.path);
      // One segment for the line, two for each of the two arrowheads and two bars make seven.
      ASSERT_EQ(segs.size(), 7u);
      EXPECT_EQ(segs[0].first, QPointF(18, 306));
      EXPECT_EQ(segs[0].second, QPointF(222, 306));
    }
  }
  EXPECT_TRUE(majorAtDrift);
}

TEST(BlueprintBackground, TurnLineRegrowsFromTheChangeOfTurnAndSitsOnTheTurnsSide) {
  struct Case {
    bool myTurn;
    double clock, changedAt;
    double left, right;  // of the line as drawn
  };
  // The ease is 1 − (1 − 0.5)⁴ = 0.9375, so the half-grown line reaches 95.625 either side of 360,
  // from 264.375 to 455.625.
  const double P = ease(Easing::easeOutQuart, 0.5);  // 0.25 s after the change
  // On a sheet 480 wide the player's line fills the left half and the other side's the right, each
  // 18 in from its half's ends. The first two cases lie 200 s after the change, when growth is
  // long over; the third catches it under way, spreading from the middle.
  const Case cases[] = {
      {true, 100, -100, 18, 222},
      {false, 100, -100, 258, 462},
      {false, 10.25, 10, 360 - 102 * P, 360 + 102 * P},
  };
  for (const Case& c : cases) {
    Sheet sheet;
    sheet.clock.set(c.clock);
    for (const PaintOp& op : sheet.paint({.clock = &sheet.clock,
                             .quality = StageQuality::lite,
                             .playing = true,
                             .myTurn = c.myTurn,
                             .turnChangedAt = c.changedAt})) {
      if (layerOf(op) != "turn") continue;
      EXPECT_EQ(op.pen.color().rgb(),
                QColor::fromRgba(c.myTurn ? blueprint::kLine : blueprint::kTheirTurn).rgb());
      const auto segs = segments(op.path);
      // The main line is the first segment of the path, ahead of the arrowheads and bars.
      EXPECT_NEAR(segs[0].first.x(), c.left, 1e-9);
      EXPECT_NEAR(segs[0].second.x(), c.right, 1e-9);
    }
  }
}

// One painter is drawn twice: straight onto an image, and through a QPicture that is replayed onto
// another. Both runs share the sheet and its clock, so the only difference left is how the layers
// are laid.
TEST(BlueprintBackground, OnTheRasterEngineTheKeptSheetAndVignetteDrawWhatTheLayersDraw) {
  for (const Argb tint : {0u, blueprint::moodTint(StageMood::victory)}) {
    for (const StageQuality quality : {StageQuality::full, StageQuality::minimal}) {
      SCOPED_TRACE(quality == StageQuality::full ? "full" : "minimal");
      Sheet sheet;
      const BackgroundPainter painter{.clock = &sheet.clock,
                                      .quality = quality,
                                      .tint = tint,
                                      .playing = true,
                                      .drive = &sheet.drive};
      QImage direct(400, 260, QImage::Format_ARGB32_Premultiplied);
      {
        QPainter p(&direct);
        painter.paint(p, QSizeF(400, 260));
      }
      // A picture records the layers as calls; replayed, they draw the
      // gradients themselves.
      QPicture layers;
      {
        QPainter p(&layers);
        painter.paint(p, QSizeF(400, 260));
      }
      QImage replayed(400, 260, QImage::Format_ARGB32_Premultiplied);
      replayed.fill(Qt::black);
      {
        QPainter p(&replayed);
        p.drawPicture(0, 0, layers);
      }
      // Keeps the largest difference in any colour channel of any pixel. Two steps out of 255 are
      // allowed for rounding; a shifted or missing layer would show as far more.
      int worst = 0;
      for (int y = 0; y < direct.height(); ++y) {
        for (int x = 0; x < direct.width(); ++x) {
          const QRgb a = direct.pixel(x, y), b = replayed.pixel(x, y);
          worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                            std::abs(qBlue(a) - qBlue(b))});
        }
      }
      EXPECT_LE(worst, 2);
    }
  }
}

// The grid, crosses, ticks and turn line go through the row loops' hairlines
// on the raster engine: Qt's own line drawing, pixel for pixel, at every
// drift phase the grid takes, on sizes whose lines end on and past the
// edges, and at DPR 2 (where the pen is two pixels wide and Qt draws it).
TEST(BlueprintBackground, TheRowLoopsDrawQtsLinesExactly) {
  struct Case {
    StageQuality quality;
    double clock;  // the drift's phase: a whole, half and quarter pixel
    QSize size;
    qreal ratio;
    bool myTurn;
  };
  const Case cases[] = {
      {StageQuality::full, 3.0, {400, 260}, 1, true},
      {StageQuality::full, 3.75, {401, 263}, 1, false},
      {StageQuality::lite, 4.5, {384, 288}, 1, true},
      {StageQuality::minimal, 5.25, {400, 260}, 1, true},
      {StageQuality::full, 3.75, {200, 130}, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size.width() * 10 + int(c.ratio));
    // Draws one case with the row loops on or off. The switch is not tied to this painter, so it
    // is set before the painter begins and turned on again before returning, or later drawing
    // would run without the loops.
    const auto draw = [&](bool loops, QSize size) {
      Sheet sheet;
      sheet.clock.set(c.clock);
      const BackgroundPainter painter{.clock = &sheet.clock,
                                      .quality = c.quality,
                                      .tint = blueprint::moodTint(StageMood::tense),
                                      .playing = true,
                                      .myTurn = c.myTurn,
                                      .drive = &sheet.drive};
      // The size is in logical pixels: 200 × 130 at a ratio of 2 makes a 400 × 260 image, while
      // the painter is still told 200 × 130.
      QImage image(size * c.ratio, QImage::Format_ARGB32_Premultiplied);
      image.setDevicePixelRatio(c.ratio);
      ui::SpanCanvas::setEnabled(loops);
      QPainter p(&image);
      painter.paint(p, QSizeF(size));
      p.end();
      ui::SpanCanvas::setEnabled(true);
      return image;
    };
    const QImage qt = draw(false, c.size);
    // Another size first, so that no picture kept from Qt's drawing is
    // laid down again.
    draw(true, c.size + QSize(1, 1));
    // An exact comparison, with no allowance for rounding.
    EXPECT_EQ(draw(true, c.size), qt);
  }
}

TEST(BlueprintBackground, RulerTicksRunToTheEdgesIncludingOneOnTheFarEdge) {
  // At 480 the last tick falls on the far edge itself; at 484 the edge lies beyond it and 480 is
  // still the last.
  for (const double w : {480.0, 484.0}) {
    SCOPED_TRACE(w);
    Sheet sheet;
    const auto ops = sheet.paint({.clock = &sheet.clock}, {w, 320});
    // The first match is the ruler, since the title block's rules are recorded after it.
    const auto ticks = std::find_if(
        ops.begin(), ops.end(), [](const PaintOp& op) { return layerOf(op) == "ticks or rules"; });
    ASSERT_NE(ticks, ops.end());
    // Starts below any tick, so a ruler without ticks fails the last check instead of passing
    // unseen.
    double last = -1;
    for (const auto& [a, b] : segments(ticks->path)) {
      // Picks the vertical segments that start on the top edge, which leaves out the ruler's other
      // lines.
      if (a.y() == 0 && a.x() == b.x()) {
        last = std::max(last, a.x());
        // Long every 60 px.
        EXPECT_EQ(b.y(), std::fmod(a.x(), 60) == 0 ? 9 : 5) << a.x();
      }
    }
    EXPECT_EQ(last, 480);
  }
}

// The view under a stage scope on virtual time.
struct Rig {
  // The scope gets its values and is attached before a test makes a view, so a ticker started by
  // the view runs on the virtual scheduler.
  Rig() {
    StageScope::Values v;
    v.scheduler = &scheduler;
    v.time = &scheduler.clock();
    scope.publish(v);
    scope.attach(&stage);
    stage.resize(320, 200);
    stage.show();
  }
  // The context points at the rig's clock and drive, so it must not outlive the rig.
  StageBuildCtx ctx(StageMood mood, bool myTurn = true, bool reduced = false,
                    StagePhase phase = StagePhase::playing) {
    StageBuildCtx c;
    c.state.mood = mood;
    c.state.myTurn = myTurn;
    c.state.phase = phase;
    c.reducedMotion = reduced;
    c.clock = &clock;
    c.ambient = &drive;
    return c;
  }
  // Members are destroyed from last to first: the stage goes first with the views it owns, while
  // the clock, drive and scheduler they use still exist.
  base::VirtualScheduler scheduler;
  fx::FlashGovernor flashes;
  AmbientDrive drive{&flashes};
  base::ValueNotifier<double> clock{0.0};
  StageScope scope;
  QWidget stage;
};

TEST(BlueprintBackground, MoodTintShowsAtOnceFirstThenTweensUnlessMotionIsReduced) {
  Rig rig;
  // Owned by the stage, which deletes it along with its other children.
  auto* view = new BlueprintBackground(rig.ctx(StageMood::victory), &rig.stage);
  view->resize(320, 200);
  view->show();
  EXPECT_EQ(view->tint(), 0x336EF3A5u);
  view->setContext(rig.ctx(StageMood::tense));
  // Setting the context only starts the blend; the tint moves when time does.
  EXPECT_EQ(view->tint(), 0x336EF3A5u);
  // Part of the way through: neither the old tint nor the new. Another 400 ms take it to 750 ms in
  // all, past the end, where the ticker has to be at rest.
  rig.scheduler.advance(350ms);
  const Argb half = view->tint();
  EXPECT_NE(half, 0x336EF3A5u);
  EXPECT_NE(half, 0x26FFD166u);
  rig.scheduler.advance(400ms);
  EXPECT_EQ(view->tint(), 0x26FFD166u);
  EXPECT_FALSE(view->tintTicker()->running());
  // Under reduced motion a new mood shows at once; calm is transparent.
  view->setContext(rig.ctx(StageMood::calm, true, true));
  EXPECT_EQ(view->tint(), 0u);
  EXPECT_EQ(view->painter().clock, nullptr);
}

TEST(BlueprintBackground, NotesTheStageClockAtAChangeOfTurnDuringPlayOnly) {
  Rig rig;
  // On the stack although it has a parent: declared after the rig, it is destroyed first and takes
  // itself off the stage, which would otherwise try to delete it.
  BlueprintBackground view(rig.ctx(StageMood::calm, true), &rig.stage);
  // The starting value lies far enough back that the turn line shows fully grown from the first
  // frame.
  EXPECT_EQ(view.turnChangedAt(), -100);
  rig.clock.set(4.5);
  view.setContext(rig.ctx(StageMood::calm, false));
  EXPECT_EQ(view.turnChangedAt(), 4.5);
  rig.clock.set(6);
  view.setContext(rig.ctx(StageMood::calm, false));  // the same turn
  EXPECT_EQ(view.turnChangedAt(), 4.5);
  // The turn does change here, from false to true, but the game is finished, so the noted time
  // must stay.
  view.setContext(rig.ctx(StageMood::victory, true, false, StagePhase::finished));
  EXPECT_EQ(view.turnChangedAt(), 4.5);
  // Read from the context's clock even under reduced motion.
  rig.clock.set(8);
  // The finished context left the turn at true, so false is a change again, this time during play.
  view.setContext(rig.ctx(StageMood::calm, false, true));
  EXPECT_EQ(view.turnChangedAt(), 8);
}

TEST(BlueprintBackground, RepaintsWhenTheGridHasMovedAndLaysTheLastPictureDownOtherwise) {
  Rig rig;
  auto* view = new BlueprintBackground(rig.ctx(StageMood::calm), &rig.stage);
  view->resize(320, 200);
  view->show();
  (void)view->grab();
  // Counted after the first grab, so the checks below see only renders caused by later changes.
  const int first = view->renders();
  (void)view->grab();
  EXPECT_EQ(view->renders(), first);
  // The grid creeps 0.02 px a frame: the same picture until it has moved a
  // quarter pixel.
  for (const double t : {0.016, 0.1}) {
    rig.clock.set(t);
    (void)view->grab();
  }
  EXPECT_EQ(view->renders(), first);
  // Now the grid has moved far enough for one new picture, and exactly one.
  rig.clock.set(0.2);
  (void)view->grab();
  EXPECT_EQ(view->renders(), first + 1);
  // A painter with the same inputs is the same picture; a new turn is not.
  BackgroundPainter a = view->painter(), b = a;
  EXPECT_FALSE(b.shouldRepaint(a));
  b.myTurn = !a.myTurn;
  EXPECT_TRUE(b.shouldRepaint(a));
  // Set back to equal, so that the missing clock is the only difference the last check sees.
  b = a;
  b.clock = nullptr;
  EXPECT_TRUE(b.shouldRepaint(a));
}

}  // namespace
}  // namespace qv::stage
