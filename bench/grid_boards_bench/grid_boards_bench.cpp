// One frame of the ultimate tic-tac-toe board in mid-game (81 cells, two
// boards decided, one forced), painted offscreen at its size for a 500
// pixel wide view (goal: 8 ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>

#include "games_engine_grid/tictactoe/ui/tictactoe_view.h"

namespace {

using namespace qv::games::grid;

UltimateBoard::State midGame() {
  UltimateBoard::State s;
  s.cells.assign(81, 0);
  s.subs.assign(9, 0);
  // Board 0 won by X, board 4 drawn, marks scattered over the others.
  for (int i : {0, 4, 8}) s.cells[i] = 1;
  for (int i : {1, 2}) s.cells[i] = 2;
  s.subs[0] = 1;
  const int drawn[9] = {1, 2, 1, 1, 2, 2, 2, 1, 1};
  for (int i = 0; i < 9; ++i) s.cells[36 + i] = drawn[i];
  s.subs[4] = 3;
  for (int b : {1, 2, 3, 5, 6, 7, 8}) {
    s.cells[b * 9 + (b % 9)] = 1 + b % 2;
    s.cells[b * 9 + ((b + 4) % 9)] = 2 - b % 2;
  }
  s.forced = 7;
  s.lastMove = 7 * 9 + 3;
  s.canPlay = true;
  s.ownMark = 1;
  return s;
}

void BM_UltimateBoardFrame(benchmark::State& state) {
  QWidget window;
  auto* board = new UltimateBoard(
      midGame(), [](int) {}, &window);
  board->setAvailableWidth(500);
  window.resize(520, 560);
  board->resize(board->sizeHint());
  window.show();
  QApplication::processEvents();
  // Every cell is a face over a placement cell over a surface: the frame's
  // cost follows the number of widgets painted.
  state.counters["widgets"] = static_cast<double>(board->findChildren<QWidget*>().size());
  QImage frame(board->size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    frame.fill(Qt::transparent);
    board->render(&frame);
    benchmark::DoNotOptimize(frame.bits());
  }
  state.SetLabel("ultimate board frame; target < 8 ms");
}
BENCHMARK(BM_UltimateBoardFrame)->Unit(benchmark::kMillisecond);

}  // namespace
