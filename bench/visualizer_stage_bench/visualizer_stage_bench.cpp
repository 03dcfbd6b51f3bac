// The stage's CPU work on the render thread: one frame's CPU phases (1 to
// 8) with the full pool of 30,000 live sparks, a held explosion and a
// running show; a full 10,000-spark burst; one step of each field; one
// voice analyser frame with a pitch detection. Target: all CPU phases of a
// frame under 4 ms, a quarter of the 60 fps interval.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "visualizer_plugin/stage/background.h"
#include "visualizer_plugin/stage/camera.h"
#include "visualizer_plugin/stage/fireworks/explosions.h"
#include "visualizer_plugin/stage/fireworks/fields.h"
#include "visualizer_plugin/stage/fireworks/fireworks_show.h"
#include "visualizer_plugin/stage/fireworks/pointer_effects.h"
#include "visualizer_plugin/stage/fireworks/spark_pool.h"
#include "visualizer_plugin/stage/voice_analyser.h"

namespace {

using namespace qvv;

struct BusyStage {
  StageState s;
  BusyStage() {
    s.random = {77, 0, 0};
    applyQualityDefaults(s, false);
    configureViewport(s, 1280, 720, 1);
    resetFields(s);
    resetPools(s);
    resetFireworksState(s);
    // A finger holds an exploded firework.
    touchBegin(s, 1, 640, 300);
    while (!s.fireworks.pointers[0].explosion->exploded) updateRockets(s, 0.05);
    touchMove(s, 1, 700, 250);
    startShow(s, 2024, 3600, 0);
    fillPool();
  }
  // Every slot alive, spread over the view.
  void fillPool() {
    SparkPool& p = s.fireworks.sparks;
    for (std::size_t i = 0; i < p.capacity; ++i) {
      p.position[i * 3] = static_cast<float>((nextRandom(s.random) - 0.5) * s.look.worldSize[0]);
      p.position[i * 3 + 1] =
          static_cast<float>((nextRandom(s.random) - 0.5) * s.look.worldSize[1]);
      p.velocity[i * 3] = static_cast<float>(nextRandom(s.random) * 4 - 2);
      p.life[i] = p.maxLife[i] = static_cast<float>(2 + 3 * nextRandom(s.random));
      p.sparkClass[i] = static_cast<std::uint8_t>(i % 5);
      p.type[i] = static_cast<float>(i % 13);
      p.size[i] = 1;
      p.crackles[i] = i % 64 == 0;
    }
  }
  void cpuPhases(double dt) {
    hoverStep(s, dt);
    stepWind(s, dt);
    stepFlowAndVoice(s, dt);
    runShow(s, dt);
    updateRockets(s, dt);
    updateSmokePuffs(s, dt);
    updateExplosions(s, dt);
    updateSparks(s, dt);
    stepSmoke(s, dt);
    s.pendingWorkerEvents.clear();
  }
};

void BM_FrameCpuPhases(benchmark::State& state) {
  BusyStage stage;
  int frame = 0;
  for (auto _ : state) {
    stage.cpuPhases(1.0 / 60);
    if (++frame % 60 == 0) {
      state.PauseTiming();
      stage.fillPool();  // keep all 30,000 alive
      state.ResumeTiming();
    }
  }
  state.counters["sparks"] = static_cast<double>(stage.s.fireworks.sparks.capacity);
}
BENCHMARK(BM_FrameCpuPhases)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SparkUpdate(benchmark::State& state) {
  BusyStage stage;
  for (auto _ : state) updateSparks(stage.s, 0);  // dt 0 keeps every spark alive
}
BENCHMARK(BM_SparkUpdate)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_FullBurst(benchmark::State& state) {
  BusyStage stage;
  Explosion e;
  e.kind = 0;
  e.size = 0.1;
  e.speed = 1;
  for (auto _ : state) spawnBurst(stage.s, 0, 0, 3, e, nullptr, -1);
}
BENCHMARK(BM_FullBurst)->Unit(benchmark::kMicrosecond);

void BM_WindStep(benchmark::State& state) {
  BusyStage stage;
  for (auto _ : state) {
    stage.s.wind.carry = 1;
    stepWind(stage.s, 0.05);
  }
}
BENCHMARK(BM_WindStep)->Unit(benchmark::kMicrosecond);

void BM_SmokeStep(benchmark::State& state) {
  BusyStage stage;
  for (auto _ : state) {
    stage.s.smoke.carry = 0;
    stepSmoke(stage.s, 0.05);
  }
}
BENCHMARK(BM_SmokeStep)->Unit(benchmark::kMicrosecond);

void BM_AnalyserFrameWithPitch(benchmark::State& state) {
  std::vector<float> block(1024);
  for (int i = 0; i < 1024; ++i) {
    block[static_cast<std::size_t>(i)] =
        0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 180 * i / 48000.0));
  }
  VoiceAnalyser analyser(1u);
  analyser.resetAnalyser(true);
  const AnalyserTuning tuning;
  for (auto _ : state) analyser.analyse(1.0 / 15, block.data(), 48000, tuning);
}
BENCHMARK(BM_AnalyserFrameWithPitch)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
