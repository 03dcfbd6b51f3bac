// The server connection over its three carriers against the fake server on
// loopback, in one run: request round trips (median, 99th percentile) over
// QUIC, WebSocket and WebSocket with TLS; and the compact audio datagram
// codec (pack, expand without and with the packet's copy) with heap
// allocations per operation counted on this thread, the send path of an
// audio frame over QUIC included. Beside the round trips' percentiles, the
// whole process's processor time and context switches per request (every
// thread: the library's I/O thread and the fake server's side too). And one
// request and its answer between a client endpoint and the server half in
// memory, no threads or sockets: the QUIC work of both sides alone, with the
// library calls and packets it takes.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/detached_task.h"
#include "base/qt_poster.h"
#include "base/qt_scheduler.h"
#include "bench/support/qt_bench_loop.h"
#include "bench/support/thread_allocations.h"
#include "corvel/tests/memory_link.h"
#include "fake_server/fake_server.h"
#include "lean/lean_library.h"
#include "lean/quic/lean_quic_client.h"
#include "proto_v2/families/audio.h"
#include "proto_v2/families/safety.h"
#include "proto_v2/families/sys.h"
#include "proto_v2/frame.h"
#include "v2_client/quic/quic_datagram.h"
#include "v2_client/session_scope.h"
#include "v2_client/tokenless_session.h"
#include "v2_client/v2_connection.h"

namespace {

using Clock = std::chrono::steady_clock;
using qv::tools::FakeServer;

enum class Carrier { quic, webSocket, webSocketTls };

using qv::bench::allocations;
using qv::bench::BenchCredential;
using qv::bench::counting;

template <class Done>
void runUntil(Done done) {
  qv::bench::runUntil(done, "quic_race_bench");
}

// One fake server and one ready connection over the chosen carrier.
struct Rig {
  explicit Rig(Carrier carrier) {
    if (!server.start() || !server.startQuic()) {
      std::fprintf(stderr, "quic_race_bench: the fake server could not listen\n");
      std::exit(1);
    }
    // The server's record of every frame grows with the run and its copies
    // would be timed with the requests; the round trip is the client's.
    server.setKeepHistory(false);
    qv::bench::answerGetMe(server);
    server.welcome().features = carrier == Carrier::quic ? 1 : 0;
    qv::v2::V2Endpoint endpoint;
    if (carrier == Carrier::webSocket) {
      endpoint.url = server.wsUrl();
      endpoint.url.setPath({});
    } else {
      endpoint.url = QUrl("wss://127.0.0.1:" + QString::number(server.wssUrl().port()));
      endpoint.pin = server.pin();
    }
    qv::v2::V2QuicPolicy::Options o;
    o.clock = &clock;
    o.tokenService = qv::v2::SessionScope::installed();
    if (carrier == Carrier::quic) {
      o.quicFactory =
          [this](
              const qv::lean::LeanQuicConfig& config) -> std::unique_ptr<qv::lean::QuicClientPort> {
        return lib->createQuicClient(config, poster);
      };
    }
    policy = std::make_shared<qv::v2::V2QuicPolicy>(std::move(o));
    policy->noteAltSvc(qv::v2::V2QuicPolicy::serverKeyOf(endpoint.url, {}),
                       server.quicAltSvc().toStdString());
    qv::v2::V2ConnectionConfig config;
    config.credentials = &credential;
    config.clientId = [] { return QStringLiteral("bench"); };
    config.endpoint = [endpoint] { return endpoint; };
    config.linkPolicy = policy;
    config.scheduler = &scheduler;
    config.clock = &clock;
    connection = std::make_unique<qv::v2::V2Connection>(std::move(config));
    qv::bench::connectNow(*connection, "quic_race_bench");
  }
  ~Rig() {
    qv::bench::closeNow(*connection, "quic_race_bench");
    server.waitUntilAllClosed(3000);
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  FakeServer server{FakeServer::Mode::v2};
  qv::base::RealClock clock;
  qv::base::QtScheduler scheduler;
  qv::base::QtPoster poster;
  std::shared_ptr<qv::lean::LeanLibrary> lib = qv::lean::LeanLibrary::open(QV_LEAN_LIB_PATH);
  qv::v2::ScopedTokenlessSession tokens{clock, scheduler};
  BenchCredential credential;
  std::shared_ptr<qv::v2::V2QuicPolicy> policy;
  std::unique_ptr<qv::v2::V2Connection> connection;
};

QCoro::Task<> oneCall(qv::v2::V2Connection& connection, bool& done, bool& failed) {
  try {
    auto calling = connection.call(qv::bench::getMeRequest());
    co_await std::move(calling);
  } catch (...) {
    failed = true;
  }
  done = true;
}

// What the whole process spent: processor time and context switches, and
// the part of the time spent by threads other than this one (the library's
// I/O thread), from each thread's scheduler statistics in nanoseconds.
struct ProcessUse {
  double cpuUs = 0;
  double switches = 0;
  double otherThreadsUs = 0;
  static double otherThreadsNowUs() {
    const std::string self = std::to_string(gettid());
    double ns = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      if (task.path().filename() == self) continue;
      std::ifstream in(task.path() / "schedstat");
      double onCpu = 0;
      if (in >> onCpu) ns += onCpu;
    }
    return ns / 1e3;
  }
  static ProcessUse now() {
    ProcessUse u;
    u.otherThreadsUs = otherThreadsNowUs();
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    u.cpuUs = static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    u.switches = static_cast<double>(ru.ru_nvcsw + ru.ru_nivcsw);
    return u;
  }
};

const char* kindOf(Carrier c) {
  return c == Carrier::quic ? "quic" : "websocket";
}

// Each iteration is one request answered before the next one goes.
void roundTrip(benchmark::State& state, Carrier carrier) {
  Rig r(carrier);
  if (std::string(r.connection->carrierKind()) != kindOf(carrier)) {
    state.SkipWithError("the connection is not on the carrier asked for");
    return;
  }
  std::vector<double> latencyUs;
  latencyUs.reserve(1 << 20);
  bool anyFailed = false;
  const ProcessUse before = ProcessUse::now();
  for (auto _ : state) {
    bool done = false;
    bool failed = false;
    const auto start = Clock::now();
    qv::base::runDetached(oneCall(*r.connection, done, failed), "bench call");
    runUntil([&] { return done; });
    latencyUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    anyFailed = anyFailed || failed;
  }
  const ProcessUse after = ProcessUse::now();
  if (anyFailed) state.SkipWithError("requests failed");
  const double n = static_cast<double>(std::max<size_t>(latencyUs.size(), 1));
  state.counters["proc_cpu_us"] = (after.cpuUs - before.cpuUs) / n;
  state.counters["ctx_sw"] = (after.switches - before.switches) / n;
  state.counters["other_thr_us"] = (after.otherThreadsUs - before.otherThreadsUs) / n;
  state.counters["p50_us"] = qv::bench::percentile(latencyUs, 0.50);
  state.counters["p99_us"] = qv::bench::percentile(latencyUs, 0.99);
}

void BM_RoundTripQuic(benchmark::State& state) {
  roundTrip(state, Carrier::quic);
}
void BM_RoundTripWebSocket(benchmark::State& state) {
  roundTrip(state, Carrier::webSocket);
}
void BM_RoundTripWebSocketTls(benchmark::State& state) {
  roundTrip(state, Carrier::webSocketTls);
}
BENCHMARK(BM_RoundTripQuic)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoundTripWebSocket)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoundTripWebSocketTls)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMicrosecond);

// One request answered by one frame, client endpoint against the server half
// with the packets handed over in memory; timers run when they are due, as
// the owners' would.
class MemoryExchange final : public corvel::quic::QuicEndpoint::Handler,
                             public corvel::quic::QuicServer::Handler {
 public:
  MemoryExchange() {
    if (!link_.client) return;
    pumpUntil([this] { return link_.client->handshakeDone(); });
    stream_ = link_.introduce("bench");
    pumpUntil([this] { return introduced_; });
    // From now on as the library's client does it: what it reads is
    // acknowledged by its next request, within the hold that keeps its
    // timer back, which an exchange in memory never outlasts.
    held_ = true;
  }
  bool ready() const { return link_.client && link_.client->handshakeDone() && introduced_; }

  // False when the answer did not come. A function of its own, so that a
  // profiler can count one exchange.
  [[gnu::noinline]] bool request() {
    const int before = answers_;
    link_.client->queueStream(stream_, corvel::quic::recordOf(request_));
    link_.client->flush();
    return pumpUntil([&] { return answers_ != before; });
  }

  size_t clientPackets = 0, serverPackets = 0;

 private:
  template <class Done>
  bool pumpUntil(Done done) {
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (!done()) {
      if (Clock::now() > end) return false;
      pump();
    }
    return true;
  }
  void pump() {
    auto& client = *link_.client;
    auto& server = *link_.server;
    corvel::testing::MemoryLink::Packets out;
    out.swap(link_.toServer);
    clientPackets += out.size();
    for (const auto& p : out) server.receive(corvel::testing::loopback(1), p);
    out.clear();
    out.swap(link_.toClient);
    serverPackets += out.size();
    for (const auto& p : out) held_ ? client.read(p) : client.receive(p);
    const uint64_t now = corvel::quic::nowNs();
    if (now >= server.nextExpiry()) server.handleExpiry();
    if (!held_ && now >= client.expiry()) client.handleExpiry();
  }
  void onStreamData(int64_t, std::span<const uint8_t> data, bool) override {
    reader_.feed(data, [this](std::span<const uint8_t>) { ++answers_; });
  }
  void onIntroduction(corvel::quic::QuicServer::Session&,
                      const corvel::quic::Introduction&) override {
    introduced_ = true;
  }
  void onFrame(corvel::quic::QuicServer::Session& s, bool, std::span<const uint8_t>) override {
    s.sendFrame(answer_);
  }

  corvel::testing::MemoryLink link_{*this, *this};
  corvel::quic::RecordReader reader_;
  int64_t stream_ = -1;
  bool introduced_ = false;
  bool held_ = false;
  int answers_ = 0;
  // About the size of a small request and its answer on the wire.
  std::vector<uint8_t> request_ = std::vector<uint8_t>(40, 0x51);
  std::vector<uint8_t> answer_ = std::vector<uint8_t>(120, 0x41);
};

void BM_QuicExchangeInMemory(benchmark::State& state) {
  MemoryExchange x;
  if (!x.ready()) {
    state.SkipWithError("no connection in memory");
    return;
  }
  const size_t clientBefore = x.clientPackets, serverBefore = x.serverPackets;
  for (auto _ : state) {
    if (!x.request()) {
      state.SkipWithError("no answer");
      return;
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["client_pkts"] = static_cast<double>(x.clientPackets - clientBefore) / n;
  state.counters["server_pkts"] = static_cast<double>(x.serverPackets - serverBefore) / n;
}
BENCHMARK(BM_QuicExchangeInMemory)->Iterations(20000);

qv::proto::AudioFrame benchFrame(uint64_t number) {
  qv::proto::AudioFrame f;
  f.roomRef = 4;
  f.source = 9;
  f.codec = qv::proto::Codec::opusCelt;
  f.channels = 1;
  f.value5 = 2;
  f.position = number * qv::v2::kSamplesPerFrame;
  f.timeMs = 1'700'000'000'000 + number * 20;
  std::vector<uint8_t> opus(120, 0x78);  // 48 kbit/s at 20 ms
  f.payload = qv::proto::Bytes::copyOf(std::span<const uint8_t>(opus));
  return f;
}

void countAllocations(benchmark::State& state, size_t before) {
  state.counters["allocs_per_op"] =
      static_cast<double>(allocations - before) / static_cast<double>(state.iterations());
}

void BM_DatagramPack(benchmark::State& state) {
  const qv::proto::AudioFrame frame = benchFrame(50);
  std::array<uint8_t, qv::v2::kMaxAudioDatagram> buffer{};
  counting = true;
  const size_t before = allocations;
  for (auto _ : state) {
    const int n = qv::v2::compactAudioDatagramInto(frame, buffer, buffer.size(), true);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  counting = false;
  countAllocations(state, before);
}
BENCHMARK(BM_DatagramPack);

template <bool kCopy>
void expandBench(benchmark::State& state) {
  // Frames in order, the anchor once every 50, as a sender writes them.
  std::vector<std::vector<uint8_t>> datagrams;
  for (uint64_t n = 0; n < 200; ++n) {
    std::array<uint8_t, qv::v2::kMaxAudioDatagram> buffer{};
    const int len =
        qv::v2::compactAudioDatagramInto(benchFrame(65500 + n), buffer, buffer.size(), n % 50 == 0);
    datagrams.emplace_back(buffer.begin(), buffer.begin() + len);
  }
  qv::v2::QuicAudioExpander expander;
  qv::v2::QuicAudioView view;
  size_t i = 0;
  counting = true;
  const size_t before = allocations;
  for (auto _ : state) {
    const auto& d = datagrams[i++ % datagrams.size()];
    if constexpr (kCopy) {
      auto out = expander.expandRange(d);
      benchmark::DoNotOptimize(out);
    } else {
      const bool ok = expander.expandView(d, view);
      benchmark::DoNotOptimize(ok);
      benchmark::DoNotOptimize(view);
    }
  }
  counting = false;
  countAllocations(state, before);
}
void BM_DatagramExpand(benchmark::State& state) {
  expandBench<false>(state);
}
void BM_DatagramExpandToFrame(benchmark::State& state) {
  expandBench<true>(state);
}
BENCHMARK(BM_DatagramExpand);
BENCHMARK(BM_DatagramExpandToFrame);

// A QUIC client that is welcomed at once and takes every datagram, so that
// the send path is measured on our side alone.
class SinkQuicClient final : public qv::lean::QuicClientPort {
 public:
  SinkQuicClient() {
    qv::proto::SysWelcome w;
    w.value1 = 2;
    w.features = 1;
    w.resumeToken = qv::proto::Bytes::copyOf(std::string_view("bench"));
    w.keepAliveMs = 60000;
    events_.add(qv::lean::QuicWelcome{1, qv::proto::encodeFrame(w, 0)});
    events_.add(qv::lean::QuicSafetyOpen{});
  }
  qv::lean::LeanEventStream<qv::lean::LeanQuicEvent>& events() noexcept override { return events_; }
  qv::base::Broadcast<qv::lean::LeanBytes>& datagrams() noexcept override { return datagrams_; }
  void setOnDatagramView(std::function<void(std::span<const uint8_t>)>) override {}
  void sendMain(std::span<const uint8_t>) override {}
  void sendSafety(std::span<const uint8_t>) override {}
  bool sendDatagram(std::span<const uint8_t> bytes) override {
    bytes_ += bytes.size();
    return true;
  }
  qv::lean::LeanQuicStats stats() override { return {2, 1200, std::nullopt}; }
  bool isClosed() override { return false; }
  void close(uint32_t, std::chrono::milliseconds, std::string_view) override {
    events_.add(qv::lean::QuicClosed{1000});
  }
  void dispose() override { disposed_ = true; }
  bool disposed() const noexcept override { return disposed_; }

 private:
  qv::lean::LeanEventStream<qv::lean::LeanQuicEvent> events_;
  qv::base::Broadcast<qv::lean::LeanBytes> datagrams_;
  size_t bytes_ = 0;
  bool disposed_ = false;
};

void BM_AudioSendPath(benchmark::State& state) {
  qv::base::RealClock clock;
  qv::base::QtScheduler scheduler;
  BenchCredential credential;
  qv::v2::V2QuicPolicy::Options o;
  o.clock = &clock;
  o.quicFactory = [](const qv::lean::LeanQuicConfig&) -> std::unique_ptr<qv::lean::QuicClientPort> {
    return std::make_unique<SinkQuicClient>();
  };
  auto policy = std::make_shared<qv::v2::V2QuicPolicy>(std::move(o));
  const QUrl url("wss://bench.invalid");
  policy->noteWelcome(qv::v2::V2QuicPolicy::serverKeyOf(url, {}), 1);
  qv::v2::V2ConnectionConfig config;
  config.credentials = &credential;
  config.endpoint = [url] {
    qv::v2::V2Endpoint e;
    e.url = url;
    return e;
  };
  config.linkPolicy = policy;
  config.scheduler = &scheduler;
  config.clock = &clock;
  qv::v2::V2Connection connection(std::move(config));
  qv::bench::connectNow(connection, "quic_race_bench");
  if (std::string(connection.carrierKind()) != "quic") {
    state.SkipWithError("not on QUIC");
    return;
  }
  std::vector<qv::proto::AnyMessage> frames;
  for (uint64_t n = 0; n < 256; ++n) frames.emplace_back(benchFrame(n));
  size_t i = 0;
  int64_t refused = 0;
  counting = true;
  const size_t before = allocations;
  for (auto _ : state) refused += connection.send(frames[i++ % frames.size()]) ? 0 : 1;
  counting = false;
  state.counters["allocs_per_frame"] =
      static_cast<double>(allocations - before) / static_cast<double>(state.iterations());
  state.counters["refused"] = static_cast<double>(refused);
  qv::bench::closeNow(connection, "quic_race_bench");
}
BENCHMARK(BM_AudioSendPath);

// An audio frame through the connection's send path onto a QUIC carrier:
// our side (pack into the reused buffer) and the library's queue together.
void BM_AudioSendOverQuic(benchmark::State& state) {
  Rig r(Carrier::quic);
  if (std::string(r.connection->carrierKind()) != "quic") {
    state.SkipWithError("not on QUIC");
    return;
  }
  std::vector<qv::proto::AnyMessage> frames;
  for (uint64_t n = 0; n < 256; ++n) frames.emplace_back(benchFrame(n));
  size_t i = 0;
  int64_t refused = 0;
  size_t counted = 0;
  for (auto _ : state) {
    counting = true;
    const size_t before = allocations;
    refused += r.connection->send(frames[i++ % frames.size()]) ? 0 : 1;
    counted += allocations - before;
    counting = false;
    // The library queues at most 256 datagrams: let its thread send them
    // now and then, as 20 ms frames would.
    if (i % 32 == 0) {
      state.PauseTiming();
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
      state.ResumeTiming();
    }
  }
  state.counters["allocs_per_frame"] =
      static_cast<double>(counted) / static_cast<double>(state.iterations());
  state.counters["refused"] = static_cast<double>(refused);
}
BENCHMARK(BM_AudioSendOverQuic)->Iterations(20000);

}  // namespace

int main(int argc, char** argv) {
  return qv::bench::runQtBenchmarks(argc, argv);
}
