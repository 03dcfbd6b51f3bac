// Cost of the tracker's per-frame work: the processor pipeline at camera
// sizes (goal: 2 ms at 640 x 480, a quarter of the 120 fps frame interval,
// and 8 ms at 1920 x 1080), a push until its result callback (3 ms), and
// the output stage over a full 6 s history at 120 fps (50 us), with the heap
// allocations per frame after warm-up (expected 0). No peer library does
// this work, so there is no side-by-side figure.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

#include "tests/alloc_counter.h"
#include "tracker/cpu_pipeline.h"
#include "tracker/output_stage.h"
#include "tracker/tracker.h"

namespace {

using qv::vision::BalanceGains;
using qv::vision::CpuPipeline;
using qv::vision::PipelineSums;
using qv::voice::testing::AllocationCounter;

// Grey with a red ball, the ball at one of two places.
std::vector<uint8_t> ballFrame(int w, int h, double fx) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  const double cx = w * fx;
  const double cy = h * 0.5;
  const double r = h / 16.0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool ball = (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
      uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = ball ? 230 : 80;
      p[1] = ball ? 20 : 80;
      p[2] = ball ? 30 : 80;
      p[3] = 255;
    }
  return px;
}

void allocationsPerFrame(benchmark::State& state, uint64_t allocations, uint64_t frames) {
  state.counters["allocs/frame"] =
      AllocationCounter::available() && frames > 0
          ? static_cast<double>(allocations) / static_cast<double>(frames)
          : -1;  // not measurable in sanitizer builds
}

void CpuProcess(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  const std::vector<uint8_t> frames[2] = {ballFrame(w, h, 0.4), ballFrame(w, h, 0.6)};
  const QvvisParams params = qv::vision::defaultParams();
  CpuPipeline pipeline;
  PipelineSums sums;
  std::vector<uint8_t> small;
  int32_t sw = 0;
  int32_t sh = 0;
  double t = 1000;
  auto frame = [&](int i) {
    pipeline.process({frames[i & 1].data(), w, h, w * 4, 0}, params, BalanceGains{}, t, t);
    pipeline.readSmall(small, sw, sh);
    pipeline.takeResult(sums, 0.1);
    t += 1000.0 / 120;
  };
  for (int i = 0; i < 3; ++i) frame(i);
  uint64_t frames_ = 0;
  AllocationCounter::start();
  for (auto _ : state) {
    frame(static_cast<int>(frames_));
    ++frames_;
    benchmark::DoNotOptimize(sums);
  }
  allocationsPerFrame(state, AllocationCounter::stop(), frames_);
}

// The callback runs on the worker: it counts the worker's allocations
// between two results and tells the pushing thread that its frame is done.
std::atomic<int64_t> gSeq{0};
std::atomic<int64_t> gCountFrom{-1};
std::atomic<int64_t> gCountTo{-1};
std::atomic<uint64_t> gWorkerAllocations{0};

void onResult(int64_t seq) {
  if (seq == gCountFrom.load()) AllocationCounter::start();
  if (seq == gCountTo.load()) gWorkerAllocations.store(AllocationCounter::stop());
  gSeq.store(seq, std::memory_order_release);
}

void PushToCallback(benchmark::State& state) {
  const int w = 640;
  const int h = 480;
  const std::vector<uint8_t> frames[2] = {ballFrame(w, h, 0.4), ballFrame(w, h, 0.6)};
  auto tracker = qv::vision::Tracker::create({});
  tracker->setCallback(&onResult);
  gSeq = 0;
  int64_t pushed = 0;
  auto frame = [&] {
    const int64_t want = ++pushed;
    tracker->pushFrame(frames[want & 1].data(), w, h, w * 4, 0, qv::vision::monotonicNowMs());
    while (gSeq.load(std::memory_order_acquire) < want) std::this_thread::yield();
  };
  for (int i = 0; i < 5; ++i) frame();
  gCountFrom = pushed;
  gCountTo = -1;
  AllocationCounter::start();
  for (auto _ : state) frame();
  const uint64_t pusherAllocations = AllocationCounter::stop();
  // One more frame closes the worker's counting window.
  gCountTo = pushed + 1;
  frame();
  const auto counted = static_cast<uint64_t>(gCountTo.load() - gCountFrom.load());
  allocationsPerFrame(state, gWorkerAllocations.load() + pusherAllocations, counted);
  QvvisResult r{};
  tracker->readResult(r);
  state.counters["procMs"] = r.procMs;
  tracker->setCallback(nullptr);
  tracker.reset();
  gCountFrom = -1;
}

void OutputStage(benchmark::State& state) {
  const QvvisParams params = qv::vision::defaultParams();
  qv::vision::ObjectTrack track;
  qv::vision::PacketShaper shaper;
  qv::vision::StrokeAnalysis stroke;
  const qv::vision::TrackConfig config = qv::vision::colorTrackConfig();
  const qv::vision::CropWindow crop;
  double t = 1000;
  const double step = 1000.0 / 120;
  auto sighting = [&] {
    const double x = 0.5 + 0.2 * std::sin(2 * std::numbers::pi * 1.5 * t / 1000);
    qv::vision::updateTrack(track, 80, 80 * x, 40, t, 640, 480, 112, 84, 1.3, crop, config);
    const qv::vision::StrokeAnalysis* s =
        qv::vision::analyseStroke(track.history, track.axisKnown, track.axisX, track.axisY, stroke)
            ? &stroke
            : nullptr;
    const QvvisBallPacket p = qv::vision::shapePacket(shaper, params, track, t, 0, s);
    benchmark::DoNotOptimize(p);
    t += step;
  };
  while (track.history.size() < 721) sighting();  // 6 s at 120 fps
  uint64_t frames = 0;
  AllocationCounter::start();
  for (auto _ : state) {
    sighting();
    ++frames;
  }
  allocationsPerFrame(state, AllocationCounter::stop(), frames);
  state.counters["history"] = static_cast<double>(track.history.size());
}

}  // namespace

BENCHMARK(CpuProcess)
    ->ArgNames({"w", "h"})
    ->Args({640, 480})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(PushToCallback)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OutputStage)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
