// Request round trips of one server connection over loopback WebSocket
// against the fake server, both on this thread's Qt loop: sequential calls,
// and calls pipelined with N in flight. Reports round trips per second and
// the median and 99th percentile latency from issue to answer.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/clock.h"
#include "base/detached_task.h"
#include "base/qt_scheduler.h"
#include "bench/support/qt_bench_loop.h"
#include "fake_server/fake_server.h"
#include "proto_v2/families/safety.h"
#include "v2_client/tokenless_session.h"
#include "v2_client/v2_connection.h"

namespace {

using Clock = std::chrono::steady_clock;
using qv::tools::FakeServer;

using qv::bench::BenchCredential;

template <class Done>
void runUntil(Done done) {
  qv::bench::runUntil(done, "v2_connection_bench");
}

// One fake server and one ready connection per benchmark run: the fake
// server keeps every frame it receives, so it does not outlive a run.
struct Rig {
  Rig() {
    if (!server.start()) {
      std::fprintf(stderr, "v2_connection_bench: the fake server could not listen\n");
      std::exit(1);
    }
    qv::bench::answerGetMe(server);
    qv::v2::V2ConnectionConfig config;
    config.credentials = &credential;
    config.clientId = [] { return QStringLiteral("bench"); };
    config.endpoint = [url = server.wsUrl()] {
      qv::v2::V2Endpoint e;
      e.url = url;
      return e;
    };
    config.scheduler = &scheduler;
    config.clock = &clock;
    connection = std::make_unique<qv::v2::V2Connection>(std::move(config));
    qv::bench::connectNow(*connection, "v2_connection_bench");
  }
  ~Rig() {
    qv::bench::closeNow(*connection, "v2_connection_bench");
    // The carrier's closing handshake, before the server goes.
    FakeServer::waitUntil([&] { return !server.carriers().back().open; }, 3000);
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  FakeServer server{FakeServer::Mode::v2};
  qv::base::RealClock clock;
  qv::base::QtScheduler scheduler;
  qv::v2::ScopedTokenlessSession tokens{clock, scheduler};
  BenchCredential credential;
  std::unique_ptr<qv::v2::V2Connection> connection;
};

struct Flight {
  int inFlight = 0;
  int64_t completed = 0;
  int64_t failed = 0;
  std::vector<double> latencyUs;
};

QCoro::Task<> oneCall(qv::v2::V2Connection& connection, Flight& flight) {
  const auto start = Clock::now();
  try {
    auto calling = connection.call(qv::bench::getMeRequest());
    co_await std::move(calling);
  } catch (...) {
    ++flight.failed;
  }
  flight.latencyUs.push_back(
      std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  --flight.inFlight;
  ++flight.completed;
}

// Each iteration is one answered request; `depth` requests stay in flight.
// Answers come in bursts, so an iteration may find its answer already there.
void roundTrips(benchmark::State& state, int depth) {
  Rig r;
  Flight flight;
  flight.latencyUs.reserve(1 << 20);
  int64_t counted = 0;
  for (auto _ : state) {
    while (flight.inFlight < depth) {
      ++flight.inFlight;
      qv::base::runDetached(oneCall(*r.connection, flight), "bench call");
    }
    if (flight.completed == counted) runUntil([&] { return flight.completed > counted; });
    ++counted;
  }
  // The rest drain after the timed loop, so that the next run starts empty.
  runUntil([&] { return flight.inFlight == 0; });
  if (flight.failed > 0) state.SkipWithError("requests failed");
  state.counters["round_trips_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["p50_us"] = qv::bench::percentile(flight.latencyUs, 0.50);
  state.counters["p99_us"] = qv::bench::percentile(flight.latencyUs, 0.99);
}

void BM_SequentialCall(benchmark::State& state) {
  roundTrips(state, 1);
}
BENCHMARK(BM_SequentialCall)->UseRealTime()->MinTime(1.0)->Unit(benchmark::kMicrosecond);

void BM_PipelinedCall(benchmark::State& state) {
  roundTrips(state, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_PipelinedCall)
    ->Arg(8)
    ->Arg(64)
    ->UseRealTime()
    ->MinTime(1.0)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return qv::bench::runQtBenchmarks(argc, argv);
}
