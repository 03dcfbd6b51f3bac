// Cost of queuing a command from a host thread (alone and with four
// threads at once) and of one event through the event queue. The engine
// task here drains and discards, so the lane never fills from a slow
// executor. Allocations are counted per calling thread.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "engine/bell_wait.h"
#include "engine/engine_task.h"
#include "engine/event.h"
#include "engine/event_queue.h"
#include "engine/lanes.h"
#include "hapticore/hapticore.h"

namespace {
// Times the calling side of the command path and, apart from it, the event queue. The command
// benchmarks share one engine, whose runEngineTask is the one defined here: it drains the lanes
// into an executor that does nothing. The global operator new is replaced to count into this
// per-thread variable, so allocations made by the engine's thread do not show in a sender's
// figure. The event benchmarks need no engine and push and poll a queue of their own.
thread_local uint64_t tAllocations = 0;
}

// A request for 0 bytes becomes 1, because malloc(0) may return null without having failed. The
// default array form calls this one, so it is counted too.
void* operator new(std::size_t n) {
  ++tAllocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace qv::hapticore {

namespace {
class Discard final : public CommandExecutor {
 public:
  bool executeCommand(const Command& c) override { return c.number == TOY_CMD_SHUTDOWN; }
  void silenceAll() override {}
};
}  // namespace

toydev::async::Task<void> runEngineTask(EngineContext ctx) {
  SharedState& state = *ctx.state;
  ctx.reply.succeed();
  BellWaiter waiter(ctx.exec, state);
  Discard executor;
  // The exchange reads and clears the flag in one step, so a wake-up that arrives just afterwards
  // stays set for the next wait.
  const auto ready = [&] { return state.wakePending.exchange(false); };
  while (!drain(state, executor)) co_await waiter.wait(ready, std::nullopt);
  // Cleared before done is set, so whoever waits on done finds the engine no longer marked as
  // running.
  state.running.store(false);
  state.done.set();
}

}  // namespace qv::hapticore

namespace {

// The static is initialised once even when the four threads of BM_SendScalar arrive together; the
// engine then lives as long as the process.
HapticoreEngine sharedEngine() {
  static HapticoreEngine engine = [] {
    HapticoreEngine e = 0;
    hapticore_create(nullptr, &e, nullptr, 0);
    return e;
  }();
  return engine;
}

void BM_SendScalar(benchmark::State& state) {
  const HapticoreEngine engine = sharedEngine();
  uint64_t accepted = 0;
  const uint64_t before = tAllocations;
  for (auto _ : state) {
    const int32_t rc = toy_send_scalar(engine, 1, 0, 1, 0.5f);
    accepted += rc == 0;
    benchmark::DoNotOptimize(rc);
  }
  // The library adds counters up over threads, while iterations() is per thread: with four
  // threads, full acceptance reads 4 rather than 1.
  state.counters["allocs/op"] = benchmark::Counter(static_cast<double>(tAllocations - before) /
                                                   static_cast<double>(state.iterations()));
  state.counters["accepted"] =
      benchmark::Counter(static_cast<double>(accepted) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_SendScalar);
BENCHMARK(BM_SendScalar)->Threads(4)->UseRealTime();

void BM_StopAll(benchmark::State& state) {
  const HapticoreEngine engine = sharedEngine();
  for (auto _ : state) benchmark::DoNotOptimize(toy_stop_all(engine));
}
BENCHMARK(BM_StopAll);

// Push and poll alternate on one thread, so the queue holds at most one event and the figure has
// no contention in it.
void BM_EventPushPoll(benchmark::State& state) {
  qv::hapticore::EventQueue queue;
  const ToyEventStruct e = qv::hapticore::makeEvent(TOY_EVENT_BATTERY, 1, 50, 0);
  for (auto _ : state) {
    queue.push(e);
    benchmark::DoNotOptimize(queue.poll());
  }
}
BENCHMARK(BM_EventPushPoll);

void BM_ReadingPushPoll(benchmark::State& state) {
  qv::hapticore::EventQueue queue;
  const ToyEventStruct e = qv::hapticore::makeEvent(TOY_EVENT_READING, 1, 50, 4);
  for (auto _ : state) {
    queue.push(e);
    benchmark::DoNotOptimize(queue.poll());
  }
}
BENCHMARK(BM_ReadingPushPoll);

}  // namespace

BENCHMARK_MAIN();
