// Frames of the stage's liquid look at 1280 × 720 on the software raster
// engine, one core: painting runs on the one thread of the global pool and
// is timed as that thread's CPU time; the fastest run is reported as
// best_us / best_ms.
// - 40 liquid surfaces, 36 of them breathing (goal: 3 ms a frame, no
//   outline built and no body drawn again at rest),
// - each ambient scene at full quality (goal: 2 ms),
// - LiquidController::step with 8 impulses and 8 blobs (goal: 10 µs, no
//   allocation),
// - the liquid field's CPU painter with 8 live impulses (goal: 0.5 ms),
// - the scenes and the field again timed as the process's CPU time
//   (`...Process`), where the raster engine's own pool fills count too,
// - the liquid shader's frame on the main-thread device, draw and read-back
//   (llvmpipe here, with its own threads; goal: 8 ms), as wall time on the
//   main thread; the same for a tap's one ring; and the pass with nothing
//   live (nothing reaches the field, so nothing is drawn or read).
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <QSemaphore>
#include <QThreadPool>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <vector>

#include "../support/thread_allocations.h"
#include "base/qt_asset_bundle.h"
#include "base/virtual_scheduler.h"
#include "game_fx/programs/fx_gpu.h"
#include "games_ui/stage/ambient/ui/ambient_scenes.h"
#include "games_ui/stage/fx/style_motion.h"
#include "games_ui/stage/liquid/liquid_controller.h"
#include "games_ui/stage/liquid/liquid_look.h"
#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/liquid/ui/liquid_field_painter.h"
#include "games_ui/stage/liquid/ui/liquid_shader.h"
#include "games_ui/stage/liquid/ui/surface_painter.h"

#include "../support/pool_thread_timing.h"
#include "../support/qt_alone.h"

namespace {

using namespace qv::stage;

using qv::bench::inPool;

LiquidSpec specOf(LiquidStyle style) {
  const PackPalette& p = PackPalette::of(style);
  LiquidSpec spec;
  spec.style = style;
  spec.a = p.primary;
  spec.b = p.secondary;
  spec.c = p.good;
  return spec;
}

// A board of 40 tiles (8 × 5 of 140 × 120) on the stage, 36 breathing with
// the stage clock and 4 still, the way the surfaces draw them.
void BM_SurfacesFrame(benchmark::State& state) {
  const auto style = LiquidStyle(state.range(0));
  const MotionSpec& motion = MotionSpec::of(style);
  std::vector<LiquidSurfacePainter> painters(40);
  for (int i = 0; i < 40; ++i) {
    painters[std::size_t(i)].setInputs(
        LiquidLang::of(style),
        [style, i](double p) {
          return liquidLook(specOf(style), std::nullopt,
                            {.press = p, .selected = i == 7, .win = i == 12});
        },
        5 * 31 + i * 977 + 13, true, motion.breathe);
  }
  QImage image(1280, 720, QImage::Format_ARGB32_Premultiplied);
  double t = 0;
  int builds = 0;
  auto frame = [&] {
    t += 0.016;
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 40; ++i) {
      p.save();
      p.translate(40 + (i % 8) * 150, 40 + (i / 8) * 130);
      painters[std::size_t(i)].paint(p, QSizeF(140, 120), 0,
                                     i < 36 ? std::optional<double>(t) : std::nullopt);
      p.restore();
    }
  };
  frame();  // the first frame builds every outline and body
  int bodies = 0;
  for (const auto& painter : painters) {
    builds -= painter.pathBuilds();
    bodies -= painter.bodyRenders();
  }
  inPool(state, frame, 1e3);
  for (const auto& painter : painters) {
    builds += painter.pathBuilds();
    bodies += painter.bodyRenders();
  }
  state.counters["outlines_built"] = builds;
  state.counters["bodies_drawn"] = bodies;
  state.SetLabel(std::string(style == LiquidStyle::neon    ? "neon"
                             : style == LiquidStyle::glass ? "glass"
                                                           : "candy"));
}
BENCHMARK(BM_SurfacesFrame)
    ->Arg(int(LiquidStyle::neon))
    ->Arg(int(LiquidStyle::glass))
    ->Arg(int(LiquidStyle::candy))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_AmbientScene(benchmark::State& state) {
  qv::bench::applyQtAlone();
  const auto style = LiquidStyle(state.range(0));
  auto scene = sceneFor(style, 5);
  const PackPalette& pal = PackPalette::of(style);
  AmbientEnv env;
  env.primary = pal.primary;
  env.secondary = pal.secondary;
  env.good = pal.good;
  QImage image(1280, 720, QImage::Format_ARGB32_Premultiplied);
  double t = 7.3;
  inPool(
      state,
      [&] {
        t += 0.016;
        image.fill(QColor::fromRgba(pal.background));
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        scene->paint(p, QSizeF(1280, 720), env, t);
      },
      1e3);
  state.SetLabel(std::string(style == LiquidStyle::neon    ? "neon"
                             : style == LiquidStyle::glass ? "glass"
                             : style == LiquidStyle::candy ? "candy"
                                                           : "paper"));
}
void sceneRows(benchmark::internal::Benchmark* b) {
  for (const LiquidStyle s :
       {LiquidStyle::neon, LiquidStyle::glass, LiquidStyle::candy, LiquidStyle::paper}) {
    b->Arg(int(s));
  }
  b->UseManualTime()->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_AmbientScene)->Apply(sceneRows);

// The same frames timed as the whole process's CPU, Qt's pool fills too.
void BM_AmbientSceneProcess(benchmark::State& state) {
  const qv::bench::WholeProcess whole;
  BM_AmbientScene(state);
}
BENCHMARK(BM_AmbientSceneProcess)->Apply(sceneRows);

// Eight impulses, each stepped to its age, with eight blobs.
void busyController(LiquidController& c) {
  c.fullEffects = true;
  c.configure(8, 5, 0.16, 1.0);
  c.step(0);
  const Argb colours[3] = {0xFF19E3FF, 0xFFFF3DA6, 0xFF38E8C6};
  for (int i = 0; i < 8; ++i) {
    c.step(0.1 * i);
    c.addImpulse({0.1 + 0.1 * i, 0.3 + 0.05 * i}, colours[i % 3], 0.7, ImpulseKind(i % 3));
  }
  c.step(0.9);
}

void BM_ControllerStep(benchmark::State& state) {
  LiquidController c;
  busyController(c);
  double t = 0.9;
  qv::bench::allocations = 0;
  qv::bench::counting = true;
  for (auto _ : state) {
    // Stays within the impulses' life: every step ages all eight.
    t = t >= 2.3 ? 0.9 : t + 0.016;
    c.step(t);
    benchmark::DoNotOptimize(c.blobs.data());
  }
  qv::bench::counting = false;
  state.counters["allocations"] = double(qv::bench::allocations);
  state.counters["impulses"] = double(c.impulses.size());
}
BENCHMARK(BM_ControllerStep)->Unit(benchmark::kMicrosecond);

void BM_CpuField(benchmark::State& state) {
  qv::bench::applyQtAlone();
  LiquidController c;
  busyController(c);
  LiquidFieldPainter painter(c, specOf(LiquidStyle::neon), nullptr, 1.0);
  QImage image(1280, 720, QImage::Format_ARGB32_Premultiplied);
  inPool(
      state,
      [&] {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        painter.paint(p, QSizeF(1280, 720));
      },
      1e3);
  state.counters["impulses"] = double(c.impulses.size());
}
BENCHMARK(BM_CpuField)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CpuFieldProcess(benchmark::State& state) {
  const qv::bench::WholeProcess whole;
  BM_CpuField(state);
}
BENCHMARK(BM_CpuFieldProcess)->UseManualTime()->Unit(benchmark::kMillisecond);

// The shader's frame of the field `setUp` leaves.
void shaderFrame(benchmark::State& state, void (*setUp)(LiquidController&)) {
  qv::base::VirtualScheduler scheduler;
  std::string error;
  LiquidShader shader(
      scheduler, [] { return std::make_shared<qv::base::QtResourceAssetBundle>(); },
      &qv::fx::fxMainDevice, [&error](std::string_view line) { error = std::string(line); });
  (void)shader.load();
  for (int i = 0; i < 4; ++i) scheduler.advance(std::chrono::milliseconds(0));
  if (!shader.program()) {
    state.SkipWithError(error.empty() ? "liquid shader unavailable" : error.c_str());
    return;
  }
  LiquidController c;
  setUp(c);
  LiquidFieldPainter painter(c, specOf(LiquidStyle::neon), shader.program().get(), 1.0);
  QImage image(1280, 720, QImage::Format_ARGB32_Premultiplied);
  {
    QPainter p(&image);  // the driver compiles its code on the first draw
    painter.paint(p, QSizeF(1280, 720));
  }
  double best = 1e9;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    QPainter p(&image);
    painter.paint(p, QSizeF(1280, 720));
    p.end();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    best = std::min(best, seconds);
  }
  state.counters["best_ms"] = best * 1e3;
}

void BM_ShaderFrame(benchmark::State& state) {
  shaderFrame(state, busyController);
}
BENCHMARK(BM_ShaderFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

// A tap's one ring, 0.3 s old, in the middle of the stage: a frame where
// most of the field is out of every impulse's reach.
void oneRing(LiquidController& c) {
  c.fullEffects = true;
  c.configure(8, 5, 0.16, 1.0);
  c.step(0);
  c.addImpulse({0.5, 0.5}, 0xFF19E3FF, 0.7, ImpulseKind::ring);
  c.step(0.3);
}

void BM_ShaderFrameOneRing(benchmark::State& state) {
  shaderFrame(state, oneRing);
}
BENCHMARK(BM_ShaderFrameOneRing)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The same pass with nothing live: the program sees that no impulse
// reaches the field and draws and reads nothing.
void BM_ShaderPassAlone(benchmark::State& state) {
  qv::base::VirtualScheduler scheduler;
  LiquidShader shader(
      scheduler, [] { return std::make_shared<qv::base::QtResourceAssetBundle>(); },
      &qv::fx::fxMainDevice, [](std::string_view) {});
  (void)shader.load();
  for (int i = 0; i < 4; ++i) scheduler.advance(std::chrono::milliseconds(0));
  if (!shader.program()) {
    state.SkipWithError("liquid shader unavailable");
    return;
  }
  LiquidController c;
  c.step(0.5);
  LiquidInputs inputs{};
  packLiquidInputs(c, specOf(LiquidStyle::neon), 1280, 720, 1.0, inputs);
  QImage image(1280, 720, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    QPainter p(&image);
    shader.program()->fill(p, QRectF(0, 0, 1280, 720), inputs);
    p.end();
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
BENCHMARK(BM_ShaderPassAlone)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
