/*
 * Checks Ed25519 signatures for callers on the event loop and keeps the costly work off it where
 * it can. A request is answered from the cache, joined to an identical one in flight, or queued; a
 * zero-delay timer then starts one pump that drains the queue in batches. A batch goes to a worker
 * thread as a list with an id, and the reply is matched by that id; with no worker or no usable
 * reply, the same batch is verified inline. Both ways end in finish, which stores the verdict and
 * wakes the waiters. The inbox is the state shared between the two threads, under its mutex.
 */
#include "friends/signature_verifier.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <openssl/sha.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "base/detached_task.h"
#include "base/qt_scheduler.h"
#include "friends/friends_crypto.h"

namespace qv::friends {

namespace {

// sendBatch puts this tag first in each task; answerWorkerRequest gives false for a task with
// another tag.
constexpr const char* kTaskName = "ed25519";

std::string hexOf(std::span<const std::uint8_t> bytes) {
  return FriendsCrypto::hex(bytes);
}

// ---- a worker on a thread of its own ----

class ThreadWorker final : public VerifierWorker {
  // Held by both the ThreadWorker and its thread, so it lasts until the later of the two is done.
  // The mutex guards messages and stopped.
  struct Inbox {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<WorkerValue> messages;
    bool stopped = false;
  };

 public:
  // The thread captures the inbox and the ports but not this, so the ThreadWorker can be destroyed
  // while run is still busy.
  explicit ThreadWorker(WorkerPorts ports) : inbox_(std::make_shared<Inbox>()) {
    // Detached: a worker told to stop finishes its batch and ends by itself.
    std::thread([inbox = inbox_, ports = std::move(ports)] { run(*inbox, ports); }).detach();
  }
  ~ThreadWorker() override { stop(); }

  // True means queued, not handled: a stop that comes before the thread takes the message still
  // discards it.
  bool send(WorkerValue message) override {
    std::lock_guard lock(inbox_->mutex);
    if (inbox_->stopped) return false;
    inbox_->messages.push_back(std::move(message));
    inbox_->wake.notify_one();
    return true;
  }

  void stop() override {
    std::lock_guard lock(inbox_->mutex);
    inbox_->stopped = true;
    inbox_->wake.notify_one();
  }

 private:
  // Hands a message to the event loop; dropped when there is none.
  static void post(std::function<void()> fn) {
    if (QCoreApplication* app = QCoreApplication::instance()) {
      // Queued, so fn runs later on the application object's thread and not on the worker's. The
      // main side can therefore keep its state without locks.
      QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
    }
  }

  static void run(Inbox& inbox, const WorkerPorts& ports) {
    // Must come before any reply, since startWorker waits for a Port as proof that the thread
    // runs. It looks at the type alone, not at the id.
    post([reply = ports.reply] { reply(WorkerValue(WorkerValue::Port{1})); });
    for (;;) {
      WorkerValue message;
      {
        std::unique_lock lock(inbox.mutex);
        // The predicate covers spurious wake-ups and a message or stop that arrived before the
        // wait began.
        inbox.wake.wait(lock, [&] { return inbox.stopped || !inbox.messages.empty(); });
        if (inbox.stopped) break;
        message = std::move(inbox.messages.front());
        inbox.messages.pop_front();
      }
      // The lock is released by now, so send and stop on the event loop don't wait for a batch
      // being verified.
      if (auto answer = answerWorkerRequest(message)) {
        post([reply = ports.reply, answer = std::move(*answer)] { reply(answer); });
      }
    }
    post([exit = ports.exit] { exit(); });
  }

  std::shared_ptr<Inbox> inbox_;
};

}  // namespace

WorkerLauncher threadWorkerLauncher() {
  return [](WorkerPorts ports) -> std::unique_ptr<VerifierWorker> {
    // Without an application object post would drop the handshake, and the start would hang until
    // its time limit. Giving none fails it at once.
    if (!QCoreApplication::instance()) return nullptr;
    try {
      return std::make_unique<ThreadWorker>(std::move(ports));
    } catch (...) {
      return nullptr;  // no thread to be had
    }
  };
}

// A request is {id, [{tag, key, message, signature}, ...]} and the reply is {id, [bool, ...]}.
// Each task gets one result in its own place, even a malformed one: {7, [valid, malformed]} gives
// {7, [true, false]}. runBatch relies on this, as it pairs verdicts with jobs by index.
std::optional<WorkerValue> answerWorkerRequest(const WorkerValue& request) {
  const auto* message = request.list();
  if (!message || message->size() != 2) return std::nullopt;
  const auto* tasks = (*message)[1].list();
  if (!tasks) return std::nullopt;
  WorkerValue::List results;
  results.reserve(tasks->size());
  for (const auto& task : *tasks) {
    bool valid = false;
    const auto* parts = task.list();
    if (parts && parts->size() == 4 && (*parts)[0] == WorkerValue(kTaskName)) {
      const auto* key = std::get_if<Bytes>(&(*parts)[1].v);
      const auto* msg = std::get_if<Bytes>(&(*parts)[2].v);
      const auto* sig = std::get_if<Bytes>(&(*parts)[3].v);
      valid = key && msg && sig && FriendsCrypto::verifyNow(*key, *msg, *sig);
    }
    results.emplace_back(valid);
  }
  return WorkerValue(WorkerValue::List{(*message)[0], WorkerValue(std::move(results))});
}

// ---- the main side ----

// The ports a worker reports to; closed ports drop what comes.
struct SignatureVerifier::PortState {
  // Set to false before the Worker is freed, because the callbacks below come to hold a raw
  // pointer to it. The forwarding functions share this state, so a late message still finds the
  // flag.
  bool open = true;
  std::function<void(const WorkerValue&)> onReply;
  std::function<void()> onExit;
};

struct SignatureVerifier::Worker {
  // A batch waiting for its answer. A reply, the timeout, a refused send or the worker's end takes
  // it out of the map, so whichever comes later finds nothing to complete.
  struct Pending {
    base::SharedResult<BatchResult> result;
    base::TimerHandle timeout;
  };
  std::unique_ptr<VerifierWorker> worker;
  std::shared_ptr<PortState> ports;
  bool alive = true;
  std::int64_t nextBatch = 0;
  std::map<std::int64_t, Pending> pending;
};

SignatureVerifier& SignatureVerifier::shared() {
  // Ends when this library is unloaded, not with the process: its timers
  // and its worker run this library's code.
  static base::QtScheduler scheduler;
  static base::RealClock clock;
  // Declared last and so destroyed first: it holds references to the scheduler and the clock.
  static SignatureVerifier instance(scheduler, clock, threadWorkerLauncher());
  return instance;
}

SignatureVerifier::SignatureVerifier(base::Scheduler& scheduler, const base::Clock& clock,
                                     WorkerLauncher launcher)
    : scheduler_(scheduler), clock_(clock), launcher_(std::move(launcher)) {}

SignatureVerifier::~SignatureVerifier() {
  if (worker_) kill(*worker_);
}

// The verdict depends on all three inputs, so all three are in the key. The message enters as its
// 32-byte digest, which keeps keys short however long it is.
std::string SignatureVerifier::cacheKey(const Bytes& publicKey, const Bytes& message,
                                        const Bytes& signature) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(message.data(), message.size(), digest.data());
  return "ed|" + hexOf(publicKey) + "|" + hexOf(signature) + "|" + hexOf(digest);
}

QCoro::Task<bool> SignatureVerifier::verifyEd25519(Bytes publicKey, Bytes message,
                                                   Bytes signature) {
  // Ed25519 keys are 32 bytes and signatures 64. Other sizes are refused without a job or a cache
  // entry.
  if (publicKey.size() != 32 || signature.size() != 64) co_return false;
  std::string key = cacheKey(publicKey, message, signature);
  if (auto it = cacheIndex_.find(key); it != cacheIndex_.end()) {
    // Splicing moves the node without invalidating iterators, so the one in cacheIndex_ stays good
    // and is read again below.
    cache_.splice(cache_.end(), cache_, it->second);  // now the newest
    co_return bool(it->second->second);
  }
  if (auto it = inFlight_.find(key); it != inFlight_.end()) {
    // A copy, because finish erases the map entry while this call waits.
    const base::SharedResult<bool> running = it->second;
    co_return co_await running;
  }
  base::SharedResult<bool> result(scheduler_);
  // Entered before the first wait, so an identical request made meanwhile joins this one. It also
  // has to precede the push below, which moves key away.
  inFlight_.emplace(key, result);
  queue_.push_back(
      Job{std::move(key), std::move(publicKey), std::move(message), std::move(signature), result});
  ++stats_.queuedJobs;
  scheduleFlush();
  co_return co_await result;
}

void SignatureVerifier::scheduleFlush() {
  if (flushScheduled_) return;
  flushScheduled_ = true;
  // After the current task of the loop, so that a burst becomes one batch.
  flushTimer_ = scheduler_.after(base::Millis(0), [this] {
    // Cleared before flush runs, so that requests arriving during a batch can set a new timer.
    // That flush returns at once if the pump is busy, and the running loop takes their jobs.
    flushScheduled_ = false;
    base::runDetached(flush(), "signature verification");
  });
}

// The single pump. It looks at the queue again after each batch, so 150 queued jobs go as 64, 64
// and 22, plus whatever was added meanwhile. After each wait the token tells whether the verifier
// still exists; if not, no member may be touched.
QCoro::Task<> SignatureVerifier::flush() {
  if (pumping_) co_return;
  auto alive = guard_.token();
  pumping_ = true;
  while (!queue_.empty()) {
    const std::size_t n = std::min(kBatchSize, queue_.size());
    std::vector<Job> batch(
        std::make_move_iterator(queue_.begin()),
        std::make_move_iterator(queue_.begin() + static_cast<std::ptrdiff_t>(n)));
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
    co_await runBatch(std::move(batch));
    if (!alive) co_return;
  }
  pumping_ = false;
}

QCoro::Task<> SignatureVerifier::runBatch(std::vector<Job> batch) {
  auto alive = guard_.token();
  Worker* worker = co_await obtainWorker();
  if (!alive) co_return;
  if (worker) {
    const BatchResult results = co_await sendBatch(*worker, batch);
    if (!alive) co_return;
    // A missing result means a timeout, a refused send, a dead worker or a malformed reply. A
    // wrong count is treated alike, since indexing a shorter list would read past its end.
    if (results && results->size() == batch.size()) {
      ++stats_.workerBatches;
      for (std::size_t i = 0; i < batch.size(); ++i) finish(batch[i], (*results)[i]);
      co_return;
    }
    if (worker_.get() == worker) kill(*worker);
    // Starts the pause in which obtainWorker gives none, so the next batches go inline directly
    // instead of each waiting for a timeout.
    failedAt_ = clock_.monotonicMs();
  }
  // Inline, a job per loop turn, so that a backlog never freezes the screen.
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (i > 0) {
      co_await scheduler_.delay(base::Millis(0));
      if (!alive) co_return;
    }
    Job& job = batch[i];
    ++stats_.inlineVerifications;
    finish(job, FriendsCrypto::verifyNow(job.publicKey, job.message, job.signature));
  }
}

// Gives the live worker, or starts one; null sends the batch inline. With a failure noted at
// 100000 ms, a call at 129999 gets null and one at 130000 tries a new start.
QCoro::Task<SignatureVerifier::Worker*> SignatureVerifier::obtainWorker() {
  if (worker_ && worker_->alive) co_return worker_.get();
  if (failedAt_ && clock_.monotonicMs() - *failedAt_ < kPauseAfterFailureMs) co_return nullptr;
  auto alive = guard_.token();
  if (starting_) {
    const base::SharedResult<> start = *starting_;
    co_await start;
    if (!alive) co_return nullptr;
    // The shared start completes on failure too, so the waiter has to check for a live worker
    // itself.
    co_return worker_ && worker_->alive ? worker_.get() : nullptr;
  }
  base::SharedResult<> start(scheduler_);
  starting_ = start;
  const bool started = co_await startWorker();
  if (!alive) co_return nullptr;
  starting_.reset();
  start.complete();
  if (started) {
    failedAt_.reset();
  } else {
    failedAt_ = clock_.monotonicMs();
  }
  co_return started ? worker_.get() : nullptr;
}

// The ports serve twice: at first their callbacks only settle the handshake, by a Port, an early
// exit or the time limit. Once it succeeds they are replaced by ones bound to the new Worker.
QCoro::Task<bool> SignatureVerifier::startWorker() {
  auto alive = guard_.token();
  auto ports = std::make_shared<PortState>();
  base::SharedResult<bool> handshake(scheduler_);
  ports->onReply = [handshake](const WorkerValue& message) mutable {
    if (std::holds_alternative<WorkerValue::Port>(message.v)) handshake.complete(true);
  };
  ports->onExit = [handshake]() mutable { handshake.complete(false); };
  WorkerPorts forward{[ports](WorkerValue message) {
                        if (ports->open && ports->onReply) ports->onReply(message);
                      },
                      [ports] {
                        if (ports->open && ports->onExit) ports->onExit();
                      }};
  ++stats_.workerStarts;
  std::unique_ptr<VerifierWorker> started = launcher_ ? launcher_(std::move(forward)) : nullptr;
  if (!started) {
    ports->open = false;
    co_return false;
  }
  base::TimerHandle limit =
      scheduler_.after(kHandshakeLimit, [handshake]() mutable { handshake.complete(false); });
  const bool shook = co_await handshake;
  limit.cancel();
  if (!alive || !shook) {
    // Closed before stop, so the exit notice that follows is dropped. Only locals are used here,
    // as the verifier may be gone.
    ports->open = false;
    started->stop();
    co_return false;
  }
  // A worker that died by itself still has open ports. They must be closed before the assignment
  // below frees the Worker their callbacks point to.
  if (worker_) kill(*worker_);
  worker_ = std::make_unique<Worker>();
  worker_->worker = std::move(started);
  worker_->ports = ports;
  Worker* raw = worker_.get();
  ports->onReply = [this, raw](const WorkerValue& message) { onReply(*raw, message); };
  ports->onExit = [this, raw] { death(*raw); };
  co_return true;
}

QCoro::Task<SignatureVerifier::BatchResult> SignatureVerifier::sendBatch(
    Worker& worker, const std::vector<Job>& batch) {
  if (!worker.alive) co_return std::nullopt;
  const std::int64_t id = worker.nextBatch++;
  WorkerValue::List tasks;
  tasks.reserve(batch.size());
  for (const auto& job : batch) {
    // The bytes are copied, since runBatch still needs the jobs if it has to verify them inline.
    tasks.emplace_back(
        WorkerValue::List{WorkerValue(kTaskName), job.publicKey, job.message, job.signature});
  }
  base::SharedResult<BatchResult> result(scheduler_);
  // Registered before the send, so that an answer or an exit finds the entry.
  auto& pending = worker.pending.emplace(id, Worker::Pending{result, {}}).first->second;
  pending.timeout = scheduler_.after(kBatchLimit, [&worker, id] {
    // No answer in time: the batch has none; a late one is ignored.
    auto it = worker.pending.find(id);
    if (it == worker.pending.end()) return;
    auto timedOut = it->second.result;
    worker.pending.erase(it);
    timedOut.complete(std::nullopt);
  });
  if (!worker.worker->send(
          WorkerValue(WorkerValue::List{WorkerValue(id), WorkerValue(std::move(tasks))}))) {
    worker.pending.erase(id);
    co_return std::nullopt;
  }
  co_return co_await result;
}

void SignatureVerifier::onReply(Worker& worker, const WorkerValue& message) {
  const auto* parts = message.list();
  if (!parts || parts->size() != 2) return;
  const auto* id = std::get_if<std::int64_t>(&(*parts)[0].v);
  if (!id) return;
  auto it = worker.pending.find(*id);
  // An unknown id belongs to a batch that has already timed out or been given up.
  if (it == worker.pending.end()) return;
  auto result = it->second.result;
  worker.pending.erase(it);
  const auto* values = (*parts)[1].list();
  if (!values) {
    result.complete(std::nullopt);
    return;
  }
  std::vector<bool> flags;
  flags.reserve(values->size());
  // Only a bool true counts as valid; a value of another type, such as the integer 1, gives false.
  for (const auto& v : *values) flags.push_back(v == WorkerValue(true));
  result.complete(std::move(flags));
}

void SignatureVerifier::death(Worker& worker) {
  worker.alive = false;
  // The map is emptied before the first result completes, so the loop runs over its own copy
  // whatever the waiters do.
  for (auto& [id, pending] : std::exchange(worker.pending, {})) {
    pending.result.complete(std::nullopt);
  }
}

// Can be called again or on a dead worker: then it only closes the ports. Otherwise it also stops
// the thread and completes the waiting batches with no result, which sends them inline.
void SignatureVerifier::kill(Worker& worker) {
  if (worker.alive || !worker.pending.empty()) {
    worker.alive = false;
    worker.worker->stop();
    death(worker);
  }
  worker.ports->open = false;
}

void SignatureVerifier::remember(const std::string& key, bool valid) {
  // An existing entry is removed first, so the list never holds a key twice and matches the index
  // one to one.
  if (auto it = cacheIndex_.find(key); it != cacheIndex_.end()) {
    cache_.erase(it->second);
    cacheIndex_.erase(it);
  }
  cache_.emplace_back(key, valid);
  cacheIndex_[key] = std::prev(cache_.end());
  // The front is the entry unused for longest, since hits move to the back. Its index entry goes
  // first, while its key still exists.
  while (cache_.size() > kCacheCapacity) {
    cacheIndex_.erase(cache_.front().first);
    cache_.pop_front();
  }
}

// The order matters: with the verdict cached before the in-flight entry goes, an identical request
// finds one or the other and no second job is queued. A waiter that asks again on waking gets the
// cached verdict. False verdicts are cached as well.
void SignatureVerifier::finish(Job& job, bool valid) {
  remember(job.key, valid);
  inFlight_.erase(job.key);
  job.result.complete(valid);
}

}  // namespace qv::friends
