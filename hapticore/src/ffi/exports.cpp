// The exported C functions. Each one catches everything: no exception
// crosses the interface, a failure is only ever a status code.
#include <cstring>
#include <memory>

#include "diag/classify.h"
#include "diag/log.h"
#include "engine/engine_table.h"
#include "engine/lanes.h"
#include "ffi/config.h"
#include "hapticore/hapticore.h"
#include "model/records.h"

namespace qv::hapticore {
namespace {

using EnginePtr = std::shared_ptr<EngineObject>;

// On success the caller holds a shared reference, so the engine object stays alive until the
// exported call returns, even if another thread destroys the engine meanwhile.
int resolveHandle(HapticoreEngine engine, EnginePtr& out) {
  return EngineTable::instance().resolve(engine, out);
}

// Common path of the command functions: resolve the handle, check that the engine runs, then put
// the command into a lane. TOY_OK means queued, not carried out.
int32_t queueCommand(HapticoreEngine engine, const Command& command) {
  EnginePtr e;
  if (const int rc = resolveHandle(engine, e)) return rc;
  SharedState& s = e->state();
  // Pairs with the release store the engine task makes when its loop has ended.
  if (!s.running.load(std::memory_order_acquire)) {
    // Stops and disconnect still go in, so a stop-only engine honours them.
    if (isPriorityCommand(command.number)) submit(s, command);
    // Returned even when a stop or disconnect was queued, so this code does not mean that the
    // command was ignored.
    return TOY_ERR_NOT_RUNNING;
  }
  return submit(s, command) ? TOY_OK : TOY_ERR_LANE_FULL;
}

bool validSensorType(uint32_t t) {
  return t >= 1 && t <= 6;
}

// The caller must hold snapshotMutex and be done with the returned pointer before unlocking, since
// it points into the snapshot. Null means no device has that id.
const DeviceEntry* findDevice(const SharedState& s, uint32_t id) {
  for (const DeviceEntry& d : s.snapshot)
    if (d.id == id) return &d;
  return nullptr;
}

// Turns any exception into TOY_ERR_CREATE, whichever function it came from, so that code can also
// come from calls other than hapticore_create. Being noexcept, it lets nothing through to the C
// caller.
template <class F>
int32_t guarded(F&& f) noexcept {
  try {
    return f();
  } catch (...) {
    return TOY_ERR_CREATE;
  }
}

}  // namespace

// C linkage inside the namespace: these are the header's global functions.
extern "C" {

HAPTICORE_API uint32_t toy_abi_version(void) {
  return TOY_ABI_VERSION;
}

// Reads the configuration, starts the engine with runEngineTask and enters it in the table; only
// then is out_engine written. On failure out_engine keeps its old value.
HAPTICORE_API int32_t hapticore_create(const ToyConfigStruct* config, HapticoreEngine* out_engine,
                                       char* error_text, uint32_t error_capacity) {
  return guarded([&]() -> int32_t {
    diag::installLogger();
    // Checked before anything starts, since an engine whose handle cannot be returned could never
    // be destroyed by the host.
    if (out_engine == nullptr) return TOY_ERR_NULL;
    // The text is cut to the caller's buffer if there is one, but the status is chosen from the
    // full text. A text that matches none of the three special classes gives TOY_ERR_CREATE.
    const auto fail = [&](const std::string& text) -> int32_t {
      if (error_text != nullptr && error_capacity != 0) copyText(error_text, error_capacity, text);
      switch (classify(text)) {
        case kClassPermission:
          return TOY_ERR_PERMISSION;
        case kClassBluetoothOff:
          return TOY_ERR_BLUETOOTH_OFF;
        case kClassNoAdapter:
          return TOY_ERR_NO_ADAPTER;
        default:
          return TOY_ERR_CREATE;
      }
    };
    StartResult started = startEngine(readConfig(config), runEngineTask);
    if (!started.engine) return fail(started.error);
    const uintptr_t handle = EngineTable::instance().enter(std::move(started.engine));
    // Zero is the table's refusal, so it can never be a valid handle for the host.
    if (handle == 0) {
      if (error_text != nullptr && error_capacity != 0)
        copyText(error_text, error_capacity, "too many haptic device engines");
      return TOY_ERR_CREATE;
    }
    *out_engine = handle;
    return TOY_OK;
  });
}

// With no return value there is nothing to report a failure through, so exceptions end here.
HAPTICORE_API void hapticore_destroy(HapticoreEngine engine) {
  try {
    destroyEngine(engine);
  } catch (...) {
  }
}

HAPTICORE_API void hapticore_release(HapticoreEngine engine) {
  try {
    releaseEngine(engine);
  } catch (...) {
  }
}

// Gives 1 or 0 for a valid handle and the table's error code otherwise, so callers should compare
// with 1 rather than test for nonzero.
HAPTICORE_API int32_t hapticore_running(HapticoreEngine engine) {
  return guarded([&]() -> int32_t {
    EnginePtr e;
    if (const int rc = resolveHandle(engine, e)) return rc;
    return e->state().running.load(std::memory_order_acquire) ? 1 : 0;
  });
}

HAPTICORE_API int32_t toy_set_rate_limit_hz(HapticoreEngine engine, uint32_t hz) {
  return guarded([&]() -> int32_t {
    EnginePtr e;
    if (const int rc = resolveHandle(engine, e)) return rc;
    // Clamped to 1..1000: 0 becomes 1 and 5000 becomes 1000. The store comes before the wake so
    // that the woken task can see the new rate.
    e->state().rateLimitHz.store(clampRate(hz), std::memory_order_relaxed);
    e->state().wake();
    return TOY_OK;
  });
}

// Bypasses the command lanes, so it also succeeds when they are full or the engine has stopped
// running. The value is stored as given, and 0 turns the watchdog off.
HAPTICORE_API int32_t toy_set_watchdog_ms(HapticoreEngine engine, uint32_t ms) {
  return guarded([&]() -> int32_t {
    EnginePtr e;
    if (const int rc = resolveHandle(engine, e)) return rc;
    e->state().watchdogMs.store(ms, std::memory_order_relaxed);
    e->state().wake();
    return TOY_OK;
  });
}

// Takes no engine handle: the sink is not tied to one engine and can be set before any exists.
HAPTICORE_API void toy_set_log_sink(ToyLogSink sink) {
  diag::setSink(sink);
}

HAPTICORE_API int32_t toy_start_scan(HapticoreEngine engine) {
  return guarded([&] { return queueCommand(engine, Command{TOY_CMD_SCAN_USER}); });
}

HAPTICORE_API int32_t toy_start_scan_ex(HapticoreEngine engine, uint32_t flags) {
  return guarded([&] {
    // Only bit 0 is looked at: set, it asks for the same user scan as toy_start_scan; clear, for
    // an automatic one. Other bits are ignored.
    return queueCommand(engine, Command{(flags & 1u) ? TOY_CMD_SCAN_USER : TOY_CMD_SCAN_AUTO});
  });
}

HAPTICORE_API int32_t toy_stop_scan(HapticoreEngine engine) {
  return guarded([&] { return queueCommand(engine, Command{TOY_CMD_STOP_SCAN}); });
}

HAPTICORE_API int32_t toy_send_scalar(HapticoreEngine engine, uint32_t device, uint32_t feature,
                                      uint32_t output_type, float value) {
  // Of the types 1 to 9, 2 and 8 are refused here. The check comes before the handle is resolved,
  // so a bad type on a bad handle reports TOY_ERR_TYPE.
  switch (output_type) {
    case 1:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 9:
      break;
    default:
      return TOY_ERR_TYPE;
  }
  return guarded([&] {
    // The output type itself serves as the command number. The float travels as its bit pattern in
    // an integer field, and its range is not checked here.
    return queueCommand(engine, Command{output_type, device, feature, Command::bits(value), 0});
  });
}

HAPTICORE_API int32_t toy_send_rotate(HapticoreEngine engine, uint32_t device, uint32_t feature,
                                      float speed, int32_t clockwise) {
  return guarded([&] {
    // Any nonzero clockwise is reduced to 1, so the last field holds just 0 or 1.
    return queueCommand(engine, Command{TOY_OUTPUT_ROTATE, device, feature, Command::bits(speed),
                                        clockwise != 0 ? 1u : 0u});
  });
}

HAPTICORE_API int32_t toy_send_linear(HapticoreEngine engine, uint32_t device, uint32_t feature,
                                      float position, uint32_t duration_ms) {
  // Capped at the largest signed 32-bit value, so 3000000000 becomes 2147483647 and longer moves
  // are shortened rather than refused.
  const uint32_t duration = duration_ms > 2147483647u ? 2147483647u : duration_ms;
  return guarded([&] {
    return queueCommand(engine, Command{TOY_OUTPUT_POSITION_WITH_DURATION, device, feature,
                                        Command::bits(position), duration});
  });
}

// As a priority command it is still queued after the engine has faulted, though the caller then
// gets TOY_ERR_NOT_RUNNING.
HAPTICORE_API int32_t toy_stop_device(HapticoreEngine engine, uint32_t device) {
  return guarded([&] { return queueCommand(engine, Command{TOY_CMD_STOP_DEVICE, device}); });
}

HAPTICORE_API int32_t toy_stop_all(HapticoreEngine engine) {
  return guarded([&] { return queueCommand(engine, Command{TOY_CMD_STOP_ALL}); });
}

HAPTICORE_API int32_t toy_read_battery(HapticoreEngine engine, uint32_t device) {
  // Only queues the request; the return value carries no battery level.
  return guarded([&] { return queueCommand(engine, Command{TOY_CMD_READ_BATTERY, device}); });
}

HAPTICORE_API int32_t toy_read_sensor(HapticoreEngine engine, uint32_t device, uint32_t feature,
                                      uint32_t sensor_type) {
  if (!validSensorType(sensor_type)) return TOY_ERR_TYPE;
  return guarded([&] {
    // Sensor commands put the type first, then device and feature, unlike output commands, where
    // the device comes first. Whoever reads the command must follow the same order.
    return queueCommand(engine, Command{TOY_CMD_READ_SENSOR, sensor_type, device, feature});
  });
}

// Validates the type before the handle and shares the field order of toy_read_sensor.
HAPTICORE_API int32_t toy_subscribe_sensor(HapticoreEngine engine, uint32_t device,
                                           uint32_t feature, uint32_t sensor_type) {
  if (!validSensorType(sensor_type)) return TOY_ERR_TYPE;
  return guarded([&] {
    return queueCommand(engine, Command{TOY_CMD_SUBSCRIBE, sensor_type, device, feature});
  });
}

HAPTICORE_API int32_t toy_unsubscribe_sensor(HapticoreEngine engine, uint32_t device,
                                             uint32_t feature, uint32_t sensor_type) {
  if (!validSensorType(sensor_type)) return TOY_ERR_TYPE;
  return guarded([&] {
    // The same three values as in the subscribe command name the subscription to end.
    return queueCommand(engine, Command{TOY_CMD_UNSUBSCRIBE, sensor_type, device, feature});
  });
}

HAPTICORE_API int32_t toy_set_device_enabled(HapticoreEngine engine, uint32_t device,
                                             int32_t enabled) {
  return guarded([&] {
    // Any nonzero value enables. This is a normal command, so it is not queued once the engine has
    // stopped running.
    return queueCommand(engine, Command{TOY_CMD_SET_ENABLED, device, enabled != 0 ? 1u : 0u});
  });
}

HAPTICORE_API int32_t toy_disconnect_device(HapticoreEngine engine, uint32_t device) {
  return guarded([&] { return queueCommand(engine, Command{TOY_CMD_DISCONNECT, device}); });
}

// TOY_OK means that no event was waiting and out is untouched; TOY_EVENT_WRITTEN means that one
// was copied. To empty the queue, call until TOY_OK comes back. It does not check running, so the
// events of a faulted engine can still be read.
HAPTICORE_API int32_t toy_poll_event(HapticoreEngine engine, ToyEventStruct* out) {
  if (out == nullptr) return TOY_ERR_NULL;
  return guarded([&]() -> int32_t {
    EnginePtr e;
    if (const int rc = resolveHandle(engine, e)) return rc;
    std::optional<ToyEventStruct> event = e->state().events.poll();
    if (!event) return TOY_OK;
    std::memcpy(out, &*event, sizeof *out);
    return TOY_EVENT_WRITTEN;
  });
}

// The count is a momentary value: the snapshot may change before the next call, so a loop over
// positions must expect TOY_ERR_UNKNOWN from toy_device_get.
HAPTICORE_API int32_t toy_device_count(HapticoreEngine engine) {
  return guarded([&]() -> int32_t {
    EnginePtr e;
    if (const int rc = resolveHandle(engine, e)) return rc;
    SharedState& s = e->state();
    std::lock_guard lock(s.snapshotMutex);
    return static_cast<int32_t>(s.snapshot.size());
  });
}

HAPTICORE_API int32_t toy_device_get(HapticoreEngine engine, uint32_t position,
                                     ToyDeviceStruct* out) {
  if (out == nullptr) return TOY_ERR_NULL;
  return guarded([&]() -> int32_t {
    EnginePtr e;
    if (const int rc = resolveHandle(engine, e)) return rc;
    SharedState& s = e->state();
    // Filled under the lock but copied out after it, so host memory is not touched while
    // snapshotMutex is held, and a failed call leaves out unchanged.
    ToyDeviceStruct record;
    {
      std::lock_guard lock(s.snapshotMutex);
      if (position >= s.snapshot.size()) return TOY_ERR_UNKNOWN;
      fillDevice(s.snapshot[position], record);
    }
    std::memcpy(out, &record, sizeof record);
    return TOY_OK;
  });
}

// Takes the device id, not a position. A device without a known address gives TOY_OK with 0.
HAPTICORE_API int32_t toy_device_hw_id(HapticoreEngine engine, uint32_t device, uint64_t* out) {
  if (out == nullptr) return TOY_ERR_NULL;
  return guarded([&]() -> int32_t {
    EnginePtr e;
    if (const int rc = resolveHandle(engine, e)) return rc;
    SharedState& s = e->state();
    uint64_t id = 0;
    {
      std::lock_guard lock(s.snapshotMutex);
      const DeviceEntry* d = findDevice(s, device);
      if (d == nullptr) return TOY_ERR_UNKNOWN;
      id = d->hardwareId;
    }
    *out = id;
    return TOY_OK;
  });
}

HAPTICORE_API int32_t toy_feature_get(HapticoreEngine engine, uint32_t device, uint32_t position,
                                      ToyFeatureStruct* out) {
  if (out == nullptr) return TOY_ERR_NULL;
  return guarded([&]() -> int32_t {
    EnginePtr e;
    if (const int rc = resolveHandle(engine, e)) return rc;
    SharedState& s = e->state();
    ToyFeatureStruct record;
    {
      std::lock_guard lock(s.snapshotMutex);
      const DeviceEntry* d = findDevice(s, device);
      // position counts through the feature list and is not the feature's own index: a first
      // feature with index 5 is found at position 0.
      if (d == nullptr || position >= d->features.size()) return TOY_ERR_UNKNOWN;
      fillFeature(d->features[position], record);
    }
    std::memcpy(out, &record, sizeof record);
    return TOY_OK;
  });
}

// Adds up the sensors of all the device's features; this total is the upper bound for the
// positions of toy_sensor_get.
HAPTICORE_API int32_t toy_sensor_count(HapticoreEngine engine, uint32_t device) {
  return guarded([&]() -> int32_t {
    EnginePtr e;
    if (const int rc = resolveHandle(engine, e)) return rc;
    SharedState& s = e->state();
    std::lock_guard lock(s.snapshotMutex);
    const DeviceEntry* d = findDevice(s, device);
    if (d == nullptr) return TOY_ERR_UNKNOWN;
    return static_cast<int32_t>(sensorCount(*d));
  });
}

HAPTICORE_API int32_t toy_sensor_get(HapticoreEngine engine, uint32_t device, uint32_t position,
                                     ToySensorStruct* out) {
  if (out == nullptr) return TOY_ERR_NULL;
  return guarded([&]() -> int32_t {
    EnginePtr e;
    if (const int rc = resolveHandle(engine, e)) return rc;
    SharedState& s = e->state();
    ToySensorStruct record;
    {
      std::lock_guard lock(s.snapshotMutex);
      const DeviceEntry* d = findDevice(s, device);
      if (d == nullptr) return TOY_ERR_UNKNOWN;
      const FeatureEntry* feature = nullptr;
      const SensorEntry* sensor = nullptr;
      if (!sensorAt(*d, position, feature, sensor)) return TOY_ERR_UNKNOWN;
      // Must run before the lock is released, because feature and sensor point into the snapshot.
      fillSensor(*feature, *sensor, record);
    }
    std::memcpy(out, &record, sizeof record);
    return TOY_OK;
  });
}

// Zero stands for both no dropped commands and a handle that does not resolve. Relaxed order is
// enough for a lone counter that guards no other data.
HAPTICORE_API uint64_t toy_dropped_commands(HapticoreEngine engine) {
  try {
    EnginePtr e;
    if (resolveHandle(engine, e) != 0) return 0;
    return e->state().droppedCommands.load(std::memory_order_relaxed);
  } catch (...) {
    return 0;
  }
}

// Reads its own counter, separate from dropped commands, with the same 0 for a bad handle.
HAPTICORE_API uint64_t toy_rejected_commands(HapticoreEngine engine) {
  try {
    EnginePtr e;
    if (resolveHandle(engine, e) != 0) return 0;
    return e->state().rejectedCommands.load(std::memory_order_relaxed);
  } catch (...) {
    return 0;
  }
}

// The count comes from the event queue itself, not from a counter in SharedState.
HAPTICORE_API uint64_t toy_dropped_events(HapticoreEngine engine) {
  try {
    EnginePtr e;
    if (resolveHandle(engine, e) != 0) return 0;
    return e->state().events.dropped();
  } catch (...) {
    return 0;
  }
}

}  // extern "C"

}  // namespace qv::hapticore
