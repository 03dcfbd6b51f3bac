/*
 * Runs the calls into the back end as coroutines, so the engine can ask for something and carry
 * on. The start functions and requestStop spawn a task; the task makes a guarded, time-limited
 * call, retries where that makes sense, and reports through the event queue or, for subscriptions,
 * the results channel. Stops are coordinated through the shared stop book: a generation number per
 * target tells an older retry loop that a newer stop has taken over, and the failing set keeps
 * failure and recovery events paired. stopEverything stands apart: it makes one round of attempts
 * and returns a single result to its awaiter.
 */
#include "engine/call_tasks.h"

#include <algorithm>

#include "engine/event.h"
#include "engine/timings.h"

namespace qv::hapticore {

namespace {

using toydev::async::Task;

uint32_t eventDevice(int32_t target) {
  return target == StopBook::kAllDevices ? TOY_NO_DEVICE : static_cast<uint32_t>(target);
}

// Packs op into the low byte, the low 16 bits of index into bits 8 to 23 and the low 8 bits of
// type into the top byte. Index 2 and type 3 give 0x03000200 combined with op. A larger index is
// cut off by the mask so that it cannot spill into the type.
uint32_t sensorCode(uint32_t op, uint32_t index, uint32_t type) {
  return op | ((index & 0xFFFFu) << 8) | (type << 24);
}

// The remaining classes, such as a denied permission, Bluetooth being off or a lost connection,
// end the retries at once.
bool retryable(uint8_t cls) {
  return cls == kClassOther || cls == kClassBusy || cls == kClassOutOfRange ||
         cls == kClassWriteFailed || cls == kClassTimedOut;
}

// A missing entry counts as superseded too, because requestStop clears the whole map when it stops
// every device.
bool superseded(SharedState& s, int32_t target, uint64_t generation) {
  std::lock_guard lock(s.stops.generationsMutex);
  auto it = s.stops.generations.find(target);
  return it == s.stops.generations.end() || it->second != generation;
}

// A stop attempt has its own deadline: it is retried rather than waited
// for as long as other calls may take.
uint32_t stopLimit(const SharedState& s) {
  const auto own = static_cast<uint32_t>(timings().stopAttemptLimit.count());
  const uint32_t t = s.settings.callTimeoutMs;
  // A call timeout of 0 must not reach std::min, which would turn it into a limit of 0; the
  // attempt limit applies instead.
  return t == 0 ? own : std::min(t, own);
}

// Repeats a stop until it succeeds, is replaced by a newer one, or no longer has a device to act
// on. ctx is taken by value so that the coroutine frame keeps the state and back end alive across
// every suspension.
Task<void> runStop(CallContext ctx, int32_t target, uint64_t generation,
                   std::optional<toydev::async::Sender<Unit>> completion) {
  SharedState& s = *ctx.state;
  const uint32_t longest = std::max<uint32_t>(s.settings.stopRetryMaxMs, 1);
  // Both settings are raised to at least 1 ms, so a zero setting cannot make a busy loop. With 100
  // first and 1000 at most, the waits are 100, 200, 400, 800, 1000 and then 1000 again.
  uint32_t delay = std::min(longest, std::max<uint32_t>(s.settings.stopRetryFirstMs, 1));
  const bool all = target == StopBook::kAllDevices;
  std::shared_ptr<Backend> backend = ctx.backend;
  for (;;) {
    // Lambdas are built outside co_await: GCC 12 destroys lambda temporaries
    // of a co_await expression twice.
    MakeCall<Unit> make = [backend, target, all] {
      return all ? backend->stopAll() : backend->stopDevice(static_cast<uint32_t>(target));
    };
    Done r = co_await guardedCall<Unit>("stop panicked", std::move(make), stopLimit(s));
    // Dropping the sender is what ends the receiver's wait, whether the attempt worked or not. On
    // later rounds this does nothing.
    completion.reset();  // the disconnect waiting on the first attempt goes on
    if (r.ok()) {
      if (all) {
        // Raises allGeneration but never lowers it: a stop numbered 7 that finishes after number 9
        // leaves 9 in place. A failed exchange reloads seen.
        uint64_t seen = s.stops.allGeneration.load();
        while (seen < generation &&
               !s.stops.allGeneration.compare_exchange_weak(seen, generation)) {
        }
      }
      std::vector<int32_t> ended;
      {
        std::lock_guard lock(s.stops.failingMutex);
        // A successful stop of every device also ends the failing state of single devices, so each
        // of them gets its own ended event. The events are pushed once the mutex is released.
        if (all) {
          ended.assign(s.stops.failing.begin(), s.stops.failing.end());
          s.stops.failing.clear();
        } else if (s.stops.failing.erase(target) > 0) {
          ended.push_back(target);
        }
      }
      for (int32_t t : ended) s.pushEvent(makeEvent(TOY_EVENT_STOP_ENDED, eventDevice(t), 0, 0));
      std::lock_guard lock(s.stops.generationsMutex);
      auto it = s.stops.generations.find(target);
      // Erased only while it is still this stop's number. Removing a newer stop's entry would make
      // that stop look superseded and end its retries.
      if (it != s.stops.generations.end() && it->second == generation)
        s.stops.generations.erase(it);
      co_return;
    }
    // A later stop of every device already succeeded: nothing left to do.
    if (!all && s.stops.allGeneration.load() > generation) co_return;
    // The device went before the stop reached it: given up as gone, never
    // reported as stopped (and a stop that was not failing stays quiet).
    if (!all && r.error.text == kDeviceGone) {
      bool was = false;
      {
        std::lock_guard lock(s.stops.failingMutex);
        was = s.stops.failing.erase(target) > 0;
      }
      // The value 1 marks a stop that was given up; a stop that succeeded reports 0.
      if (was) s.pushEvent(makeEvent(TOY_EVENT_STOP_ENDED, eventDevice(target), 1, 0));
      co_return;
    }
    bool first = false;
    {
      std::lock_guard lock(s.stops.failingMutex);
      // insert reports true only for a target not yet in the set, so a run of failed attempts
      // yields one failing event rather than one per retry.
      first = s.stops.failing.insert(target).second;
    }
    if (first)
      s.pushEvent(makeEvent(TOY_EVENT_STOP_FAILING, eventDevice(target), r.error.cls,
                            all ? TOY_OP_STOP_ALL : TOY_OP_STOP_DEVICE, r.error.text));
    // Retrying makes sense only while the target is in the snapshot, or, for a stop of every
    // device, while the snapshot holds any device.
    bool matters = false;
    {
      std::lock_guard lock(s.snapshotMutex);
      matters = all ? !s.snapshot.empty()
                    : std::any_of(s.snapshot.begin(), s.snapshot.end(), [&](const DeviceEntry& d) {
                        return d.id == static_cast<uint32_t>(target);
                      });
    }
    if (!matters) {
      bool was = false;
      {
        std::lock_guard lock(s.stops.failingMutex);
        was = s.stops.failing.erase(target) > 0;
      }
      if (was) s.pushEvent(makeEvent(TOY_EVENT_STOP_ENDED, eventDevice(target), 1, 0));
      co_return;
    }
    // Tested before the sleep to avoid a pointless wait, and after it because a newer stop may
    // have arrived meanwhile. The failing entry is left alone here; the newer stop clears it when
    // it succeeds.
    if (superseded(s, target, generation)) co_return;
    co_await toydev::async::sleepFor(std::chrono::milliseconds(delay));
    delay = std::min(longest, delay * 2);
    if (superseded(s, target, generation)) co_return;
  }
}

Task<void> runScan(CallContext ctx, ScanMode mode) {
  std::shared_ptr<Backend> backend = ctx.backend;
  MakeCall<Unit> make = [backend, mode] {
    return mode == ScanMode::Stop ? backend->stopScan()
                                  : backend->startScan(mode == ScanMode::User);
  };
  Done r = co_await guardedCall<Unit>("scan panicked", std::move(make),
                                      ctx.state->settings.callTimeoutMs);
  if (r.ok()) co_return;
  ctx.state->pushEvent(
      makeEvent(TOY_EVENT_ERROR, TOY_NO_DEVICE, r.error.cls, TOY_OP_SCAN, r.error.text));
  // A scan that could not start is also reported as finished, after its error. A failed request to
  // stop scanning is not, since it does not show that the scan ended.
  if (mode != ScanMode::Stop) ctx.state->pushEvent(makeEvent(TOY_EVENT_SCAN_FINISHED, 0, 0, 0));
}

Task<void> runBatteryRead(CallContext ctx, uint32_t device) {
  std::shared_ptr<Backend> backend = ctx.backend;
  MakeCall<uint8_t> make = [backend, device] { return backend->readBattery(device); };
  Outcome<uint8_t> r = co_await guardedCall<uint8_t>("battery read panicked", std::move(make),
                                                     ctx.state->settings.callTimeoutMs);
  SharedState& s = *ctx.state;
  // A reply that is no battery reading says nothing of the link: the level
  // stays as it was and the next read tries again.
  if (!r.ok() && r.error.text == kMalformedBattery) co_return;
  if (!r.ok()) {
    s.pushEvent(makeEvent(TOY_EVENT_ERROR, device, r.error.cls, TOY_OP_BATTERY, r.error.text));
    co_return;
  }
  {
    std::lock_guard lock(s.snapshotMutex);
    // The snapshot is updated before the event goes out, so a host that reads it in response finds
    // the new level.
    for (DeviceEntry& d : s.snapshot)
      if (d.id == device) d.battery = *r.value;
  }
  s.pushEvent(makeEvent(TOY_EVENT_BATTERY, device, *r.value, 0));
}

// A sensor call with the configured retries (timed out, busy, out of range,
// write failures and unknown errors are retried while the device is known).
template <class T>
Task<Outcome<T>> withSensorRetries(CallContext ctx, uint32_t device, MakeCall<T> make) {
  SharedState& s = *ctx.state;
  // Counts repeats, not calls: a setting of 2 allows up to three calls.
  uint32_t retriesLeft = s.settings.sensorRetries;
  auto delay = std::chrono::milliseconds(std::max<uint32_t>(1, s.settings.sensorRetryFirstMs));
  for (;;) {
    // make is copied instead of moved because the next attempt needs it again.
    Outcome<T> r = co_await guardedCall<T>("sensor call panicked", make, s.settings.callTimeoutMs);
    if (r.ok() || retriesLeft == 0 || !retryable(r.error.cls) || !inSnapshot(s, device))
      co_return r;
    --retriesLeft;
    co_await toydev::async::sleepFor(delay);
    delay = std::min<std::chrono::milliseconds>(delay * 2, timings().sensorRetryCap);
  }
}

Task<void> runSensorRead(CallContext ctx, uint32_t device, uint32_t index, uint32_t type,
                         int32_t min, int32_t max) {
  std::shared_ptr<Backend> backend = ctx.backend;
  MakeCall<int32_t> make = [backend, device, index, type] {
    return backend->readSensor(device, index, type);
  };
  Outcome<int32_t> r = co_await withSensorRetries<int32_t>(ctx, device, std::move(make));
  SharedState& s = *ctx.state;
  if (!r.ok()) {
    s.pushEvent(makeEvent(TOY_EVENT_ERROR, device, r.error.cls,
                          sensorCode(TOY_OP_SENSOR_READ, index, type), r.error.text));
    co_return;
  }
  // std::clamp is undefined when the lower bound exceeds the upper, so an inverted range passes
  // the raw value through. With 0 to 100, a reading of 130 becomes 100.
  const int32_t value = max >= min ? std::clamp(*r.value, min, max) : *r.value;
  s.pushEvent(
      makeEvent(TOY_EVENT_READING, device, value, TOY_READING_ONE_SHOT | (index << 8) | type));
}

// Success and failure both go to the results channel and no event is pushed here. Key, generation
// and resumed are handed back unchanged so that the receiver can match the answer to its request.
Task<void> runSubscribe(CallContext ctx, ResultsSender results, SubscriptionKey key,
                        uint64_t generation, uint8_t resumed) {
  std::shared_ptr<Backend> backend = ctx.backend;
  MakeCall<Unit> make = [backend, key] {
    return backend->subscribeSensor(key.device, key.index, key.type);
  };
  Done r = co_await withSensorRetries<Unit>(ctx, key.device, std::move(make));
  SubscribeResult message;
  message.outcome = std::move(r);
  message.generation = generation;
  message.key = key;
  message.resumed = resumed;
  results.send(std::move(message));
}

Task<void> runUnsubscribe(CallContext ctx, SubscriptionKey key) {
  std::shared_ptr<Backend> backend = ctx.backend;
  MakeCall<Unit> make = [backend, key] {
    return backend->unsubscribeSensor(key.device, key.index, key.type);
  };
  Done r = co_await withSensorRetries<Unit>(ctx, key.device, std::move(make));
  if (r.ok()) co_return;
  ctx.state->pushEvent(makeEvent(TOY_EVENT_ERROR, key.device, r.error.cls,
                                 sensorCode(TOY_OP_SENSOR_SUBSCRIBE, key.index, key.type),
                                 r.error.text));
}

// Makes sure one stop attempt is over before disconnecting, since the device cannot be reached for
// a stop afterwards. A failed stop does not hold up the disconnect.
Task<void> runDisconnect(CallContext ctx, uint32_t device, std::shared_ptr<std::atomic<bool>> gone,
                         std::optional<toydev::async::Receiver<Unit>> completion) {
  SharedState& s = *ctx.state;
  std::shared_ptr<Backend> backend = ctx.backend;
  // Raised before the first suspension, so other holders of the flag see it while the stop and the
  // disconnect are still running.
  gone->store(true);
  if (completion) {
    co_await completion->recv();  // ends after the stop's first attempt
  } else {
    MakeCall<Unit> stopFirst = [backend, device] { return backend->stopDevice(device); };
    co_await guardedCall<Unit>("stop panicked", std::move(stopFirst), stopLimit(s));
  }
  const uint32_t t = s.settings.callTimeoutMs;
  const uint32_t limit =
      t == 0 ? 0 : std::max(static_cast<uint32_t>(timings().disconnectMinimum.count()), t);
  MakeCall<Unit> make = [backend, device] { return backend->disconnectDevice(device); };
  Done r = co_await guardedCall<Unit>("disconnect panicked", std::move(make), limit);
  if (r.ok()) {
    s.pushEvent(makeEvent(TOY_EVENT_DISCONNECTED, device, 0, 0));
    co_return;
  }
  gone->store(false);  // the device may be enabled again
  s.pushEvent(makeEvent(TOY_EVENT_ERROR, device, r.error.cls, TOY_OP_DISCONNECT, r.error.text));
}

}  // namespace

// Named: stopEverything keeps one in its frame.
namespace stop_join {

// Collects the results of the parallel stop attempts. The fields are plain values without a lock,
// which relies on the tasks sharing one strand.
struct StopJoin {
  explicit StopJoin(const toydev::async::Executor& exec) : finished(exec) {}
  size_t pending = 0;
  bool allOk = false;
  ClassifiedError allError;
  bool everyDeviceOk = true;
  toydev::async::Event finished;
};

}  // namespace stop_join

namespace {

// An empty device means stop all. Results are recorded before pending is lowered, because the last
// task to finish wakes the waiter.
Task<void> stopOne(std::shared_ptr<stop_join::StopJoin> join, std::shared_ptr<Backend> backend,
                   std::optional<uint32_t> device, uint32_t timeoutMs) {
  MakeCall<Unit> make = [backend, device] {
    return device ? backend->stopDevice(*device) : backend->stopAll();
  };
  Done r = co_await guardedCall<Unit>("stop panicked", std::move(make), timeoutMs);
  if (!device) {
    join->allOk = r.ok();
    if (!r.ok()) join->allError = r.error;
  } else if (!r.ok()) {
    join->everyDeviceOk = false;
  }
  if (--join->pending == 0) join->finished.set();
}

}  // namespace

bool inSnapshot(SharedState& s, uint32_t device) {
  std::lock_guard lock(s.snapshotMutex);
  return std::any_of(s.snapshot.begin(), s.snapshot.end(),
                     [&](const DeviceEntry& d) { return d.id == device; });
}

// Registers the stop before spawning its task, so the task finds its own generation when it checks
// whether it was superseded.
std::optional<toydev::async::Receiver<Unit>> requestStop(const CallContext& ctx, int32_t target,
                                                         bool completionWanted) {
  SharedState& s = *ctx.state;
  uint64_t generation = 0;
  {
    std::lock_guard lock(s.stops.generationsMutex);
    // The number is drawn under the same lock that stores it. Otherwise two callers could store
    // their numbers in the wrong order and the older stop would win.
    generation = s.stops.counter.fetch_add(1) + 1;
    // Clearing the map makes the retry loops of all earlier stops see themselves as superseded.
    if (target == StopBook::kAllDevices) s.stops.generations.clear();
    s.stops.generations[target] = generation;
  }
  std::optional<toydev::async::Sender<Unit>> sender;
  std::optional<toydev::async::Receiver<Unit>> receiver;
  if (completionWanted) {
    auto channel = toydev::async::Oneshot<Unit>::make(ctx.exec);
    sender.emplace(std::move(channel.first));
    receiver.emplace(std::move(channel.second));
  }
  toydev::async::spawn(ctx.exec, runStop(ctx, target, generation, std::move(sender)));
  return receiver;
}

Task<Done> stopEverything(std::shared_ptr<SharedState> state, std::shared_ptr<Backend> backend,
                          uint32_t timeoutMs) {
  std::vector<uint32_t> ids;
  {
    // The ids are copied so that the mutex is released before the coroutine suspends.
    std::lock_guard lock(state->snapshotMutex);
    for (const DeviceEntry& d : state->snapshot) ids.push_back(d.id);
  }
  const toydev::async::Executor exec = co_await asio::this_coro::executor;
  auto join = std::make_shared<stop_join::StopJoin>(exec);
  // Set in full before any task starts, so an early finisher cannot bring it to zero. Three
  // devices give 4: one stop each plus the stop of all.
  join->pending = ids.size() + 1;
  toydev::async::spawn(exec, stopOne(join, backend, std::nullopt, timeoutMs));
  for (uint32_t id : ids) toydev::async::spawn(exec, stopOne(join, backend, id, timeoutMs));
  co_await join->finished.wait();
  // Either route is enough: the common stop, or every single stop. With no devices everyDeviceOk
  // is still true without any proof, hence the test for empty ids. Past this line the common stop
  // has failed, so allError is filled in.
  if (join->allOk || (!ids.empty() && join->everyDeviceOk)) co_return done();
  co_return Done::failure(join->allError);
}

// Returns without waiting for the call. The task takes its parameters by value, so the caller's
// references need not outlive this function; the other start functions work the same way.
void startScan(const CallContext& ctx, ScanMode mode) {
  toydev::async::spawn(ctx.exec, runScan(ctx, mode));
}

void startBatteryRead(const CallContext& ctx, uint32_t device) {
  toydev::async::spawn(ctx.exec, runBatteryRead(ctx, device));
}

void startSensorRead(const CallContext& ctx, uint32_t device, uint32_t index, uint32_t type,
                     int32_t min, int32_t max) {
  toydev::async::spawn(ctx.exec, runSensorRead(ctx, device, index, type, min, max));
}

void startSubscribe(const CallContext& ctx, const ResultsSender& results, SubscriptionKey key,
                    uint64_t generation, uint8_t resumed) {
  toydev::async::spawn(ctx.exec, runSubscribe(ctx, results, key, generation, resumed));
}

void startUnsubscribe(const CallContext& ctx, SubscriptionKey key) {
  toydev::async::spawn(ctx.exec, runUnsubscribe(ctx, key));
}

// Pass the receiver from requestStop when a stop is already under way; without one the task makes
// its own stop attempt first.
void startDisconnect(const CallContext& ctx, uint32_t device,
                     std::shared_ptr<std::atomic<bool>> gone,
                     std::optional<toydev::async::Receiver<Unit>> completion) {
  toydev::async::spawn(ctx.exec,
                       runDisconnect(ctx, device, std::move(gone), std::move(completion)));
}

}  // namespace qv::hapticore
