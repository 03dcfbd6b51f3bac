// One qvv_engine_render at 1280 × 720, pixel ratio 1, on this machine's GL
// (Mesa's software rasteriser here), in the full and the lite profile,
// with the background cross-fading to a new preset every two seconds of
// stage time. Reports ms per frame and frames per second against the
// product's pace of 60 fps (16,667 µs), and each kind of pass's share of
// the frame's GPU time.
//
// BM_QuietStageCpu is the stage of a room where nobody talks: the first
// background, no commands but the size, no audio. It reports the
// process's CPU time per frame (the rasteriser's threads included), which
// a loaded machine does not change the way it changes the wall time.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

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

double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Stage {
  // detail: the render thread's step (the target and scene image shrink).
  explicit Stage(bool lite, int width = 1280, int height = 720, double detail = 1) {
    device = gfx::Device::create();
    if (!device) return;
    const int w = std::max(1, static_cast<int>(detail * width));
    const int h = std::max(1, static_cast<int>(detail * height));
    target = std::make_unique<gfx::Image>(
        *device, gfx::ImageDesc{.width = w, .height = h, .renderTarget = true});
    renderer = Renderer::create();
    qvv_engine_desc desc{sizeof desc, 1, device.get(), nullptr, nullptr};
    engine = qvv_engine_create(renderer->handle(), &desc);
    const qvv_engine_config config{16, lite ? 1u : 0u, 1, 2024};
    qvv_engine_configure(engine, &config);
    StageEngine::fromHandle(engine)->setDetail(detail);
    t.size = sizeof t;
    t.width = w;
    t.height = h;
    t.color_format = 2;
    t.framebuffer = target->framebuffer();
    qvv_command_record resize{48, kResize, {}};
    const float size[3] = {static_cast<float>(width), static_cast<float>(height), 1};
    std::memcpy(resize.payload, size, sizeof size);
    renderer->send(reinterpret_cast<const std::uint8_t*>(&resize));
  }
  ~Stage() {
    if (engine) qvv_engine_destroy(engine);
    if (renderer) renderer->release();
  }
  double fps = 60;
  void step(bool cycle) {
    if (cycle && frame % 120 == 0) {
      qvv_command_record next{48, kNextBackground, {}};
      renderer->send(reinterpret_cast<const std::uint8_t*>(&next));
    }
    ++frame;
    time += 1.0 / fps;
    qvv_engine_render(engine, &t, time);
  }
  // Until the driver has finished the frame, blocked (a spin would count
  // as the frame's CPU time).
  static void finish() {
    gfx::Fence done = gfx::Fence::insert();
    while (done.wait(1'000'000'000) == gfx::FenceStatus::pending) {
    }
  }
  void reportPasses(benchmark::State& state, bool cycle) {
    GpuStage& gpu = StageEngine::fromHandle(engine)->stage()->gpu();
    // Measured apart so the queries' waits do not slow the frames.
    gpu.setProfiling(true);
    std::array<double, GpuStage::kPassKinds> sums{};
    double total = 0;
    for (int i = 0; i < 30; ++i) {
      step(cycle);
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
  }

  std::unique_ptr<gfx::Device> device;
  std::unique_ptr<gfx::Image> target;
  Renderer* renderer = nullptr;
  qvv_engine* engine = nullptr;
  qvv_engine_target t{};
  double time = 100;
  int frame = 0;
};

void BM_EngineRender(benchmark::State& state) {
  Stage stage(state.range(0) != 0);
  if (!stage.device) {
    state.SkipWithError("no GL device");
    return;
  }
  // Shader variants are compiled on their first use: not measured.
  for (int i = 0; i < 10; ++i) stage.step(true);
  for (auto _ : state) {
    stage.step(true);
    Stage::finish();
  }
  stage.reportPasses(state, true);
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EngineRender)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("lite")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

// One quiet frame, to its end.
void quietFrame(Stage& stage) {
  stage.step(false);
  Stage::finish();
}

// The shader variants compiled and the stage settled; false (and the run
// skipped) without a GL device.
bool warmQuietStage(Stage& stage, benchmark::State& state) {
  if (!stage.device) {
    state.SkipWithError("no GL device");
    return false;
  }
  for (int i = 0; i < 10; ++i) stage.step(false);
  Stage::finish();
  return true;
}

void BM_QuietStageCpu(benchmark::State& state) {
  Stage stage(state.range(2) != 0, static_cast<int>(state.range(0)),
              static_cast<int>(state.range(1)), static_cast<double>(state.range(4)) / 100);
  stage.fps = static_cast<double>(state.range(3));
  if (!warmQuietStage(stage, state)) return;
  const double cpu0 = processCpuSeconds();
  for (auto _ : state) quietFrame(stage);
  const double cpu = processCpuSeconds() - cpu0;
  stage.reportPasses(state, false);
  state.counters["cpu_ms_per_frame"] =
      1000 * cpu / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}
// 1048 x 676 is the room's stage in the product tests' window; then the
// lite profile, the frame rate (the stage's fixed steps follow the time
// between frames) and the detail in hundredths: the render thread's steps
// (FrameGovernor) on a software rasteriser.
BENCHMARK(BM_QuietStageCpu)
    ->Args({1280, 720, 0, 60, 100})
    ->Args({1048, 676, 0, 60, 100})
    ->Args({1048, 676, 1, 60, 100})
    ->Args({1048, 676, 1, 30, 50})
    ->Args({1048, 676, 1, 12, 25})
    ->Args({1048, 676, 1, 10, 18})
    ->Args({1048, 676, 1, 10, 14})
    ->Args({1048, 676, 1, 10, 10})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
