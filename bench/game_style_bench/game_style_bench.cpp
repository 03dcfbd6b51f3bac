// The stage's per-event and per-frame style work: resolving a moment's
// effect steps, deriving stage events from two game views, deriving a
// style variant, and one frame step of a full particle budget. Goals:
// each of the first three under 20 µs, the step under 0.3 ms.
#include <benchmark/benchmark.h>

#include "base/clock.h"
#include "games_ui/stage/model/synth_events.h"
#include "games_ui/stage/particles/particle_controller.h"
#include "games_ui/stage/style/fx_map.h"
#include "games_ui/stage/style/style_variant.h"

namespace {

// Every pass asks for the same win on the neon style at high quality, so the figure covers this
// one case of the map and no other.
void BM_FxMapResolve(benchmark::State& state) {
  for (auto _ : state) {
    auto steps = qv::stage::FxMap::resolve(qv::stage::LiquidStyle::neon, "tictactoe",
                                           qv::stage::FxMoment::win, qv::fx::FxQuality::high);
    benchmark::DoNotOptimize(steps);
  }
}
BENCHMARK(BM_FxMapResolve);

// Both views hold the same order, 0 to 63, so they differ only in their locks: 0 to 19 before and
// 0 to 39 after, twenty entries that only the later view has.
void BM_SynthEvents(benchmark::State& state) {
  using qv::games::Json;
  Json before = {{"order", Json::array()}, {"locked", Json::array()}};
  // Copied while both arrays are still empty; the loops below fill each map on its own.
  Json after = before;
  for (int i = 0; i < 64; ++i) after["order"].push_back(i);
  for (int i = 0; i < 64; ++i) before["order"].push_back(i);
  for (int i = 0; i < 20; ++i) before["locked"].push_back(i);
  for (int i = 0; i < 40; ++i) after["locked"].push_back(i);
  for (auto _ : state) {
    auto events = qv::stage::synthEvents("jigsaw", before, after);
    benchmark::DoNotOptimize(events);
  }
}
BENCHMARK(BM_SynthEvents);

// The two views carry the same bid and round. Only the key order and the count's number type (3
// against 3.0) differ, so this times a comparison of views that are equal in value.
void BM_SynthEventsLiarsDice(benchmark::State& state) {
  using qv::games::Json;
  const Json before = {{"bid", {{"count", 3}, {"face", 4}, {"by", "a"}}}, {"round", 2}};
  const Json after = {{"bid", {{"by", "a"}, {"face", 4}, {"count", 3.0}}}, {"round", 2}};
  for (auto _ : state) {
    auto events = qv::stage::synthEvents("liarsdice", before, after);
    benchmark::DoNotOptimize(events);
  }
}
BENCHMARK(BM_SynthEventsLiarsDice);

void BM_VariantDerivation(benchmark::State& state) {
  std::int64_t seed = 1;
  for (auto _ : state) {
    // The seed grows with each pass, so no pass repeats the derivation before it.
    auto v = qv::stage::StyleVariant::of(false, "tictactoe", false, "neon", seed++);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_VariantDerivation);

void BM_ParticleStep600(benchmark::State& state) {
  qv::base::RealClock clock;
  qv::stage::FxController fx([] { return qv::stage::StageQuality::full; }, clock, 1);
  fx.maxBursts = 3;
  // One burst supplies all 600 particles, and the huge life keeps them from running out while the
  // loop steps them.
  const qv::stage::FxRecipe many =
      qv::stage::FxRecipes::byName("fireworks")->copyWith({.count = 600, .life = 2'000'000'000});
  fx.burst(many, 100, 100, {0xFFFFFFFF, 0xFF56A9DF});
  for (auto _ : state) {
    fx.step(0.016);
    benchmark::DoNotOptimize(fx.particles().data());
  }
  // Read after the loop, so it shows how many particles the last step still had to move.
  state.counters["particles"] = static_cast<double>(fx.particles().size());
}
BENCHMARK(BM_ParticleStep600);

}  // namespace

BENCHMARK_MAIN();
