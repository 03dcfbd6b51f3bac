// Hero moments and flight trails on the software raster engine, one core:
// painting runs on the one thread of the global pool (where Qt does not
// split fills across threads) and is timed as that thread's CPU time; the
// fastest run is reported as best_us.
// - a 1280 × 720 hero frame per style: three plates in full motion (rings,
//   a full-quality burst, flash, glyph drawing on, a streak label) and a
//   charge closing in (goal: 2 ms),
// - the trails of four flights of twelve points per style (goal: 0.5 ms).
// Styles whose pack art has not landed draw their hooks' share as nothing.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <QSemaphore>
#include <QThreadPool>
#include <algorithm>
#include <cmath>
#include <ctime>
#include <vector>

#include "base/virtual_scheduler.h"
#include "games_ui/stage/choreo/ui/trail_painter.h"
#include "games_ui/stage/fx/testing/test_packs.h"
#include "games_ui/stage/hero/testing/manual_tickers.h"
#include "games_ui/stage/hero/ui/hero_painter.h"
#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/style/style_director.h"

#include "../support/pool_thread_timing.h"
#include "../support/qt_alone.h"

namespace {

using qv::stage::HeroBeat;
using qv::stage::HeroGlyph;
using qv::stage::HeroPlate;
using qv::stage::LiquidStyle;

// Clears the frame, then times `paint` on the pool thread.
template <class Fn>
void inPool(benchmark::State& state, QImage& image, Fn&& paint) {
  qv::bench::applyQtAlone();
  qv::bench::inPoolAfter(
      state, [&] { image.fill(Qt::transparent); },
      [&] {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        paint(p);
      });
}

const char* packIdOf(LiquidStyle style) {
  for (const auto& [id, s] : qv::stage::testing::kTestPackStyles) {
    if (s == style) return id;
  }
  return "flat";
}

HeroPlate plate(HeroGlyph glyph, bool good, QPointF at, double start, int serial) {
  HeroPlate p;
  p.beat = HeroBeat{.glyph = glyph, .good = good, .intensity = 1, .counted = true};
  p.at = at;
  p.start = start;
  p.size = 104;  // 0.17 × 720, within 56..118, at intensity 0.85
  p.streak = 3;
  p.serial = serial;
  p.flash = true;
  return p;
}

void BM_HeroFrame(benchmark::State& state) {
  const auto style = LiquidStyle(state.range(0));
  qv::stage::testing::TestPacks packs;
  qv::base::VirtualScheduler scheduler;
  qv::stage::testing::ManualTickers tickers(scheduler);
  qv::stage::StyleDirector director("trivia", packIdOf(style), 5, true);
  qv::stage::HeroChoreo choreo(director, {}, nullptr, tickers);
  // At 0.5 s on the hero clock: plates 0.1, 0.2 and 0.3 s old.
  choreo.plates = {plate(HeroGlyph::check, true, {320, 300}, 0.4, 1),
                   plate(HeroGlyph::cross, false, {640, 360}, 0.3, 2),
                   plate(HeroGlyph::crown, true, {960, 420}, 0.2, 3)};
  choreo.plates.back().big = true;
  choreo.charges = {{.at = {640, 200}, .start = 0.3, .duration = 0.4, .size = 104}};
  choreo.clock.set(0.5);
  QImage image(1280, 720, QImage::Format_ARGB32_Premultiplied);
  const qv::stage::HeroPainter painter(choreo);
  inPool(state, image, [&](QPainter& p) { painter.paint(p, QSizeF(1280, 720)); });
  state.SetLabel(std::string(qv::stage::nameOf(style)));
}
BENCHMARK(BM_HeroFrame)->DenseRange(0, 12)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_Trails(benchmark::State& state) {
  const auto style = LiquidStyle(state.range(0));
  std::vector<std::vector<QPointF>> points(4);
  std::vector<qv::stage::FlightTrail> flights;
  for (int f = 0; f < 4; ++f) {
    for (int i = 0; i < 12; ++i) {
      points[f].emplace_back(200 + 240 * f + 16 * i, 500 - 220 * std::sin(i / 11.0 * 2.6));
    }
    flights.push_back({QSizeF(56, 56), qv::stage::ChoreoRole(f), points[f]});
  }
  const qv::stage::FlightTrailList list(flights);
  const qv::stage::TrailPainter painter(list, style, &qv::stage::PackPalette::of(style));
  QImage image(1280, 720, QImage::Format_ARGB32_Premultiplied);
  inPool(state, image, [&](QPainter& p) { painter.paint(p, QSizeF(1280, 720)); });
  state.SetLabel(std::string(qv::stage::nameOf(style)));
}
BENCHMARK(BM_Trails)->DenseRange(0, 12)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
