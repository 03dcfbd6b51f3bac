// Signature checks through the verifier (cache misses, batches of 64 on the
// worker thread) beside direct single verifications in the same run
// (targets: at least 10,000 per second and 80 % of direct); the main loop's
// share of one batch (target under 1 ms); splitting a 2,048-byte message
// with five links (target under 50 µs) beside the bare pattern's global
// match.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QRegularExpression>

#include <memory>

#include "base/clock.h"
#include "base/qt_scheduler.h"
#include "base/virtual_scheduler.h"
#include "conversations/chat_links.h"
#include "friends/friends_crypto.h"
#include "friends/signature_verifier.h"
#include "v2_client/testing/task_outcome.h"

namespace {

using qv::friends::Bytes;
using qv::friends::FriendsCrypto;
using qv::friends::SignatureVerifier;

struct Triple {
  Bytes key, message, signature;
};

// Distinct signed messages, more than the cache holds, so every check misses.
const std::vector<Triple>& pool() {
  // Signed once, on the first call, and kept for the rest of the run. The benchmarks call pool()
  // before their loops, so the 8,192 signings stay out of the timings.
  static const std::vector<Triple> triples = [] {
    // A fixed seed gives the same key pair in every run, and this one key signs all the messages.
    const auto pair = FriendsCrypto::keyPairFromSeed(Bytes(32, 9));
    std::vector<Triple> out;
    for (int i = 0; i < 8192; ++i) {
      const std::string text = "chat line " + std::to_string(i) + " with a few ordinary words";
      Triple t{pair.publicKeyBytes(), Bytes(text.begin(), text.end()), {}};
      t.signature = FriendsCrypto::signNow(pair, t.message);
      out.push_back(std::move(t));
    }
    return out;
  }();
  return triples;
}

void BM_VerifierOnWorker(benchmark::State& state) {
  qv::base::QtScheduler scheduler;
  qv::base::RealClock clock;
  SignatureVerifier verifier(scheduler, clock, qv::friends::threadWorkerLauncher());
  const auto& triples = pool();
  // Runs on across rounds, so a triple comes back only after the other 8,191: at 1,280 per round
  // the index wraps during the seventh round.
  std::size_t next = 0;
  // Twenty batches of 64.
  constexpr int kPerRound = 1280;
  for (auto _ : state) {
    std::vector<std::shared_ptr<qv::v2::testing::Outcome<bool>>> outcomes;
    outcomes.reserve(kPerRound);
    for (int i = 0; i < kPerRound; ++i) {
      const Triple& t = triples[next++ % triples.size()];
      outcomes.push_back(
          qv::v2::testing::capture(verifier.verifyEd25519(t.key, t.message, t.signature)));
    }
    // Only the last check queued is waited for; its completion ends the round.
    while (!outcomes.back()->done)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  }
  // Counts signatures, not rounds, so the rate can be set beside BM_DirectVerify's.
  state.SetItemsProcessed(state.iterations() * kPerRound);
  state.counters["inline"] = verifier.stats().inlineVerifications;
}
// Wall time, because the checking runs on another thread and the main thread's CPU time would
// leave it out.
BENCHMARK(BM_VerifierOnWorker)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DirectVerify(benchmark::State& state) {
  const auto& triples = pool();
  std::size_t next = 0;
  for (auto _ : state) {
    const Triple& t = triples[next++ % triples.size()];
    benchmark::DoNotOptimize(FriendsCrypto::verifyNow(t.key, t.message, t.signature));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DirectVerify);

// A worker that answers at once without checking: what is left is the main
// side's work for one batch of 64 (queueing, the request, the results, the
// cache).
class InstantWorker final : public qv::friends::VerifierWorker {
 public:
  InstantWorker(qv::friends::WorkerPorts ports, qv::base::Scheduler& s)
      : ports_(std::move(ports)), s_(s) {
    // The port is handed over in a later scheduler turn, not from inside the constructor, while
    // the launcher has yet to return this worker.
    timers_.push_back(s_.after(qv::base::Millis(0), [this] {
      ports_.reply(qv::friends::WorkerValue(qv::friends::WorkerValue::Port{1}));
    }));
  }
  bool send(qv::friends::WorkerValue message) override {
    // The first part is echoed back unchanged in the reply; the second is the list of checks, and
    // only its length is used: 64 checks get 64 times true.
    const auto& parts = *message.list();
    qv::friends::WorkerValue::List results(parts[1].list()->size(), qv::friends::WorkerValue(true));
    qv::friends::WorkerValue reply(
        qv::friends::WorkerValue::List{parts[0], qv::friends::WorkerValue(std::move(results))});
    // Answers after send() has returned, once the scheduler is next advanced. The reply is
    // captured by value because the local is gone by then.
    timers_.push_back(s_.after(qv::base::Millis(0), [this, reply] { ports_.reply(reply); }));
    return true;
  }
  void stop() override {}

 private:
  qv::friends::WorkerPorts ports_;
  qv::base::Scheduler& s_;
  std::vector<qv::base::TimerHandle> timers_;
};

void BM_MainLoopPerBatch(benchmark::State& state) {
  qv::base::VirtualScheduler scheduler;
  // Declared after the scheduler, which the verifier and its worker hold on to, so it is destroyed
  // first.
  SignatureVerifier verifier(scheduler, scheduler.clock(), [&](qv::friends::WorkerPorts ports) {
    return std::make_unique<InstantWorker>(std::move(ports), scheduler);
  });
  const auto& triples = pool();
  std::size_t next = 0;
  for (auto _ : state) {
    for (int i = 0; i < 64; ++i) {
      const Triple& t = triples[next++ % triples.size()];
      qv::v2::testing::capture(verifier.verifyEd25519(t.key, t.message, t.signature));
    }
    // Runs the zero-delay timers, the worker's replies among them, without moving virtual time on.
    scheduler.advance(qv::base::Millis(0));
  }
  state.counters["batches"] = verifier.stats().workerBatches;
}
BENCHMARK(BM_MainLoopPerBatch)->Unit(benchmark::kMicrosecond);

QString message2048() {
  QString text;
  // The shapes differ on purpose: with and without a scheme, brackets inside and around an address
  // with a full stop after it, and a port with query and fragment.
  const QString links[] = {QStringLiteral("https://example.com/a/b?c=d"),
                           QStringLiteral("www.example.org"),
                           QStringLiteral("docs.example.io/guide"),
                           QStringLiteral("(https://en.wikipedia.org/wiki/X_(y))."),
                           QStringLiteral("shop.example.co.uk:8080/p?q=1#f")};
  const QString filler =
      QStringLiteral("Some ordinary words of a chat message, with commas; and more. ");
  // The loop variable must stay a reference: its address minus the array's gives the index. Filler
  // is added up to 380 characters before the first link, 760 before the second and so on. As the
  // filler is 62 long, the first link starts at 434 and the last at 1,903.
  for (const auto& link : links) {
    while (text.size() < 380 * (&link - links + 1)) text += filler;
    text += link + u' ';
  }
  while (text.size() < 2048) text += filler;
  // The text has reached 2,059 characters here, so the cut takes 11 off the closing filler and
  // leaves the last link, which ends at 1,934, whole.
  text.truncate(2048);
  return text;
}

void BM_SplitChatLinks(benchmark::State& state) {
  const QString text = message2048();
  std::size_t links = 0;
  for (auto _ : state) {
    auto parts = qv::conv::splitChatLinks(text);
    // Plain text parts carry no uri, so this counts the links found, to be compared with the five
    // put in. The count is part of the timed work.
    links =
        std::count_if(parts.begin(), parts.end(), [](const auto& p) { return p.uri.has_value(); });
    benchmark::DoNotOptimize(parts);
  }
  state.counters["links"] = static_cast<double>(links);
}
BENCHMARK(BM_SplitChatLinks)->Unit(benchmark::kMicrosecond);

void BM_BarePatternGlobalMatch(benchmark::State& state) {
  const QString text = message2048();
  for (auto _ : state) {
    int n = 0;
    // The iterator searches as it advances, so it has to be walked to the end for the whole text
    // to be matched.
    auto it = qv::conv::chatLinkPattern().globalMatch(text);
    while (it.hasNext()) {
      it.next();
      ++n;
    }
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_BarePatternGlobalMatch)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Must exist before the benchmarks run, since BM_VerifierOnWorker processes Qt events while it
  // waits for the worker.
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
