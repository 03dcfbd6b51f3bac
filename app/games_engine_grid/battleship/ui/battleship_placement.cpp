/*
 * Works out ship placement on plain cell lists and keeps no state between calls. A square is one
 * number, row * 10 + column, and a ship is known by its index in the outer list, so an unplaced
 * ship stays there as an empty list. The tap check and the preview share one overlap test, which
 * skips the selected ship so that a placed ship can be moved onto squares it already holds.
 */
#include "games_engine_grid/battleship/ui/battleship_placement.h"

#include <algorithm>

namespace qv::games::grid::battleship_ui {

std::optional<std::vector<int>> shipCells(int row, int col, int length, bool horizontal) {
  std::vector<int> cells;
  for (int i = 0; i < length; ++i) {
    const int r = horizontal ? row : row + i;
    const int c = horizontal ? col + i : col;
    // Bounds are tested on row and column, not on the cell number: a ship of 3 from row 0, column
    // 8 would otherwise run on from cell 9 into cell 10, the start of the next row.
    if (r < 0 || c < 0 || r >= kSide || c >= kSide) return std::nullopt;
    cells.push_back(r * kSide + c);
  }
  return cells;
}

namespace {

bool onOtherShip(const Ships& ships, int selected, int cell) {
  for (int s = 0; s < static_cast<int>(ships.size()); ++s) {
    if (s == selected) continue;
    if (std::find(ships[s].begin(), ships[s].end(), cell) != ships[s].end()) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> placementNotice(const Ships& ships, int selected, int row, int col,
                                           int length, bool horizontal) {
  const auto cells = shipCells(row, col, length, horizontal);
  if (!cells) return std::string("That ship does not fit there.");
  for (int cell : *cells) {
    if (onOtherShip(ships, selected, cell)) return std::string("Ships cannot overlap.");
  }
  return std::nullopt;
}

int nextSelection(const Ships& ships, int selected, int fleetSize) {
  // k reaches fleetSize, so the selected ship is tried last: with 5 ships and ship 3 selected the
  // order is 4, 0, 1, 2, 3.
  for (int k = 1; k <= fleetSize; ++k) {
    const int s = (selected + k) % fleetSize;
    if (s >= static_cast<int>(ships.size()) || ships[s].empty()) return s;
  }
  return selected;
}

int ghostFor(int cell, std::optional<int> pressed, const Ships& ships, int selected, int length,
             bool horizontal, bool ready) {
  if (!pressed || ready || length <= 0) return 0;
  const int row = *pressed / kSide;
  const int col = *pressed % kSide;
  bool fits = true;
  bool covers = false;
  for (int i = 0; i < length; ++i) {
    const int r = horizontal ? row : row + i;
    const int c = horizontal ? col + i : col;
    if (r >= kSide || c >= kSide) {
      // A misfit does not end the preview: the squares still on the board are shown as blocked.
      fits = false;
      continue;
    }
    const int at = r * kSide + c;
    if (onOtherShip(ships, selected, at)) fits = false;
    if (at == cell) covers = true;
  }
  return covers ? (fits ? 1 : 2) : 0;
}

std::vector<Pop> placementPops(const Ships& shown, const Ships& now) {
  std::vector<Pop> pops;
  if (shown.empty()) return pops;
  int bigShip = -1;
  for (int s = 0; s < static_cast<int>(now.size()); ++s) {
    if (now[s].empty()) continue;
    const bool changed = s >= static_cast<int>(shown.size()) || shown[s] != now[s];
    // The last changed ship wins, so a whole fleet placed at once gets one big pop.
    if (changed) bigShip = s;
  }
  for (int s = 0; s < static_cast<int>(now.size()); ++s) {
    if (now[s].empty()) continue;
    if (s < static_cast<int>(shown.size()) && shown[s] == now[s]) continue;
    const int length = static_cast<int>(now[s].size());
    for (int j = 0; j < length; ++j) {
      pops.push_back({now[s][j], j * kPopStepMs, s == bigShip && j == length / 2});
    }
  }
  return pops;
}

double boardWidth(double screenWidth, double screenHeight, bool beside) {
  const double a = beside ? 0.58 * screenWidth : screenWidth - 16;
  // A screen 700 high gives 385 stacked and 434 beside.
  const double b = std::max(300.0, std::min(560.0, screenHeight * (beside ? 0.62 : 0.55)));
  return std::min(a, b);
}

std::optional<int> shipNumber(const Ships& ships, int cell) {
  for (int s = 0; s < static_cast<int>(ships.size()); ++s) {
    if (!ships[s].empty() && ships[s].front() == cell) return s + 1;
  }
  return std::nullopt;
}

}  // namespace qv::games::grid::battleship_ui
