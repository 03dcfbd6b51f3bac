// One-way audio frame latency between two lean connections on loopback
// (p50, p99) and heap allocations per frame on the caller's thread: the
// send path (binding and library together) and the view path.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "base/thread_safe_poster.h"
#include "lean/lean_connection.h"
#include "lean/lean_device_key.h"
#include "lean/lean_kill_switch.h"
#include "lean/lean_library.h"

// Allocations made by this thread (the main loop), not the library's.
#include "bench/support/thread_allocations.h"

namespace {

using namespace qv::lean;
using qv::bench::allocations;
using qv::bench::counting;
using Clock = std::chrono::steady_clock;

// Steady clock time in nanoseconds. Sender and receiver run in one process and share this clock,
// so subtracting two readings gives a one-way latency with no clock offset to correct.
int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

void BM_OneWayAudio(benchmark::State& state) {
  auto lib = LeanLibrary::open(QV_LEAN_LIB_PATH);
  qv::base::QueuedPoster poster;
  std::shared_ptr<LeanKillSwitch> kill = lib->createKillSwitch();
  std::shared_ptr<LeanDenyList> deny = lib->createDenyList();
  // Both ends get the same two byte vectors, kill switch and deny list; only the role and the
  // device key object differ.
  auto make = [&](LeanRole role) {
    LeanSessionConfig s(role, std::vector<uint8_t>(16, 1), std::vector<uint8_t>(32, 2),
                        std::make_shared<InMemoryLeanDeviceKey>(), {}, kill, deny,
                        LeanLinkClass::wired);
    return std::make_unique<LeanConnection>(lib, LeanConnectionConfig{s, {"127.0.0.1"}, false, {}},
                                            poster);
  };
  auto a = make(LeanRole::initiator), b = make(LeanRole::responder);
  bool established = false;
  // The flag latches: once the responder has seen LeanEstablished, later events of other kinds
  // cannot clear it.
  auto sub = b->events().listen([&](const LeanEvent& e) {
    established = established || std::holds_alternative<LeanEstablished>(e);
  });
  auto subA = a->events().listen([](const LeanEvent&) {});
  a->addRemoteSignal(b->localSignal());
  b->addRemoteSignal(a->localSignal());
  const auto until = Clock::now() + std::chrono::seconds(5);
  // Posted work runs on this thread only when drained, so the wait has to keep draining; it gives
  // up after 5 s.
  while (!established && Clock::now() < until) {
    poster.drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!established) {
    state.SkipWithError("no connection");
    return;
  }
  std::vector<int64_t> latencies;
  // Room for far more than the 2000 frames sent, so push_back inside the sink does not allocate
  // and inflate the view count.
  latencies.reserve(100000);
  b->setOnIncomingView([&](const LeanIncomingView& v) {
    if (v.kind() != LeanIncomingKind::audio || v.payload().size() < 8) return;
    int64_t sent;
    std::memcpy(&sent, v.payload().data(), 8);
    latencies.push_back(nowNs() - sent);
  });
  std::vector<uint8_t> frame(80, 0);
  uint64_t tick = 0;
  size_t frames = 0, sendAllocs = 0, viewAllocs = 0;
  // Built once, outside the counted sections, so wrapping the lambda in a std::function is not
  // charged to each poll.
  const std::function<void(const LeanIncomingView&)> sink = [&](const LeanIncomingView& v) {
    if (v.kind() != LeanIncomingKind::audio) return;
    int64_t sent;
    std::memcpy(&sent, v.payload().data(), 8);
    latencies.push_back(nowNs() - sent);
  };
  for (auto _ : state) {
    const int64_t t = nowNs();
    // The send time travels in the first 8 bytes of the 80-byte payload, and the receiver
    // subtracts it from its own reading.
    std::memcpy(frame.data(), &t, 8);
    const size_t before = latencies.size();
    counting = true;
    allocations = 0;
    a->sendAudio(tick++, frame, AudioFlags{false, 20});
    sendAllocs += allocations;
    counting = false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(100);
    // Polls until a sample arrives or 100 ms pass. A lost frame adds no latency but still counts
    // in frames; one that arrives late ends the next wait, with its latency still right because it
    // carries its own send time.
    while (latencies.size() == before && Clock::now() < deadline) {
      counting = true;
      allocations = 0;
      b->pollIncomingInto(sink);
      viewAllocs += allocations;
      counting = false;
    }
    ++frames;
  }
  std::sort(latencies.begin(), latencies.end());
  // With 2000 samples the indexes are 1000 and 1980. The guard avoids indexing an empty vector
  // when no frame arrived.
  if (!latencies.empty()) {
    state.counters["p50_us"] = latencies[latencies.size() / 2] / 1000.0;
    state.counters["p99_us"] = latencies[latencies.size() * 99 / 100] / 1000.0;
  }
  state.counters["send_allocs_per_frame"] = frames ? double(sendAllocs) / double(frames) : 0;
  state.counters["view_allocs_per_frame"] = frames ? double(viewAllocs) / double(frames) : 0;
  // Disposed while latencies still exists: it is declared after the connections, so it is
  // destroyed before them, and b's view callback writes to it.
  a->dispose();
  b->dispose();
}
BENCHMARK(BM_OneWayAudio)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
