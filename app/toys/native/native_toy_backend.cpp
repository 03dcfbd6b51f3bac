/*
 * Drives the haptic engine: commands go out through the ToyNative calls, and answers come back by
 * polling. create() returns at once while a worker creates the engine; created() then stores the
 * handle, starts the pump and completes ready_, which the scan, connect and disconnect coroutines
 * await first. pump() decodes records, and handle() updates devices_ and pending_ and emits
 * events. This state belongs to the main loop, apart from AnyThread, a locked copy for stops from
 * other threads. Coroutines take a lifetime token before they wait and test it before using
 * members again.
 */
#include "toys/native/native_toy_backend.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "base/detached_task.h"

namespace qv::toys {

// Not in the anonymous namespace: coroutine frames hold one.
namespace native_detail {
// A pending disconnect's own wait ran out.
struct DisconnectTimedOut {};
}  // namespace native_detail
using native_detail::DisconnectTimedOut;

namespace {

constexpr const char* kStopFailed = "Stop FAILED – power off the device";
constexpr std::uint32_t kErrorTextCapacity = 256;
constexpr auto kDisconnectLimit = std::chrono::seconds(10);

HapticoreException disposedError(const std::string& name) {
  return HapticoreException(name + ": engine disposed", HapticoreFailure("engine disposed"));
}

// Destroys an engine without holding up the main loop.
void destroyDetached(decltype(&::hapticore_destroy) destroy, HapticoreEngine handle) {
  (void)QtConcurrent::run([destroy, handle] { destroy(handle); });
}

}  // namespace

// Everything the creating worker touches, in one block that outlives it.
struct NativeToyBackend::CreateBlock {
  ToyConfigStruct config{};
  HapticoreEngine handle = 0;
  char text[kErrorTextCapacity] = {};
  // config.simulated_devices points into this string, so it must not change once that pointer is
  // set.
  std::string names;
};

// One entry per device number. Overlapping disconnects of the same device join it, and a single
// answer from the engine settles all its waiters.
struct NativeToyBackend::PendingDisconnect {
  std::vector<base::SharedResult<>> waiters;
};

// What a stop from another thread needs, kept current by the main thread.
struct NativeToyBackend::AnyThread {
  explicit AnyThread(const ToyNative& n) : native(n) {}
  std::mutex mutex;
  ToyNative native;  // its calls are safe from any thread
  HapticoreEngine engine = 0;
  std::vector<std::uint32_t> devices;
};

// Runs after engine_ is set and after devices_ gains or loses an entry; otherwise a stop from
// another thread would work from an old list. A handle of 0 turns that stop into a no-op.
void NativeToyBackend::shareDevices() {
  std::lock_guard lock(anyThread_->mutex);
  anyThread_->engine = live() ? engine_ : 0;
  anyThread_->devices.clear();
  for (const auto& [id, d] : devices_) anyThread_->devices.push_back(d->nativeId);
}

std::function<void()> NativeToyBackend::anyThreadStop() {
  // Captures the shared block and not this, so the function can be kept and called after the back
  // end is gone.
  return [shared = anyThread_] {
    HapticoreEngine engine = 0;
    {
      // The lock is held across the native calls on purpose. dispose() and the destructor take it
      // to zero the handle before they have the engine destroyed, so the handle cannot be
      // destroyed between the test and the calls.
      std::lock_guard lock(shared->mutex);
      engine = shared->engine;
      if (engine == 0) return;
      (void)shared->native.stopAll(engine);
      for (const std::uint32_t d : shared->devices)
        (void)shared->native.disconnectDevice(engine, d);
    }
    // The engine's own threads write the stop and drop the links; give
    // them a moment (a destroyed engine answers at once).
    const auto end = std::chrono::steady_clock::now() + kAnyThreadWait;
    // Polls without the lock, so the main thread can go on updating the block meanwhile. The wait
    // ends when no device is left or at the time limit, whichever comes first.
    while (std::chrono::steady_clock::now() < end && shared->native.deviceCount(engine) > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
}

NativeToyBackend::NativeToyBackend(const ToyNative& native, base::Scheduler& scheduler)
    : native_(native),
      scheduler_(scheduler),
      ready_(scheduler),
      record_(std::make_unique<ToyEventStruct>()),
      events_(scheduler),
      anyThread_(std::make_shared<AnyThread>(native)) {}

NativeToyBackend::~NativeToyBackend() {
  {
    // Must come before the handle is released: a stop already running on another thread finishes
    // its calls first, and a later one finds 0.
    std::lock_guard lock(anyThread_->mutex);
    anyThread_->engine = 0;
  }
  // After dispose() the engine, the waiters and the events have been dealt with, so only ready_ is
  // left to complete.
  if (!disposed_) {
    disposed_ = true;
    pumpTimer_ = {};
    if (const HapticoreEngine handle = std::exchange(engine_, 0)) {
      // The library ends it on its own threads: nothing of this library's
      // code runs for it later (the application may be unloaded by then).
      if (native_.release != nullptr)
        native_.release(handle);
      else
        destroyDetached(native_.destroy, handle);
    }
    failPending(std::make_exception_ptr(
        HapticoreException("engine disposed", HapticoreFailure("engine disposed"))));
    events_.close();
  }
  // Waiters on creation wake up and find the back end gone.
  ready_.complete();
}

std::unique_ptr<NativeToyBackend> NativeToyBackend::create(base::Scheduler& scheduler,
                                                           NativeToyOptions options) {
  void* library = openHapticoreLibrary();
  const ToyNative native(library);
  return create(native, scheduler, std::move(options));
}

std::unique_ptr<NativeToyBackend> NativeToyBackend::create(const ToyNative& native,
                                                           base::Scheduler& scheduler,
                                                           NativeToyOptions options) {
  // Comes before the config struct is filled and handed over, because its layout has to be the one
  // the library expects.
  native.requireAbi();
  auto block = std::make_shared<CreateBlock>();
  block->config.struct_size = sizeof(ToyConfigStruct);
  block->config.rate_limit_hz = 0;
  block->config.watchdog_ms = 2000;
  block->config.flags = options.ble ? TOY_CONFIG_USE_BLUETOOTH : 0;
  if (!options.simulated.empty()) {
    for (std::size_t i = 0; i < options.simulated.size(); ++i) {
      // Joins the names with commas: "a" and "b" become "a,b".
      if (i > 0) block->names += ",";
      block->names += options.simulated[i];
    }
    // Taken only after the loop, since appending can move the string's buffer.
    block->config.simulated_devices = block->names.c_str();
  }
  std::unique_ptr<NativeToyBackend> backend(new NativeToyBackend(native, scheduler));
  // The raw pointer may be used only while the token is valid. The block and the copy of native
  // are handed over separately, because the creation can outlast the back end.
  base::runDetached(runCreation(backend.get(), backend->guard_.token(), block, native),
                    "toy engine creation");
  return backend;
}

QCoro::Task<> NativeToyBackend::runCreation(NativeToyBackend* self, base::LifetimeToken alive,
                                            std::shared_ptr<CreateBlock> block, ToyNative native) {
  std::int32_t status = TOY_ERR_CREATE;
  std::string text;
  bool workerFailed = false;
  try {
    const NativeCreate fn = native.nativeCreate();
    const auto config = reinterpret_cast<std::uintptr_t>(&block->config);
    const auto out = reinterpret_cast<std::uintptr_t>(&block->handle);
    const auto buffer = reinterpret_cast<std::uintptr_t>(block->text);
    // The worker sees plain numbers; the block stays alive through `keep`.
    QFuture<std::int32_t> future = QtConcurrent::run([fn, config, out, buffer, keep = block] {
      return fn(config, out, buffer, kErrorTextCapacity);
    });
    // The handle and the error text in the block are read only after this, when the worker has
    // finished writing them.
    status = co_await future;
  } catch (const std::exception& e) {
    workerFailed = true;
    text = e.what();
  } catch (...) {
    workerFailed = true;
    text = "engine creation failed";
  }
  // If the worker threw, the block's contents do not count, and a handle of 0 leads created() into
  // its error branch.
  const HapticoreEngine handle = workerFailed ? 0 : block->handle;
  if (!workerFailed && status != 0) text = nativeText(block->text, sizeof block->text);
  // Tested before self is touched. The cleanup uses the coroutine's own copy of native, as the
  // back end's is gone too.
  if (!alive) {
    // The back end is gone: an engine created meanwhile is nobody's.
    if (status == 0 && handle != 0) destroyDetached(native.destroy, handle);
    co_return;
  }
  self->created(workerFailed ? TOY_ERR_CREATE : status, handle, text, !workerFailed);
}

void NativeToyBackend::created(std::int32_t status, HapticoreEngine handle, const std::string& text,
                               bool pump) {
  // Success needs both a zero status and a handle; status 0 with handle 0 is treated as a failed
  // creation.
  if (status == 0 && handle != 0) {
    // dispose() may have run while the worker was busy. It saw no handle then, so the engine that
    // arrives late has to be destroyed here.
    if (disposed_) {
      destroyDetached(native_.destroy, handle);
    } else {
      engine_ = handle;
      // Must follow the assignment to engine_, as this is what makes the new handle visible to
      // stops from other threads.
      shareDevices();
      if (pump) {
        pumping_ = true;
        startPump(50);
      }
    }
  } else if (!disposed_) {
    std::optional<ToyError> error;
    switch (status) {
      case TOY_ERR_PERMISSION:
        error = ToyPermissionDenied(text);
        break;
      case TOY_ERR_BLUETOOTH_OFF:
        error = ToyAdapterOff(text);
        break;
      case TOY_ERR_NO_ADAPTER:
        error = ToyAdapterUnavailable(text);
        break;
      default:
        error = ToyError::fromFault(classifyToyText(text), text);
    }
    // Kept so that checkUsable can throw the same error for each later command; the event alone
    // would reach only those listening now.
    createError_.emplace("engine create failed (" + std::to_string(status) + "): " + text, *error);
    events_.emit(BackendCrashed{*error});
  }
  // Completed on failure as well, otherwise callers in waitReady would wait forever.
  ready_.complete();
}

void NativeToyBackend::startPump(int periodMs) {
  pumpPeriodMs_ = periodMs;
  // The callback holds a bare this, so pumpTimer_ must be reset before the back end goes, as
  // dispose() and the destructor do. Assigning here also replaces a timer with another period.
  pumpTimer_ = scheduler_.every(base::Millis(periodMs), [this] { pump(); });
}

int NativeToyBackend::pumpPeriodMs() const noexcept {
  return pumpTimer_.active() ? pumpPeriodMs_ : 0;
}

void NativeToyBackend::pump() {
  if (!live()) return;
  try {
    // The cap keeps a burst of events from holding the main loop; the rest waits for the next
    // tick. live() is tested on each round because disposal zeroes engine_ and frees record_.
    for (int i = 0; i < kMaxEventsPerPump && live(); ++i) {
      if (native_.pollEvent(engine_, record_.get()) != TOY_EVENT_WRITTEN) break;
      handle(decodeNativeEvent(*record_));
    }
  } catch (const std::exception& e) {
    // An exception from polling or handling counts as an engine crash, so it does not escape into
    // the timer callback.
    crash(HapticoreFailure(std::string("event pump: ") + e.what()));
  }
}

NativeDevice* NativeToyBackend::find(const std::string& id) {
  const auto it = devices_.find(id);
  return it == devices_.end() ? nullptr : it->second.get();
}

const NativeDevice* NativeToyBackend::device(const std::string& id) const {
  const auto it = devices_.find(id);
  return it == devices_.end() ? nullptr : it->second.get();
}

void NativeToyBackend::handle(const NativeEvent& event) {
  const std::string key = std::to_string(event.device);
  switch (event.kind) {
    // A device added again gets a fresh record with userDisconnected false. That is what lets
    // connect() work once more after a user's disconnect and a new scan.
    case TOY_EVENT_DEVICE_ADDED: {
      auto read = readNativeDevice(native_, engine_, event.device);
      if (!read) return;
      auto record = std::make_shared<NativeDevice>(std::move(*read));
      ToyDevice model = record->toModel(key);
      devices_[key] = std::move(record);
      shareDevices();
      events_.emit(DeviceAdded{std::move(model)});
      return;
    }
    case TOY_EVENT_DEVICE_REMOVED:
      // Listeners hear of a removal only if the device was known. A pending disconnect is not
      // settled here; it ends by its own event, an error or the time limit.
      if (devices_.erase(key) != 0) {
        shareDevices();
        events_.emit(DeviceRemoved{key});
      }
      return;
    case TOY_EVENT_SCAN_FINISHED:
      events_.emit(ScanStatus{false});
      return;
    case TOY_EVENT_ERROR: {
      // A failed link drop is told twice: to the callers waiting in disconnect(), and as a fault
      // event below.
      if ((event.code & 0xFF) == TOY_OP_DISCONNECT && event.device != TOY_NO_DEVICE) {
        if (auto it = pending_.find(event.device); it != pending_.end()) {
          // The entry leaves the map before its waiters are settled, so a caller that resumes and
          // disconnects again starts a new entry and does not join the finished one.
          auto entry = std::move(it->second);
          pending_.erase(it);
          const auto error = std::make_exception_ptr(
              HapticoreException("disconnect failed: " + event.text,
                                 ToyError::fromFault(event.value, event.text, key)));
          for (auto& waiter : entry->waiters) waiter.fail(error);
        }
      }
      if (auto fault = translateNativeFault(event, find(key))) events_.emit(std::move(*fault));
      return;
    }
    case TOY_EVENT_BATTERY:
      if (NativeDevice* d = find(key)) {
        // Clamped to the model's range of 0 to 1: 120 becomes 1.0, and -1 becomes 0.
        const double level = std::clamp(event.value, 0, 100) / 100.0;
        d->battery = level;
        events_.emit(DeviceBattery{key, level});
      }
      return;
    case TOY_EVENT_ENGINE_STOPPED:
      if (!disposed_)
        crash(HapticoreFailure(event.value == 1 ? "engine task panicked" : "engine stopped"));
      return;
    case TOY_EVENT_STOP_FAILING:
    case TOY_EVENT_STOP_ENDED:
      if (auto fault = translateNativeFault(event, find(key))) events_.emit(std::move(*fault));
      return;
    case TOY_EVENT_READING:
    case TOY_EVENT_SUBSCRIPTION: {
      const NativeDevice* d = find(key);
      if (d == nullptr) return;
      // The layout differs from that of an error code: the sensor type is the low byte, the
      // feature is bits 8 to 30, and the top bit is masked off. For example, 0x80000203 means
      // feature 2, type 3.
      const auto index = d->sensorIndexOf((event.code >> 8) & 0x7FFFFF, event.code & 0xFF);
      if (!index) return;
      if (event.kind == TOY_EVENT_READING) {
        events_.emit(SensorReading::of(key, d->sensors[static_cast<std::size_t>(*index)].sensor,
                                       event.value, (event.code & TOY_READING_ONE_SHOT) != 0));
      } else {
        // Value 0 gives false and false, 1 gives true and false, and 2 gives true for both.
        events_.emit(SensorSubscription{key, *index, event.value != 0, event.value == 2});
      }
      return;
    }
    case TOY_EVENT_ADAPTER: {
      // Any value other than 2 or 3 leaves error empty, which clears adapterError_ and lets scans
      // through again.
      std::optional<ToyError> error;
      if (event.value == 2) error = ToyAdapterOff("bluetooth is off");
      if (event.value == 3) error = ToyAdapterUnavailable("no bluetooth adapter is available");
      adapterError_ = error;
      events_.emit(AdapterState{std::move(error)});
      return;
    }
    case TOY_EVENT_DISCONNECTED:
      if (auto it = pending_.find(event.device); it != pending_.end()) {
        auto entry = std::move(it->second);
        pending_.erase(it);
        for (auto& waiter : entry->waiters) waiter.complete();
      }
      return;
    default:
      return;  // watchdog stops (6), enable reports (8) and anything newer
  }
}

HapticoreException NativeToyBackend::deadEngine(std::optional<std::string> deviceId) {
  return HapticoreException(std::string("haptic device engine is not running: ") + kStopFailed,
                            HapticoreFailure(kStopFailed, std::move(deviceId)));
}

void NativeToyBackend::crash(ToyError failure) {
  // Only the first failure is reported. Later engine events can lead here again because the pump
  // keeps running after a crash.
  if (crashed_ || disposed_) return;
  crashed_ = true;
  pumpTimer_ = {};
  // Taken out of the member first, so the loop is not disturbed if a resumed waiter touches
  // pending_.
  auto pending = std::exchange(pending_, {});
  for (auto& [number, entry] : pending) {
    const auto error = std::make_exception_ptr(deadEngine(std::to_string(number)));
    for (auto& waiter : entry->waiters) waiter.fail(error);
  }
  events_.emit(BackendCrashed{std::move(failure)});
  // The handle is kept after a crash and still polled, but every 250 ms in place of 50. Stops and
  // disconnects can still be attempted, and their answers arrive this way.
  if (pumping_) startPump(250);
}

void NativeToyBackend::failPending(const std::exception_ptr& error) {
  auto pending = std::exchange(pending_, {});
  for (auto& [number, entry] : pending) {
    for (auto& waiter : entry->waiters) waiter.fail(error);
  }
}

// Callers await waitReady first, so by now createError_ is settled. disconnect() passes
// tolerateCrash, because dropping a link is still worth trying after a crash.
void NativeToyBackend::checkUsable(const char* name, bool tolerateCrash) const {
  if (disposed_) throw disposedError(name);
  if (createError_) throw *createError_;
  if (crashed_ && !tolerateCrash) throw deadEngine();
}

void NativeToyBackend::checkStatus(const char* name, std::int32_t status) const {
  // A full lane is no error for scans; disconnect() has to catch that status itself before it
  // calls this.
  if (status == TOY_OK || status == TOY_ERR_LANE_FULL) return;
  if (status == TOY_ERR_NOT_RUNNING) throw deadEngine();
  const std::string s = std::to_string(status);
  throw HapticoreException(std::string(name) + " failed (" + s + ")",
                           HapticoreFailure(std::string(name) + " returned " + s));
}

void NativeToyBackend::reportStopUnconfirmed(std::optional<std::string> deviceId) {
  events_.emit(ToyFault{HapticoreFailure(kStopFailed, deviceId), deviceId, ToyCommandKind::stop,
                        std::nullopt, std::nullopt, false});
}

QCoro::Task<> NativeToyBackend::waitReady() {
  // Copied into the frame: the back end may go while this waits.
  base::SharedResult<> ready = ready_;
  co_await ready;
}

QCoro::Task<> NativeToyBackend::scan(const char* name, std::uint32_t flags) {
  // Taken before the first wait. Afterwards this may be dangling, and only the token in the
  // coroutine's frame can tell; name must outlive the wait too, which the literals passed here do.
  auto alive = guard_.token();
  co_await waitReady();
  if (!alive) throw disposedError(name);
  checkUsable(name, false);
  // The engine told the adapter cannot scan: say so now, not only in its log.
  if (adapterError_) throw *adapterError_;
  checkStatus(name, native_.startScanEx(engine_, flags));
  // Emitted once the engine accepts the request. The matching false comes from the scan-finished
  // event or from stopScan().
  events_.emit(ScanStatus{true});
}

QCoro::Task<> NativeToyBackend::startScan() {
  return scan("startScan", 1);
}

QCoro::Task<> NativeToyBackend::rescan() {
  return scan("rescan", 0);
}

QCoro::Task<> NativeToyBackend::stopScan() {
  auto alive = guard_.token();
  co_await waitReady();
  if (!alive) throw disposedError("stopScan");
  checkUsable("stopScan", false);
  checkStatus("stopScan", native_.stopScan(engine_));
  events_.emit(ScanStatus{false});
}

QCoro::Task<> NativeToyBackend::connect(std::string deviceId) {
  auto alive = guard_.token();
  co_await waitReady();
  if (!alive) throw disposedError("connect");
  checkUsable("connect", false);
  NativeDevice* d = find(deviceId);
  // An unknown id is no error here: the call ends without an event.
  if (d == nullptr) co_return;
  // The flag belongs to the record, so it holds until a device-added event puts a new record in
  // its place.
  if (d->userDisconnected) {
    throw HapticoreException("device " + deviceId + " was disconnected; scan to pair it again",
                             ToyConnectionLost("disconnected by the user", deviceId));
  }
  (void)native_.setDeviceEnabled(engine_, d->nativeId, 1);
  // Set at once, without waiting for an answer. DeviceAdded is emitted again to carry the new
  // state to listeners.
  d->state = ToyConnectionState::connected;
  events_.emit(DeviceAdded{d->toModel(deviceId)});
}

QCoro::Task<> NativeToyBackend::disconnect(std::string deviceId) {
  auto alive = guard_.token();
  co_await waitReady();
  if (!alive) throw disposedError("disconnect");
  checkUsable("disconnect", true);
  const auto it = devices_.find(deviceId);
  if (it == devices_.end()) co_return;
  // Shares ownership, because during the wait below the device may be removed or its map entry
  // replaced.
  const std::shared_ptr<NativeDevice> record = it->second;
  const std::uint32_t number = record->nativeId;
  (void)native_.setDeviceEnabled(engine_, number, 0);
  record->state = ToyConnectionState::disconnected;
  const std::int32_t status = native_.disconnectDevice(engine_, number);
  // Thrown before a waiter is registered: the request was not queued, so no confirmation would
  // come.
  if (status == TOY_ERR_LANE_FULL) {
    throw HapticoreException("disconnect queue full",
                             ToyDeviceBusy("disconnect queue full", deviceId));
  }
  // After a crash, "not running" is not final: the call still waits for the link to drop and
  // reports the dead engine only if the time limit passes.
  if (!(crashed_ && status == TOY_ERR_NOT_RUNNING)) checkStatus("disconnectDevice", status);

  std::shared_ptr<PendingDisconnect>& slot = pending_[number];
  if (!slot) slot = std::make_shared<PendingDisconnect>();
  // slot is a reference into pending_ and may not be used after the wait, when the entry can be
  // gone. This copy keeps the entry itself alive.
  const std::shared_ptr<PendingDisconnect> entry = slot;
  base::SharedResult<> mine(scheduler_);
  entry->waiters.push_back(mine);
  // The timer settles the same result the event handler does, with a type of its own to tell a
  // timeout from an engine error. The handle stays in the frame for the whole wait.
  base::TimerHandle limit = scheduler_.after(kDisconnectLimit, [mine]() mutable {
    mine.fail(std::make_exception_ptr(DisconnectTimedOut{}));
  });
  bool timedOut = false;
  try {
    co_await mine;
  } catch (const DisconnectTimedOut&) {
    timedOut = true;
  }
  // Has to come before pending_, crashed_ or devices_ is read, since the wait may have outlived
  // the back end.
  if (!alive) throw disposedError("disconnect");
  if (timedOut) {
    auto& waiters = entry->waiters;
    // Removes this caller only; a later disconnect of the same device may have joined the entry
    // and still have time left.
    waiters.erase(std::remove(waiters.begin(), waiters.end(), mine), waiters.end());
    // The map may meanwhile hold a newer entry for this number, so it is erased only if it is
    // still this one and nobody waits on it.
    if (const auto p = pending_.find(number);
        p != pending_.end() && p->second == entry && waiters.empty()) {
      pending_.erase(p);
    }
    if (crashed_) throw deadEngine(deviceId);
    throw HapticoreException("disconnect of " + deviceId + " not confirmed",
                             ToyTimeout("the link drop was not confirmed", deviceId));
  }
  record->userDisconnected = true;
  // If the device was added again during the wait, the map holds another record, and telling
  // listeners it is disconnected would be wrong.
  if (const auto now = devices_.find(deviceId); now != devices_.end() && now->second == record) {
    events_.emit(DeviceDisconnected{deviceId});
  }
}

const NativeActuator* NativeToyBackend::actuatorOf(const std::string& id, int featureIndex) {
  // Null makes the send functions drop the command silently: it covers a missing, disposed or
  // crashed engine, an unknown device and an index out of range.
  if (!live() || crashed_) return nullptr;
  const NativeDevice* d = find(id);
  return d != nullptr ? d->actuator(featureIndex) : nullptr;
}

void NativeToyBackend::sendScalar(const std::string& deviceId, int featureIndex, double value) {
  const NativeActuator* a = actuatorOf(deviceId, featureIndex);
  // The kind must fit the command, so a linear actuator's index passed here sends nothing. The
  // second find() cannot fail, as actuatorOf has just found the device.
  if (a == nullptr || !isScalarKind(a->feature.kind)) return;
  (void)native_.sendScalar(engine_, find(deviceId)->nativeId, a->nativeFeatureIndex, a->outputType,
                           ToyNative::f32(value));
}

void NativeToyBackend::sendRotate(const std::string& deviceId, int featureIndex, double speed,
                                  bool clockwise) {
  const NativeActuator* a = actuatorOf(deviceId, featureIndex);
  if (a == nullptr || a->feature.kind != ToyFeatureKind::rotate) return;
  (void)native_.sendRotate(engine_, find(deviceId)->nativeId, a->nativeFeatureIndex,
                           ToyNative::f32(speed), ToyNative::flag(clockwise));
}

void NativeToyBackend::sendLinear(const std::string& deviceId, int featureIndex, double position,
                                  int durationMs) {
  const NativeActuator* a = actuatorOf(deviceId, featureIndex);
  // A negative duration is raised to 0 before the conversion; -5 as an unsigned number would be a
  // very long move.
  if (a == nullptr || a->feature.kind != ToyFeatureKind::linear) return;
  (void)native_.sendLinear(engine_, find(deviceId)->nativeId, a->nativeFeatureIndex,
                           ToyNative::f32(position), ToyNative::u32(std::max(durationMs, 0)));
}

void NativeToyBackend::stopDevice(const std::string& deviceId) {
  const NativeDevice* d = find(deviceId);
  // Unlike the send functions this does not give up after a crash: the stop is still passed to the
  // engine.
  if (d == nullptr || !live()) return;
  const std::int32_t status = native_.stopDevice(engine_, d->nativeId);
  // After a crash the stop is reported as unconfirmed whatever the status says. Other statuses,
  // such as a full lane, are not reported here.
  if (status == TOY_ERR_NOT_RUNNING || status == TOY_ERR_HANDLE || crashed_) {
    reportStopUnconfirmed(deviceId);
  }
}

void NativeToyBackend::stopAll() {
  if (!live()) return;
  const std::int32_t status = native_.stopAll(engine_);
  // Same rule as in stopDevice, but the fault names no device because it concerns them all.
  if (status == TOY_ERR_NOT_RUNNING || status == TOY_ERR_HANDLE || crashed_) {
    reportStopUnconfirmed(std::nullopt);
  }
}

void NativeToyBackend::readBattery(const std::string& deviceId) {
  const NativeDevice* d = find(deviceId);
  if (d == nullptr || !live() || crashed_) return;
  (void)native_.readBattery(engine_, d->nativeId);
}

void NativeToyBackend::subscribeSensor(const std::string& deviceId, int sensorIndex) {
  if (!live() || crashed_) return;
  const NativeDevice* d = find(deviceId);
  const NativeSensor* s = d != nullptr ? d->sensor(sensorIndex) : nullptr;
  if (s == nullptr) return;
  (void)native_.subscribeSensor(engine_, d->nativeId, s->nativeIndex, s->sensorType);
}

void NativeToyBackend::unsubscribeSensor(const std::string& deviceId, int sensorIndex) {
  if (!live() || crashed_) return;
  const NativeDevice* d = find(deviceId);
  const NativeSensor* s = d != nullptr ? d->sensor(sensorIndex) : nullptr;
  if (s == nullptr) return;
  (void)native_.unsubscribeSensor(engine_, d->nativeId, s->nativeIndex, s->sensorType);
}

QCoro::Task<> NativeToyBackend::dispose() {
  // A second call returns at once, even if the first is still waiting for the engine to be
  // destroyed.
  if (disposed_) co_return;
  pumpTimer_ = {};
  // Set before the waiters are failed, so code that resumes finds the back end disposed. It also
  // tells created() to destroy an engine that arrives later.
  disposed_ = true;
  {
    // Zeroed under the lock before the destroy call is queued, so no other thread starts a stop on
    // a handle that is going away.
    std::lock_guard lock(anyThread_->mutex);
    anyThread_->engine = 0;
  }
  const HapticoreEngine handle = std::exchange(engine_, 0);
  record_.reset();
  devices_.clear();
  failPending(std::make_exception_ptr(
      HapticoreException("engine disposed", HapticoreFailure("engine disposed"))));
  events_.close();
  if (handle != 0) {
    // Waits up to 2.5 s for the engine's threads: off the main loop.
    const auto destroy = native_.destroy;
    // The worker gets copies of the function pointer and the handle, and no member is used after
    // the wait, so the back end may be deleted in the meantime.
    QFuture<void> done = QtConcurrent::run([destroy, handle] { destroy(handle); });
    co_await done;
  }
}

}  // namespace qv::toys
