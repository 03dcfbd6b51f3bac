// The cook kitchen's hot paths: one tick of festival-04 with both chefs
// busy (target under 20 us, no allocation after the first tick), snapshot
// and restore (under 5 us each), a reconcile replaying 30 inputs (under
// 30 us), and parsing and hashing the whole content (under 20 ms). Heap
// allocations are counted by replacing operator new in this binary.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "games_engine_cook/content/cook_content.h"
#include "games_engine_cook/sim/cook_sim.h"
#include "games_engine_cook/testing/cook_trace.h"

namespace {
// Relaxed order is enough, since only differences between two readings are used and no other data
// depends on the counter.
std::atomic<std::uint64_t> gAllocations{0};
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// Replaces the global operator for the whole binary. A request for zero bytes becomes one byte,
// because malloc(0) may return null and would then be mistaken for running out of memory.
void* operator new(std::size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Forwards to the single-object form, so an array allocation is counted once.
void* operator new[](std::size_t n) {
  return operator new(n);
}
// Every form of delete ends in free, matching the malloc above; the sized forms ignore the size.
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
#pragma GCC diagnostic pop

namespace {

using qv::games::cook::CookContent;
using qv::games::cook::CookDifficulty;
using qv::games::cook::CookInput;
using qv::games::cook::CookSim;

// A kitchen some minutes into a busy random match.
struct Busy {
  // The trace and the kitchen below use the same level, difficulty and seed 99.
  qv::games::cook::testing::CookTrace trace =
      qv::games::cook::testing::CookTrace::random("festival-04", 99, "chef", true, true, 20000, 14);
  CookSim sim{CookDifficulty::fromId("chef"), true, CookContent::byId("festival-04"), 99, true};
  std::size_t next = 0;
  int tick = 0;
  // Applies every change that is due, for both chefs, before advancing the kitchen by one tick.
  void step() {
    while (next < trace.changes.size() && trace.changes[next].tick <= tick) {
      sim.setInput(0, trace.changes[next].inputs[0]);
      sim.setInput(1, trace.changes[next].inputs[1]);
      ++next;
    }
    // After the last change the trace starts again from its beginning, while the kitchen carries
    // on from where it is. The increment below then makes the next step look for changes up to
    // tick 1.
    if (next >= trace.changes.size()) next = 0, tick = 0;
    sim.tick();
    ++tick;
  }
};

void BM_TickFestival(benchmark::State& state) {
  auto busy = std::make_unique<Busy>();
  // 600 untimed steps get past the allocations of the first ticks and put the chefs to work.
  for (int i = 0; i < 600; ++i) busy->step();
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    auto before = gAllocations.load(std::memory_order_relaxed);
    busy->step();
    // The difference spans step() alone, so building a replacement kitchen below is not counted.
    allocations += gAllocations.load(std::memory_order_relaxed) - before;
    if (busy->sim.finished) {
      // A fresh kitchen, out of the timing and the count.
      state.PauseTiming();
      busy = std::make_unique<Busy>();
      for (int i = 0; i < 600; ++i) busy->step();
      state.ResumeTiming();
    }
  }
  // An average over all ticks: 5 allocations in 1,000 ticks would show as 0.005, so even a rare
  // one is visible.
  state.counters["allocs_per_tick"] = benchmark::Counter(static_cast<double>(allocations) /
                                                         static_cast<double>(state.iterations()));
  state.SetLabel("target < 20 us, 0 allocations");
}
BENCHMARK(BM_TickFestival)->Unit(benchmark::kMicrosecond);

void BM_Snapshot(benchmark::State& state) {
  Busy busy;
  for (int i = 0; i < 900; ++i) busy.step();
  std::size_t sink = 0;
  // Adding up one byte of each snapshot gives the result a use, so the compiler cannot drop the
  // call.
  for (auto _ : state) sink += busy.sim.snapshot()[7];
  benchmark::DoNotOptimize(sink);
  state.SetLabel("target < 5 us");
}
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMicrosecond);

void BM_Restore(benchmark::State& state) {
  Busy busy;
  for (int i = 0; i < 900; ++i) busy.step();
  auto s = busy.sim.snapshot();
  std::vector<std::uint8_t> bytes(s.begin(), s.end());
  // Starts from seed 1, unlike the kitchen the snapshot came from. The bytes are copied once
  // beforehand, so only restore() is timed.
  CookSim guest(CookDifficulty::fromId("chef"), true, CookContent::byId("festival-04"), 1, true);
  for (auto _ : state) benchmark::DoNotOptimize(guest.restore(bytes));
  state.SetLabel("target < 5 us");
}
BENCHMARK(BM_Restore)->Unit(benchmark::kMicrosecond);

void BM_Reconcile30(benchmark::State& state) {
  Busy busy;
  for (int i = 0; i < 900; ++i) busy.step();
  auto s = busy.sim.snapshot();
  std::vector<std::uint8_t> bytes(s.begin(), s.end());
  CookSim guest(CookDifficulty::fromId("chef"), true, CookContent::byId("festival-04"), 1, true);
  // Brings the guest to the busy kitchen's state before any inputs are replayed on it.
  guest.restore(bytes);
  std::vector<std::array<std::uint8_t, 3>> pending;
  // The first value stays within -127 to 127: i = 0 gives -127, i = 6 gives 95, and i = 7 wraps
  // round to -123. The last value is 8 for i = 0, 9, 18 and 27, and 0 otherwise.
  for (int i = 0; i < 30; ++i)
    pending.push_back(CookInput{(i * 37) % 255 - 127, 90, i % 9 == 0 ? 8 : 0}.encode());
  for (auto _ : state) guest.reconcile("p2", pending);
  state.SetLabel("target < 30 us");
}
BENCHMARK(BM_Reconcile30)->Unit(benchmark::kMicrosecond);

void BM_ContentLoadAndHash(benchmark::State& state) {
  const auto& doc = CookContent::data();
  for (auto _ : state) {
    // The document is fetched before the loop, so only load() is timed; the callback discards the
    // strings it is handed.
    auto set = CookContent::load(doc, [](const std::string&) {});
    benchmark::DoNotOptimize(set.pack->hash);
  }
  state.SetLabel("target < 20 ms");
}
BENCHMARK(BM_ContentLoadAndHash)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
