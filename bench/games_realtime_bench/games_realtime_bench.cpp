// One snapshot of a 700-byte state: the host's encoding (history, delta
// search against the acknowledged tick, hash) and the guest's decoding with
// the delta applied and the state restored. Goal: under 50 µs each.
// And the host runner for 60 s on a Qt loop that other work keeps busy:
// mean tick interval 33.3 ± 0.5 ms, 99th percentile lateness under 10 ms.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "base/clock.h"
#include "base/qt_scheduler.h"
#include "feature_api/hubs.h"
#include "games_core/realtime_link.h"
#include "games_ui/realtime/realtime_session_runner.h"
#include "games_ui/realtime/rt_protocol.h"
#include "games_ui/realtime/testing/test_sim.h"

namespace {

namespace rt = qv::games::rt;
constexpr std::size_t kState = 694;  // 700 with the full header

void BM_HostEncodesDelta(benchmark::State& state) {
  rt::testing::TestSim sim({"h", "g"}, kState);
  rt::HostFrames host;
  std::int64_t tick = 0;
  std::vector<std::uint8_t> in{1, 0, 0, 1, 0, 1, 0, 0, 0};
  for (auto _ : state) {
    sim.tick();
    ++tick;
    // The guest acknowledges the snapshot two ticks back, as over a link.
    const auto ack = static_cast<std::uint16_t>(tick - 2);
    in[1] = static_cast<std::uint8_t>(ack >> 8);
    in[2] = static_cast<std::uint8_t>(ack);
    host.onInputPayload(in);
    auto p = host.buildSnapshot(tick, sim.snapshot());
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_HostEncodesDelta);

void BM_GuestAppliesDelta(benchmark::State& state) {
  rt::testing::TestSim hostSim({"h", "g"}, kState), guestSim({"h", "g"}, kState);
  rt::HostFrames host;
  rt::GuestFrames guest(guestSim, "g");
  // A ring of prepared deltas, each against the previous tick.
  std::vector<std::vector<std::uint8_t>> frames;
  std::vector<std::uint8_t> first;
  for (std::int64_t t = 1; t <= 64; ++t) {
    hostSim.tick();
    auto p = host.buildSnapshot(t, hostSim.snapshot());
    if (t == 1) first.assign(p->begin(), p->end());
    frames.emplace_back(p->begin(), p->end());
    std::vector<std::uint8_t> in{1,
                                 static_cast<std::uint8_t>(t >> 8),
                                 static_cast<std::uint8_t>(t),
                                 1,
                                 0,
                                 static_cast<std::uint8_t>(t),
                                 0,
                                 0,
                                 0};
    host.onInputPayload(in);
  }
  std::size_t i = 0;
  std::int64_t applied = 0;
  for (auto _ : state) {
    if (i == 0) {
      state.PauseTiming();
      guestSim = rt::testing::TestSim({"h", "g"}, kState);
      guest = rt::GuestFrames(guestSim, "g");
      guest.onSnapshotPayload(first);
      i = 1;
      state.ResumeTiming();
    }
    applied += guest.onSnapshotPayload(frames[i]) == rt::GuestFrames::Outcome::applied;
    i = (i + 1) % frames.size();
  }
  if (applied != static_cast<std::int64_t>(state.iterations())) state.SkipWithError("not applied");
}
BENCHMARK(BM_GuestAppliesDelta);

void BM_RunnerOnLoadedLoop(benchmark::State& state) {
  int argc = 1;
  char name[] = "games_realtime_bench";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  qv::base::RealClock clock;
  qv::base::QtScheduler scheduler;
  qv::feature::LinkStatsHub stats(clock);
  rt::testing::TestSim sim({"h", "g"}, kState);
  std::int64_t sentBytes = 0;
  qv::games::RealtimeLink link(
      [&](std::span<const std::uint8_t> f) {
        sentBytes += static_cast<std::int64_t>(f.size());
        return true;
      },
      clock);
  const auto seconds = state.range(0);
  for (auto _ : state) {
    qv::games::RealtimeSessionRunner runner(
        {link, {}, true, stats, "g", "h", sim, scheduler, clock});
    runner.setPeerCover([] { return std::vector<std::uint8_t>{1}; });
    std::vector<std::int64_t> tickUs;
    tickUs.reserve(static_cast<std::size_t>(seconds) * 31);
    runner.inputSource = [&] {
      tickUs.push_back(clock.monotonicUs());
      return std::vector<std::uint8_t>{2};
    };
    // Load: 3 ms of other work every 10 ms on the same loop.
    QTimer load;
    QObject::connect(&load, &QTimer::timeout, [&clock] {
      const auto until = clock.monotonicUs() + 3000;
      while (clock.monotonicUs() < until) {
      }
    });
    load.start(10);
    const std::int64_t startUs = clock.monotonicUs();
    runner.start();
    QTimer stop;
    stop.setSingleShot(true);
    bool done = false;
    QObject::connect(&stop, &QTimer::timeout, [&done] { done = true; });
    stop.start(static_cast<int>(seconds * 1000));
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    runner.dispose();
    load.stop();
    if (tickUs.size() < 2) {
      state.SkipWithError("no ticks");
      return;
    }
    const double meanMs = static_cast<double>(tickUs.back() - tickUs.front()) /
                          static_cast<double>(tickUs.size() - 1) / 1000.0;
    // Lateness against the 33.3 ms grid; a stall past the five-tick
    // catch-up makes the runner drop its backlog, and the grid starts anew.
    std::vector<double> lateMs;
    lateMs.reserve(tickUs.size());
    double due = static_cast<double>(startUs);
    for (const std::int64_t at : tickUs) {
      due += 33333.0;
      if (static_cast<double>(at) - due > 5 * 33333.0) due = static_cast<double>(at);
      lateMs.push_back(std::max(0.0, (static_cast<double>(at) - due) / 1000.0));
    }
    std::sort(lateMs.begin(), lateMs.end());
    state.counters["mean_tick_ms"] = meanMs;
    state.counters["p99_late_ms"] = lateMs[lateMs.size() * 99 / 100];
    state.counters["ticks"] = static_cast<double>(tickUs.size());
    state.counters["max_late_ms"] = lateMs.back();
    state.counters["sent_kB"] = static_cast<double>(sentBytes) / 1000.0;
  }
}
BENCHMARK(BM_RunnerOnLoadedLoop)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
