// Proof-of-work search speed on one core. The search gives up after
// 5,000,000 candidates or 5 s, so it must test at least 1,000,000
// candidates per second for the candidate cap to be reachable.
#include <benchmark/benchmark.h>

#include "v2_client/pow.h"

namespace {

// Difficulty 8 is never met within the cap: the whole budget is searched.
void BM_PowCandidates(benchmark::State& state) {
  const qv::v2::PowLimits limits{state.range(0), std::chrono::seconds(60)};
  for (auto _ : state) {
    benchmark::DoNotOptimize(qv::v2::solvePow("a3f1c9e2b7d04e5a8c6b1f2e3d4c5b6a", 8, limits));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["candidates_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * state.range(0)), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PowCandidates)->Arg(100'000)->Unit(benchmark::kMillisecond);

// A full search to the cap, as a client meets it at worst.
void BM_PowFullBudget(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(qv::v2::solvePow("a3f1c9e2b7d04e5a8c6b1f2e3d4c5b6a", 8));
  }
}
BENCHMARK(BM_PowFullBudget)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
