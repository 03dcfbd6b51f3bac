/*
 * Drives the choreography's widgets on a rigged stage, where time passes as a test advances the
 * rig's scheduler. The layer tests launch a flight through StageChoreo, step it and look at the
 * layer's host, its ticker and the painted pixels. The hit and anchor tests emit stage events or
 * move anchors and check who takes the moment. The react tests fire a cue and follow the wrapped
 * element from picture back to live child.
 */
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include "base/ui/frame_ticker.h"
#include "base/ui/testing/shown_window.h"
#include "games_ui/stage/choreo/stage_choreo.h"
#include "games_ui/stage/choreo/ui/choreo_layer.h"
#include "games_ui/stage/choreo/ui/choreo_owned_view.h"
#include "games_ui/stage/choreo/ui/choreo_react.h"
#include "games_ui/stage/hero/hero_choreo.h"
#include "games_ui/stage/hero/ui/hero_anchor.h"
#include "games_ui/stage/hero/ui/hero_layer.h"
#include "games_ui/stage/liquid/stage_liquid.h"
#include "games_ui/stage/model/placement_tune.h"
#include "games_ui/stage/paint/testing/golden.h"
#include "games_ui/stage/ui/stage_placement.h"
#include "games_ui/stage/ui/tests/stage_rig.h"
#include "games_ui/stage/ui/variety.h"

namespace qv::stage {
namespace {

using namespace std::chrono_literals;
using testing::StageRig;

// The placement level is shared by all stages, so the destructor puts it back to hero for the
// tests that follow.
struct Level {
  explicit Level(PlacementIntensity i) { PlacementTune::level().set(i); }
  ~Level() { PlacementTune::level().set(PlacementIntensity::hero); }
};

// Follows one flight through its life: in the air at 160 ms, landed by 560 ms and gone by 760 ms.
// The ticker must run only between launch and the end.
TEST(ChoreoLayer, FliesAGrabOfThePieceLandsItAndStopsItsTicker) {
  StageRig rig("neon");
  StageView& v = *rig.view;
  ChoreoLayer* layer = v.choreoLayer();
  ASSERT_NE(layer, nullptr);
  EXPECT_TRUE(layer->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_FALSE(layer->ticker().running());
  const auto choreo = StageChoreo::of(rig.board->cell);
  ASSERT_TRUE(choreo);
  const auto from = choreo->centreOf(rig.board->cell);
  ASSERT_TRUE(from);
  // The start is given in stage coordinates, the same ones fly() takes for its two ends.
  EXPECT_EQ(*from, QPointF(130, 110));
  int landed = 0;
  choreo->fly(rig.board->cell, *from, {60, 60}, {300, 200}, {.onLand = [&] { ++landed; }});
  ASSERT_EQ(layer->host().flights.size(), 1u);
  EXPECT_FALSE(layer->host().flights[0].picture.isNull());
  EXPECT_TRUE(layer->ticker().running());
  rig.scheduler.advance(160ms);
  QImage frame(v.size(), QImage::Format_ARGB32_Premultiplied);
  frame.fill(Qt::transparent);
  // render() calls the layer's paintEvent() directly, so a paint is counted without a window on
  // screen.
  layer->render(&frame);
  EXPECT_GT(layer->paints(), 0);
  rig.scheduler.advance(400ms);
  EXPECT_EQ(landed, 1);
  // The landing itself sends one wave through the placement's effects; the flight was not launched
  // as quiet.
  EXPECT_EQ(v.placement().fx().waves().size(), 1u);
  rig.scheduler.advance(200ms);
  // Landing does not end the flight at once: the host stays busy a little longer, so this is
  // checked 200 ms later.
  EXPECT_FALSE(layer->host().busy());
  EXPECT_FALSE(layer->ticker().running());
}

TEST(ChoreoLayer, AStageMidFlightShowsThePieceOnItsArcWithItsTrail) {
  StageRig rig("cosmic", "tictactoe", 5, {480, 320});
  // The cell has to fill its own background, or the picture taken at launch would not carry the
  // colour looked for below.
  rig.board->cell->setAutoFillBackground(true);
  QPalette palette;
  palette.setColor(QPalette::Window, QColor(0xFF, 0xB0, 0x4D));
  rig.board->cell->setPalette(palette);
  const auto choreo = StageChoreo::of(rig.board->cell);
  ASSERT_TRUE(choreo);
  choreo->fly(rig.board->cell, {130, 110}, {60, 60}, {400, 240}, {.quiet = true});
  // After the wind-up 318 ms of the travel have passed, about 61% of it, so the piece is well
  // clear of both ends.
  rig.scheduler.advance(448ms);  // cosmic: 130 ms wind-up, 520 ms travel
  const Flight& f = rig.view->choreoLayer()->host().flights.at(0);
  ASSERT_FALSE(f.landed);
  EXPECT_EQ(f.trail.size(), 8u);
  const QImage shot = rig.view->grab().toImage();
  // The piece's colour sits at its pose on the arc, away from the cell.
  const QColor at = shot.pixelColor(f.position.toPoint());
  // The cell's colour has red 255 and green 176; the lower bounds leave room for the pose and for
  // blending at the piece's edge.
  EXPECT_GT(at.red(), 200);
  EXPECT_GT(at.green(), 120);
  QDir().mkpath(QV_SCREENS_DIR "/stage/moments");
  shot.save(QV_SCREENS_DIR "/stage/moments/stage_flight.png");
}

// A flight damages only the stage it can draw on: every pixel its picture
// and trail paint, on every frame of its travel, in every style, lies
// within its reach, and the reach is a small part of the stage.
TEST(ChoreoLayer, AFlightsReachHoldsEveryPixelItPaints) {
  for (const auto& [pack, style] : testing::kTestPackStyles) {
    SCOPED_TRACE(pack);
    StageRig rig(pack, "tictactoe", 5, {480, 320});
    rig.board->cell->setAutoFillBackground(true);
    const auto choreo = StageChoreo::of(rig.board->cell);
    ASSERT_TRUE(choreo);
    choreo->fly(rig.board->cell, {130, 110}, {60, 60}, {400, 240}, {.strong = true});
    ChoreoLayer& layer = *rig.view->choreoLayer();
    QImage drawn(layer.size(), QImage::Format_ARGB32_Premultiplied);
    int frames = 0;
    // The cap of 80 frames, 1280 ms, keeps a flight that never ends from hanging the test; the
    // check after the loop then fails.
    while (layer.host().busy() && frames < 80) {
      rig.scheduler.advance(16ms);
      ++frames;
      // The reach is taken after the step and before the render, so both speak of the same pose.
      const QRegion reach = flightsReach(layer.host());
      drawn.fill(Qt::transparent);
      layer.render(&drawn);
      for (int y = 0; y < drawn.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(drawn.constScanLine(y));
        for (int x = 0; x < drawn.width(); ++x) {
          // Even the faintest pixel counts, since one left outside the reach would stay on screen
          // as a smear once the piece moves on.
          if (qAlpha(row[x]) != 0) {
            ASSERT_TRUE(reach.contains(QPoint(x, y))) << x << "," << y << " frame " << frames;
          }
        }
      }
      long area = 0;
      // The rectangles of a QRegion do not overlap, so their areas can simply be added.
      for (const QRect& r : reach) area += static_cast<long>(r.width()) * r.height();
      EXPECT_LT(area, drawn.width() * drawn.height() / 3);
    }
    EXPECT_FALSE(layer.host().busy());
  }
}

// On screen a stage with a piece in the air repaints what the flight
// damaged; what is shown stays what a full paint of the stage draws. The
// other layers are hidden, as their own damage would hide a flight's.
TEST(ChoreoLayer, AShownStageRepaintingAFlightsDamageShowsTheWholeFrame) {
  StageRig rig("neon", "tictactoe", 5, {480, 320});
  rig.board->cell->setAutoFillBackground(true);
  StageView& view = *rig.view;
  auto repaint = [&] { ui::testing::repaintDamage(view); };
  auto shown = [&] { return ui::testing::shownPixels(view); };
  // Only an exposed window has shown pixels to compare, so nothing is measured before that.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  repaint();
  ASSERT_FALSE(shown().isNull());
  const auto choreo = StageChoreo::of(rig.board->cell);
  ASSERT_TRUE(choreo);
  choreo->fly(rig.board->cell, {130, 110}, {60, 60}, {400, 240}, {.quiet = true});
  // The pixels of the stage repainted at each frame.
  ui::testing::RepaintedPixels repainted;
  view.installEventFilter(&repainted);
  for (QWidget* layer : view.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    // What stays visible is the child that holds the choreography layer, and the backdrop that the
    // flight is painted over.
    if (!layer->isAncestorOf(view.choreoLayer()) &&
        dynamic_cast<VarietyBackdrop*>(layer) == nullptr) {
      layer->hide();
    }
  }
  // Works off the damage that hiding the layers caused, so the first counted frame holds the
  // flight's own.
  repaint();
  for (int frame = 0; frame < 40 && view.choreoLayer()->host().busy(); ++frame) {
    repainted.pixels = 0;
    rig.scheduler.advance(16ms);
    repaint();
    EXPECT_LT(repainted.pixels, view.width() * view.height() / 3) << "frame " << frame;
    // The grab below paints the whole stage, which is not the flight's damage, so the counter is
    // taken off while it runs.
    view.removeEventFilter(&repainted);
    const QImage whole = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    view.installEventFilter(&repainted);
    // The match must be exact: a missed strip of trail or an old piece left behind shows up as a
    // difference.
    ASSERT_EQ(testing::worstDifference(shown(), whole), 0) << "frame " << frame;
  }
}

// A bare widget has no scope at all, while the flat pack has a stage but neither of the two
// layers, so callers must expect null from both getters.
TEST(ChoreoLayer, OffStageOrFlatThereIsNoChoreography) {
  QWidget alone;
  EXPECT_FALSE(StageChoreo::of(&alone));
  StageRig flat("flat");
  EXPECT_FALSE(StageChoreo::of(flat.board->cell));
  EXPECT_EQ(flat.view->choreoLayer(), nullptr);
  EXPECT_EQ(flat.view->heroLayer(), nullptr);
}

TEST(StageHits, AHeroGamesMomentGoesToTheHeroAndTheLiquidStillReacts) {
  StageRig rig("neon", "trivia");
  StageView& v = *rig.view;
  // One hit has two effects: the hero takes the moment for its plates, and the liquid still gets
  // its impulse and counts the streak.
  rig.model.bus().emitAt(StageEvent::hit);
  EXPECT_TRUE(v.heroOwns());
  EXPECT_TRUE(v.liquid().controller().hasImpulses());
  EXPECT_EQ(v.liquid().streak, 1);
  // The plate does not have to be there at once; it is looked for 300 ms after the hit.
  rig.scheduler.advance(300ms);
  ASSERT_EQ(v.hero().plates.size(), 1u);
  EXPECT_EQ(v.hero().plates[0].beat.glyph, HeroGlyph::check);
  EXPECT_NE(v.heroLayer(), nullptr);
  // The end of the turn gives the moment back, so the hero no longer owns it.
  rig.model.bus().emitAt(StageEvent::turnEnd);
  EXPECT_FALSE(v.heroOwns());
}

TEST(StageHits, ABoardWithItsOwnChoreographyKeepsItsMomentsFromTheLiquid) {
  StageRig rig("neon", "tictactoe");
  // A second stage shows that ownership is kept per director: a board that stages its own moves
  // must not silence the liquid of another stage.
  StageRig other("neon", "tictactoe");
  {
    ChoreoOwned owned;
    attachToStage(owned, rig.board->cell);
    EXPECT_TRUE(ChoreoOwner::owns(rig.director));
    EXPECT_FALSE(ChoreoOwner::owns(other.director));
    rig.model.bus().emitAt(StageEvent::move);
    EXPECT_FALSE(rig.view->liquid().controller().hasImpulses());
    other.model.bus().emitAt(StageEvent::move);
    EXPECT_TRUE(other.view->liquid().controller().hasImpulses());
    rig.model.bus().emitAt(StageEvent::win);  // not a board moment
    EXPECT_TRUE(rig.view->liquid().controller().hasImpulses());
  }
  // Leaving the block destroyed the ChoreoOwned, and that alone releases the director; no call to
  // detach is needed.
  EXPECT_FALSE(ChoreoOwner::owns(rig.director));
}

TEST(HeroAnchor, AnActiveAnchorOnTheStageIsWhereTheMomentLands) {
  StageRig rig("neon", "trivia");
  auto* anchor = new HeroAnchor("correct", true, new QLabel("Paris"), rig.board);
  anchor->setGeometry(20, 200, 300, 40);
  anchor->show();
  HeroChoreo& hero = rig.view->hero();
  EXPECT_EQ(anchor->hero(), &hero);
  // The anchor's centre in the board is (20 + 150, 200 + 20) = (170, 220). The point is asked for
  // in stage coordinates, where x is 60 greater.
  EXPECT_EQ(hero.anchorPoint("correct"), QPointF(230, 220));
  // Renaming moves the registration: the old name must stop answering at once.
  anchor->setName("picked");
  EXPECT_FALSE(hero.anchorPoint("correct"));
  anchor->setActive(false);
  EXPECT_FALSE(hero.anchorPoint("picked"));
  anchor->setActive(true);
  // Deleted while active, the anchor has to take itself out of the hero, or the hero would be left
  // with a dangling entry.
  delete anchor;
  EXPECT_FALSE(hero.anchorPoint("picked"));
}

// Puts a wrapped label on the rig's board, so that the view finds the stage scope through its
// parents.
struct ReactRig : StageRig {
  explicit ReactRig(std::string pack = "neon") : StageRig(std::move(pack)) {
    react = new ChoreoReact(cue, new QLabel("tile"), board);
    react->setGeometry(10, 10, 80, 40);
    react->show();
  }
  ChoreoCue cue;
  ChoreoReact* react;
};

TEST(ChoreoReact, AFiringPlaysItsMoveWithTheGainScaledAndEndsAtRest) {
  struct Case {
    PlacementIntensity level;
    double gain;
  };
  // The cue fires with its default gain, so what is read back is the level's factor: 0.45 and
  // 1.45, the two ends of the clamp in on().
  for (const Case c :
       {Case{PlacementIntensity::calm, 0.45}, Case{PlacementIntensity::wild, 1.45}}) {
    SCOPED_TRACE(c.gain);
    Level level(c.level);
    ReactRig rig;
    rig.cue.fire(ChoreoMove::pulse);
    ASSERT_TRUE(rig.react->playing());
    EXPECT_DOUBLE_EQ(rig.react->gain(), c.gain);
    EXPECT_EQ(rig.react->durationMs(), 520);
    EXPECT_FALSE(rig.react->child()->isVisible());  // drawn as a picture meanwhile
    // 528 ms is 33 frames of 16 ms, the first whole frame past the 520 ms of the pulse.
    rig.scheduler.advance(528ms);
    EXPECT_FALSE(rig.react->playing());
    EXPECT_TRUE(rig.react->child()->isVisible());
    EXPECT_EQ(rig.react->pose(), PiecePose{});
  }
}

TEST(ChoreoReact, ASecondFiringRestartsWithItsOwnMove) {
  ReactRig rig("neon");
  rig.cue.fire(ChoreoMove::pop);
  rig.scheduler.advance(160ms);
  EXPECT_GT(rig.react->value(), 0.3);
  rig.cue.fire(ChoreoMove::jolt, 0.8);
  EXPECT_EQ(rig.react->move(), ChoreoMove::jolt);
  EXPECT_EQ(rig.react->durationMs(), 300);
  // The value is back at 0 before any new tick, so the jolt does not begin at the point the pop
  // had reached.
  EXPECT_EQ(rig.react->value(), 0);
  // 160 ms of the jolt's 300 leaves it playing; 320 ms is past its end. Time counted from the
  // first firing would have ended it already.
  rig.scheduler.advance(160ms);
  EXPECT_TRUE(rig.react->playing());
  rig.scheduler.advance(160ms);
  EXPECT_FALSE(rig.react->playing());
}

TEST(ChoreoReact, AFiringOffStageFlatOrReducedIsConsumed) {
  {
    // No parent means no stage scope, so the firing stops before a ticker is made.
    ChoreoCue cue;
    ChoreoReact alone(cue, new QLabel("x"));
    cue.fire(ChoreoMove::pop);
    EXPECT_FALSE(alone.playing());
  }
  ReactRig rig("neon");
  rig.settings.rm = true;  // the user's reduced motion
  rig.settings.notify();
  rig.cue.fire(ChoreoMove::jolt);
  EXPECT_FALSE(rig.react->playing());
  rig.settings.rm = false;
  rig.settings.notify();
  // Gives a wrongly kept firing time to start after motion is allowed again.
  rig.scheduler.advance(100ms);
  EXPECT_FALSE(rig.react->playing());  // the consumed firing plays nothing later
  rig.cue.fire(ChoreoMove::jolt);
  EXPECT_TRUE(rig.react->playing());
}

}  // namespace
}  // namespace qv::stage
