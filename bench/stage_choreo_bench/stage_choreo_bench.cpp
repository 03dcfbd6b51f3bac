// The stage's game moments, one core:
// - 8 flights in the air, stepped one frame and painted with their trails
//   and pieces on a 1280 × 720 frame (goal: 0.5 ms), per style;
// - HeroChoreo::onHit of a trivia answer, staged up to its timers
//   (goal: 50 µs);
// - five live hero plates painted (goal: 2 ms), per style, and again timed
//   as the whole process's CPU time (Qt hands fills of many spans to its
//   own pool of threads, outside the painting thread's time); and with
//   their clock running, as on the stage (BM_FiveHeroPlatesLive).
// Painting runs on the one thread of the global pool and is timed as that
// thread's CPU time; the fastest run is reported as best_us.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <QSemaphore>
#include <QThreadPool>

#include <algorithm>
#include <ctime>

#include "base/virtual_scheduler.h"
#include "games_ui/stage/choreo/stage_choreo.h"
#include "games_ui/stage/choreo/testing/recording_stage.h"
#include "games_ui/stage/choreo/ui/choreo_layer.h"
#include "games_ui/stage/fx/testing/test_packs.h"
#include "games_ui/stage/hero/hero_choreo.h"
#include "games_ui/stage/hero/testing/manual_tickers.h"
#include "games_ui/stage/hero/ui/hero_painter.h"
#include "games_ui/stage/style/style_director.h"

#include "../support/pool_thread_timing.h"
#include "../support/qt_alone.h"

namespace {

using namespace qv::stage;
using namespace std::chrono_literals;

using qv::bench::inPool;

const char* packIdOf(LiquidStyle style) {
  for (const auto& [id, s] : testing::kTestPackStyles) {
    if (s == style) return id;
  }
  return "flat";
}

// A list of the host's flights for the trail painter.
struct Trails final : FlightTrails {
  explicit Trails(const ChoreoHost& h) : host(h) {}
  std::size_t flightCount() const override { return host.flights.size(); }
  FlightTrail flight(std::size_t i) const override {
    const Flight& f = host.flights[i];
    return {f.size, f.role, f.trail};
  }
  const ChoreoHost& host;
};

void BM_FlightsFrame(benchmark::State& state) {
  qv::bench::applyQtAlone();
  const auto style = LiquidStyle(state.range(0));
  testing::TestPacks packs;
  qv::base::VirtualScheduler scheduler;
  testing::RecordingStage stage(scheduler, {1280, 720});
  StyleDirector director("tictactoe", packIdOf(style), 5, true);
  stage.choreoHost().attachLayer();
  QImage piece(56, 56, QImage::Format_ARGB32_Premultiplied);
  piece.fill(0xFF3366CC);
  auto launch = [&] {
    ChoreoHost& host = stage.choreoHost();
    host.flights.clear();
    const ChoreoSig& sig = ChoreoSig::of(style);
    for (int i = 0; i < 8; ++i) {
      Flight f;
      f.from = {100.0 + 140 * i, 600};
      f.to = {180.0 + 120 * i, 120};
      f.size = {56, 56};
      f.picture = piece;
      f.role = ChoreoRole(i % 4);
      f.sig = sig;
      f.quiet = true;
      // Mid-travel, its trail full.
      f.elapsed = sig.windUpMs + sig.travelMs * 0.5 - 16.0 * sig.trail;
      for (int k = 0; k < sig.trail; ++k) {
        f.elapsed += 16;
        poseFlight(f);
      }
      host.flights.push_back(f);
    }
  };
  launch();
  QImage image(1280, 720, QImage::Format_ARGB32_Premultiplied);
  const Trails trails(stage.choreoHost());
  inPool(state, [&] {
    stepFlights(stage, director, 0);  // the poses of a frame, the flights staying mid-air
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    paintFlights(p, stage.choreoHost(), trails, style, QSizeF(1280, 720));
  });
  state.SetLabel(std::string(nameOf(style)));
}
BENCHMARK(BM_FlightsFrame)->DenseRange(0, 12)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_HeroOnHit(benchmark::State& state) {
  testing::TestPacks packs;
  qv::base::VirtualScheduler scheduler;
  testing::ManualTickers tickers(scheduler);
  testing::RecordingStage stage(scheduler, {1280, 720});
  stage.withSounds = false;
  StyleDirector director("trivia", "neon", 5, true);
  HeroChoreo choreo(director, {}, &stage, tickers);
  for (auto _ : state) {
    choreo.onHit({StageEvent::hit, false});
    state.PauseTiming();
    choreo.timers.clear();
    choreo.streak = 0;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_HeroOnHit)->Unit(benchmark::kMicrosecond);

// Five plates of different ages, their clock standing at 0.5 s.
void addFivePlates(HeroChoreo& choreo) {
  for (int i = 0; i < 5; ++i) {
    HeroPlate p;
    p.beat = HeroBeat{.glyph = HeroGlyph(i), .good = i != 1, .intensity = 0.9, .counted = true};
    p.at = {180.0 + 230 * i, 300.0 + 40 * (i % 2)};
    p.start = 0.5 - 0.08 * (i + 1);
    p.size = 104;
    p.streak = i;
    p.serial = i + 1;
    p.flash = true;
    p.big = i == 4;
    choreo.plates.push_back(p);
  }
  choreo.clock.set(0.5);
}

// Five plates painted a frame; with `live` the clock runs on 1/60 s a
// frame (untimed) through 0.5 to 1.15 s and starts over.
void fivePlates(benchmark::State& state, bool live) {
  qv::bench::applyQtAlone();
  const auto style = LiquidStyle(state.range(0));
  testing::TestPacks packs;
  qv::base::VirtualScheduler scheduler;
  testing::ManualTickers tickers(scheduler);
  StyleDirector director("trivia", packIdOf(style), 5, true);
  HeroChoreo choreo(director, {}, nullptr, tickers);
  addFivePlates(choreo);
  QImage image(1280, 720, QImage::Format_ARGB32_Premultiplied);
  const HeroPainter painter(choreo);
  int frame = 0;
  qv::bench::inPoolAfter(
      state,
      [&] {
        if (live) choreo.clock.set(0.5 + (frame++ % 40) / 60.0);
      },
      [&] {
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        painter.paint(p, QSizeF(1280, 720));
      });
  state.SetLabel(std::string(nameOf(style)));
}

void BM_FiveHeroPlates(benchmark::State& state) {
  fivePlates(state, false);
}
BENCHMARK(BM_FiveHeroPlates)->DenseRange(0, 12)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The plates live, so every plate is seen settling, at rest and fading, as
// on the stage. With the clock standing (above) every frame repeats the
// one before exactly and each plate stays at one age: strokes kept while
// they repeat stand for all five plates there, where on the stage only the
// plates at rest keep theirs. This row is the stage's.
void BM_FiveHeroPlatesLive(benchmark::State& state) {
  fivePlates(state, true);
}
BENCHMARK(BM_FiveHeroPlatesLive)->DenseRange(0, 12)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The same frames timed as the whole process's CPU, Qt's pool fills too.
void BM_FiveHeroPlatesProcess(benchmark::State& state) {
  const qv::bench::WholeProcess whole;
  BM_FiveHeroPlates(state);
}
BENCHMARK(BM_FiveHeroPlatesProcess)
    ->DenseRange(0, 12)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
