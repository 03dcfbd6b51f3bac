// The cook game's kitchen frame: a 14 × 9 level of 48 px tiles with its
// busy stations, hazards and two chefs, painted as the world painter does
// every frame. Target: a frame replayed from the tile cache under 4 ms (a
// quarter of a 60 fps frame). Beside it, the same frame with every tile
// drawn afresh (what the cache saves), and a resize sweep whose every frame
// has a new tile size, so each tile is recorded before it is replayed.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include <array>
#include <string_view>

#include "games_art/cook/cook_art.h"

namespace {

using qv::games_art::CookArt;
using qv::games_art::CookArtTheme;

constexpr int kCols = 14;
constexpr int kRows = 9;

// A level as the cook game lays one out: walls around, counters and
// stations along them, floor inside.
constexpr std::array<std::string_view, kRows> kLevel = {
    "WWWWWWWWWWWWWW",  //
    "WcsgpoFbkcdtxW",  //
    "Wf..........hW",  //
    "Wc..~~~~....cW",  //
    "Wa..........mW",  //
    "Wc....zzz...cW",  //
    "Wr..........nW",  //
    "WcPcBcTcrcwcpW",  //
    "WWWWWWWWWWWWWW",
};

std::string_view kindOf(char c) {
  switch (c) {
    case 'W':
      return "wall";
    case 'c':
      return "counter";
    case 's':
      return "stove";
    case 'g':
      return "grill";
    case 'p':
      return "pot";
    case 'o':
      return "oven";
    case 'F':
      return "fryer";
    case 'b':
      return "board";
    case 'k':
      return "sink";
    case 'd':
      return "dirty";
    case 't':
      return "trash";
    case 'x':
      return "crate";
    case 'h':
      return "hatch";
    case 'a':
      return "assembly";
    case 'm':
      return "mount";
    case 'r':
      return "bowl";
    case 'n':
      return "window";
    case 'P':
      return "plates";
    case 'B':
      return "board";
    case 'T':
      return "table";
    case 'w':
      return "window";
    default:
      return "floor";
  }
}

void paintFrame(QPainter& p, const CookArtTheme& theme, double cell, bool cached, bool animated) {
  for (int y = 0; y < kRows; ++y) {
    for (int x = 0; x < kCols; ++x) {
      const char c = kLevel[y][x];
      const std::string_view kind = kindOf(c);
      const QRectF rect(x * cell, y * cell, cell, cell);
      const bool checker = (x + y) % 2 == 0;
      if (cached) {
        CookArt::paintTile(p, kind, rect, theme, checker);
      } else {
        p.save();
        p.translate(rect.topLeft());
        CookArt::paintStatic(p, kind, theme, checker, static_cast<int>(cell));
        p.restore();
      }
      if (!animated) continue;
      if (c == '~') CookArt::paintConveyor(p, rect, 1, 0, CookArt::time * 0.5);
      if (c == 'z') CookArt::paintTide(p, rect, x % 2 == 0, true, false);
      CookArt::paintLive(p, kind, rect, true);
    }
  }
  if (!animated) return;
  CookArt::paintChefFeet(p, {4.5 * cell, 4.5 * cell}, {1, 0}, 0.7 * cell, 1);
  CookArt::paintChefFeet(p, {9.5 * cell, 2.5 * cell}, {0, 1}, 0.7 * cell, 0.4);
  CookArt::paintServePop(p, {12.5 * cell, 6.5 * cell}, cell, 0.4);
}

void runFrames(benchmark::State& state, bool cached, bool sweep, bool animated = true) {
  const CookArtTheme& theme = CookArt::theme("diner");
  CookArt::dropCaches();
  CookArt::highContrast = false;
  CookArt::reduceMotion = false;
  int sizeStep = 0;
  QImage small(kCols * 48, kRows * 48, QImage::Format_ARGB32_Premultiplied);
  QImage large(kCols * 96, kRows * 96, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    CookArt::time += 1.0 / 60;
    // The sweep grows the window a pixel per frame from 40 to 95 px tiles.
    const double cell = sweep ? 40 + (sizeStep++ % 56) : 48;
    QImage& frame = sweep ? large : small;
    frame.fill(Qt::black);
    QPainter p(&frame);
    p.setRenderHint(QPainter::Antialiasing);
    paintFrame(p, theme, cell, cached, animated);
    p.end();
    benchmark::DoNotOptimize(frame.constBits());
  }
  state.counters["cached_tiles"] = static_cast<double>(CookArt::cachedTiles());
}

void BM_KitchenFrameCached(benchmark::State& state) {
  runFrames(state, true, false);
}
void BM_KitchenFrameDrawnAfresh(benchmark::State& state) {
  runFrames(state, false, false);
}
void BM_KitchenResizeSweep(benchmark::State& state) {
  runFrames(state, true, true);
}
// The tiles alone, without the animated parts drawn over them.
void BM_TilesOnlyCached(benchmark::State& state) {
  runFrames(state, true, false, false);
}
void BM_TilesOnlyDrawnAfresh(benchmark::State& state) {
  runFrames(state, false, false, false);
}

BENCHMARK(BM_KitchenFrameCached)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KitchenFrameDrawnAfresh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KitchenResizeSweep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TilesOnlyCached)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TilesOnlyDrawnAfresh)->Unit(benchmark::kMillisecond);

}  // namespace
