// One snapshot of a 700-byte state: the host's encoding (history, delta
// search against the acknowledged tick, hash) and the guest's decoding with
// the delta applied and the state restored. Goal: under 50 µs each.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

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

}  // namespace

BENCHMARK_MAIN();
