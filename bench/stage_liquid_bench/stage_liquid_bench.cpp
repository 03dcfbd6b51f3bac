// The stage's liquid look on the software raster engine, one core: the
// painting runs on the one thread of the global pool and is timed as that
// thread's CPU time (on a shared machine wall time also counts other work
// holding the core); the fastest run is reported as best_us / best_ms. Qt
// still hands fills of many spans to its own pool of threads, outside that
// time, so the backdrop is also timed as the whole process's CPU time.
// - paintLiquid of a 120 × 60 surface per style (goal: 50 µs each), painted
//   again unchanged, and with a look that changes on every paint,
// - the anti-aliased clip alone on that surface,
// - LiquidController::addImpulse (goal: 2 µs),
// - the calm backdrop on 1280 × 720 (goal: 2 ms), and as process CPU,
// - AmbientDrive::step, with its allocations counted (goal: none).
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <QSemaphore>
#include <QThreadPool>
#include <algorithm>
#include <ctime>

#include "../support/thread_allocations.h"
#include "base/value_notifier.h"
#include "game_fx/flash_governor.h"
#include "games_ui/stage/ambient/ui/ambient_painters.h"
#include "games_ui/stage/liquid/liquid_controller.h"
#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/liquid/ui/liquid_shapes.h"
#include "games_ui/stage/paint/aa_clip.h"

#include "../support/pool_thread_timing.h"
#include "../support/qt_alone.h"

namespace {

using qv::bench::inPool;

constexpr const char* kNames[] = {"neon",      "glass",  "paper",  "ink",     "candy",
                                  "cosmic",    "holo",   "retro",  "stained", "clay",
                                  "blueprint", "sunset", "origami"};

void BM_PaintLiquid(benchmark::State& state) {
  const auto style = qv::stage::LiquidStyle(state.range(0));
  const qv::stage::PackPalette& pal = qv::stage::PackPalette::of(style);
  const qv::stage::LiquidLang& lang = qv::stage::LiquidLang::of(style);
  const qv::stage::LiquidLook look{.fill = pal.raised,
                                   .rimColor = pal.primary,
                                   .accent = pal.secondary,
                                   .good = pal.good,
                                   .bad = pal.bad};
  QImage image(140, 80, QImage::Format_ARGB32_Premultiplied);
  const QRectF r(10, 10, 120, 60);
  inPool(
      state,
      [&] {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        qv::stage::paintLiquid(p, qv::stage::liquidPath(r, lang), r, lang, look);
      },
      1e6);
  state.SetLabel(kNames[state.range(0)]);
}
BENCHMARK(BM_PaintLiquid)->DenseRange(0, 12)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The same surface with a look that changes on every paint (nothing kept
// can be laid down): what a surface costs while it animates.
void BM_PaintLiquidFresh(benchmark::State& state) {
  const auto style = qv::stage::LiquidStyle(state.range(0));
  const qv::stage::PackPalette& pal = qv::stage::PackPalette::of(style);
  const qv::stage::LiquidLang& lang = qv::stage::LiquidLang::of(style);
  QImage image(140, 80, QImage::Format_ARGB32_Premultiplied);
  const QRectF r(10, 10, 120, 60);
  int n = 0;
  inPool(
      state,
      [&] {
        const qv::stage::LiquidLook look{.fill = pal.raised,
                                         .rimColor = pal.primary,
                                         .accent = pal.secondary,
                                         .press = 1e-3 * (++n % 1000),
                                         .good = pal.good,
                                         .bad = pal.bad};
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        qv::stage::paintLiquid(p, qv::stage::liquidPath(r, lang), r, lang, look);
      },
      1e6);
  state.SetLabel(kNames[state.range(0)]);
}
BENCHMARK(BM_PaintLiquidFresh)->DenseRange(0, 12)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_AaClip(benchmark::State& state) {
  QImage image(140, 80, QImage::Format_ARGB32_Premultiplied);
  const QRectF r(10, 10, 120, 60);
  const QPainterPath clip =
      qv::stage::liquidPath(r, qv::stage::LiquidLang::of(qv::stage::LiquidStyle::glass));
  qv::stage::AaClip aa;
  inPool(
      state,
      [&] {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        aa.paint(p, clip, [](QPainter&) {});
      },
      1e6);
}
BENCHMARK(BM_AaClip)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_AddImpulse(benchmark::State& state) {
  qv::stage::LiquidController c;
  c.fullEffects = true;
  for (int i = 0; i < 8; ++i) c.blobs.push_back({0.1 * i, 0.5, 0.16});
  double t = 0;
  for (auto _ : state) {
    c.step(t += 0.01);
    benchmark::DoNotOptimize(c.addImpulse({0.4, 0.6}, 0xFFFFFFFF, 0.7));
    if (c.kicks.size() > 64) c.kicks.clear();
  }
}
BENCHMARK(BM_AddImpulse)->Unit(benchmark::kMicrosecond);

void BM_Backdrop(benchmark::State& state) {
  qv::bench::applyQtAlone();
  const auto style = qv::stage::LiquidStyle(state.range(0));
  QImage image(1280, 720, QImage::Format_ARGB32_Premultiplied);
  qv::fx::FlashGovernor flashes;
  qv::stage::AmbientDrive drive(&flashes);
  qv::base::ValueNotifier<double> clock(1.0);
  qv::stage::BackdropPainter painter(qv::stage::PackPalette::of(style), style,
                                     qv::stage::StageMood::defeat, &clock,
                                     qv::stage::StageQuality::full, drive);
  inPool(
      state,
      [&] {
        clock.set(clock.value() + 0.016);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        painter.paint(p, QSizeF(1280, 720));
      },
      1e3);
  state.SetLabel(kNames[state.range(0)]);
}
void backdropRows(benchmark::internal::Benchmark* b) {
  b->UseManualTime()
      ->Arg(int(qv::stage::LiquidStyle::neon))
      ->Arg(int(qv::stage::LiquidStyle::holo))
      ->Arg(int(qv::stage::LiquidStyle::paper))
      ->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_Backdrop)->Apply(backdropRows);

// The same frames timed as the whole process's CPU, Qt's pool fills too.
void BM_BackdropProcess(benchmark::State& state) {
  const qv::bench::WholeProcess whole;
  BM_Backdrop(state);
}
BENCHMARK(BM_BackdropProcess)->Apply(backdropRows);

void BM_AmbientStep(benchmark::State& state) {
  qv::fx::FlashGovernor flashes;
  qv::stage::AmbientDrive drive(&flashes);
  drive.boost = 1;
  double t = 0;
  qv::bench::allocations = 0;
  qv::bench::counting = true;
  for (auto _ : state)
    benchmark::DoNotOptimize(drive.step(t += 0.016, qv::stage::StageQuality::full));
  qv::bench::counting = false;
  state.counters["allocations"] = double(qv::bench::allocations);
}
BENCHMARK(BM_AmbientStep);

}  // namespace
