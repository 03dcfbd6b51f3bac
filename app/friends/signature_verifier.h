// Ed25519 checks for signed chat data: results cached by (key, signature,
// message digest), identical requests in flight joined, and the work done
// in batches on one background worker, or on the event loop when no worker
// is available. Verification never raises: anything wrong gives false.
#pragma once

#include <QCoroTask>

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/clock.h"
#include "base/lifetime_guard.h"
#include "base/scheduler.h"
#include "base/async_result.h"

namespace qv::friends {

using Bytes = std::vector<std::uint8_t>;

// A value of the worker protocol. Every message is a list, except the
// worker's first: the port it receives on.
struct WorkerValue {
  using List = std::vector<WorkerValue>;
  struct Port {
    std::uint64_t id = 0;
    bool operator==(const Port&) const = default;
  };
  std::variant<std::monostate, bool, std::int64_t, std::string, Bytes, List, Port> v;

  WorkerValue() = default;
  template <class T>
  requires(!std::is_same_v<std::decay_t<T>, WorkerValue>) WorkerValue(T value)
      : v(std::move(value)) {}
  WorkerValue(const char* text) : v(std::string(text)) {}
  WorkerValue(int value) : v(std::int64_t{value}) {}

  const List* list() const { return std::get_if<List>(&v); }
  bool operator==(const WorkerValue&) const = default;
};

// Where a worker's messages go: replies (the handshake port first) and its
// exit notice. Called on the event loop only.
struct WorkerPorts {
  std::function<void(WorkerValue message)> reply;
  std::function<void()> exit;
};

// One background worker, as the main side holds it.
class VerifierWorker {
 public:
  virtual ~VerifierWorker() = default;
  // False when the message cannot be handed over.
  virtual bool send(WorkerValue message) = 0;
  // Tells it to stop; it ends by itself, and what it sends later is ignored.
  virtual void stop() = 0;
};

// Starts a worker; none when it cannot be started.
using WorkerLauncher = std::function<std::unique_ptr<VerifierWorker>(WorkerPorts ports)>;

// Workers on threads of their own, reporting through the Qt event loop.
WorkerLauncher threadWorkerLauncher();

// What a worker does with one message: the reply to a request, none for
// anything else.
std::optional<WorkerValue> answerWorkerRequest(const WorkerValue& request);

class SignatureVerifier {
 public:
  static constexpr std::size_t kCacheCapacity = 4096;
  static constexpr std::size_t kBatchSize = 64;
  static constexpr base::Millis kHandshakeLimit{10000};
  static constexpr base::Millis kBatchLimit{30000};
  static constexpr std::int64_t kPauseAfterFailureMs = 30000;

  // The process-wide instance on the Qt loop, created on first use (on the
  // main thread).
  static SignatureVerifier& shared();

  SignatureVerifier(base::Scheduler& scheduler, const base::Clock& clock, WorkerLauncher launcher);
  ~SignatureVerifier();
  SignatureVerifier(const SignatureVerifier&) = delete;
  SignatureVerifier& operator=(const SignatureVerifier&) = delete;

  QCoro::Task<bool> verifyEd25519(Bytes publicKey, Bytes message, Bytes signature);

  struct Stats {
    int workerStarts = 0;
    int workerBatches = 0;
    int inlineVerifications = 0;
    int queuedJobs = 0;
  };
  const Stats& stats() const { return stats_; }
  std::size_t cacheSize() const { return cache_.size(); }
  static std::string cacheKey(const Bytes& publicKey, const Bytes& message, const Bytes& signature);

 private:
  struct Job {
    std::string key;
    Bytes publicKey;
    Bytes message;
    Bytes signature;
    base::SharedResult<bool> result;
  };
  struct PortState;
  struct Worker;
  using BatchResult = std::optional<std::vector<bool>>;

  void scheduleFlush();
  QCoro::Task<> flush();
  QCoro::Task<> runBatch(std::vector<Job> batch);
  QCoro::Task<Worker*> obtainWorker();
  QCoro::Task<bool> startWorker();
  QCoro::Task<BatchResult> sendBatch(Worker& worker, const std::vector<Job>& batch);
  void onReply(Worker& worker, const WorkerValue& message);
  void death(Worker& worker);
  void kill(Worker& worker);
  void finish(Job& job, bool valid);
  void remember(const std::string& key, bool valid);

  base::Scheduler& scheduler_;
  const base::Clock& clock_;
  WorkerLauncher launcher_;

  std::list<std::pair<std::string, bool>> cache_;  // oldest first
  std::unordered_map<std::string, std::list<std::pair<std::string, bool>>::iterator> cacheIndex_;
  std::unordered_map<std::string, base::SharedResult<bool>> inFlight_;
  std::deque<Job> queue_;
  bool flushScheduled_ = false;
  bool pumping_ = false;
  base::TimerHandle flushTimer_;

  std::unique_ptr<Worker> worker_;
  std::optional<base::SharedResult<>> starting_;
  std::optional<std::int64_t> failedAt_;
  Stats stats_;
  base::LifetimeGuard guard_;  // last: goes first
};

}  // namespace qv::friends
