/*
 * Drives the placement widgets on a simulated stage and checks marks, row wins, lifts and board
 * state. The stage tests build a PiecesRig, place widgets on its board and move time by hand
 * through the rig's scheduler, so beats can be checked to the millisecond. Presses go through
 * QTest, and their result is read back from the shared StagePlacement: its ghost, pending wins,
 * waves and strike. PlacementBoards::active() is a static count that some tests read and also
 * assign.
 */
#include "games_ui/stage/ui/pieces/placement_pieces.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QTest>

#include "games_ui/stage/liquid/ui/liquid_surface.h"
#include "games_ui/stage/ui/stage_placement.h"
#include "games_ui/stage/ui/tests/stage_rig.h"

namespace qv::stage {
namespace {

using namespace std::chrono_literals;

// A neon stage with cells laid out on its board.
struct PiecesRig {
  PiecesRig(std::string pack = "neon") : rig(std::move(pack)) {}
  StagePlacement& placement() { return rig.view->placement(); }
  std::size_t waves() { return placement().fx().waves().size(); }
  template <class W>
  W* place(W* w, QRect at) {
    // Reparenting hides a widget, so show() has to come after it. The board then owns the widget,
    // and tests need not delete it.
    w->setParent(rig.board);
    w->setGeometry(at);
    w->show();
    rig.drain();
    return w;
  }
  testing::StageRig rig;
};

// u() is the progress of a placement: 0 at the start, kFall at the landing, 1 when settled. The
// run is 322 ms of fall, 32 ms of hit-stop and 378 ms of settling, 732 ms in all, and the test
// stops one millisecond before each border and then on it.
TEST(PlacementMark, FallsLandsHoldsAndSettlesOnTheBeats) {
  PiecesRig r;
  auto* placed = r.place(new PlacedMark(4, {}, nullptr, false), {100, 80, 60, 60});
  ASSERT_NE(placed->markView(), nullptr);
  PlacementMark& mark = *placed->markView();
  EXPECT_EQ(mark.u(), 0);
  const double firstAngle = mark.angle();
  placed->setState({"X", true, false});
  r.rig.scheduler.advance(321ms);
  EXPECT_EQ(mark.impacts(), 0);
  EXPECT_LT(mark.u(), MarkPainter::kFall);
  r.rig.scheduler.advance(1ms);  // 322 ms: the landing
  EXPECT_EQ(mark.impacts(), 1);
  EXPECT_EQ(mark.u(), MarkPainter::kFall);
  EXPECT_EQ(r.waves(), 1u);
  // The hit-stop (32 ms at hero) holds the mark still.
  r.rig.scheduler.advance(31ms);
  EXPECT_EQ(mark.u(), MarkPainter::kFall);
  r.rig.scheduler.advance(1ms + 377ms);
  EXPECT_LT(mark.u(), 1);
  r.rig.scheduler.advance(1ms);  // 322 + 32 + 378
  EXPECT_EQ(mark.u(), 1);
  // Another mark runs the whole placement again from a new direction.
  placed->setState({"O", true, false});
  EXPECT_EQ(mark.u(), 0);
  // 800 ms is longer than a whole run of 732 ms, so the second landing is included. impacts() adds
  // up over runs; a new mark does not reset it.
  r.rig.scheduler.advance(800ms);
  EXPECT_EQ(mark.impacts(), 2);
  EXPECT_NE(mark.angle(), firstAngle);
}

// There is no hit-stop to wait out here: the single impact comes at 150 ms, together with u()
// reaching 1, where the full run lands at 322 ms and settles later.
TEST(PlacementMark, ReducedMotionFadesInOver150msAndLandsAtTheEnd) {
  PiecesRig r;
  r.rig.settings.rm = true;
  r.rig.settings.notify();
  auto* placed = r.place(new PlacedMark(0, {}, nullptr, false), {100, 80, 60, 60});
  ASSERT_NE(placed->markView(), nullptr);
  placed->setState({"O", false, false});
  r.rig.scheduler.advance(149ms);
  EXPECT_EQ(placed->markView()->impacts(), 0);
  r.rig.scheduler.advance(1ms);
  EXPECT_EQ(placed->markView()->impacts(), 1);
  EXPECT_EQ(placed->markView()->u(), 1);
}

// The mark is given to the constructor instead of arriving through setState(), so no placement
// runs. The second of waiting outlasts a full run, so a late impact or wave would show.
TEST(PlacementMark, AMarkThereFromTheStartIsSettledWithoutImpactOrWhoosh) {
  PiecesRig r;
  auto* placed = r.place(new PlacedMark(2, {"X", true, false}, nullptr, true), {100, 80, 60, 60});
  ASSERT_NE(placed->markView(), nullptr);
  EXPECT_EQ(placed->markView()->u(), 1);
  r.rig.scheduler.advance(1s);
  EXPECT_EQ(placed->markView()->impacts(), 0);
  EXPECT_EQ(r.waves(), 0u);
}

TEST(PlacedMark, ARowPulsesByColumnAndStrikesOnceBetweenItsOuterCells) {
  PiecesRig r;
  std::vector<PlacedMark*> row;
  for (int i = 6; i < 9; ++i) {
    row.push_back(r.place(new PlacedMark(i, {"X", true, false}, nullptr, false),
                          {20 + 70 * (i - 6), 200, 60, 60}));
  }
  // The three marks win at the same moment and each leaves a pending win. The strike is formed
  // once kWinQuiet has passed, so the row gets one line from its first to its last cell.
  for (PlacedMark* m : row) m->setState({"X", true, true});
  EXPECT_EQ(r.placement().pendingWins().size(), 3u);
  r.rig.scheduler.advance(StagePlacement::kWinQuiet);
  ASSERT_TRUE(r.placement().fx().strikeFrom().has_value());
  const auto from = *r.placement().fx().strikeFrom(), to = *r.placement().fx().strikeTo();
  EXPECT_NEAR(std::abs(to.x - from.x), 140, 0.5);  // outer centres, 50 and 190
  // Pulses start 650, 780 and 910 ms after the win.
  const int delays[] = {650, 780, 910};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(PlacedMark::winDelayOf(6 + i).count(), delays[i]);
  }
  // 20 ms past each delay the column's mark pulses and the next does not yet.
  r.rig.scheduler.advance(670ms - StagePlacement::kWinQuiet);
  EXPECT_GT(row[0]->markView()->pulse(), 0);
  EXPECT_EQ(row[1]->markView()->pulse(), 0);
  // The clock stood at 670 ms after the win. This step leads to 800 and the next to 930, again 20
  // ms past a delay.
  r.rig.scheduler.advance(130ms);
  EXPECT_GT(row[1]->markView()->pulse(), 0);
  EXPECT_EQ(row[2]->markView()->pulse(), 0);
  r.rig.scheduler.advance(130ms);
  EXPECT_GT(row[2]->markView()->pulse(), 0);
}

// A plain QWidget host has no stage, so there is no markView() and the label shows instead. The
// mark still counts as a board while it lives, and the count drops back when the host deletes its
// children at the end of the block.
TEST(PlacedMark, OffTheStageTheFallbackShowsAndTheBoardCountStaysAboveZero) {
  const int before = PlacementBoards::active();
  {
    QWidget host;
    auto* label = new QLabel("x");
    auto* placed = new PlacedMark(0, {"X", true, false}, label, true, &host);
    host.show();
    EXPECT_EQ(placed->markView(), nullptr);
    EXPECT_TRUE(label->isVisible());
    EXPECT_EQ(PlacementBoards::active(), before + 1);
  }
  EXPECT_EQ(PlacementBoards::active(), before);
  // From zero, the lone mark must take back exactly what it added: one decrement too many would
  // leave the count below zero.
  PlacementBoards::active() = 0;
  { PlacedMark lone(0, {}, nullptr, false); }
  EXPECT_EQ(PlacementBoards::active(), 0);
}

TEST(PlacementCell, PressingAnEmptyPlaceableCellLiftsItAndReleasingClears) {
  // The ghost field is the expected outcome for both the stage's ghost and the cell's lift, since
  // the two must agree. An occupied cell, or one with canPlace false, ignores the press.
  struct Case {
    const char* name;
    std::optional<std::string> mark;
    bool canPlace;
    bool ghost;
  };
  for (const Case& c : {Case{"empty, can place", std::nullopt, true, true},
                        Case{"occupied", std::string("O"), true, false},
                        Case{"not this player's turn", std::nullopt, false, false}}) {
    SCOPED_TRACE(c.name);
    PiecesRig r;
    PlacementCellInputs in;
    in.index = 3;
    in.mark = c.mark;
    in.canPlace = c.canPlace;
    in.ghostMark = "O";
    auto* cell = r.place(new PlacementCell(in, nullptr), {100, 80, 60, 60});
    QTest::mousePress(cell->tile(), Qt::LeftButton, {}, QPoint(30, 30));
    const Ghost ghost = r.placement().ghost().value();
    EXPECT_EQ(ghost != nullptr, c.ghost);
    EXPECT_EQ(cell->lifted(), c.ghost);
    if (ghost != nullptr) {
      EXPECT_EQ(ghost->mark, "O");
      EXPECT_TRUE(cell->tile()->options().selected);
      ASSERT_NE(cell->placed()->markView(), nullptr);
      EXPECT_TRUE(cell->placed()->markView()->inputs().ghost);
    }
    QTest::mouseRelease(cell->tile(), Qt::LeftButton, {}, QPoint(30, 30));
    EXPECT_EQ(r.placement().ghost().value(), nullptr);
    EXPECT_FALSE(cell->lifted());
  }
}

// The tile's press squash and the cell's lift are two effects drawn at once;
// a widget holds one, so each sits on its own widget and neither frees the
// other's while a release, a rebuild of the stage or the cell's removal
// refreshes them (run under the address sanitizer this was a freed effect
// updated on the next refresh).
TEST(PlacementCell, PressAndLiftEffectsSurviveReleasesRebuildsAndRemoval) {
  PiecesRig r;
  PlacementCellInputs in;
  in.index = 3;
  in.canPlace = true;
  in.ghostMark = "O";
  auto* cell = r.place(new PlacementCell(in, nullptr), {100, 80, 60, 60});
  // The settings are notified once with the press held and once after the release, so a rebuild
  // meets both states. Repeating the round shows that a released cell can lift again.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    QTest::mousePress(cell->tile(), Qt::LeftButton, {}, QPoint(30, 30));
    r.rig.scheduler.advance(40ms);
    EXPECT_TRUE(cell->lifted());
    EXPECT_NE(cell->tile()->graphicsEffect(), nullptr);
    EXPECT_NE(cell->graphicsEffect(), nullptr);
    r.rig.settings.notify();
    r.rig.scheduler.advance(16ms);
    QTest::mouseRelease(cell->tile(), Qt::LeftButton, {}, QPoint(30, 30));
    // The lift effect is gone at once on release, while the tile's squash gets time to run out and
    // is checked after the two seconds below.
    EXPECT_EQ(cell->graphicsEffect(), nullptr);
    r.rig.settings.notify();
    r.rig.scheduler.advance(30ms);
  }
  r.rig.scheduler.advance(2s);
  EXPECT_EQ(cell->tile()->graphicsEffect(), nullptr);
  // Removed while pressed and lifted, then the stage rebuilds and the
  // ghost clears.
  QTest::mousePress(cell->tile(), Qt::LeftButton, {}, QPoint(30, 30));
  r.rig.scheduler.advance(40ms);
  // Deleting a child takes it out of its parent, so the board will not delete it again. The later
  // clearGhost() must not reach the dead cell.
  delete cell;
  r.rig.settings.notify();
  r.rig.scheduler.advance(1s);
  r.placement().clearGhost();
  r.rig.scheduler.advance(1s);
}

// A shock cell scales itself, never the child it holds: the child may be a
// liquid surface with its own press effect.
TEST(ShockCell, LiftsAroundALiquidSurfaceWithoutTakingItsEffect) {
  PiecesRig r;
  LiquidSurfaceOptions o;
  o.role = LiquidRole::tile;
  o.pressable = true;
  auto* surface = new LiquidSurface(new QWidget, o);
  auto* shock = r.place(new ShockCell(surface, std::string("cell-1")), {10, 10, 60, 60});
  QTest::mousePress(surface, Qt::LeftButton, {}, QPoint(5, 5));
  r.rig.scheduler.advance(40ms);
  ASSERT_NE(surface->graphicsEffect(), nullptr);
  (void)r.placement().setGhost(std::string("cell-1"), "");
  EXPECT_EQ(shock->scale(), 1.03);
  EXPECT_NE(shock->graphicsEffect(), nullptr);
  QTest::mouseRelease(surface, Qt::LeftButton, {}, QPoint(5, 5));
  r.placement().clearGhost();
  r.rig.settings.notify();
  r.rig.scheduler.advance(2s);
  EXPECT_EQ(shock->graphicsEffect(), nullptr);
  EXPECT_EQ(surface->graphicsEffect(), nullptr);
}

TEST(LiftOnTouch, LiftsThroughTheGhostUnlessABoardRunsItsOwnImpacts) {
  PiecesRig r;
  auto* button = new QWidget;
  auto* lift = r.place(new LiftOnTouch("maze-dir-up", button, true), {10, 10, 40, 40});
  // The count is static, so the value found here is put back at the end of the test.
  const int mounted = PlacementBoards::active();
  PlacementBoards::active() = 0;
  QTest::mousePress(button, Qt::LeftButton, {}, QPoint(5, 5));
  ASSERT_NE(r.placement().ghost().value(), nullptr);
  EXPECT_EQ(lift->shock()->scale(), 1.03);
  QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(lift->shock()->scale(), 1.0);
  // A card duel board is mounted: nothing lifts.
  PlacementBoards::active() = 1;
  QTest::mousePress(button, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(r.placement().ghost().value(), nullptr);
  EXPECT_EQ(lift->shock()->scale(), 1.0);
  QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(5, 5));
  PlacementBoards::active() = mounted;
}

TEST(ShockCell, ScalesOnlyForItsOwnIdAndNeverUnderReducedMotion) {
  PiecesRig r;
  auto* shock = r.place(new ShockCell(new QWidget, std::string("tgb-1-2")), {10, 10, 40, 40});
  auto* other = r.place(new ShockCell(new QWidget, std::nullopt), {60, 10, 40, 40});
  (void)r.placement().setGhost(std::string("tgb-1-2"), "");
  EXPECT_EQ(shock->scale(), 1.03);
  EXPECT_EQ(other->scale(), 1.0);
  r.placement().clearGhost();
  r.rig.settings.rm = true;
  r.rig.settings.notify();
  (void)r.placement().setGhost(std::string("tgb-1-2"), "");
  EXPECT_EQ(shock->scale(), 1.0);
}

TEST(PlacementBoard, WinThenResetLeavesNothingAndNotifiesTwice) {
  PlacementBoard board;
  int notes = 0;
  // Setting pressedCell or progress does not call this listener; the two notes expected at the end
  // belong to win() and reset().
  auto sub = board.listen([&] { ++notes; });
  board.pressedCell = 4;
  board.progress.set(0.6);
  board.win();
  EXPECT_EQ(board.winningCells, (std::vector<int>{6, 7, 8}));
  EXPECT_EQ(board.winCount, 1);
  board.reset();
  EXPECT_TRUE(board.winningCells.empty());
  EXPECT_FALSE(board.pressedCell.has_value());
  EXPECT_EQ(board.progress.value(), 0);
  EXPECT_EQ(notes, 2);
}

TEST(PlacementCell, GrabOfARowOnTheStage) {
  PiecesRig r("glass");
  std::vector<PlacementCell*> cells;
  for (int i = 0; i < 3; ++i) {
    PlacementCellInputs in;
    in.index = i;
    in.mark = i == 1 ? std::optional<std::string>() : std::optional<std::string>(i ? "O" : "X");
    cells.push_back(r.place(new PlacementCell(in, nullptr), {60 + 90 * i, 80, 80, 80}));
  }
  r.rig.scheduler.advance(1s);
  // QImage::save() does not create missing folders. The test checks that the picture could be
  // written, not what it shows.
  QDir().mkpath(QV_SCREENS_DIR);
  const QImage grab = r.rig.view->grab().toImage();
  EXPECT_TRUE(grab.save(QString(QV_SCREENS_DIR) + "/placement_cells_glass.png"));
}

}  // namespace
}  // namespace qv::stage
