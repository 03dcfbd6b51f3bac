/*
 * Follows requests through `SignatureVerifier` in virtual time: wrong sizes are answered at once,
 * repeats come from the cache, and the rest goes to a worker in batches or, when the worker fails,
 * is verified inline. The fixture's launcher builds a `FakeWorker` with the fault set at that
 * moment, and the worker counts its tasks in the fixture. Nothing reaches or leaves the worker
 * until the scheduler advances, so requests made before that can share a batch.
 */
#include <gtest/gtest.h>

#include "base/virtual_scheduler.h"
#include "friends/friends_crypto.h"
#include "friends/signature_verifier.h"
#include "v2_client/testing/task_outcome.h"

namespace qv::friends {
namespace {

using namespace std::chrono_literals;
using v2::testing::capture;

// `cannotStart` acts in the fixture's launcher and `noHandshake` in the worker's constructor; the
// other faults show only once a batch has been sent.
enum class Fault { none, cannotStart, noHandshake, shortAnswer, silent, dies };

// A worker on the scheduler's loop, with the faults a real one can have.
class FakeWorker final : public VerifierWorker {
 public:
  FakeWorker(WorkerPorts ports, base::Scheduler& scheduler, Fault fault, int& tasks, bool& stopped)
      : ports_(std::move(ports)),
        scheduler_(scheduler),
        fault_(fault),
        tasks_(tasks),
        stopped_(stopped) {
    // The handshake is a reply holding a port. It is sent 1 ms later, so the constructor has
    // returned before the verifier hears of it.
    if (fault_ != Fault::noHandshake) {
      later([this] { ports_.reply(WorkerValue(WorkerValue::Port{7})); });
    }
  }
  bool send(WorkerValue message) override {
    // A batch is a list of two whose second part lists the tasks, so this counts signatures and
    // not messages.
    if (const auto* parts = message.list(); parts && parts->size() == 2) {
      tasks_ += static_cast<int>((*parts)[1].list()->size());
    }
    switch (fault_) {
      case Fault::silent:
        break;
      case Fault::dies:
        later([this] { ports_.exit(); });
        break;
      default:
        later([this, message] {
          auto answer = answerWorkerRequest(message);
          if (fault_ == Fault::shortAnswer) {
            // The results are the second part of the answer. Dropping one leaves fewer results
            // than tasks, which the verifier has to notice.
            auto& results =
                std::get<WorkerValue::List>(std::get<WorkerValue::List>(answer->v)[1].v);
            results.pop_back();
          }
          ports_.reply(*answer);
        });
    }
    // Sending succeeds even for the faulty workers; the verifier learns of the fault by exit,
    // answer or timeout.
    return true;
  }
  void stop() override { stopped_ = true; }

 private:
  void later(std::function<void()> fn) { timers_.push_back(scheduler_.after(1ms, std::move(fn))); }

  WorkerPorts ports_;
  base::Scheduler& scheduler_;
  Fault fault_;
  int& tasks_;
  bool& stopped_;
  std::vector<base::TimerHandle> timers_;
};

struct Signed {
  Bytes publicKey, message, signature;
};

// One fixed key pair and deterministic signing make equal texts give byte-identical requests,
// which the sharing and cache tests rely on. An invalid signature differs in a single bit.
Signed signedMessage(const std::string& text, bool valid = true) {
  static const SigningKeyPair pair = FriendsCrypto::keyPairFromSeed(Bytes(32, 0x42));
  Signed s{pair.publicKeyBytes(), Bytes(text.begin(), text.end()), {}};
  s.signature = FriendsCrypto::signNow(pair, s.message);
  if (!valid) s.signature[0] ^= 1;
  return s;
}

struct VerifierTest : ::testing::Test {
  base::VirtualScheduler scheduler;
  Fault fault = Fault::none;
  int launches = 0;
  int tasks = 0;
  bool stopped = false;
  // Declared last, so it is destroyed before the counters that it and its workers write to. The
  // launcher reads `fault` at each start, so a test can change it between rounds.
  SignatureVerifier verifier{
      scheduler, scheduler.clock(), [this](WorkerPorts ports) -> std::unique_ptr<VerifierWorker> {
        ++launches;
        if (fault == Fault::cannotStart) return nullptr;
        return std::make_unique<FakeWorker>(std::move(ports), scheduler, fault, tasks, stopped);
      }};

  auto verify(const Signed& s) {
    return capture(verifier.verifyEd25519(s.publicKey, s.message, s.signature));
  }
};

TEST_F(VerifierTest, WrongSizesAreFalseWithoutAnyWork) {
  const Signed s = signedMessage("hi");
  auto shortKey = capture(verifier.verifyEd25519(Bytes(31), s.message, s.signature));
  auto shortSig = capture(verifier.verifyEd25519(s.publicKey, s.message, Bytes(63)));
  // The answers are there before the scheduler has moved.
  EXPECT_EQ(shortKey->value, std::optional(false));
  EXPECT_EQ(shortSig->value, std::optional(false));
  scheduler.advance(1s);
  EXPECT_EQ(launches, 0);
  EXPECT_EQ(verifier.stats().queuedJobs, 0);
}

TEST_F(VerifierTest, IdenticalRequestsShareOneJobAndRepeatsComeFromTheCache) {
  const Signed good = signedMessage("hello");
  const Signed bad = signedMessage("hello", false);
  auto a = verify(good);
  auto b = verify(good);
  auto c = verify(bad);
  scheduler.advance(100ms);
  EXPECT_EQ(a->value, std::optional(true));
  EXPECT_EQ(b->value, std::optional(true));
  EXPECT_EQ(c->value, std::optional(false));
  // Two tasks for three requests: `a` and `b` are the same, while `c` has another signature and so
  // a job of its own. Both jobs travel in one batch.
  EXPECT_EQ(tasks, 2);
  EXPECT_EQ(verifier.stats().workerBatches, 1);

  auto again = verify(good);
  EXPECT_EQ(again->value, std::optional(true));  // at once, from the cache
  scheduler.advance(100ms);
  EXPECT_EQ(tasks, 2);
}

TEST_F(VerifierTest, TheCacheKeepsTheNewest4096) {
  // Without a worker each verification is inline and counted, so an unchanged count later proves a
  // cache hit.
  fault = Fault::cannotStart;
  std::vector<Signed> all;
  for (int i = 0; i < 4097; ++i) all.push_back(signedMessage("m" + std::to_string(i), i % 2 == 0));
  std::vector<std::shared_ptr<v2::testing::Outcome<bool>>> outcomes;
  for (const auto& s : all) outcomes.push_back(verify(s));
  scheduler.advance(1s);
  for (int i = 0; i < 4097; ++i) ASSERT_EQ(outcomes[i]->value, std::optional(i % 2 == 0)) << i;
  EXPECT_EQ(verifier.cacheSize(), 4096u);
  const int before = verifier.stats().inlineVerifications;
  // With 4097 results for 4096 places only the oldest, m0, has been dropped: the newest is
  // answered without work, and m0 costs one more verification.
  verify(all.back());
  scheduler.advance(1s);
  EXPECT_EQ(verifier.stats().inlineVerifications, before);
  verify(all.front());
  scheduler.advance(1s);
  EXPECT_EQ(verifier.stats().inlineVerifications, before + 1);
}

TEST_F(VerifierTest, WorkerFaultsOnlyMoveTheWorkInline) {
  struct Case {
    const char* name;
    Fault fault;
    std::chrono::milliseconds waits;  // how long the worker holds the jobs up
    bool stops;
  };
  // A handshake is awaited for 10 s and a batch for 30 s. `stops` is false where there is no
  // worker left to stop: it never started, or it has already exited.
  const Case cases[] = {
      {"cannot start", Fault::cannotStart, 0ms, false},
      {"no handshake", Fault::noHandshake, 10s, true},
      {"short answer", Fault::shortAnswer, 0ms, true},
      {"silent batch", Fault::silent, 30s, true},
      {"dies", Fault::dies, 0ms, false},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fault = c.fault;
    launches = 0;
    stopped = false;
    scheduler.advance(31s);  // past any pause of the round before
    std::vector<std::shared_ptr<v2::testing::Outcome<bool>>> outcomes;
    for (int i = 0; i < 70; ++i) {
      // The round number makes the texts new, so the cache cannot answer for an earlier round.
      outcomes.push_back(verify(signedMessage(std::to_string(round) + "/" + std::to_string(i))));
    }
    const int inlineBefore = verifier.stats().inlineVerifications;
    if (c.waits > 0ms) {
      // Just before the limit, at 9.99 s or 29.99 s, the jobs still wait for the worker.
      scheduler.advance(c.waits - 10ms);
      EXPECT_FALSE(outcomes[0]->done);
    }
    scheduler.advance(1s);
    for (const auto& o : outcomes) ASSERT_EQ(o->value, std::optional(true));
    // The full 70, after a short answer too: an incomplete result is dropped whole, not used in
    // part.
    EXPECT_EQ(verifier.stats().inlineVerifications - inlineBefore, 70);
    EXPECT_EQ(stopped, c.stops);
    // No other start within the pause after a failure.
    EXPECT_EQ(launches, 1);
    // A new job arriving during the pause is left to the inline path; even 20 s later no second
    // worker has been started.
    verify(signedMessage(std::to_string(round) + "/later"));
    scheduler.advance(20s);
    EXPECT_EQ(launches, 1);
    ++round;
  }
}

}  // namespace
}  // namespace qv::friends
