// What the battleship placement screen decides locally before it sends an
// action: where a ship would lie, whether it fits, which ship to select
// next, the preview under a held pointer, which cells pop in after a
// change, and how wide a board may be.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qv::games::grid::battleship_ui {

using Ships = std::vector<std::vector<int>>;  // cells r * 10 + c, per ship

constexpr int kSide = 10;

// The cells of a ship of `length` from (row, col); none when one leaves the
// board.
std::optional<std::vector<int>> shipCells(int row, int col, int length, bool horizontal);

// "That ship does not fit there.", "Ships cannot overlap." or none when the
// selected ship may go there.
std::optional<std::string> placementNotice(const Ships& ships, int selected, int row, int col,
                                           int length, bool horizontal);

// The first ship after `selected`, cycling, that is still empty in `ships`
// (the selected one last); `selected` when none is.
int nextSelection(const Ships& ships, int selected, int fleetSize);

// 0 no preview, 1 the previewed ship fits on this cell, 2 it is blocked.
int ghostFor(int cell, std::optional<int> pressed, const Ships& ships, int selected, int length,
             bool horizontal, bool ready);

struct Pop {
  int cell = 0;
  int delayMs = 0;
  bool big = false;
  friend bool operator==(const Pop&, const Pop&) = default;
};
constexpr int kPopStepMs = 45;
// Pops of the ships placed or moved since `shown` (none when `shown` is
// empty: a screen opened mid-placement shows its ships at once).
std::vector<Pop> placementPops(const Ships& shown, const Ships& now);

// The widest a board may be on a screen of this size.
double boardWidth(double screenWidth, double screenHeight, bool beside);

// Ship index + 1 of the first placed ship starting on the cell.
std::optional<int> shipNumber(const Ships& ships, int cell);

}  // namespace qv::games::grid::battleship_ui
