/*
 * Plays the cooperative maze through both players' screens and checks its layout and motion
 * helpers. One player moves and sees a 3 x 3 window round the marker; the other sees the whole 6 x
 * 6 maze and suggests a direction. The main test finds a path in the navigator's view, taps it on
 * the mover's pad and settles after each tap so that both screens follow. Hand-made host states
 * cover walls, hints and views the board refuses. The map alone runs on a stage rig, where time is
 * advanced by hand to catch each landing.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QTest>

#include <cmath>
#include <deque>
#include <map>
#include <numbers>

#include "games_engine_grid/maze/maze_session.h"
#include "games_engine_grid/maze/ui/maze_view.h"
#include "games_engine_grid/registration/ui/tests/grid_board_rig.h"
#include "games_ui/stage/ui/pieces/placement_pieces.h"
#include "games_ui/stage/ui/stage_placement.h"
#include "games_ui/stage/ui/tests/stage_rig.h"
#include "games_ui/ui/board/game_widgets.h"
#include "games_ui/ui/board/fit_game_view.h"

namespace qv::games::grid::maze_tests {
namespace {

using namespace std::chrono_literals;
using testing::BoardScreen;
using testing::GridGame;

const char* kNamesForTest(const std::string& letter) {
  // The names are literals in a map that lives as long as the program, so the returned pointer
  // stays valid. A letter other than these four makes at() throw.
  static const std::map<std::string, const char*> names = {
      {"N", "North"}, {"E", "East"}, {"S", "South"}, {"W", "West"}};
  return names.at(letter);
}

// Straight to the button: a screen taller than the games viewport is
// scrolled there, not clipped.
void tap(BoardScreen&, QWidget* w) {
  // On null only this helper ends, not the test that called it.
  ASSERT_NE(w, nullptr);
  QTest::mouseClick(w, Qt::LeftButton);
}

TEST(MazeScreen, LayoutSidesAndStepShapes) {
  struct Wide {
    double w, h;
    bool wide;
  };
  // At a height of 600 the limit lies between 660 and 661. A width of 599 stays narrow even in a
  // room only 300 high.
  for (const Wide& c : {Wide{700, 600, true}, Wide{700, 700, false}, Wide{599, 300, false},
                        Wide{660, 600, false}, Wide{661, 600, true}}) {
    EXPECT_EQ(mazeWide(c.w, c.h), c.wide) << c.w << "x" << c.h;
  }
  struct Side {
    double width, height, maxSide, side;
  };
  // The side shrinks with the height, 240 at 400, but not below 180 at 200. The width wins over
  // that lower bound, so 150 gives 150, and the last argument caps the result.
  for (const Side& c : {Side{1000, 1000, 260, 260}, Side{1000, 400, 260, 240},
                        Side{1000, 200, 260, 180}, Side{150, 1000, 260, 150},
                        Side{1000, 1000, 360, 360}}) {
    EXPECT_DOUBLE_EQ(mazeMapSide(c.width, c.height, c.maxSide), c.side);
  }
  EXPECT_EQ(mazeWhere(0, 6), "row 1, column 1");
  EXPECT_EQ(mazeWhere(35, 6), "row 6, column 6");
  // Places count from 1: 13 / 6 is 2 and 13 % 6 is 1, hence row 3, column 2.
  EXPECT_EQ(mazeWhere(13, 6), "row 3, column 2");

  // Wind-up, travel and landing of a step east.
  EXPECT_DOUBLE_EQ(mazeSlide(0.06), 1);
  // The slide is the part of the way still to go. Travel runs from 0.12 to 0.46 of the step, so
  // 0.29 is its middle and half is left.
  EXPECT_NEAR(mazeSlide(0.29), 0.5, 1e-9);
  EXPECT_DOUBLE_EQ(mazeSlide(0.7), 0);
  const QPointF east(1, 0);
  const MazeMarkerPose windUp = mazeMarkerPose(0.06, east);
  EXPECT_LT(windUp.offset.x(), 0) << "pulls back first";
  EXPECT_LT(windUp.sx, 1);
  EXPECT_GT(windUp.sy, 1);
  const MazeMarkerPose travel = mazeMarkerPose(0.3, east);
  // One half sine wave spans the travel, zero at both ends. At 0.3 it is about 0.996, so the
  // marker is stretched by nearly the full 0.3 along the step.
  const double s = std::sin((0.3 - 0.12) / 0.34 * std::numbers::pi);
  EXPECT_NEAR(travel.offset.x(), 0.12 * s, 1e-12);
  EXPECT_NEAR(travel.sx, 1 + 0.3 * s, 1e-12);
  EXPECT_NEAR(travel.sy, 1 - 0.15 * s, 1e-12);
  const MazeMarkerPose landing = mazeMarkerPose(0.7, east);
  // Landing fills the remaining 0.54 with a wobble that dies away. At 0.7, q is about 0.444 and w
  // about 0.008, so little of the squash is left.
  const double q = (0.7 - 0.46) / 0.54;
  const double w = std::exp(-4 * q) * std::cos(11 * q) * 0.26;
  EXPECT_EQ(landing.offset, QPointF());
  EXPECT_NEAR(landing.sx, 1 - w, 1e-12);
  EXPECT_NEAR(landing.sy, 1 + w, 1e-12);
  // The pose at the end is compared exactly: the marker must come to rest with no remainder of the
  // wobble.
  EXPECT_EQ(mazeMarkerPose(1, east), MazeMarkerPose{});
}

// Shortest path of letters through a maze's masks.
std::vector<std::string> pathOf(const Json& maze, int from, int to) {
  // A breadth-first search, so the first visit to a cell is by a shortest way. In prev, -2 marks a
  // cell not seen yet and -1 the start.
  std::vector<int> prev(36, -2), dir(36, -1);
  std::deque<int> queue{from};
  prev[from] = -1;
  const int dr[] = {-1, 0, 1, 0}, dc[] = {0, 1, 0, -1};
  while (!queue.empty()) {
    const int c = queue.front();
    queue.pop_front();
    for (int d = 0; d < 4; ++d) {
      // Bits 0 to 3 of a cell's mask stand for open ways north, east, south and west. A mask of 2
      // at cell 0 leads only to cell 1. There is no bounds check, so the masks must not open
      // through the outer wall.
      if ((maze[c].get<int>() & (1 << d)) == 0) continue;
      const int n = (c / 6 + dr[d]) * 6 + c % 6 + dc[d];
      if (prev[n] != -2) continue;
      prev[n] = c;
      dir[n] = d;
      queue.push_back(n);
    }
  }
  std::vector<std::string> out;
  // Walks back from the goal and puts each letter in front, which turns the order round. The goal
  // must be reachable; if it equals the start, the path is empty.
  for (int c = to; c != from; c = prev[c]) out.insert(out.begin(), MazeSession::kLetters[dir[c]]);
  return out;
}

// The roles are not tied to host or guest. Both getters read the mover from the host's current
// view, so call them again after a state change instead of keeping the screen.
struct MazeGame : ::testing::Test {
  MazeGame() : game("maze") {}
  const Json& hostView() { return game.rig.a.controller->view(); }
  BoardScreen& moverScreen() {
    return hostView()["mover"] == game.rig.a.id ? *game.host : *game.guest;
  }
  BoardScreen& navigatorScreen() {
    return hostView()["mover"] == game.rig.a.id ? *game.guest : *game.host;
  }
  MazeView* viewOf(BoardScreen& s) { return s.find<MazeView>(); }
  GridGame game;
};

TEST_F(MazeGame, FourRoundsPlayedByTappingBothPads) {
  for (int round = 0; round < 4; ++round) {
    MazeView* nav = viewOf(navigatorScreen());
    MazeView* mover = viewOf(moverScreen());
    ASSERT_NE(nav, nullptr);
    ASSERT_NE(mover, nullptr);
    EXPECT_TRUE(mover->map()->inputs().mover);
    EXPECT_TRUE(mover->map()->claimed());
    EXPECT_EQ(mover->map()->inputs().side, 3);
    EXPECT_EQ(nav->map()->inputs().side, 6);
    EXPECT_FALSE(nav->map()->inputs().marker) << "the navigator never sees the marker";
    // The score equals the round index because every earlier round was won.
    EXPECT_EQ(mover->header()->text(),
              QStringLiteral("Round %1 of 4    Team score: %2    Moves: 0 of %3")
                  .arg(round + 1)
                  .arg(round)
                  .arg(hostView()["budget"].get<int>()));
    // The maze, start and exit come from the navigator's controller. Comparing the screen's
    // address with the host's tells which side of the rig that is.
    const Json& navView = (&navigatorScreen() == game.host.get() ? game.rig.a : game.rig.b)
                              .controller->view();
    const std::vector<std::string> path =
        pathOf(navView["maze"], navView["start"].get<int>(), navView["exit"].get<int>());
    ASSERT_FALSE(path.empty());

    // The navigator suggests the first step; the mover's button shows it.
    tap(navigatorScreen(), nav->padButton(path[0]));
    game.settle();
    mover = viewOf(moverScreen());
    ASSERT_NE(mover->hintLine(), nullptr);
    // Only the end is compared, since the line starts with an arrow that depends on the direction.
    EXPECT_TRUE(mover->hintLine()->text().endsWith(
        QStringLiteral("Partner suggests: ") +
        QString::fromLatin1(kNamesForTest(path[0]))));

    if (round == 3) {
      // The last round runs out of time.
      game.settle(151'000);
      break;
    }
    for (const std::string& letter : path) {
      // The view and its button are looked up for each step, as the state from the previous step
      // may have replaced them.
      mover = viewOf(moverScreen());
      QAbstractButton* b = mover->padButton(letter);
      ASSERT_NE(b, nullptr);
      ASSERT_TRUE(b->isEnabled()) << letter;
      tap(moverScreen(), b);
      game.settle();
    }
    // Off the stage nothing slides, whooshes or lands.
    EXPECT_EQ(viewOf(moverScreen())->map()->stepProgress(), 1);
    EXPECT_EQ(viewOf(moverScreen())->map()->whooshes(), 0);
    EXPECT_EQ(viewOf(moverScreen())->map()->impacts(), 0);
    for (BoardScreen* s : {game.host.get(), game.guest.get()}) {
      MazeView* v = viewOf(*s);
      ASSERT_NE(v->outcome(), nullptr);
      EXPECT_EQ(v->outcome()->text(), "You reached the exit together! Round won.");
      EXPECT_TRUE(v->map()->inputs().celebrate);
      // Once the round is over both maps show the marker, the navigator's too, and it stands on
      // the exit.
      EXPECT_EQ(v->map()->inputs().marker, hostView()["exit"].get<int>());
      ASSERT_NE(v->nextButton(), nullptr);
    }
    if (round == 0) {
      QDir().mkpath(QV_SCREENS_DIR "/games/grid");
      EXPECT_TRUE(navigatorScreen().root.grab().save(QV_SCREENS_DIR "/games/grid/maze_between.png"));
    }
    // Either player starts the next round.
    BoardScreen& presser = round % 2 == 0 ? *game.guest : *game.host;
    tap(presser, viewOf(presser)->nextButton());
    game.settle();
    // The state counts rounds from 0 while the header counts from 1.
    EXPECT_EQ(hostView()["round"], round + 1);
  }
  for (BoardScreen* s : {game.host.get(), game.guest.get()}) {
    MazeView* v = viewOf(*s);
    ASSERT_NE(v->outcome(), nullptr);
    EXPECT_EQ(v->outcome()->text(),
              "Time ran out before the exit. Final team score: 3 of 4 rounds.");
    // After the last round there is nothing to start, and the header no longer shows the moves.
    EXPECT_EQ(v->nextButton(), nullptr);
    EXPECT_EQ(v->header()->text(), "Round 4 of 4    Team score: 3");
    EXPECT_FALSE(v->map()->inputs().celebrate);
  }
  EXPECT_TRUE(game.rig.a.controller->finished());
}

TEST_F(MazeGame, TheMoversPadFollowsWallsTurnsAndHints) {
  // A hand-made mover view on the guest: one way open (west), a hint of
  // west, the exit diagonally next to the marker.
  const Json local = {-1, -1, -1, 2, 8, 0, 4, 1, -1};
  Json view = {{"size", 6},    {"rounds", 4},      {"round", 1},     {"phase", "play"},
               {"mover", "bob"}, {"navigator", "alice"}, {"moves", 2}, {"budget", 12},
               {"wins", 1},    {"local", local},   {"exitLocal", 6}, {"hint", "W"}};
  // The turn goes to the guest, whose id is also the mover's, so its pad is live. In the window,
  // index 4 is the marker's cell: its 8 opens west, and the 2 at index 3 opens back east. The exit
  // at index 6 is the corner below left.
  game.hostState(view, game.rig.b.id);
  MazeView* v = viewOf(*game.guest);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->header()->text(), "Round 2 of 4    Team score: 1    Moves: 2 of 12");
  EXPECT_TRUE(v->padButton("W")->isEnabled());
  for (const char* closed : {"N", "E", "S"}) {
    EXPECT_FALSE(v->padButton(closed)->isEnabled()) << closed;
    EXPECT_EQ(v->padButton(closed)->accessibleName(),
              QString::fromLatin1(kNamesForTest(closed)) + ", wall");
  }
  EXPECT_EQ(v->padButton("W")->accessibleName(), "Move West");
  ASSERT_NE(v->hintLine(), nullptr);
  EXPECT_EQ(v->hintLine()->text(), QStringLiteral("\u2190 Partner suggests: West"));
  EXPECT_EQ(v->mapFrame()->accessibleName(),
            "Nearby cells. Open directions: west. The exit is next to you or under you.");
  EXPECT_EQ(v->map()->inputs().exit, 6);

  // Holding the button aims; letting go clears it.
  QAbstractButton* west = v->padButton("W");
  QTest::mousePress(west, Qt::LeftButton);
  // Directions are numbered north, east, south, west from 0, so west is 3.
  EXPECT_EQ(v->aimed(), 3);
  EXPECT_EQ(v->map()->inputs().aimDir, 3);
  // Letting go far outside the button means no click, so the aim ends without a move being sent.
  QTest::mouseRelease(west, Qt::LeftButton, {}, QPoint(-100, -100));
  EXPECT_EQ(v->aimed(), std::nullopt);

  // Not this player's turn: every button is off; no hint, no line.
  view.erase("hint");
  view["exitLocal"] = -1;
  // The west way is still open in this state; only the turn has passed to the other player, and
  // that alone must switch the pad off.
  game.hostState(view, game.rig.a.id);
  v = viewOf(*game.guest);
  for (const char* d : {"N", "E", "S", "W"}) EXPECT_FALSE(v->padButton(d)->isEnabled()) << d;
  EXPECT_EQ(v->hintLine(), nullptr);
  EXPECT_EQ(v->map()->inputs().exit, -1) << "no flag without the exit in the window";
}

TEST_F(MazeGame, ViewsBeyondTheGameShowThePlaceholder) {
  ASSERT_NE(viewOf(*game.guest), nullptr);
  Json eight = Json::array({0, 0, 0, 0, 0, 0, 0, 0});
  // The views fail one by one: a size of 7, a size given as text, no fields at all, and a window
  // of 8 cells where 9 are needed.
  for (const Json& view :
       {Json{{"size", 7}, {"maze", Json::array()}}, Json{{"size", "6"}}, Json::object(),
        Json{{"size", 6}, {"phase", "play"}, {"mover", "bob"}, {"local", eight}}}) {
    game.hostState(view, game.rig.b.id);
    EXPECT_EQ(viewOf(*game.guest), nullptr) << view.dump();
    EXPECT_NE(game.guest->find<MissingGameView>(), nullptr) << view.dump();
  }
}

TEST(MazeMapStage, AStepWhooshesAndLandsOnceAtItsBeat) {
  struct Case {
    bool reduced;
  };
  for (const Case c : {Case{false}, Case{true}}) {
    stage::testing::StageRig rig;
    rig.settings.rm = c.reduced;
    rig.settings.notify();
    auto* map = new MazeMap(rig.board);
    map->setGeometry(20, 20, 180, 180);
    map->show();
    rig.drain();
    MazeMapInputs in;
    in.cells = {-1, -1, -1, 2, 10, 8, -1, -1, -1};
    in.side = 3;
    in.marker = 4;
    in.mover = true;
    // The first inputs only set the scene, with the marker in a corridor open to east and west.
    // The next ones raise the move count, which is what starts a step.
    map->setInputs(in);
    EXPECT_TRUE(map->claimed());
    EXPECT_GE(stage::PlacementBoards::active(), 1);
    in.moves = 1;
    in.lastDir = 1;
    map->setInputs(in);
    if (c.reduced) {
      // Under reduced motion the step is over as soon as it is set: one impact, no whoosh, and
      // waiting adds nothing.
      EXPECT_EQ(map->impacts(), 1) << "at once";
      EXPECT_EQ(map->whooshes(), 0);
      EXPECT_EQ(map->stepProgress(), 1);
      rig.scheduler.advance(800ms);
      EXPECT_EQ(map->impacts(), 1);
      continue;
    }
    EXPECT_EQ(map->whooshes(), 1);
    EXPECT_EQ(map->impacts(), 0);
    // The checks at 310 and 340 ms close in on the landing. 322 ms is 0.46 of 700, the same share
    // at which the slide helper ends its travel.
    rig.scheduler.advance(310ms);
    EXPECT_EQ(map->impacts(), 0);
    rig.scheduler.advance(30ms);
    EXPECT_EQ(map->impacts(), 1) << "near 322 ms";
    rig.scheduler.advance(400ms);
    EXPECT_EQ(map->impacts(), 1);
    EXPECT_EQ(map->stepProgress(), 1);

    // A reached exit rings once, 200 ms in.
    MazeMapInputs over;
    // The count of impacts carries on from the step, so the ring for the exit brings it from 1 to
    // 2, between 190 and 220 ms.
    over.cells = std::vector<int>(36, 0);
    over.exit = 7;
    over.marker = 7;
    over.celebrate = true;
    map->setInputs(over);
    rig.scheduler.advance(190ms);
    EXPECT_EQ(map->impacts(), 1);
    rig.scheduler.advance(30ms);
    EXPECT_EQ(map->impacts(), 2);
    rig.scheduler.advance(900ms);
    EXPECT_EQ(map->celebrationProgress(), 1);
  }
}

TEST(MazeScreens, Grabs) {
  struct Size {
    int w, h;
    bool wide;
  };
  for (const Size s : {Size{700, 600, true}, Size{700, 700, false}}) {
    GridGame game("maze", Json::object(), s.w, s.h);
    game.settle(500);
    // Either player may be the mover in the first round, so the screens are sorted by role before
    // the grabs are named.
    const bool aliceMoves = game.rig.a.controller->view()["mover"] == game.rig.a.id;
    BoardScreen& mover = aliceMoves ? *game.host : *game.guest;
    BoardScreen& nav = aliceMoves ? *game.guest : *game.host;
    MazeView* m = mover.find<MazeView>();
    MazeView* n = nav.find<MazeView>();
    ASSERT_NE(m, nullptr);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(m->wide(), s.wide);
    // 260 is the largest side the mover's small map may take, whichever layout is used.
    EXPECT_LE(m->mapFrame()->width(), 260);
    const QString dir = QStringLiteral(QV_SCREENS_DIR "/games/grid");
    QDir().mkpath(dir);
    EXPECT_TRUE(mover.root.grab().save(dir + QStringLiteral("/maze_mover_%1x%2.png").arg(s.w).arg(s.h)));
    EXPECT_TRUE(nav.root.grab().save(dir + QStringLiteral("/maze_navigator_%1x%2.png").arg(s.w).arg(s.h)));
  }
}

}  // namespace
}  // namespace qv::games::grid::maze_tests
