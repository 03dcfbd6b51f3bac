// The engine end to end over a simulated toy: how soon a stop queued behind
// 1024 outputs reaches the back end and the toy, how evenly paced sends
// leave at 30 Hz, and that a flood of 10,000 levels a second still gives
// the rate limit's sends.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "engine/run_engine.h"
#include "hapticore/hapticore.h"
#include "hapticore/tests/fault_backend.h"
#include "toydev/simulated.h"

namespace {

using Clock = std::chrono::steady_clock;
using qv::hapticore::testing::FaultBackend;
using qv::hapticore::testing::Op;
using qv::toydev::SimulatedToy;

// Drives the engine through its C interface and reads the results at two places: the wrapped back
// end, which records when each call reached it, and the simulated toy, which records what arrived
// and when. Each benchmark owns a Rig, whose constructor installs the wrapper, creates the engine,
// scans, and waits until the toy is announced. Commands are then submitted from the benchmark's
// thread while the engine works on its own, so results are found by polling those records. Events
// are drained as the runs go on.
struct Rig {
  HapticoreEngine engine = 0;
  std::shared_ptr<FaultBackend> backend;
  std::shared_ptr<SimulatedToy> toy;
  uint32_t device = 0;

  explicit Rig(uint32_t rate = 30) {
    // The lambda holds this and fills backend as the engine's own back end is wrapped, so it must
    // be installed before hapticore_create, and the Rig must stay at one address while it is.
    qv::hapticore::setBackendWrapper([this](std::shared_ptr<qv::hapticore::Backend> inner) {
      backend = std::make_shared<FaultBackend>(std::move(inner));
      return backend;
    });
    ToyConfigStruct c{};
    c.struct_size = sizeof c;
    c.flags = 0;
    c.rate_limit_hz = rate;
    c.simulated_devices = "simulated-2vibe";
    hapticore_create(&c, &engine, nullptr, 0);
    toy_start_scan(engine);
    ToyEventStruct e;
    // Events of other kinds are read and dropped here; the added event carries the device number
    // that the later sends need.
    for (;;) {
      if (toy_poll_event(engine, &e) == 1 && e.kind == TOY_EVENT_DEVICE_ADDED) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    device = e.device;
    toy = SimulatedToy::newest("simulated-2vibe");
  }
  ~Rig() {
    // The engine goes first, while backend and toy are still held; clearing the wrapper then keeps
    // a later engine from calling a lambda whose Rig is gone.
    hapticore_destroy(engine);
    qv::hapticore::setBackendWrapper(nullptr);
  }
  void drainEvents() {
    ToyEventStruct e;
    while (toy_poll_event(engine, &e) == 1) {
    }
  }
};

void BM_StopBehindQueuedOutputs(benchmark::State& state) {
  Rig rig;
  double worstBackendUs = 0, worstToyUs = 0;
  for (auto _ : state) {
    // The records are not cleared between rounds, so this round's stop shows only as a count above
    // these two.
    const size_t stopsBefore = rig.backend->count(Op::StopDevice);
    const size_t toyStopsBefore = rig.toy->received(qv::toydev::lantern::Op::Stop).size();
    for (int i = 0; i < 1024; ++i)
      toy_send_scalar(rig.engine, rig.device, i % 2, TOY_OUTPUT_VIBRATE, 0.5f);
    // Read after the 1024 sends, so the figures cover the stop's own way through and not the time
    // spent queuing the outputs.
    const auto submitted = Clock::now();
    toy_stop_device(rig.engine, rig.device);
    while (rig.backend->count(Op::StopDevice) == stopsBefore) std::this_thread::yield();
    // The time comes from the back end's record, so a late wake-up of the yielding loop above adds
    // nothing to it.
    const auto atBackend = rig.backend->calls(Op::StopDevice).back().at;
    std::vector<SimulatedToy::Received> stops;
    do {
      stops = rig.toy->received(qv::toydev::lantern::Op::Stop);
    } while (stops.size() == toyStopsBefore);
    const double backendUs =
        std::chrono::duration<double, std::micro>(atBackend - submitted).count();
    const double toyUs =
        std::chrono::duration<double, std::micro>(stops.back().at - submitted).count();
    worstBackendUs = std::max(worstBackendUs, backendUs);
    worstToyUs = std::max(worstToyUs, toyUs);
    // Manual time is given in seconds: 250 us is passed as 0.00025. Only the back-end figure
    // becomes the iteration time; the toy's is kept as a worst case.
    state.SetIterationTime(backendUs / 1e6);
    rig.drainEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(40));  // let the pacing settle
  }
  state.counters["worst_to_backend_us"] = worstBackendUs;
  state.counters["worst_to_toy_us"] = worstToyUs;
}
BENCHMARK(BM_StopBehindQueuedOutputs)
    ->UseManualTime()
    ->Iterations(50)
    ->Unit(benchmark::kMicrosecond);

// Levels change every millisecond; sends should leave every 33.333 ms.
void BM_PacingJitterAt30Hz(benchmark::State& state) {
  Rig rig(30);
  for (auto _ : state) {
    rig.toy->clearReceived();
    const auto end = Clock::now() + std::chrono::milliseconds(1500);
    int i = 0;
    while (Clock::now() < end) {
      // The levels run from 0.1 to about 0.79 in seven steps, and two successive sends never carry
      // the same one.
      toy_send_scalar(rig.engine, rig.device, 0, TOY_OUTPUT_VIBRATE,
                      0.1f + 0.8f * static_cast<float>(i++ % 7) / 7.0f);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto sends = rig.toy->received(qv::toydev::lantern::Op::Output);
    double worst = 0, sum = 0;
    int n = 0;
    // Starting at 2 makes the first gap the one between the second and third sends. With fewer
    // than three sends there is no gap, and both counters read 0.
    for (size_t k = 2; k < sends.size(); ++k) {  // skip the first, unpaced send
      const double gapMs =
          std::chrono::duration<double, std::milli>(sends[k].at - sends[k - 1].at).count();
      // Distance from the ideal gap in either direction: a gap of 35 ms counts as about 1.67 ms.
      worst = std::max(worst, std::fabs(gapMs - 1000.0 / 30.0));
      sum += gapMs;
      ++n;
    }
    state.counters["mean_gap_ms"] = n ? sum / n : 0;
    state.counters["worst_jitter_ms"] = worst;
    rig.drainEvents();
  }
}
BENCHMARK(BM_PacingJitterAt30Hz)->Iterations(1)->Unit(benchmark::kMillisecond);

// 10,000 levels a second for a second: the toy still sees the rate limit.
void BM_FloodStillGivesTheRate(benchmark::State& state) {
  Rig rig(30);
  for (auto _ : state) {
    rig.toy->clearReceived();
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(1);
    int i = 0;
    while (Clock::now() < end) {
      // Due times are counted from the start, so command 2500 is due at 250 ms. After a delay the
      // overdue commands go out without waiting, and the average rate holds.
      const auto due = start + std::chrono::microseconds(100 * i);
      while (Clock::now() < due) {
      }
      toy_send_scalar(rig.engine, rig.device, 0, TOY_OUTPUT_VIBRATE,
                      0.1f + 0.8f * static_cast<float>(i++ % 5) / 5.0f);
      if (i % 256 == 0) rig.drainEvents();
    }
    // The loop lasts one second, so the plain counts here and below are already rates per second.
    state.counters["submitted_per_s"] = i;
    state.counters["sends_per_s"] =
        static_cast<double>(rig.toy->received(qv::toydev::lantern::Op::Output).size());
    state.counters["dropped_commands"] = static_cast<double>(toy_dropped_commands(rig.engine));
  }
}
BENCHMARK(BM_FloodStillGivesTheRate)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
