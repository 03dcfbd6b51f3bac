// One qvv_engine_render at 1280 × 720, pixel ratio 1, on this machine's GL
// (Mesa's software rasteriser here), in the full and the lite profile,
// with the background cross-fading to a new preset every two seconds of
// stage time. Reports ms per frame and frames per second against the
// product's pace of 60 fps (16,667 µs), and each kind of pass's share of
// the frame's GPU time.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "gfx_kit/device.h"
#include "gfx_kit/readback.h"
#include "gfx_kit/resources.h"
#include "visualizer_plugin/engine/qvv_engine.h"
#include "visualizer_plugin/engine/stage_engine.h"

namespace {

using namespace qvv;
namespace gfx = qv::gfx;

void BM_EngineRender(benchmark::State& state) {
  const bool lite = state.range(0) != 0;
  auto device = gfx::Device::create();
  if (!device) {
    state.SkipWithError("no GL device");
    return;
  }
  gfx::Image target(*device, {.width = 1280, .height = 720, .renderTarget = true});
  Renderer* renderer = Renderer::create();
  qvv_engine_desc desc{sizeof desc, 1, device.get(), nullptr, nullptr};
  qvv_engine* engine = qvv_engine_create(renderer->handle(), &desc);
  const qvv_engine_config config{16, lite ? 1u : 0u, 1, 2024};
  qvv_engine_configure(engine, &config);
  qvv_engine_target t{};
  t.size = sizeof t;
  t.width = 1280;
  t.height = 720;
  t.color_format = 2;
  t.framebuffer = target.framebuffer();
  qvv_command_record resize{48, kResize, {}};
  const float size[3] = {1280, 720, 1};
  std::memcpy(resize.payload, size, sizeof size);
  renderer->send(reinterpret_cast<const std::uint8_t*>(&resize));
  double time = 100;
  int frame = 0;
  const auto step = [&] {
    if (frame++ % 120 == 0) {
      qvv_command_record next{48, kNextBackground, {}};
      renderer->send(reinterpret_cast<const std::uint8_t*>(&next));
    }
    time += 1.0 / 60;
    qvv_engine_render(engine, &t, time);
  };
  // Shader variants are compiled on their first use: not measured.
  for (int i = 0; i < 10; ++i) step();
  GpuStage& gpu = StageEngine::fromHandle(engine)->stage()->gpu();
  for (auto _ : state) {
    step();
    // Until the driver has finished the frame.
    gfx::Fence done = gfx::Fence::insert();
    while (!done.signaled()) {
    }
  }
  // The frames' pass shares, measured apart so the queries' waits do not
  // slow the frames above.
  gpu.setProfiling(true);
  std::array<double, GpuStage::kPassKinds> sums{};
  double total = 0;
  for (int i = 0; i < 30; ++i) {
    step();
    for (int k = 0; k < GpuStage::kPassKinds; ++k) {
      sums[static_cast<std::size_t>(k)] += gpu.passTimes()[static_cast<std::size_t>(k)];
      total += gpu.passTimes()[static_cast<std::size_t>(k)];
    }
  }
  gpu.setProfiling(false);
  for (int k = 0; k < GpuStage::kPassKinds; ++k) {
    state.counters[std::string("%") + GpuStage::passName(k)] =
        total > 0 ? 100 * sums[static_cast<std::size_t>(k)] / total : 0;
  }
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  qvv_engine_destroy(engine);
  renderer->release();
}
BENCHMARK(BM_EngineRender)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("lite")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
