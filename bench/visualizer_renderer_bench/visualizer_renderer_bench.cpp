// What the application's thread pays per call into a renderer: a command
// send, a renderer-event poll and a worker-event poll (target under 2 µs
// each), alone and while a render thread drains the same renderer. Also
// one voice analyser frame with a pitch detection, the render thread's
// audio work per frame.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>
#include <vector>

#include "visualizer_plugin/renderer/renderer.h"
#include "visualizer_plugin/stage/voice_analyser.h"

namespace {

using namespace qvv;

qvv_command_record pointerMove() {
  qvv_command_record c{};
  c.size = 48;
  c.type = kPointer;
  const std::uint32_t phase = 2;
  std::memcpy(c.payload, &phase, 4);
  return c;
}

// A render thread taking commands and posting worker events, as a frame would.
class RenderSide {
 public:
  explicit RenderSide(Renderer* r) : renderer_(r) {
    thread_ = std::thread([this] {
      std::vector<CommandBytes> batch;
      while (running_.load(std::memory_order_relaxed)) {
        batch.clear();
        renderer_->takeCommands(batch);
        WorkerEvent e;
        e.header = {40, kWorkerCharOpacity, 0, 0, 0, 0, kPayloadFloats, 64};
        e.payload.assign(64, 0);
        renderer_->queueWorkerEvent(std::move(e));
        renderer_->reportFrameMetrics(16000, 0);
        std::this_thread::yield();
      }
    });
  }
  ~RenderSide() {
    running_ = false;
    thread_.join();
  }

 private:
  Renderer* renderer_;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

void BM_Send(benchmark::State& state) {
  qvv_renderer* r = qvv_renderer_create(0);
  std::unique_ptr<RenderSide> render;
  if (state.range(0)) render = std::make_unique<RenderSide>(Renderer::fromHandle(r));
  const qvv_command_record c = pointerMove();
  std::vector<CommandBytes> drained;
  int sent = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(qvv_renderer_send(r, &c));
    if (!render && ++sent == 2000) {
      // Keep the queue from filling up when nobody drains it.
      state.PauseTiming();
      drained.clear();
      Renderer::fromHandle(r)->takeCommands(drained);
      sent = 0;
      state.ResumeTiming();
    }
  }
  render.reset();
  qvv_renderer_destroy(r);
}
BENCHMARK(BM_Send)->Arg(0)->Arg(1)->ArgName("render_thread");

void BM_PollEvent(benchmark::State& state) {
  qvv_renderer* r = qvv_renderer_create(0);
  std::unique_ptr<RenderSide> render;
  if (state.range(0)) render = std::make_unique<RenderSide>(Renderer::fromHandle(r));
  qvv_event_record e{};
  for (auto _ : state) {
    if (!render) qvv_renderer_report_frame_metrics(r, 16000, 0);
    e.size = 24;
    benchmark::DoNotOptimize(qvv_renderer_poll_event(r, &e));
  }
  render.reset();
  qvv_renderer_destroy(r);
}
BENCHMARK(BM_PollEvent)->Arg(0)->Arg(1)->ArgName("render_thread");

void BM_PollWorkerEvent(benchmark::State& state) {
  qvv_renderer* r = qvv_renderer_create(0);
  std::unique_ptr<RenderSide> render;
  if (state.range(0)) render = std::make_unique<RenderSide>(Renderer::fromHandle(r));
  qvv_worker_event_header h{};
  std::vector<std::uint8_t> payload(16384);
  const qvv_worker_event_header opacity{40, 7, 0, 0, 0, 0, 2, 64};
  const std::vector<std::uint8_t> values(64, 0);
  for (auto _ : state) {
    if (!render) qvv_renderer_push_worker_event(r, &opacity, values.data());
    h.size = 40;
    benchmark::DoNotOptimize(qvv_renderer_poll_worker_event(r, &h, payload.data(), 16384));
  }
  render.reset();
  qvv_renderer_destroy(r);
}
BENCHMARK(BM_PollWorkerEvent)->Arg(0)->Arg(1)->ArgName("render_thread");

void BM_AnalyserFrameWithPitch(benchmark::State& state) {
  std::vector<float> block(1024);
  for (int i = 0; i < 1024; ++i) {
    block[static_cast<std::size_t>(i)] =
        0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 200 * i / 48000.0));
  }
  VoiceAnalyser analyser(1u);
  analyser.resetAnalyser(true);
  const AnalyserTuning tuning;
  for (auto _ : state) {
    // A frame step of 1/15 s: every frame detects a pitch.
    analyser.analyse(1.0 / 15, block.data(), 48000, tuning);
    benchmark::DoNotOptimize(analyser.features());
  }
}
BENCHMARK(BM_AnalyserFrameWithPitch);

}  // namespace

BENCHMARK_MAIN();
