// The GPU pipeline on llvmpipe (EGL surfaceless): one 640 x 480 frame and
// the polls of takeResult (0.1 ms each, as the worker makes them) until its
// sums arrive. process() must hand the work over without waiting for it;
// the GPU's own speed is not measurable on a software rasteriser, so the
// figure shows only that nothing stalls. And the auto-tune analysis of a
// 5 s recording, 76 frames of 240 x 180 (goal: 500 ms). No peer library
// does this work, so there is no side-by-side figure.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "gpu/gpu_pipeline.h"
#include "tracker/autotune.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<uint8_t> ballFrame(int w, int h, double fx, double r) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  const double cx = w * fx;
  const double cy = h * 0.5;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool ball = (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
      uint8_t* p = &px[(static_cast<size_t>(y) * static_cast<size_t>(w) + x) * 4];
      p[0] = ball ? 230 : 80;
      p[1] = ball ? 20 : 80;
      p[2] = ball ? 30 : 80;
      p[3] = 255;
    }
  return px;
}

void GpuFrameUntilSums(benchmark::State& state) {
  qv::vision::GpuPipelineOptions options;
  options.allowSoftware = true;
  std::string error;
  auto gpu = qv::vision::GpuPipeline::create(error, options);
  if (!gpu) {
    state.SkipWithError(error.c_str());
    return;
  }
  const int w = 640;
  const int h = 480;
  const std::vector<uint8_t> frames[2] = {ballFrame(w, h, 0.4, 30), ballFrame(w, h, 0.6, 30)};
  const QvvisParams params = qv::vision::defaultParams();
  double processUs = 0;
  double polls = 0;
  double done = 0;
  size_t i = 0;
  double t = 1000;
  for (auto _ : state) {
    const std::vector<uint8_t>& px = frames[i++ % 2];
    const qv::vision::FrameView view{px.data(), w, h, w * 4, 0};
    const auto start = Clock::now();
    gpu->process(view, params, {}, t, t);
    processUs += std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    t += 8;
    qv::vision::PipelineSums sums;
    int n = 1;
    while (!gpu->takeResult(sums, 0.1)) ++n;
    polls += n;
    done += 1;
    benchmark::DoNotOptimize(sums.mass[0]);
  }
  state.counters["process_us"] = done > 0 ? processUs / done : 0;
  state.counters["polls/frame"] = done > 0 ? polls / done : 0;
}
BENCHMARK(GpuFrameUntilSums)->Unit(benchmark::kMillisecond)->UseRealTime();

void AnalyseCapture(benchmark::State& state) {
  qv::vision::AutotuneCapture capture;
  capture.width = 240;
  capture.height = 180;
  capture.frameWidth = 640;
  capture.frameHeight = 480;
  capture.scale = 640.0 / 240;
  for (int f = 0; f < 76; ++f) {
    const double fx = 0.5 + 0.3 * std::sin(2 * std::numbers::pi * 1.5 * f * 0.066);
    capture.frames.push_back(ballFrame(240, 180, fx, 12));
    capture.timesMs.push_back(10000 + 66.0 * f);
  }
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string report = qv::vision::analyseCapture(capture);
    bytes = report.size();
    benchmark::DoNotOptimize(report.data());
  }
  state.counters["report_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(AnalyseCapture)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
