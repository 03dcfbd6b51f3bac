// A frame of the main effect host with three program layers at 1280 × 720
// on the software rasteriser: each layer draws its program into a kit
// target, reads it back and composites it (reported per layer). And the
// uniforms of one layer with 48 live instances: no allocation per frame.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QWidget>

#include <chrono>
#include <memory>

#include "base/qt_asset_bundle.h"
#include "base/ui/frame_ticker.h"
#include "base/virtual_scheduler.h"
#include "bench/support/thread_allocations.h"
#include "game_fx/fx_catalog.h"
#include "game_fx/host/fx_host_controller.h"
#include "game_fx/programs/fx_asset_paths.h"
#include "game_fx/programs/fx_gpu.h"
#include "game_fx/programs/fx_program.h"
#include "game_fx/programs/fx_programs.h"
#include "game_fx/programs/fx_uniform_writer.h"
#include "game_fx/ui/fx_host.h"

namespace {

using namespace qv;
using namespace std::chrono_literals;

// Measures effect rendering at three depths: whole host frames with three layers, a single program
// drawn and read back, and the uniform writing alone. The host and uniform benchmarks put effects
// into a controller and move time with a virtual scheduler, so the scene does not depend on the
// machine's speed. The two that draw need a GL device and skip with an error without one, and both
// draw once before timing.
void BM_HostFrameThreeProgramLayers(benchmark::State& state) {
  base::VirtualScheduler scheduler;
  fx::FlashGovernor governor;
  fx::FxPrograms programs(
      scheduler, [] { return std::make_shared<base::QtResourceAssetBundle>(); }, &fx::fxMainDevice,
      [](std::string_view) {});
  fx::FxHostController controller(scheduler, scheduler.clock(), governor, [] { return 0.0; });
  fx::FxHost host(controller, {}, {"aura", "ripple", "sparkle"}, scheduler, scheduler.clock(),
                  &programs);
  // Frames are drawn only by the explicit render calls below, not by the ticker.
  host.ticker().setManual(true);
  host.resize(1280, 720);
  controller.show("aura", {0.5, 0.5}, std::nullopt, 1);
  controller.show("sparkle", {0.5, 0.5}, std::nullopt, 2);
  controller.play("ripple", {0.4, 0.5});
  // Zero-length steps let the loading work run in stages, each picking up what the last one
  // queued, without moving the effects' time.
  for (int i = 0; i < 8; ++i) scheduler.advance(0ms);
  // Moves the effects on from their first instant, so that the frame measured has them under way.
  scheduler.advance(300ms);
  // Checks the layer count and the first layer's shader before timing, so a host without programs
  // is not measured as a fast one.
  if (host.layers().size() != 3 || !host.layers()[0]->hasShader()) {
    state.SkipWithError("program layers did not load (no GL device?)");
    return;
  }
  QImage frame(1280, 720, QImage::Format_ARGB32_Premultiplied);
  // The first draw of a program compiles the driver's code for it.
  host.render(&frame, QPoint(), QRegion(), QWidget::DrawChildren);
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    frame.fill(Qt::transparent);
    host.render(&frame, QPoint(), QRegion(), QWidget::DrawChildren);
    benchmark::DoNotOptimize(frame.constBits());
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // Divides by the three layers and by the iterations: 3 seconds over 100 frames is 10 ms per
  // layer. Clearing the frame is included.
  state.counters["ms_per_layer"] = 1000 * seconds / 3 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_HostFrameThreeProgramLayers)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

// One draw straight through a program, without the widget: the draw, the
// read-back and the copy into the picture.
const char* const kBenchPrograms[] = {"aura", "ripple", "sparkle", "smoke", "aurora", "rain"};

void BM_ProgramRenderAndReadBack(benchmark::State& state) {
  gfx::Device* device = fx::fxMainDevice();
  if (device == nullptr) {
    state.SkipWithError("no GL device");
    return;
  }
  base::QtResourceAssetBundle bundle;
  // Holds whichever program the argument selects, not just the one it is named after. The range
  // registered below, 0 to 5, must match the six names in the table.
  const fx::FxDescriptor& aura = *fx::FxCatalog::byName(kBenchPrograms[state.range(0)]);
  state.SetLabel(aura.name);
  std::string error;
  auto program = fx::FxProgram::compile(
      *device, nullptr, aura, *bundle.loadString(fx::fxAssetFor(aura, fx::FxQuality::high)), error);
  fx::FxShader shader(program);
  fx::FxUniformWriter w;
  w.begin(shader);
  w.header({.width = 1280,
            .height = 720,
            .time = 1,
            .intensity = 1,
            .primary = fx::FxRgb::of(aura.primary),
            .secondary = fx::FxRgb::of(aura.secondary)});
  // Collected in the order of the descriptor's parameters, since the writer receives values
  // without names.
  std::vector<double> values;
  for (const auto& p : aura.params) values.push_back(p.defaultValue);
  w.params(aura, values);
  shader.render(1280, 720);  // the driver compiles on the first draw
  for (auto _ : state) benchmark::DoNotOptimize(shader.render(1280, 720));
}
BENCHMARK(BM_ProgramRenderAndReadBack)
    ->DenseRange(0, 5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Counts the allocations made while one frame's uniforms are written. The instances are set up
// before the loop, so their own allocations are left out.
void BM_UniformsFor48Instances(benchmark::State& state) {
  base::VirtualScheduler scheduler;
  fx::FlashGovernor governor;
  fx::FxHostController controller(scheduler, scheduler.clock(), governor, [] { return 0.0; });
  for (int i = 0; i < 48; ++i) {
    // Spreads the instances from x = 0 to 47/48, and the 1 ms step after each gives them different
    // start times.
    controller.show("ripple", {i / 48.0, 0.5}, std::nullopt, i);
    scheduler.advance(1ms);
  }
  const fx::FxDescriptor& ripple = *fx::FxCatalog::byName("ripple");
  fx::FxUniformBlock block;
  fx::FxUniformWriter writer;
  std::size_t allocations = 0;
  for (auto _ : state) {
    // The counter is shared with the allocation hook, so it is zeroed for each pass and switched
    // on only around the writing.
    bench::allocations = 0;
    bench::counting = true;
    // Starts the block again each pass, so the same storage is refilled; the header, parameters,
    // slots and samplers follow in that order.
    writer.begin(block);
    const fx::FxInstance* newest = controller.newest("ripple");
    writer.header({.width = 1280,
                   .height = 720,
                   .time = controller.now(),
                   .seed = static_cast<double>(newest->seed),
                   .intensity = 1});
    writer.params(ripple, controller.paramsFor(ripple));
    controller.writeSlots(writer, ripple);
    writer.samplers(ripple);
    bench::counting = false;
    allocations += bench::allocations;
    // Reads the block after counting stops, so the compiler has to keep the writes.
    benchmark::DoNotOptimize(block.at(20));
  }
  // An average over all passes: one allocation in 1,000 frames shows as 0.001, not as zero.
  state.counters["allocations_per_frame"] =
      static_cast<double>(allocations) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_UniformsFor48Instances);

}  // namespace
