/*
 * Runs the engine loop as a coroutine on a strand served by two threads, with a fault-injecting
 * backend in place of real devices. A test pushes commands straight into the shared state and
 * posts notices to the strand, then polls the events that the loop emits and keeps them for later
 * searches. Shutdown drops the notice sender, submits the shutdown command and waits for the
 * coroutine's future. The builder at the end assembles the device entries that such notices carry.
 */
#pragma once

// The engine's main loop run directly over a fault-injecting operation
// table, on a runtime of its own, with client notices fed by the test.

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "engine/engine_loop.h"
#include "engine/lanes.h"
#include "engine/notices.h"
#include "engine/shared_state.h"
#include "hapticore/tests/fault_backend.h"
#include "hapticore/tests/test_support.h"

namespace qv::hapticore::testing {

// The event helpers add to seen_ without a lock, so call them from one thread.
class LoopHarness {
 public:
  explicit LoopHarness(EngineSettings settings = {})
      : state(std::make_shared<SharedState>(settings)),
        backend(std::make_shared<FaultBackend>()),
        work_(io_.get_executor()),
        exec_(asio::make_strand(io_)) {
    // Two threads serve the context, but the strand still runs its handlers one at a time.
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    auto channel = toydev::async::makeChannel<ClientNotice>(exec_);
    notices_ = NoticeSender(std::move(channel.first), state);
    // The receiver sits behind a shared pointer so that the coroutine can take it as a parameter
    // and move its content into the loop.
    auto receiver =
        std::make_shared<toydev::async::Receiver<ClientNotice>>(std::move(channel.second));
    ended_ =
        asio::co_spawn(exec_, runLoop(exec_, state, backend, receiver, faulted_), asio::use_future);
  }

  ~LoopHarness() {
    // The loop has to end while the context still runs. The threads are joined before the members
    // they use are destroyed.
    shutdown();
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }

  // Ends the loop as destroy does; true when it ended in time.
  bool shutdown() {
    // get() below leaves the future invalid, so a repeated call, such as the destructor's after a
    // test's own, returns at once. After a timeout the future stays valid and the next call waits
    // up to ten seconds again.
    if (!ended_.valid()) return true;
    // The sender is used only on the strand once the constructor is done, so it is released there
    // too, after notices already posted.
    asio::post(exec_, [this] { notices_.reset(); });
    submit(Command{TOY_CMD_SHUTDOWN});
    const bool ended = ended_.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (ended) ended_.get();
    return ended;
  }

  // Runs on the caller's thread, without passing through the strand.
  void submit(const Command& c) { hapticore::submit(*state, c); }
  void output(uint32_t device, uint32_t feature, uint32_t type, float value, uint32_t d = 0) {
    submit(Command{type, device, feature, Command::bits(value), d});
  }

  void notify(ClientNotice n) {
    // The handler's captured pointer is const but the notice behind it is not, so the handler can
    // move the notice out. Notices posted from one thread arrive in the order they were posted.
    auto shared = std::make_shared<ClientNotice>(std::move(n));
    asio::post(exec_, [this, shared] { notices_.send(std::move(*shared)); });
  }
  void add(DeviceEntry e) { notify(notice::DeviceAdded{std::move(e)}); }

  // Every event polled so far, in order.
  const std::vector<ToyEventStruct>& events() {
    while (auto e = state->events.poll()) seen_.push_back(*e);
    // The returned reference is to a list that grows on the next call, so iterators and element
    // references may not outlive it.
    return seen_;
  }
  std::optional<ToyEventStruct> waitEvent(
      const std::function<bool(const ToyEventStruct&)>& match,
      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::optional<ToyEventStruct> found;
    // The search starts with the oldest event seen, so one that arrived before the call also
    // matches. After that each event is tested once: if three did not match, the next round starts
    // at the fourth.
    size_t from = 0;
    waitUntil(
        [&] {
          const auto& all = events();
          for (; from < all.size(); ++from)
            if (match(all[from])) {
              found = all[from];
              return true;
            }
          return false;
        },
        limit);
    return found;
  }
  // TOY_NO_DEVICE accepts an event from any device, so it cannot be used to find only events that
  // carry that value.
  std::optional<ToyEventStruct> waitKind(uint32_t kind, uint32_t device = TOY_NO_DEVICE) {
    return waitEvent([&](const ToyEventStruct& e) {
      return e.kind == kind && (device == TOY_NO_DEVICE || e.device == device);
    });
  }
  // Counts what has arrived by now and does not wait for more.
  size_t countKind(uint32_t kind) {
    size_t n = 0;
    for (const auto& e : events()) n += e.kind == kind;
    return n;
  }
  bool faulted() const { return faulted_->load(); }
  toydev::async::Executor executor() const { return exec_; }

  std::shared_ptr<SharedState> state;
  std::shared_ptr<FaultBackend> backend;

 private:
  static toydev::async::Task<void> runLoop(
      toydev::async::Executor exec, std::shared_ptr<SharedState> state,
      std::shared_ptr<FaultBackend> backend,
      std::shared_ptr<toydev::async::Receiver<ClientNotice>> receiver,
      std::shared_ptr<std::atomic<bool>> faulted) {
    try {
      EngineLoop loop(exec, state, backend, std::move(*receiver));
      co_await loop.run();
    } catch (...) {
      // An exception from the loop ends here, so the future completes normally and shutdown() does
      // not rethrow it; faulted() is how a test learns of it.
      faulted->store(true);
    }
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  toydev::async::Executor exec_;
  std::vector<std::thread> threads_;
  NoticeSender notices_;
  std::future<void> ended_;
  std::shared_ptr<std::atomic<bool>> faulted_ = std::make_shared<std::atomic<bool>>(false);
  std::vector<ToyEventStruct> seen_;
};

// Snapshot entries for the notices a test feeds.
struct EntryBuilder {
  DeviceEntry entry;
  explicit EntryBuilder(uint32_t id, std::string name = "toy") {
    entry.id = id;
    entry.name = std::move(name);
    entry.connected = true;
  }
  EntryBuilder& output(uint32_t feature, uint32_t type, int32_t min = 0, int32_t max = 20,
                       uint32_t maxDuration = 0) {
    featureAt(feature).outputs.push_back(OutputEntry{type, min, max, maxDuration});
    return *this;
  }
  EntryBuilder& sensor(uint32_t feature, uint32_t type, int32_t min, int32_t max,
                       bool readable = true, bool subscribable = true) {
    FeatureEntry& f = featureAt(feature);
    f.sensors.push_back(SensorEntry{type, min, max, readable, subscribable});
    // Type 1 sets bit 0 and type 3 sets bit 2, which is 4. The type must lie between 1 and 32 for
    // the shift to be valid.
    f.sensorMask |= 1u << (type - 1);
    return *this;
  }
  // Finds a feature by its index, not its position, and adds it on first use. Adding another
  // feature may invalidate the returned reference.
  FeatureEntry& featureAt(uint32_t index) {
    for (FeatureEntry& f : entry.features)
      if (f.index == index) return f;
    entry.features.push_back(FeatureEntry{index, "feature " + std::to_string(index), {}, {}, 0});
    return entry.features.back();
  }
  // Lets a finished chain be passed straight to LoopHarness::add. The entry is copied, so the
  // builder can be extended and used again.
  operator DeviceEntry() const { return entry; }  // NOLINT
};

}  // namespace qv::hapticore::testing
