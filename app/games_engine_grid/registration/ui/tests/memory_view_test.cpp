/*
 * Checks how a JSON game view turns into a memory board. The reading, labelling and sizing
 * functions are called directly with hand-made values. The widget tests run a two-player GridGame,
 * change it by a pointer tap or by a state pushed from the host, and read the cards back from the
 * screens. A tap has to be followed by settle() before its result is read, and a view has to be
 * looked up again after a pushed state, which may have swapped it for the placeholder. The last
 * test saves pictures of the board.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QDir>
#include <QTest>

#include "games_engine_grid/memory/ui/memory_view.h"
#include "games_engine_grid/registration/ui/tests/grid_board_rig.h"
#include "games_ui/stage/memory_cards/ui/memory_board.h"
#include "games_ui/stage/memory_cards/ui/memory_card.h"
#include "games_ui/ui/board/board_controls.h"
#include "games_ui/ui/board/game_widgets.h"

namespace qv::games::grid {
namespace {

using stage::MemoryCardState;
using testing::BoardScreen;
using testing::GridGame;

// A missing cell gives an empty name, so a wrong layout shows up as a failed comparison and not as
// a crash.
QString labelOf(const TileGridBoard* grid, int r, int c) {
  return grid->cellAt(r, c) != nullptr ? grid->cellAt(r, c)->accessibleName() : QString();
}

// Taps the middle of a cell as a pointer would.
void tap(BoardScreen& s, TileGridBoard* grid, int r, int c) {
  QWidget* cell = grid->cellAt(r, c);
  // A fatal assertion leaves this helper alone; the test that called it carries on.
  ASSERT_NE(cell, nullptr);
  games::testing::Pointer pointer(&s.root);
  // The pointer acts on the root widget, so the cell's centre is translated into the root's
  // coordinates first.
  const QPoint at = cell->mapTo(&s.root, cell->rect().center());
  pointer.click(at, 1000);
}

TEST(GridViewBuilders, HoldTheGridBoardsAndMemoryMatchApart) {
  EXPECT_EQ(memoryViewBuilders().size(), 1u);
  EXPECT_TRUE(memoryViewBuilders().count("memory"));
  EXPECT_TRUE(gridViewBuilders().count("memory"));
  EXPECT_TRUE(gridViewBuilders().count("tictactoe"));
  EXPECT_EQ(&gridViewBuilders(), &gridViewBuilders()) << "built once";
}

TEST(MemoryView, ReadsCardStatesInOrderAndToleratesOddValues) {
  // Card 5 is matched because 5.9 reads as 5. The entries -1 and 99 point at no card and the text
  // "2" is no number, so card 2 stays unmatched and, with pendingHide set, counts as a mismatch
  // beside card 3. The number 7 is no face, which leaves card 4 down.
  const Json view = {{"cards", {"star", nullptr, "moon", "moon", 7, "star"}},
                     {"matched", {0, 5.9, -1, 99, "2"}},
                     {"pendingHide", true}};
  const MemoryLayout l = readMemoryView(view);
  ASSERT_EQ(l.cards.size(), 6u);
  EXPECT_EQ(l.rows, 2);
  const std::vector<MemoryCardState> want = {MemoryCardState::matched,  MemoryCardState::down,
                                             MemoryCardState::mismatch, MemoryCardState::mismatch,
                                             MemoryCardState::down,     MemoryCardState::matched};
  EXPECT_EQ(l.states, want);
  // Five cards do not fit in one row of four, so the row count rounds up.
  EXPECT_EQ(
      readMemoryView({{"cards", Json::array({nullptr, nullptr, nullptr, nullptr, nullptr})}}).rows,
      2);
  EXPECT_EQ(memoryCardLabel(2, std::nullopt), "Card 3, Card, face down");
  EXPECT_EQ(memoryCardLabel(0, "star"), "Card 1, Card, face up, star");
}

TEST(MemoryView, TheLargestCellFollowsTheWindowHeight) {
  struct Case {
    double height;
    int rows;
    double cell;
  };
  // At 1000 the rows share 55 percent of the height, 550 / 4 = 137.5, while 2000 would give 275 by
  // the same share but is held at 170. At 459 the rows share 284, which is 71 for four and 56.8
  // for five.
  for (const Case& c : {Case{460, 4, 80}, Case{459, 4, 71}, Case{459, 5, 56.8},
                        Case{1000, 4, 137.5}, Case{2000, 4, 170}, Case{200, 5, 44}}) {
    EXPECT_NEAR(memoryMaxCell(c.height, c.rows), c.cell, 1e-9) << c.height << " " << c.rows;
  }
}

struct MemoryGame : ::testing::Test {
  // The 4x5 variant deals 20 cards, which the flip test relies on for its indexes.
  MemoryGame() : game("memory", Json{{"variant", "4x5"}}) {}
  MemoryView* viewOf(BoardScreen& s) { return s.find<MemoryView>(); }
  GridGame game;
};

TEST_F(MemoryGame, OneTapOnAFaceDownCardFlipsItForBothPlayers) {
  MemoryView* mine = viewOf(game.toAct());
  MemoryView* theirs = viewOf(game.waiting());
  ASSERT_NE(mine, nullptr);
  ASSERT_NE(theirs, nullptr);
  EXPECT_EQ(mine->grid()->cell() > 0, true);
  EXPECT_TRUE(mine->grid()->tappable());
  EXPECT_FALSE(theirs->grid()->tappable()) << "no handler off-turn";
  ASSERT_NE(mine->grid()->cellAt(4, 3), nullptr) << "20 cards: 5 rows of 4";
  EXPECT_EQ(mine->grid()->cellAt(5, 0), nullptr);
  EXPECT_EQ(mine->ownScore()->text(), "You: 0");
  EXPECT_EQ(mine->peerScore()->text().endsWith(": 0"), true);
  // Row 1, column 2 is index 1 * 4 + 2 = 6, and the label counts from one.
  EXPECT_EQ(labelOf(mine->grid(), 1, 2), "Card 7, Card, face down");

  BoardScreen& actor = game.toAct();
  tap(actor, mine->grid(), 1, 2);
  game.settle();
  const Json& view = game.rig.a.controller->view();
  int up = 0;
  // A face-down card is not a string in the view, so counting strings counts the cards turned up.
  for (const Json& c : view["cards"]) up += c.is_string();
  EXPECT_EQ(up, 1) << "exactly one flip";
  ASSERT_TRUE(view["cards"][6].is_string());
  const std::string face = view["cards"][6].get<std::string>();
  // The deal decides the face, so it is read from the host's view and then expected on both
  // screens.
  for (MemoryView* v : {mine, theirs}) {
    EXPECT_EQ(v->card(6)->config().state, MemoryCardState::up);
    EXPECT_EQ(v->card(6)->config().face, face);
    EXPECT_EQ(labelOf(v->grid(), 1, 2), QString::fromStdString("Card 7, Card, face up, " + face));
  }
  // The same card again sends nothing; the player still has a card to turn.
  EXPECT_TRUE(mine->grid()->tappable());
  tap(actor, mine->grid(), 1, 2);
  game.settle();
  up = 0;
  for (const Json& c : game.rig.a.controller->view()["cards"]) up += c.is_string();
  EXPECT_EQ(up, 1);
}

TEST_F(MemoryGame, AMismatchOnShowShakesBothCardsAndStopsTaps) {
  const std::string turn = *game.rig.a.controller->turn();
  Json cards = Json::array();
  for (int i = 0; i < 20; ++i) cards.push_back(nullptr);
  cards[0] = "star";
  cards[1] = "star";
  cards[2] = "moon";
  cards[3] = "sun";
  // The turn and one pair go to bob, so pendingHide is what closes his grid. Alice has no entry in
  // pairs, and her score must then read 0.
  game.hostState({{"cards", cards},
                  {"matched", {0, 1}},
                  {"pendingHide", true},
                  {"pairs", {{game.rig.b.id, 1}}},
                  {"timer", Json::object()}},
                 game.rig.b.id);
  MemoryView* v = viewOf(*game.guest);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->card(0)->config().state, MemoryCardState::matched);
  EXPECT_EQ(v->card(2)->config().state, MemoryCardState::mismatch);
  EXPECT_EQ(v->card(3)->config().state, MemoryCardState::mismatch);
  EXPECT_EQ(v->card(4)->config().state, MemoryCardState::down);
  EXPECT_FALSE(v->card(4)->config().enabled);
  EXPECT_FALSE(v->grid()->tappable()) << "it is bob's turn, but a mismatch is on show";
  EXPECT_EQ(v->ownScore()->text(), "You: 1");
  EXPECT_EQ(v->peerScore()->text(), "Friend alice: 0");
}

TEST_F(MemoryGame, ViewsBeyondTheGameShowThePlaceholderUntilABoardFits) {
  ASSERT_NE(viewOf(*game.guest), nullptr);
  Json many = Json::array();
  for (int i = 0; i < 24; ++i) many.push_back(nullptr);
  // No list, an empty list, too many cards and a value of the wrong kind must all be refused.
  for (const Json& view : {Json::object(), Json{{"cards", Json::array()}}, Json{{"cards", many}},
                           Json{{"cards", "star"}}}) {
    game.hostState(view, game.rig.b.id);
    EXPECT_EQ(viewOf(*game.guest), nullptr) << view.dump();
    EXPECT_NE(game.guest->find<MissingGameView>(), nullptr) << view.dump();
  }
  Json four = Json::array({nullptr, nullptr, nullptr, nullptr});
  // The same screen has to recover once a usable list arrives.
  game.hostState({{"cards", four}}, game.rig.b.id);
  MemoryView* v = viewOf(*game.guest);
  ASSERT_NE(v, nullptr) << game.rig.b.controller->view().dump();
  EXPECT_EQ(game.guest->find<MissingGameView>(), nullptr);
  EXPECT_TRUE(v->grid()->tappable());
  EXPECT_EQ(v->grid()->cellAt(1, 0), nullptr) << "4 cards: one row";
}

TEST(MemoryViewGrab, ShowsTheBoardAtThreeSizes) {
  struct Size {
    int w, h;
  };
  for (const Size s : {Size{1000, 800}, Size{700, 700}, Size{900, 1000}}) {
    GridGame game("memory", Json::object(), s.w, s.h);
    MemoryView* v = game.toAct().find<MemoryView>();
    ASSERT_NE(v, nullptr);
    EXPECT_LE(v->grid()->cell(), memoryMaxCell(s.h, 4) + 1e-9);
    EXPECT_GE(v->grid()->cell(), 44);
    game.settle(2000);
    // The cards' entrance runs on the process clock off the stage: the grab
    // waits until every card is in (however loaded the machine).
    (void)QTest::qWaitFor(
        [&] {
          // This game has 16 cards; one that is missing or still entering keeps the wait going.
          // The wait's result is dropped, so the picture is taken after 20 seconds at the latest.
          for (int i = 0; i < 16; ++i) {
            if (v->card(i) == nullptr || v->card(i)->enter() < 1) return false;
          }
          return true;
        },
        20000);
    // Saving a picture does not create folders, so the path has to exist beforehand.
    QDir().mkpath(QV_SCREENS_DIR "/games/grid");
    const QString name =
        QStringLiteral(QV_SCREENS_DIR "/games/grid/memory_%1x%2.png").arg(s.w).arg(s.h);
    EXPECT_TRUE(game.toAct().root.grab().save(name));
  }
}

}  // namespace
}  // namespace qv::games::grid
