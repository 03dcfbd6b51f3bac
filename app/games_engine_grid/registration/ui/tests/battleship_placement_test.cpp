/*
 * Tests the plain functions behind the ship-placing screen: the local check before a placement is
 * sent, the next ship to select, the held preview, the pops of newly placed cells and the board's
 * width. Four of the five tests read the same half-placed fleet, in which a ship is the list of
 * its cells and a cell is row * 10 + column. No widget or session takes part, so the tests need no
 * order among themselves.
 */
#include <gtest/gtest.h>

#include "games_engine_grid/battleship/ui/battleship_placement.h"

namespace qv::games::grid::battleship_ui {
namespace {

// Ships 1 and 2 placed, 0, 3 and 4 empty.
const Ships kSome = {{}, {0, 1, 2, 3}, {20, 30, 40}, {}, {}};

TEST(BattleshipPlacement, LocalChecksBeforeSending) {
  struct Case {
    int row, col, length;
    bool horizontal;
    std::optional<std::string> notice;
  };
  // A notice blocks the placement and nullopt lets it go out. Five cells down from row 8 would
  // need row 12 and five across from column 6 need column 10, while columns 5 to 9 just fit.
  for (const Case& c : {
           Case{8, 0, 5, false, "That ship does not fit there."},
           Case{0, 6, 5, true, "That ship does not fit there."},
           Case{0, 5, 5, true, std::nullopt},
           Case{0, 0, 3, false, "Ships cannot overlap."},  // crosses ship 1 at 0
           Case{1, 9, 2, false, std::nullopt},
       }) {
    EXPECT_EQ(placementNotice(kSome, 0, c.row, c.col, c.length, c.horizontal), c.notice)
        << c.row << "," << c.col;
  }
  // The selected ship may be laid over its own old place.
  EXPECT_EQ(placementNotice(kSome, 1, 0, 0, 4, true), std::nullopt);
}

TEST(BattleshipPlacement, SelectionMovesToTheNextEmptyShipCycling) {
  EXPECT_EQ(nextSelection(kSome, 0, 5), 3) << "1 and 2 are placed";
  // The search starts after the selected ship and wraps round, so from 4 it comes to 0.
  EXPECT_EQ(nextSelection(kSome, 4, 5), 0);
  const Ships full = {{1}, {2}, {3}, {4}, {5}};
  EXPECT_EQ(nextSelection(full, 2, 5), 2) << "none empty: the selection stays";
  const Ships lastEmpty = {{1}, {2}, {}, {4}, {5}};
  EXPECT_EQ(nextSelection(lastEmpty, 2, 5), 2) << "the selected ship itself last";
}

TEST(BattleshipPlacement, ThePreviewFitsOrIsBlocked) {
  // Ship 0 (5 long) held at row 0, col 5 horizontally: fits on 5..9.
  for (int cell : {5, 9}) EXPECT_EQ(ghostFor(cell, 5, kSome, 0, 5, true, false), 1);
  // The result is 0 for no preview, 1 for a fit and 2 for a blocked cell; cell 4 lies just before
  // the ship's 5..9.
  EXPECT_EQ(ghostFor(4, 5, kSome, 0, 5, true, false), 0);
  // From col 7 it leaves the board: the cells on it are blocked.
  EXPECT_EQ(ghostFor(8, 7, kSome, 0, 5, true, false), 2);
  // Down from 10 it crosses ship 2 at 20.
  EXPECT_EQ(ghostFor(10, 10, kSome, 0, 5, false, false), 2);
  EXPECT_EQ(ghostFor(5, std::nullopt, kSome, 0, 5, true, false), 0);
  EXPECT_EQ(ghostFor(5, 5, kSome, 0, 5, true, true), 0) << "ready";
}

TEST(BattleshipPlacement, ChangedShipsPopCellByCellWithOneImpact) {
  EXPECT_TRUE(placementPops({}, kSome).empty()) << "a screen opened mid-placement";
  const Ships before = {{}, {0, 1, 2, 3}, {}, {}, {}};
  const Ships after = {{50, 51, 52, 53, 54}, {0, 1, 2, 3}, {20, 30, 40}, {}, {}};
  const std::vector<Pop> pops = placementPops(before, after);
  // Ships 0 and 2 changed, which gives 5 + 3 = 8 cells; ship 1 is the same in both fleets and adds
  // none.
  ASSERT_EQ(pops.size(), 8u);
  EXPECT_EQ(pops[0].cell, 50);
  EXPECT_EQ(pops[4].delayMs, 4 * kPopStepMs);
  int bigs = 0;
  for (const Pop& p : pops) {
    if (p.big) {
      ++bigs;
      EXPECT_EQ(p.cell, 30) << "the middle cell of the highest changed ship";
    }
  }
  EXPECT_EQ(bigs, 1);
  // A ship that became empty does not count.
  EXPECT_TRUE(placementPops(after, {{}, {0, 1, 2, 3}, {20, 30, 40}, {}, {}}).empty());
}

TEST(BattleshipPlacement, BoardWidthAndShipNumbers) {
  EXPECT_DOUBLE_EQ(boardWidth(1000, 800, false), 440);
  EXPECT_DOUBLE_EQ(boardWidth(320, 800, false), 304);
  EXPECT_DOUBLE_EQ(boardWidth(1000, 400, false), 300);
  EXPECT_DOUBLE_EQ(boardWidth(1000, 1000, true), 560);
  EXPECT_DOUBLE_EQ(boardWidth(700, 1000, true), 406);
  // The number is the ship's index plus one and shows on its first cell only: 20 opens ship 2, 30
  // is further along it.
  EXPECT_EQ(shipNumber(kSome, 20), 3);
  EXPECT_EQ(shipNumber(kSome, 30), std::nullopt);
}

}  // namespace
}  // namespace qv::games::grid::battleship_ui
