// Target: one guard tick, which reads the echo-canceller status, the send
// gate and the self-echo counters, each through a fresh opening of the
// plug-in library, under 0.1 % of a core at one tick per 150 ms (150 us).
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <chrono>

#include "audio/aec_route_policy.h"
#include "audio/native_library.h"
#include "audio_setup/feedback_mute_guard.h"
#include "base/virtual_scheduler.h"

namespace {

void GuardTick(benchmark::State& state) {
  // A voice core for the read-outs to read, running as the in-process host.
  void* lib = dlopen(QV_AUDIO_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  auto* ensure =
      lib ? reinterpret_cast<int (*)()>(dlsym(lib, "quorvanta_audio_host_ensure_core")) : nullptr;
  auto* start =
      lib ? reinterpret_cast<int (*)()>(dlsym(lib, "quorvanta_audio_host_start")) : nullptr;
  auto* stop = lib ? reinterpret_cast<int (*)()>(dlsym(lib, "quorvanta_audio_host_stop")) : nullptr;
  if (!ensure || !start || !stop || ensure() != 1 || start() != 1) {
    state.SkipWithError("the plug-in's voice core could not start");
    return;
  }
  qv::audio::AecRoutePolicy policy(qv::audio::audioLibraryAt(QV_AUDIO_PLUGIN_PATH));
  policy.setDebugSink([](std::string_view) {});
  qv::audio_setup::RoutePolicyReadings readings(policy);
  qv::base::VirtualScheduler scheduler;
  qv::audio_setup::FeedbackMuteGuard guard(
      {[] { return true; }, [] { return false; }, []() -> QCoro::Task<void> { co_return; },
       []() -> QCoro::Task<void> { co_return; }, [] { return false; }},
      scheduler, scheduler.clock(), readings, [](std::string_view) {});
  guard.tick();  // the baseline
  const bool complete = readings.readStatus() && readings.readSendGate() && readings.readSelfEcho();
  const auto began = std::chrono::steady_clock::now();
  for (auto _ : state) {
    guard.tick();
    benchmark::ClobberMemory();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  state.counters["readouts_present"] = complete ? 1 : 0;
  // Percent of one core at one tick per 150 ms.
  state.counters["core_pct_at_150ms"] =
      seconds / static_cast<double>(state.iterations()) / 0.150 * 100.0;
  stop();
}
BENCHMARK(GuardTick);

}  // namespace

BENCHMARK_MAIN();
