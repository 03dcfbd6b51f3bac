/*
 * Checks the tictactoe board in its plain and ultimate forms, from reading the JSON view to the
 * widgets on both players' screens. Naming, sizing and reading functions are called directly,
 * while the fixture tests play moves through taps or push finished positions from the host and
 * inspect the result. A view shows either grid() or ultimate(), so code that changes the variant
 * looks the view up again and checks which one is there. Moves reach the shared state only after
 * settle(). The last test saves pictures of both forms.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QTest>

#include "games_art/ui/art_elements.h"
#include "games_engine_grid/registration/ui/tests/grid_board_rig.h"
#include "games_engine_grid/tictactoe/ui/tictactoe_view.h"
#include "games_ui/stage/liquid/ui/liquid_surface.h"
#include "games_ui/stage/ui/pieces/placement_pieces.h"
#include "games_ui/ui/board/board_controls.h"
#include "games_ui/ui/board/game_widgets.h"

namespace qv::games::grid {
namespace {

using testing::BoardScreen;
using testing::GridGame;

// Takes the cell itself and not a row and column, so that plain grids and ultimate boards can
// share it. The null check ends this helper only, not the calling test.
void tapCell(BoardScreen& s, QWidget* cell) {
  ASSERT_NE(cell, nullptr);
  games::testing::Pointer pointer(&s.root);
  pointer.click(cell->mapTo(&s.root, cell->rect().center()), 1000);
}

// Counts X and O alike over the whole board, so a tap that was sent twice, or that landed on
// another cell, changes the number.
int marks(const Json& view) {
  int n = 0;
  for (const Json& c : view["cells"]) n += c.get<int>() != 0;
  return n;
}

std::vector<QString> chipNames(TictactoeView* v) {
  std::vector<QString> out;
  // Only direct children are listed, because widgets nested inside a chip would add names of their
  // own and shift the indexes the tests use.
  for (QWidget* w : v->chips()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    out.push_back(w->accessibleName());
  }
  return out;
}

TEST(TictactoeView, TextsAndSizes) {
  EXPECT_EQ(tttMarkName(1), "X");
  EXPECT_EQ(tttMarkName(2), "O");
  EXPECT_EQ(tttMarkName(3), "drawn");
  // A value with no meaning as a mark reads as empty.
  EXPECT_EQ(tttMarkName(7), "empty");
  EXPECT_EQ(tttVariantName(TttVariant::misere), "Misere 3x3");
  struct Case {
    double height;
    int side;
    double cell;
  };
  // The cells share 55 percent of the height: 499 gives 274.45 / 3 = 91.48 and 1000 gives 550 / 3
  // = 183.33. The other results are bounded: 499 over four cells would be 68.6 but is raised to
  // 80, and 2000 over three would be 366.7 but is held at 240.
  for (const Case& c : {Case{500, 3, 110}, Case{499, 3, 91.4833333333}, Case{499, 4, 80},
                        Case{1000, 3, 183.3333333333}, Case{1000, 4, 137.5}, Case{2000, 3, 240}}) {
    EXPECT_NEAR(tttMaxCell(c.height, c.side), c.cell, 1e-6) << c.height << " " << c.side;
  }
  // Without a width 448 is assumed; 52 of it is not cell space, and the rest is split over nine
  // columns, which gives 44. A width of 300 would give 27.6 and is raised to 44, while 2000 would
  // give 216 and is cut to 64.
  EXPECT_NEAR(ultimateCellSize(std::nullopt), (448 - 52) / 9.0, 1e-9);
  EXPECT_EQ(ultimateCellSize(300), 44);
  EXPECT_EQ(ultimateCellSize(2000), 64);
}

TEST(TictactoeView, ReadsViewsDefensively) {
  // An unknown variant falls back to classic and a text cell becomes 0, but the number 9 is kept
  // as sent. The doubled 2 in winLine collapses in the set, the text "3" forces no board, and 3.7
  // is cut to 3.
  const TttLayout l = readTttView({{"variant", "nonsense"},
                                   {"cells", {0, 1, "x", 2, 0, 0, 0, 0, 9}},
                                   {"winLine", {2, 2, 4}},
                                   {"forced", "3"},
                                   {"lastMove", 3.7}});
  EXPECT_EQ(l.variant, TttVariant::classic);
  EXPECT_EQ(l.cells, (std::vector<int>{0, 1, 0, 2, 0, 0, 0, 0, 9}));
  EXPECT_EQ(l.winLine, (std::set<int>{2, 4}));
  EXPECT_FALSE(l.forced);
  EXPECT_EQ(l.lastMove, 3);
  // No subs were sent, yet nine entries are there, so they can be indexed by board number.
  EXPECT_EQ(l.subs.size(), 9u);
  EXPECT_EQ(readTttView({{"variant", "classic"}, {"cells", Json(std::vector<int>(81, 0))}}).variant,
            TttVariant::ultimate)
      << "laid out by the cells sent";
}

struct TttGame : ::testing::Test {
  TictactoeView* viewOf(BoardScreen& s) { return s.find<TictactoeView>(); }
  GridGame game{"tictactoe"};
};

TEST_F(TttGame, EachPlayerSeesTheirMarkAndOnlyThePlayerToActMayTapOrChoose) {
  TictactoeView* mine = viewOf(game.toAct());
  TictactoeView* theirs = viewOf(game.waiting());
  ASSERT_NE(mine, nullptr);
  ASSERT_NE(theirs, nullptr);
  const Json& view = game.rig.a.controller->view();
  // Either player may be dealt X, so the expected names are worked out from the view and not fixed
  // in advance.
  const bool hostIsX = view["xPlayer"] == game.rig.a.id;
  TictactoeView* hostView = viewOf(*game.host);
  TictactoeView* guestView = viewOf(*game.guest);
  EXPECT_EQ(chipNames(hostView)[0], QString("You plays %1, wins 0").arg(hostIsX ? "X" : "O"));
  EXPECT_EQ(chipNames(hostView)[1],
            QString("Friend bob plays %1, wins 0").arg(hostIsX ? "O" : "X"));
  EXPECT_EQ(chipNames(guestView)[0], QString("You plays %1, wins 0").arg(hostIsX ? "O" : "X"));

  EXPECT_NE(mine->chooser(), nullptr);
  EXPECT_EQ(theirs->chooser(), nullptr);
  EXPECT_TRUE(mine->grid()->tappable());
  EXPECT_FALSE(theirs->grid()->tappable());
  EXPECT_EQ(mine->status()->text(), "Classic 3x3. Get three in a row.");
  EXPECT_EQ(mine->grid()->cellAt(1, 2)->accessibleName(), "Row 2, column 3, empty");
  // Faces are indexed by row * 3 + column, so row 1, column 2 is face 5.
  EXPECT_TRUE(mine->face(5)->cell()->inputs().canPlace);
  EXPECT_FALSE(theirs->face(5)->cell()->inputs().canPlace);

  // The screen is held by reference before the tap, because toAct() names the other player once
  // the move is in.
  BoardScreen& actor = game.toAct();
  tapCell(actor, mine->grid()->cellAt(1, 2));
  game.settle();
  EXPECT_EQ(marks(game.rig.a.controller->view()), 1) << "one tap, one mark";
  // The mark is 1, which is X: whoever opens the game plays X.
  EXPECT_EQ(game.rig.a.controller->view()["cells"][5], 1);
  EXPECT_FALSE(mine->grid()->tappable());
  EXPECT_EQ(mine->chooser(), nullptr) << "no chooser after the first mark";
  EXPECT_EQ(theirs->grid()->cellAt(1, 2)->accessibleName(), "Row 2, column 3, X");
  EXPECT_EQ(theirs->face(5)->cell()->inputs().mark, "X");
  EXPECT_TRUE(theirs->face(5)->cell()->inputs().raised) << "the last move";
  // The other player taps the taken cell: nothing is sent.
  tapCell(game.toAct(), theirs->grid()->cellAt(1, 2));
  game.settle();
  EXPECT_EQ(marks(game.rig.a.controller->view()), 1);
}

TEST_F(TttGame, UltimateHighlightsTheForcedBoardOrEveryOpenOne) {
  TictactoeView* mine = viewOf(game.toAct());
  ASSERT_NE(mine->chooser(), nullptr);
  QAbstractButton* ultimateChip = nullptr;
  for (auto* b : mine->chooser()->findChildren<QAbstractButton*>()) {
    if (b->text() == "Ultimate") ultimateChip = b;
  }
  ASSERT_NE(ultimateChip, nullptr);
  // The choice goes through the shared game and swaps the grid for the ultimate board, so it has
  // to settle and the view is fetched anew below.
  ultimateChip->click();
  game.settle();
  ASSERT_EQ(game.rig.a.controller->view()["variant"], "ultimate");
  mine = viewOf(game.toAct());
  ASSERT_NE(mine->ultimate(), nullptr);
  EXPECT_EQ(mine->grid(), nullptr);
  // The same sentence serves whenever no board is forced, the opening move included.
  EXPECT_EQ(mine->status()->text(),
            "Ultimate. The sent board is finished, so play on any open board.");
  for (int b = 0; b < 9; ++b) EXPECT_TRUE(mine->ultimate()->panel(b)->options().selected) << b;

  // Board 0, cell 4 sends the other player to board 4.
  BoardScreen& actor = game.toAct();
  // Cells are numbered board * 9 + cell, so 4 is the middle of board 0, and its place within that
  // board picks the next one.
  tapCell(actor, mine->ultimate()->cellButton(4));
  game.settle();
  EXPECT_EQ(marks(game.rig.a.controller->view()), 1);
  TictactoeView* next = viewOf(game.toAct());
  ASSERT_NE(next->ultimate(), nullptr);
  EXPECT_EQ(next->status()->text(), "Ultimate. Play on the highlighted board.");
  for (int b = 0; b < 9; ++b) {
    EXPECT_EQ(next->ultimate()->panel(b)->options().selected, b == 4) << b;
  }
  EXPECT_EQ(next->ultimate()->panel(4)->accessibleName(),
            "Board 5, empty, you must play here");
  EXPECT_EQ(next->ultimate()->cellButton(4)->accessibleName(), "Board 1, row 2, column 2, X");
  EXPECT_FALSE(next->ultimate()->tappable(0)) << "not on the forced board";
  // Cell 36 is 4 * 9 + 0, the first cell of the forced board.
  EXPECT_TRUE(next->ultimate()->tappable(36));
  // Cell 0 is still empty, so it is the forced board that stops this tap and not a taken cell.
  tapCell(game.toAct(), next->ultimate()->cellButton(0));
  game.settle();
  EXPECT_EQ(marks(game.rig.a.controller->view()), 1) << "off the forced board: nothing sent";
}

TEST_F(TttGame, DecidedAndFinishedBoardsFromTheHost) {
  std::vector<int> cells(81, 0);
  cells[0] = cells[1] = cells[2] = 1;
  // Board 1 has no marks in cells but is 3 in subs, so its drawn cover can only come from subs. A
  // null forced board leaves the open boards selected and the decided ones not.
  game.hostState({{"variant", "ultimate"},
                  {"cells", cells},
                  {"subs", {1, 3, 0, 0, 0, 0, 0, 0, 0}},
                  {"forced", nullptr},
                  {"xPlayer", game.rig.a.id},
                  {"finished", false},
                  {"canChooseVariant", false}},
                 game.rig.b.id);
  TictactoeView* v = viewOf(*game.guest);
  ASSERT_NE(v, nullptr);
  ASSERT_NE(v->ultimate(), nullptr);
  ASSERT_NE(v->ultimate()->cover(0), nullptr);
  EXPECT_NE(games::testing::findTyped<games_art::ArtMark>(v->ultimate()->cover(0)), nullptr);
  ASSERT_NE(v->ultimate()->cover(1), nullptr);
  EXPECT_EQ(v->ultimate()->cover(1)->findChild<QLabel*>()->text(), "=");
  EXPECT_EQ(v->ultimate()->cover(2), nullptr);
  EXPECT_FALSE(v->ultimate()->panel(0)->options().selected);
  EXPECT_TRUE(v->ultimate()->panel(2)->options().selected);
  EXPECT_EQ(v->ultimate()->panel(1)->accessibleName(), "Board 2, drawn");

  // A winning line is sent together with a null winner: the status must follow the winner and say
  // draw, while the highlight follows winLine.
  game.hostState({{"variant", "classic"},
                  {"cells", {1, 1, 1, 2, 2, 0, 0, 0, 0}},
                  {"winLine", {0, 1, 2}},
                  {"xPlayer", game.rig.a.id},
                  {"finished", true},
                  {"winner", nullptr}},
                 game.rig.b.id);
  v = viewOf(*game.guest);
  ASSERT_NE(v, nullptr);
  ASSERT_NE(v->grid(), nullptr);
  EXPECT_EQ(v->ultimate(), nullptr);
  EXPECT_EQ(v->status()->text(), "Classic 3x3. Draw");
  EXPECT_FALSE(v->grid()->tappable());
  EXPECT_TRUE(v->face(1)->cell()->inputs().win);
  EXPECT_FALSE(v->face(3)->cell()->inputs().win);
  EXPECT_EQ(v->grid()->cellAt(0, 0)->accessibleName(), "Row 1, column 1, X, winning line");
}

TEST_F(TttGame, CellListsBeyondTheGameShowThePlaceholder) {
  // Nine, 16 and 81 cells make boards in these tests; an empty list, 10, 25 or a text do not.
  for (const Json& cells :
       {Json::array(), Json(std::vector<int>(10, 0)), Json(std::vector<int>(25, 0)), Json("x")}) {
    game.hostState({{"variant", "classic"}, {"cells", cells}}, game.rig.b.id);
    EXPECT_EQ(viewOf(*game.guest), nullptr) << cells.dump();
    EXPECT_NE(game.guest->find<MissingGameView>(), nullptr) << cells.dump();
  }
  game.hostState({{"variant", "four"}, {"cells", std::vector<int>(16, 0)}}, game.rig.b.id);
  TictactoeView* v = viewOf(*game.guest);
  ASSERT_NE(v, nullptr);
  ASSERT_NE(v->grid()->cellAt(3, 3), nullptr);
  EXPECT_EQ(v->status()->text(), "4x4 four in a row. Get four in a row on the 4x4 board.");
}

TEST(TictactoeViewGrab, PlainAndUltimateBoards) {
  struct Size {
    int w, h;
  };
  QDir().mkpath(QV_SCREENS_DIR "/games/grid");
  for (const Size s : {Size{1000, 800}, Size{700, 700}, Size{900, 1000}}) {
    GridGame game("tictactoe", Json::object(), s.w, s.h);
    TictactoeView* v = game.toAct().find<TictactoeView>();
    ASSERT_NE(v, nullptr);
    tapCell(game.toAct(), v->grid()->cellAt(1, 1));
    game.settle();
    EXPECT_LE(v->grid()->cell(), tttMaxCell(s.h, 3) + 1e-9);
    QTest::qWait(900);
    EXPECT_TRUE(game.host->root.grab().save(
        QStringLiteral(QV_SCREENS_DIR "/games/grid/tictactoe_%1x%2.png").arg(s.w).arg(s.h)));
  }
  // At this size the cells reach their upper limit of 64, which takes a view at least 64 * 9 + 52
  // = 628 wide.
  GridGame game("tictactoe", Json{{"variant", "ultimate"}}, 900, 1000);
  TictactoeView* v = game.toAct().find<TictactoeView>();
  ASSERT_NE(v, nullptr);
  ASSERT_NE(v->ultimate(), nullptr);
  EXPECT_EQ(v->ultimate()->cellSize(), ultimateCellSize(v->width()));
  EXPECT_EQ(v->ultimate()->cellButton(40)->width(), 64);
  // Cell 40 is 4 * 9 + 4, the middle of the middle board.
  tapCell(game.toAct(), v->ultimate()->cellButton(40));
  game.settle();
  QTest::qWait(900);
  EXPECT_TRUE(game.host->root.grab().save(QV_SCREENS_DIR "/games/grid/tictactoe_ultimate.png"));
}

}  // namespace
}  // namespace qv::games::grid
