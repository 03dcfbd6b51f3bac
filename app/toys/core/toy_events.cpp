/*
 * Builds sensor readings from raw values and renders back-end events as text. The variant overload
 * picks a printer by the event's type; types with a toString of their own are passed on to it, so
 * they read the same alone and inside the variant. Optional ids and flags go through two small
 * helpers.
 */
#include "toys/core/toy_events.h"

#include <algorithm>

#include "toys/core/toy_values.h"

namespace qv::toys {

// Both stored values come from the clamped number: 250 on a sensor of -100..100 is kept as raw 100
// and normalized from 100.
SensorReading SensorReading::of(std::string deviceId, const ToySensor& sensor, int raw,
                                bool fromRead) {
  // std::clamp is undefined when the lower bound exceeds the upper one, so a reversed range lets
  // the raw value through unchanged.
  const int clamped = sensor.min <= sensor.max ? std::clamp(raw, sensor.min, sensor.max) : raw;
  return SensorReading{.deviceId = std::move(deviceId),
                       .sensorIndex = sensor.index,
                       .kind = sensor.kind,
                       .raw = clamped,
                       .normalized = sensor.normalize(clamped),
                       .fromRead = fromRead};
}

namespace {
std::string optIdText(const std::optional<std::string>& id) {
  return id ? *id : "null";
}
std::string flagText(bool b) {
  return b ? "true" : "false";
}
}  // namespace

std::string toString(const SensorReading& e) {
  return "SensorReading(" + e.deviceId + "/s" + std::to_string(e.sensorIndex) + " " +
         std::string(nameOf(e.kind)) + " raw=" + std::to_string(e.raw) +
         " norm=" + formatReal(e.normalized) + ")";
}

std::string toString(const SensorSubscription& e) {
  return "SensorSubscription(" + e.deviceId + "/s" + std::to_string(e.sensorIndex) +
         " active=" + flagText(e.active) + " resumed=" + flagText(e.resumed) + ")";
}

// Without a device id the second place reads "null", so the kind stays in third place. The retry
// note appears only when the flag is set.
std::string toString(const ToyFault& e) {
  std::string text = "ToyFault(" + std::string(nameOf(e.command)) + ", " + optIdText(e.deviceId) +
                     ", " + std::string(nameOf(e.error.kind()));
  if (e.backendRetries) text += ", backend retries";
  return text + ")";
}

// std::visit compiles only if the printer accepts each alternative, so a new event type needs an
// operator here.
std::string toString(const ToyBackendEvent& event) {
  struct Printer {
    std::string operator()(const DeviceAdded& e) const {
      return "DeviceAdded(" + e.device.toString() + ")";
    }
    std::string operator()(const DeviceRemoved& e) const {
      return "DeviceRemoved(" + e.deviceId + ")";
    }
    std::string operator()(const DeviceDisconnected& e) const {
      return "DeviceDisconnected(" + e.deviceId + ")";
    }
    std::string operator()(const DeviceBattery& e) const {
      return "DeviceBattery(" + e.deviceId + ", " + formatReal(e.level) + ")";
    }
    std::string operator()(const ScanStatus& e) const {
      return "ScanStatus(" + flagText(e.scanning) + ")";
    }
    // This picks the overload for the exact type, not the variant one, which would need a
    // conversion and lead back here.
    std::string operator()(const SensorReading& e) const { return toString(e); }
    std::string operator()(const SensorSubscription& e) const { return toString(e); }
    std::string operator()(const ToyFault& e) const { return toString(e); }
    // The last part appears only when set: "StopConfirmed(4, acknowledged=true, gone)".
    std::string operator()(const StopConfirmed& e) const {
      return "StopConfirmed(" + optIdText(e.deviceId) +
             ", acknowledged=" + flagText(e.acknowledged) + (e.gone ? ", gone" : "") + ")";
    }
    // An adapter state without an error means the adapter can be used.
    std::string operator()(const AdapterState& e) const {
      return "AdapterState(" + (e.error ? e.error->toString() : std::string("usable")) + ")";
    }
    std::string operator()(const BackendCrashed& e) const {
      return "BackendCrashed(" + e.error.toString() + ")";
    }
    std::string operator()(const ToyRetryExhausted& e) const {
      return "ToyRetryExhausted(" + e.error.toString() + ", " + optIdText(e.deviceId) + ")";
    }
  };
  return std::visit(Printer{}, event);
}

}  // namespace qv::toys
