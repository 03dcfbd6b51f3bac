#include <gtest/gtest.h>

#include <QAccessible>
#include <QDir>
#include <QTest>
#include <QVBoxLayout>

#include "base/ui/frame_ticker.h"
#include "games_core/game_bests.h"
#include "games_engine_canvas/jigsaw_session.h"
#include "games_engine_canvas/ui/jigsaw_view.h"
#include "games_engine_canvas/ui/tests/canvas_board_rig.h"
#include "games_ui/stage/choreo/testing/recording_stage.h"
#include "games_ui/stage/style/style_director.h"
#include "games_ui/stage/ui/tests/stage_rig.h"
#include "games_ui/ui/board/game_view_container.h"
#include "games_ui/ui/board/game_widgets.h"

namespace qv::games::canvas {
namespace {

using testing::BoardScreen;
using testing::CanvasGame;

JigsawView* jigsawOf(const BoardScreen& s) {
  return s.find<JigsawView>();
}

Json viewOf(CanvasGame& g) {
  return g.rig.a.controller->view();
}

int homeX(int piece, int size) {
  return static_cast<int>(std::lround((piece % size + 0.5) * 1000.0 / size));
}
int homeY(int piece, int size) {
  return static_cast<int>(std::lround((piece / size + 0.5) * 1000.0 / size));
}

// A pointer on one board's table with exact times.
struct TablePointer {
  JigsawView* board;
  QPointF at;
  void press(QPointF p) {
    at = p;
    QTest::mousePress(board->table(), Qt::LeftButton, {}, p.toPoint());
  }
  void moveTo(QPointF p) {
    at = p;
    QMouseEvent e(QEvent::MouseMove, p, board->table()->mapToGlobal(p), Qt::NoButton,
                  Qt::LeftButton, {});
    QApplication::sendEvent(board->table(), &e);
  }
  void release() { QTest::mouseRelease(board->table(), Qt::LeftButton, {}, at.toPoint()); }
};

// The topmost loose piece's centre, where a press finds it.
int topLoose(JigsawView* v) {
  const auto order = v->stacking();
  return order.back();
}

void tapPiece(JigsawView* v, int piece) {
  const QPointF c = v->piece(piece)->centre();
  QTest::mouseClick(v->table(), Qt::LeftButton, {}, c.toPoint());
}

TEST(JigsawBoard, GeometryTimesAndMilestones) {
  const JigsawGeometry g = JigsawGeometry::of(jigsawTableSide(408, 2000), 5);
  EXPECT_EQ(g.side, 400);
  EXPECT_EQ(g.d, 250);
  EXPECT_EQ(g.g, 75);
  EXPECT_EQ(g.cellPx, 50);
  EXPECT_EQ(g.pieceSide(), 80);
  EXPECT_EQ(g.toPx({-300, -300}), QPointF(0, 0));
  EXPECT_EQ(g.toPx({1300, 1300}), QPointF(400, 400));
  EXPECT_EQ(jigsawTableSide(408, std::nullopt), 400);
  EXPECT_EQ(jigsawTableSide(900, 300), 292);
  EXPECT_EQ(jigsawTime(0), "0:00");
  EXPECT_EQ(jigsawTime(65999), "1:05");
  EXPECT_EQ(jigsawTime(600000), "10:00");
  struct Case {
    int before, after, count, milestone;
  };
  for (const Case& c :
       {Case{6, 9, 36, 1}, Case{8, 20, 36, 2}, Case{9, 10, 36, 0}, Case{26, 27, 36, 3},
        Case{35, 36, 36, 4}, Case{0, 16, 16, 4}, Case{9, 9, 36, 0}, Case{10, 9, 36, 0}}) {
    EXPECT_EQ(jigsawMilestone(c.before, c.after, c.count), c.milestone)
        << c.before << "->" << c.after;
  }
  // Flights: off the stage 1 ms; paper drops from large, others lift.
  EXPECT_EQ(JigsawFlight::of(std::nullopt).ms, 1);
  EXPECT_EQ(JigsawFlight::of(stage::LiquidStyle::neon).ms, 190);
  EXPECT_NEAR(JigsawFlight::of(stage::LiquidStyle::paper).scaleAt(0), 1.45, 1e-9);
  EXPECT_NEAR(JigsawFlight::of(stage::LiquidStyle::candy).scaleAt(0.5), 1.14, 1e-9);
  EXPECT_NEAR(JigsawFlight::of(std::nullopt).scaleAt(0.5), 1.05, 1e-9);
}

TEST(JigsawBoard, ReadsPeerViewsDefensively) {
  auto view = [](Json size, int n) {
    Json v{{"size", size},
           {"x", Json(std::vector<int>(n, 0))},
           {"y", Json(std::vector<int>(n, 0))},
           {"lockedBy", Json(std::vector<Json>(n, nullptr))}};
    return v;
  };
  EXPECT_TRUE(readJigsawView(view(4, 16)));
  for (const Json& bad : {view(0, 0), view(3, 9), view(7, 49), view("4", 16), view(4.5, 16),
                          view(4, 15), Json{{"size", 4}}}) {
    EXPECT_FALSE(readJigsawView(bad)) << bad.dump();
  }
  Json v = view(4, 16);
  v["order"] = {3, 99, 3, -1, 0, "x", 15};
  const auto s = readJigsawView(v);
  ASSERT_TRUE(s);
  std::vector<int> want = {3, 0, 15, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
  EXPECT_EQ(s->order, want) << "bad and repeated entries skipped, the rest after";
}

// The deal at the rooms the full-screen game gets in the smallest window
// and at 1280 x 720: every loose piece's box lies on the table, none on
// another (a pixel shared at most, as a person sees them).
TEST(JigsawBoard, DealtPiecesLieOnTheTableApartAtEveryRoom) {
  struct Room {
    int width, height;
  };
  for (const Room room : {Room{568, 372}, Room{1048, 607}}) {
    for (int size : {4, 5, 6}) {
      SCOPED_TRACE(::testing::Message() << room.width << "x" << room.height << " size " << size);
      CanvasGame game{"jigsaw", Json{{"size", size}}, room.width, room.height};
      JigsawView* v = jigsawOf(*game.host);
      ASSERT_NE(v, nullptr);
      const QRect table = v->table()->rect();
      ASSERT_GT(table.width(), 100);
      for (int i = 0; i < size * size; ++i) {
        const QRect box = v->piece(i)->geometry();
        EXPECT_TRUE(table.contains(box)) << "piece " << i << " at " << box.x() << "," << box.y();
        for (int j = 0; j < i; ++j) {
          const QRect o = box.intersected(v->piece(j)->geometry());
          EXPECT_FALSE(o.width() >= 3 && o.height() >= 3) << "piece " << i << " on " << j;
        }
      }
    }
  }
}

struct JigsawGame : ::testing::Test {
  CanvasGame game{"jigsaw", Json{{"size", 4}}, 700, 820};
  JigsawView* host() { return jigsawOf(*game.host); }
  JigsawView* guest() { return jigsawOf(*game.guest); }
};

TEST_F(JigsawGame, APeerViewOfSizeZeroShowsThePlaceholder) {
  ASSERT_NE(guest(), nullptr);
  Json v = game.rig.b.controller->view();
  v["size"] = 0;
  v["x"] = Json::array();
  v["y"] = Json::array();
  v["lockedBy"] = Json::array();
  game.hostState(v, "");
  EXPECT_EQ(guest(), nullptr);
  EXPECT_NE(game.guest->find<MissingGameView>(), nullptr);
  // A good view brings the board back.
  game.hostState(game.rig.a.controller->view(), "");
  EXPECT_NE(guest(), nullptr);
}

TEST_F(JigsawGame, TextsAndLabels) {
  JigsawView* v = host();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->progressText(), "Placed: 0 of 16 · You: 0 · Friend bob: 0");
  EXPECT_EQ(v->hint()->text(), "Drag pieces to their place, or tap a piece and then a cell.");
  EXPECT_FALSE(v->cancelButton()->isVisible());
  EXPECT_EQ(v->piece(4)->accessibleName(), "Piece 5 of 16, not placed");
  EXPECT_EQ(v->cellTarget(0, 0), nullptr) << "no targets without a selection";
  v->piece(4)->click();  // the accessibility tap
  EXPECT_EQ(v->selected(), 4);
  EXPECT_EQ(v->piece(4)->accessibleName(), "Piece 5 of 16, not placed, selected");
  EXPECT_EQ(v->hint()->text(), "Piece 5 selected. Tap a cell to place it.");
  EXPECT_TRUE(v->cancelButton()->isVisible());
  EXPECT_GE(v->cancelButton()->width(), 44);
  EXPECT_GE(v->cancelButton()->height(), 44);
  ASSERT_NE(v->cellTarget(1, 2), nullptr);
  EXPECT_EQ(v->cellTarget(1, 2)->accessibleName(), "Row 2, column 3, empty");
  EXPECT_EQ(v->piece(4)->scale(), 1.07);
  v->cancelButton()->click();
  EXPECT_FALSE(v->selected());
  EXPECT_EQ(v->cellTarget(0, 0), nullptr);
}

TEST_F(JigsawGame, TapAPieceThenItsCellLocksItAndPeerLockClearsASelection) {
  JigsawView* h = host();
  JigsawView* g = guest();
  const int p = topLoose(h);
  tapPiece(h, p);
  EXPECT_EQ(h->selected(), p);
  // A wrong cell moves it there, the right one locks it.
  const int wrong = (p + 1) % 16;
  QTest::mouseClick(h->cellTarget(wrong / 4, wrong % 4), Qt::LeftButton);
  game.settle();
  EXPECT_FALSE(viewOf(game)["lockedBy"][p].is_string());
  EXPECT_EQ(viewOf(game)["x"][p], homeX(wrong, 4));
  EXPECT_FALSE(h->selected()) << "a cell tap ends the selection";
  tapPiece(h, p);
  QTest::mouseClick(h->cellTarget(p / 4, p % 4), Qt::LeftButton);
  game.settle();
  EXPECT_EQ(viewOf(game)["lockedBy"][p], game.rig.a.id);
  EXPECT_EQ(h->piece(p)->accessibleName(), QString("Piece %1 of 16, placed").arg(p + 1));
  // A placed piece is no control: as a button it lay on the loose pieces
  // dropped over its cell.
  for (JigsawView* v : {h, g}) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(v->piece(p));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::Graphic);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(v->piece(topLoose(v)))->role(),
              QAccessible::Button);
  }
  EXPECT_EQ(g->progressText(), "Placed: 1 of 16 · You: 0 · Friend alice: 1");
  // The guest's selection of a piece the host then locks clears itself.
  const int q = topLoose(g);
  tapPiece(g, q);
  EXPECT_EQ(g->selected(), q);
  game.rig.a.controller->play(
      GameAction("place", Json{{"piece", q}, {"row", q / 4}, {"col", q % 4}}));
  game.settle();
  EXPECT_FALSE(g->selected());
  EXPECT_EQ(g->cellTarget(0, 0), nullptr);
  // The guest's filled cells are disabled targets.
  const int r = topLoose(g);
  tapPiece(g, r);
  ASSERT_NE(g->cellTarget(q / 4, q % 4), nullptr);
  EXPECT_FALSE(g->cellTarget(q / 4, q % 4)->isEnabled());
  EXPECT_EQ(g->cellTarget(q / 4, q % 4)->accessibleName(),
            QString("Row %1, column %2, filled").arg(q / 4 + 1).arg(q % 4 + 1));
}

TEST_F(JigsawGame, APressLandsOnThePieceUnderItWhichDragsItUntilItIsPlaced) {
  JigsawView* v = host();
  QWidget* table = v->table();
  const int p = topLoose(v);
  const QPoint c = v->piece(p)->centre().toPoint();
  // Where Qt delivers a press, in that widget's coordinates.
  QWidget* hit = table->childAt(c);
  ASSERT_EQ(hit, v->piece(p));
  QTest::mousePress(hit, Qt::LeftButton, {}, hit->mapFrom(table, c));
  const QPointF to = hit->mapFrom(table, QPointF(c + QPoint(30, 0)));
  QMouseEvent move(QEvent::MouseMove, to, hit->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, {});
  QApplication::sendEvent(hit, &move);
  EXPECT_EQ(v->dragging(), p);
  QTest::mouseRelease(hit, Qt::LeftButton, {}, to.toPoint());
  EXPECT_FALSE(v->dragging());
  game.rig.a.controller->play(
      GameAction("place", Json{{"piece", p}, {"row", p / 4}, {"col", p % 4}}));
  game.settle();
  EXPECT_NE(table->childAt(v->piece(p)->centre().toPoint()), v->piece(p))
      << "a placed piece lets presses through";
}

// Presses reach a piece in a margin about its shape; the table's test took
// only the shape, so a press there, on the piece as far as Qt went (a tab's
// notch, an edge), picked up nothing and the drag did nothing.
TEST_F(JigsawGame, APressInAPiecesMarginDragsThatPiece) {
  JigsawView* v = host();
  QWidget* table = v->table();
  const int p = topLoose(v);
  JigsawPieceView* piece = v->piece(p);
  std::optional<QPoint> margin;
  for (int y = 0; y < piece->height() && !margin; ++y)
    for (int x = 0; x < piece->width() && !margin; ++x) {
      const QPoint at = piece->mapTo(table, QPoint(x, y));
      if (table->childAt(at) == piece && !piece->hits(QPointF(x, y))) margin = QPoint(x, y);
    }
  ASSERT_TRUE(margin) << "no point of the margin takes the press";
  QTest::mousePress(piece, Qt::LeftButton, {}, *margin);
  const QPointF to = QPointF(*margin + QPoint(30, 0));
  QMouseEvent move(QEvent::MouseMove, to, piece->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, {});
  QApplication::sendEvent(piece, &move);
  EXPECT_EQ(v->dragging(), p);
  QTest::mouseRelease(piece, Qt::LeftButton, {}, to.toPoint());
}

TEST_F(JigsawGame, DragMovesByUnitsThrottlesMovesAndKeepsTheDropFor900Ms) {
  using namespace std::chrono_literals;
  for (bool onHost : {true, false}) {
    JigsawView* v = onHost ? host() : guest();
    // Piece 4 (home at the left of the second row) starts at the left of
    // the bottom margin, so the drag to the right stays clear of the edge
    // and of its home whatever the deal.
    const int p = 4;
    game.rig.a.controller->play(GameAction("move", Json{{"piece", p}, {"x", -200}, {"y", 1200}}));
    game.settle();
    ASSERT_EQ(topLoose(v), p);
    const double unitsPerPx = 1000 / v->geometry().d;
    const QPointF start = v->piece(p)->centre();
    TablePointer ptr{v, {}};
    ptr.press(start);
    ptr.moveTo(start + QPointF(20, 0));
    ASSERT_EQ(v->dragging(), p);
    const QPointF afterFirst = v->dragPos();
    QApplication::processEvents();
    std::vector<int> paints;
    for (int i = 0; i < 16; ++i) paints.push_back(v->piece(i)->layerPaints());
    ptr.moveTo(start + QPointF(30, 0));
    EXPECT_NEAR(v->dragPos().x() - afterFirst.x(), 10 * unitsPerPx, 1e-9);
    v->repaint();
    QApplication::processEvents();
    for (int i = 0; i < 16; ++i) {
      EXPECT_EQ(v->piece(i)->layerPaints(), paints[static_cast<std::size_t>(i)])
          << "a drag frame moves the cached layer, piece " << i;
    }
    EXPECT_GT(v->piece(p)->layerPaints(), 0) << "the layers were painted";
    EXPECT_EQ(v->piece(p)->scale(), 1.1) << "pressed while dragged";
    const int sentX = static_cast<int>(std::round(afterFirst.x()));
    // Within the gap nothing more goes out.
    const auto gap = onHost ? JigsawView::kHostMoveMs : JigsawView::kGuestMoveMs;
    game.rig.scheduler.advance(base::Millis(gap - 1));
    ptr.moveTo(start + QPointF(40, 0));
    game.settle(150);
    EXPECT_EQ(viewOf(game)["x"][p], sentX) << (onHost ? "host" : "guest");
    game.rig.scheduler.advance(base::Millis(1));
    ptr.moveTo(start + QPointF(50, 0));
    const int sentNow = static_cast<int>(std::round(v->dragPos().x()));
    game.settle(150);
    EXPECT_EQ(viewOf(game)["x"][p], sentNow) << (onHost ? "host" : "guest");
    // Away from home the drop does not lock; the drop position shows
    // until the timer ends.
    ptr.moveTo(start + QPointF(60, 0));
    ptr.release();
    EXPECT_FALSE(v->dragging());
    ASSERT_EQ(v->pending().count(p), 1u);
    EXPECT_EQ(v->piece(p)->centre(), v->geometry().toPx(v->pending().at(p)));
    game.rig.scheduler.advance(base::Millis(JigsawView::kPendingMs - 1));
    EXPECT_EQ(v->pending().count(p), 1u);
    game.settle(1);
    EXPECT_EQ(v->pending().count(p), 0u);
    const Json now = viewOf(game);
    EXPECT_EQ(v->piece(p)->centre(),
              v->geometry().toPx({now["x"][p].get<double>(), now["y"][p].get<double>()}))
        << "the view wins afterwards";
  }
}

// Three locks in one view start 60 ms apart; quarter milestones wait for
// the next landing; the last piece lands without flash and a celebration
// follows 160 ms later.
TEST_F(JigsawGame, LocksFlyStaggeredAndMilestonesLand) {
  using namespace std::chrono_literals;
  JigsawView* g = guest();
  stage::testing::TestPacks packs;
  stage::testing::RecordingStage stage(game.rig.scheduler);
  stage::StyleDirector director(std::string("jigsaw"), "neon", 1);
  stage.stage = game.guest->container;
  g->setChoreoSource([&](const QWidget*) { return stage::StageChoreo::make(stage, director); });
  Json v = game.rig.a.controller->view();
  const std::int64_t t0 = game.rig.clock.monotonicMs();
  for (int p : {2, 5, 9}) {
    v["lockedBy"][p] = game.rig.a.id;
    v["x"][p] = homeX(p, 4);
    v["y"][p] = homeY(p, 4);
  }
  v["locked"] = 3;
  game.hostState(v, "");
  ASSERT_EQ(g->snaps().size(), 3u);
  // hostState settles 300 ms after the view arrived; the starts stay apart.
  const std::int64_t s2 = g->snaps().count(2) ? g->snaps().at(2).startMs : -1;
  if (!g->snaps().empty()) {
    EXPECT_EQ(g->snaps().at(5).startMs - s2, 60);
    EXPECT_EQ(g->snaps().at(9).startMs - s2, 120);
    EXPECT_GE(s2, t0);
  }
  EXPECT_EQ(g->milestone(), 0) << "3 of 16 passes no quarter";
  // A wall clock stepped back an hour mid-flight holds nothing.
  game.rig.clock.setWallMs(game.rig.clock.nowMs() - 3'600'000);
  game.settle(1200);
  EXPECT_TRUE(g->snaps().empty()) << "removed 700 ms after landing";
  EXPECT_FALSE(g->ticking()) << "the ticker runs only while flights exist";
  // The peer's locks land with the style's landing sound, no chime.
  EXPECT_EQ(stage.log.sounds, (std::vector<std::string>{"snap", "snap", "snap"}));
  // Lock more and watch, on virtual time, when each sound comes.
  auto lockAndListen = [&](std::vector<int> pieces) {
    for (int p : pieces) v["lockedBy"][p] = game.rig.a.id;
    int locked = 0;
    for (const Json& l : v["lockedBy"]) locked += l.is_string();
    v["locked"] = locked;
    stage.log.sounds.clear();
    std::vector<std::pair<std::string, std::int64_t>> heard;
    game.hostState(v, "", 0);
    for (int ms = 0; ms < 1500; ++ms) {
      game.rig.scheduler.advance(1ms);
      while (heard.size() < stage.log.sounds.size()) {
        heard.push_back({stage.log.sounds[heard.size()], game.rig.clock.monotonicMs()});
      }
    }
    return heard;
  };
  // 3 → 4 of 16 reaches the first quarter: the next landing has no flash
  // and a streak follows 160 ms after it.
  auto heard = lockAndListen({0});
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0].first, "snap");
  EXPECT_EQ(heard[1].first, "chime");
  EXPECT_EQ(heard[1].second - heard[0].second, 160);
  EXPECT_EQ(g->milestone(), 0) << "taken by the landing";
  heard = lockAndListen({1, 3, 4, 6, 7, 8, 10, 11, 12, 13, 14});
  ASSERT_EQ(heard.size(), 12u) << "eleven landings, one streak";
  EXPECT_EQ(std::count_if(heard.begin(), heard.end(), [](auto& h) { return h.first == "chime"; }),
            1);
  // The last piece: its landing without flash, then the celebration.
  heard = lockAndListen({15});
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[1].first, "chime");
  EXPECT_EQ(heard[1].second - heard[0].second, 160);
  EXPECT_TRUE(g->snaps().empty());
  EXPECT_FALSE(g->ticking());
}

// Host and guest drag every piece home in turn until the picture is
// complete.
TEST_F(JigsawGame, BothPlayersDragThePictureToCompletion) {
  for (int k = 0; k < 16; ++k) {
    JigsawView* v = k % 2 == 0 ? host() : guest();
    const int p = topLoose(v);
    const QPointF start = v->piece(p)->centre();
    const QPointF home = v->geometry().toPx({double(homeX(p, 4)), double(homeY(p, 4))});
    TablePointer ptr{v, {}};
    ptr.press(start);
    const QPointF mid = (start + home) / 2;
    ptr.moveTo(mid);
    game.settle(120);
    ptr.moveTo(home);
    ptr.release();
    game.settle(400);
    ASSERT_EQ(viewOf(game)["lockedBy"][p], k % 2 == 0 ? game.rig.a.id : game.rig.b.id) << k;
  }
  game.settle(1000);
  for (JigsawView* v : {host(), guest()}) {
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(v->hint()->text().isEmpty());
    EXPECT_TRUE(v->progressText().contains("Picture complete in 0:0"))
        << v->progressText().toStdString();
    EXPECT_TRUE(v->progressText().startsWith("Placed: 16 of 16 · You: 8"));
    EXPECT_EQ(v->piece(0)->accessibleName(), "Piece 1 of 16, placed");
    EXPECT_FALSE(v->piece(0)->isEnabled());
  }
}

}  // namespace
}  // namespace qv::games::canvas

namespace qv::games::canvas {
namespace {

// One device plays both seats: taps on the board, switching seats by hand
// (the jigsaw has no turns), until the picture is complete.
TEST(JigsawSelfPlay, BothSeatsFinishThePictureOnOneBoard) {
  games::testing::Rig rig(testing::canvasDefs());
  rig.a.host.setDevBuild(true);
  GamesController controller(
      testing::canvasDefs(),
      GamesController::Services{rig.a.host, rig.scheduler.clock(), rig.scheduler, rig.a.linkStats,
                                rig.a.gate, rig.a.sounds, rig.a.style});
  ASSERT_TRUE(controller.startSelfPlay("jigsaw", Json{{"size", 4}}));
  BoardScreen screen(controller, canvasViewBuilders(), 640, 760);
  for (int k = 0; k < 16; ++k) {
    JigsawView* v = screen.find<JigsawView>();
    ASSERT_NE(v, nullptr) << k;
    const std::string seat = controller.selfId();
    const int p = topLoose(v);
    tapPiece(v, p);
    ASSERT_NE(v->cellTarget(p / 4, p % 4), nullptr) << k;
    QTest::mouseClick(v->cellTarget(p / 4, p % 4), Qt::LeftButton);
    rig.settle(300);
    QApplication::processEvents();
    ASSERT_EQ(controller.view()["lockedBy"][p], seat) << k;
    if (k < 15) controller.selfPlaySwitchSeat();
    rig.settle(50);
  }
  EXPECT_TRUE(controller.finished());
  JigsawView* v = screen.find<JigsawView>();
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(v->progressText().contains("Picture complete in"));
  EXPECT_TRUE(v->progressText().contains("Player A: 8") ||
              v->progressText().contains("Player B: 8"))
      << v->progressText().toStdString();
  controller.endSelfPlay();
  GameBests::setMuted(false);
}

// Grabs: off the stage, on two packs (guide, loose and locked pieces), a
// drag in progress and a lock flight in the air. Pictures for the eye.
TEST(JigsawScreens, OffStageOnPacksDraggingAndFlying) {
  QDir().mkpath(QV_SCREENS_DIR "/canvas");
  {
    CanvasGame game("jigsaw", Json{{"size", 5}}, 520, 640);
    JigsawView* v = jigsawOf(*game.host);
    ASSERT_NE(v, nullptr);
    for (int p : {0, 6, 12}) {
      game.rig.a.controller->play(
          GameAction("place", Json{{"piece", p}, {"row", p / 5}, {"col", p % 5}}));
    }
    game.settle(1200);
    EXPECT_TRUE(game.host->root.grab().save(QV_SCREENS_DIR "/canvas/jigsaw_offstage.png"));
    const int p = topLoose(v);
    TablePointer ptr{v, {}};
    ptr.press(v->piece(p)->centre());
    ptr.moveTo(v->piece(p)->centre() + QPointF(40, 30));
    ptr.moveTo(v->piece(p)->centre() + QPointF(20, 10));
    QApplication::processEvents();
    EXPECT_TRUE(game.host->root.grab().save(QV_SCREENS_DIR "/canvas/jigsaw_drag.png"));
    ptr.release();
    tapPiece(v, topLoose(v));
    QApplication::processEvents();
    EXPECT_TRUE(game.host->root.grab().save(QV_SCREENS_DIR "/canvas/jigsaw_selected.png"));
  }
  for (const char* pack : {"candy", "neon"}) {
    stage::testing::StageRig stageRig(pack, "jigsaw", 5, {560, 640});
    CanvasGame game("jigsaw", Json{{"size", 4}}, 300, 300);
    auto* layout = new QVBoxLayout(stageRig.board);
    layout->setContentsMargins(8, 8, 8, 8);
    const GameViewContext context(*game.rig.b.controller, game.guest->texts, {});
    auto* view = new JigsawView(context, stageRig.board);
    layout->addWidget(view);
    const base::Subscription follow = context.listen([view] { view->refresh(); });
    stageRig.drain();
    stageRig.scheduler.advance(std::chrono::milliseconds(1500));  // the board's entrance
    QApplication::processEvents();
    for (int p : {1, 2, 5}) {
      game.rig.a.controller->play(
          GameAction("place", Json{{"piece", p}, {"row", p / 4}, {"col", p % 4}}));
    }
    // The peer's lock flights, caught in the air.
    game.rig.scheduler.advance(std::chrono::milliseconds(100));
    for (int i = 0; i < 8 && view->snaps().size() < 3; ++i)
      game.rig.scheduler.advance(std::chrono::milliseconds(10));
    const std::int64_t start = view->snaps().empty() ? 0 : view->snaps().begin()->second.startMs;
    while (!view->snaps().empty() && game.rig.clock.monotonicMs() < start + 90) {
      game.rig.scheduler.advance(std::chrono::milliseconds(5));
    }
    stageRig.drain();
    QApplication::processEvents();
    EXPECT_TRUE(stageRig.view->grab().save(
        QString(QV_SCREENS_DIR "/canvas/jigsaw_%1_flight.png").arg(pack)));
    game.settle(1500);
    stageRig.drain();
    QApplication::processEvents();
    EXPECT_TRUE(
        stageRig.view->grab().save(QString(QV_SCREENS_DIR "/canvas/jigsaw_%1.png").arg(pack)));
    delete view;
  }
}

}  // namespace
}  // namespace qv::games::canvas
