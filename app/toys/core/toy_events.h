// What a toy back end reports: one immutable value per happening, as the
// `ToyBackendEvent` variant.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "toys/core/toy_error.h"
#include "toys/core/toy_model.h"

namespace qv::toys {

// The operation a fault belongs to; subscribing and unsubscribing a sensor
// both use `sensorSubscribe`.
enum class ToyCommandKind {
  scalar,
  rotate,
  linear,
  stop,
  battery,
  scan,
  sensorRead,
  sensorSubscribe,
  connect,
  disconnect,
  other,
};
template <>
struct EnumInfo<ToyCommandKind> {
  static constexpr std::string_view type = "ToyCommandKind";
  static constexpr std::array<std::string_view, 11> names = {
      "scalar",     "rotate",          "linear",  "stop",       "battery", "scan",
      "sensorRead", "sensorSubscribe", "connect", "disconnect", "other"};
};

// A device appeared or changed; carries the full current model.
struct DeviceAdded {
  ToyDevice device;
};
// The device is gone from the back end's table.
struct DeviceRemoved {
  std::string deviceId;
};
// The link was dropped on request and the drop is confirmed; still known.
struct DeviceDisconnected {
  std::string deviceId;
};
struct DeviceBattery {
  std::string deviceId;
  double level = 0;
};
struct ScanStatus {
  bool scanning = false;
};
struct SensorReading {
  std::string deviceId;
  int sensorIndex = 0;
  ToySensorKind kind = ToySensorKind::pressure;
  int raw = 0;  // clamped to the sensor's range
  double normalized = 0;
  bool fromRead = false;  // answers an explicit read, not a subscription

  // One raw sample of the sensor.
  static SensorReading of(std::string deviceId, const ToySensor& sensor, int raw, bool fromRead);
};
// The library's report of a subscription's state.
struct SensorSubscription {
  std::string deviceId;
  int sensorIndex = 0;
  bool active = false;
  bool resumed = false;
};
struct ToyFault {
  ToyError error;
  std::optional<std::string> deviceId;
  ToyCommandKind command = ToyCommandKind::other;
  std::optional<int> featureIndex;
  std::optional<int> sensorIndex;
  // The library itself keeps retrying, so the application must not.
  bool backendRetries = false;
};
// An outstanding stop is settled (no device id: the stop of all devices).
struct StopConfirmed {
  std::optional<std::string> deviceId;
  // The library carried it out or the device left; false when the
  // application settled it itself.
  bool acknowledged = false;
  // The toy went before the stop reached it: settled, but not stopped.
  bool gone = false;
};
// The Bluetooth adapter's state: no error while it is usable, else why not
// (Bluetooth off, no adapter).
struct AdapterState {
  std::optional<ToyError> error;
};
struct BackendCrashed {
  ToyError error;
};
// The retrying wrapper gave up on an operation.
struct ToyRetryExhausted {
  ToyError error;
  std::optional<std::string> deviceId;
};

using ToyBackendEvent =
    std::variant<DeviceAdded, DeviceRemoved, DeviceDisconnected, DeviceBattery, ScanStatus,
                 SensorReading, SensorSubscription, ToyFault, StopConfirmed, BackendCrashed,
                 ToyRetryExhausted, AdapterState>;

// Display forms, for logs and test failures.
std::string toString(const SensorReading& e);
std::string toString(const SensorSubscription& e);
// "ToyFault(command, device or null, kind[, backend retries])".
std::string toString(const ToyFault& e);
std::string toString(const ToyBackendEvent& e);

}  // namespace qv::toys
