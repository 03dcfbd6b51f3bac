// Module signals through the signalling service (a 1 KB signal from one
// service's send to the other's inbound stream; refusing oversize and deeply
// nested payloads), and the account documents (applying a 25,000-entry pull;
// encoding and decoding a 10,000-key namespace file).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "account_docs/account_docs.h"
#include "account_docs/testing/memory_docs.h"
#include "base/virtual_scheduler.h"
#include "feature_api/room_consent_registry.h"
#include "feature_api/signaling_service.h"
#include "feature_api/signaling_transport.h"

namespace {

using namespace qv;
using feature::Json;

// A wire between two services: what one sends, the other receives.
class Loopback final : public feature::SignalingTransport {
 public:
  // Must be set before the first send, which follows it unchecked; SignalPair joins both ends in
  // its constructor.
  Loopback* peer = nullptr;
  bool ready() const override { return true; }
  base::Broadcast<>& readyChanges() override { return readyChanges_; }
  base::Broadcast<feature::RawSignal>& incoming() override { return incoming_; }
  // Emits straight into the peer's stream before finishing, so the other service has handled the
  // message by the time the send completes. Each message arrives under the same sender name, and
  // the other two arguments are ignored.
  QCoro::Task<> send(Json message, bool, std::optional<std::string>) override {
    peer->incoming_.emit({"sender", std::move(message)});
    co_return;
  }
  void setAcceptedKinds(const std::vector<std::string>&) override {}

 private:
  base::Broadcast<> readyChanges_;
  base::Broadcast<feature::RawSignal> incoming_;
};

// Holds references and a result pointer across the await, so the service, the payload and the flag
// must outlive the send. The benchmark keeps all three outside its loop.
QCoro::Task<> sendOnce(feature::SignalingService& s, const Json& payload, bool* sent) {
  *sent = co_await s.send("GAME_STATE", payload);
}

// Two services joined back to back, both in room "r1". The clock, consents and transports are
// declared before the services that use them, so they are destroyed after them.
struct SignalPair {
  SignalPair() {
    a.peer = &b;
    b.peer = &a;
    // Gates wide enough that the benchmark measures the checks, not refusals.
    feature::SignalingKind kind;
    kind.name = "GAME_STATE";
    kind.ratePerSecond = 1e6;
    kind.burst = 1 << 30;
    // The benchmark's payload is 1,012 bytes as compact JSON (1,000 characters and 12 of framing),
    // well inside this limit.
    kind.maxBytes = 16384;
    for (auto* s : {&sender, &receiver}) s->registerKinds("games", {kind});
    sender.attachTransport(&a);
    receiver.attachTransport(&b);
  }
  base::VirtualClock clock;
  feature::RoomConsentRegistry consents;
  Loopback a, b;
  feature::SignalingService sender{consents, [] { return std::optional<std::string>("r1"); },
                                   clock};
  feature::SignalingService receiver{consents, [] { return std::optional<std::string>("r1"); },
                                     clock};
};

void BM_Signal1KbSendAndReceive(benchmark::State& state) {
  SignalPair pair;
  Json payload = Json::object();
  payload["board"] = std::string(1000, 'x');
  std::size_t received = 0;
  auto sub = pair.receiver.incoming().subscribe([&](const feature::InboundSignal&) { ++received; });
  bool sent = false;
  for (auto _ : state) {
    // The task is not awaited: a QCoro task starts at the call, and over the loopback it can
    // finish before returning.
    sendOnce(pair.sender, payload, &sent);
    benchmark::DoNotOptimize(sent);
  }
  // Expects exactly one delivery per send, so a refused, late or doubled signal fails the run.
  if (received != static_cast<std::size_t>(state.iterations())) state.SkipWithError("lost");
}
BENCHMARK(BM_Signal1KbSendAndReceive);

void BM_RefuseOversizePayload(benchmark::State& state) {
  // Argument 0 tests one long string, argument 1 deep nesting.
  const bool deep = state.range(0) != 0;
  Json payload = Json::object();
  if (deep) {
    Json value = 1;
    // Each round wraps the value so far in a one-element array: three rounds give [[[1]]].
    for (int i = 0; i < 10000; ++i) value = Json::array({std::move(value)});
    payload["n"] = std::move(value);
  } else {
    // 1,048,576 characters, 64 times the limit passed to fitsWire.
    payload["blob"] = std::string(1 << 20, 'x');
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(feature::SignalingService::fitsWire(payload, 16384));
  }
  state.SetLabel(deep ? "10,000 levels" : "1 MB");
}
BENCHMARK(BM_RefuseOversizePayload)->Arg(0)->Arg(1);

// Entry i carries the number i + 1, so the 25,000 entries end exactly at the version the pull must
// reach.
docs::DocEntryData entry(int i) {
  return {"k" + std::to_string(i), Json{{"n", i}, {"s", "value"}}, 1, i + 1, false};
}

void BM_Pull25000Entries(benchmark::State& state) {
  std::vector<docs::DocPage> pages;
  for (int p = 0; p < 50; ++p) {
    // The last field is true on every page but the final one, p = 49.
    docs::DocPage page{25000, {}, p < 49};
    for (int i = 0; i < 500; ++i) page.entries.push_back(entry(p * 500 + i));
    pages.push_back(std::move(page));
  }
  // Everything one pull needs, made anew for each iteration so that no pull starts from the
  // entries of the one before.
  struct Run {
    base::VirtualScheduler scheduler;
    std::shared_ptr<docs::testing::MemoryDocsStore> store =
        std::make_shared<docs::testing::MemoryDocsStore>();
    docs::testing::ScriptedDocsPort port;
    docs::AccountDocs accountDocs{store, scheduler, scheduler.clock()};
    std::shared_ptr<docs::DocNamespace> ns;
  };
  for (auto _ : state) {
    state.PauseTiming();
    auto run = std::make_unique<Run>();
    // The port stays closed through binding and loading, and opens just before the timer resumes,
    // so that the pull falls to the timed sync.
    run->port.ready = false;
    run->port.onGet = [&](std::int64_t since) {
      // Turns the last number received into a page index: since 0 gives page 0, and since 500, the
      // last entry of page 0, gives page 1.
      return pages[static_cast<std::size_t>(since / 500)];
    };
    run->accountDocs.bindAccount("srv:u1");
    run->accountDocs.bindPort(&run->port);
    run->ns = run->accountDocs.namespace_("games", base::Millis(1000));
    // The namespace is passed as a parameter, not captured, because the coroutine keeps its
    // parameters alive while the lambda itself is gone after this statement.
    [](std::shared_ptr<docs::DocNamespace> n) -> QCoro::Task<> { co_await n->load(); }(run->ns);
    run->port.ready = true;
    state.ResumeTiming();
    [](std::shared_ptr<docs::DocNamespace> n) -> QCoro::Task<> { co_await n->sync(); }(run->ns);
    // Reads the version right after the unawaited sync, so the whole pull must complete within
    // that call.
    if (run->ns->version() != 25000) state.SkipWithError("pull incomplete");
    state.PauseTiming();
    // Frees the 25,000 entries while the timer is paused.
    run.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Pull25000Entries)->Unit(benchmark::kMillisecond);

docs::DocState tenThousandKeys() {
  docs::DocState s;
  s.version = 10000;
  for (int i = 0; i < 10000; ++i) {
    s.base.put("best/" + std::to_string(i), docs::DocEntry{Json{{"n", i}}, 1, i + 1, false});
  }
  return s;
}

void BM_Save10000Keys(benchmark::State& state) {
  const docs::DocState s = tenThousandKeys();
  for (auto _ : state) benchmark::DoNotOptimize(docs::encodeDocFile(s));
}
BENCHMARK(BM_Save10000Keys)->Unit(benchmark::kMillisecond);

void BM_Load10000Keys(benchmark::State& state) {
  const std::string text = docs::encodeDocFile(tenThousandKeys());
  for (auto _ : state) {
    // A fresh state for each pass, so decoding always fills an empty one.
    docs::DocState s;
    docs::decodeDocFile(text, s);
    benchmark::DoNotOptimize(s.base.size());
  }
}
BENCHMARK(BM_Load10000Keys)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
