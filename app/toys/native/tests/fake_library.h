// An in-process stand-in for the engine library's snapshot functions: the
// device, feature and sensor records a test (or fuzzer) puts in `gFake`,
// bound into a ToyNative like the real exports.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "toys/native/toy_native.h"

namespace qv::toys::testing {

// Answers the engine library's snapshot calls from a global list of records, so that code reading
// devices through a ToyNative can run without an engine. A test builds records with the helpers at
// the end and puts them in the list; each call then reads the list as it stands at that moment.
// The device record is looked up by list position, its hardware id, features and sensors by device
// id. The engine handle is ignored, and the list has no lock, so it must not change while another
// thread reads it.
struct FakeDevice {
  ToyDeviceStruct record{};
  std::vector<ToyFeatureStruct> features;
  std::vector<ToySensorStruct> sensors;
  std::uint64_t hardwareId = 0;
  bool getFails = false;  // toy_device_get answers -4
};

struct FakeSnapshot {
  std::vector<FakeDevice> devices;
};
// One instance for the whole program. Its contents outlive a test, so the next test has to clear
// or replace them.
inline FakeSnapshot gFake;

// A device with getFails set counts as absent here, so its details fail too, although
// fakeDeviceCount still includes it. The pointer is valid only until the device list changes.
inline const FakeDevice* fakeDevice(std::uint32_t id) {
  for (const auto& d : gFake.devices)
    if (d.record.id == id && !d.getFails) return &d;
  return nullptr;
}

extern "C" {
inline std::int32_t fakeDeviceCount(HapticoreEngine) {
  return static_cast<std::int32_t>(gFake.devices.size());
}
inline std::int32_t fakeDeviceGet(HapticoreEngine, std::uint32_t position, ToyDeviceStruct* out) {
  // On failure out is left untouched.
  if (position >= gFake.devices.size() || gFake.devices[position].getFails) return TOY_ERR_UNKNOWN;
  *out = gFake.devices[position].record;
  return TOY_OK;
}
inline std::int32_t fakeHwId(HapticoreEngine, std::uint32_t device, std::uint64_t* out) {
  const FakeDevice* d = fakeDevice(device);
  if (d == nullptr) return TOY_ERR_UNKNOWN;
  *out = d->hardwareId;
  return TOY_OK;
}
inline std::int32_t fakeFeatureGet(HapticoreEngine, std::uint32_t device, std::uint32_t position,
                                   ToyFeatureStruct* out) {
  const FakeDevice* d = fakeDevice(device);
  if (d == nullptr || position >= d->features.size()) return TOY_ERR_UNKNOWN;
  *out = d->features[position];
  return TOY_OK;
}
inline std::int32_t fakeSensorCount(HapticoreEngine, std::uint32_t device) {
  const FakeDevice* d = fakeDevice(device);
  // The count and the negative status share one return value, so a caller must check the sign
  // first.
  return d == nullptr ? TOY_ERR_UNKNOWN : static_cast<std::int32_t>(d->sensors.size());
}
inline std::int32_t fakeSensorGet(HapticoreEngine, std::uint32_t device, std::uint32_t position,
                                  ToySensorStruct* out) {
  const FakeDevice* d = fakeDevice(device);
  if (d == nullptr || position >= d->sensors.size()) return TOY_ERR_UNKNOWN;
  *out = d->sensors[position];
  return TOY_OK;
}
inline std::uint32_t fakeAbi() {
  return 4;
}
// Only its address is used, as a non-null answer for names outside the table. Its signature need
// not match theirs, so it must not be called through them.
inline void fakeUncalled() {}
}

// Every name bound; the snapshot ones to the fakes above.
inline ToyNative fakeNative() {
  // Static, so that the lambda below can use it without a capture and it outlives this call.
  static const std::map<std::string, void*> table = {
      {"toy_abi_version", reinterpret_cast<void*>(&fakeAbi)},
      {"toy_device_count", reinterpret_cast<void*>(&fakeDeviceCount)},
      {"toy_device_get", reinterpret_cast<void*>(&fakeDeviceGet)},
      {"toy_device_hw_id", reinterpret_cast<void*>(&fakeHwId)},
      {"toy_feature_get", reinterpret_cast<void*>(&fakeFeatureGet)},
      {"toy_sensor_count", reinterpret_cast<void*>(&fakeSensorCount)},
      {"toy_sensor_get", reinterpret_cast<void*>(&fakeSensorGet)},
  };
  return ToyNative(
      [](const char* name) -> void* {
        const auto it = table.find(name);
        return it != table.end() ? it->second : reinterpret_cast<void*>(&fakeUncalled);
      },
      [] { return std::string("undefined symbol"); });
}

// Shorter text ends in zeros, but text that fills the field has no terminator: "abcdef" in a field
// of 4 is stored as "abcd".
inline void setText(char* field, std::size_t size, const std::string& text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), std::min(size, text.size()));
}

// A feature record with outputs of (type, steps).
inline ToyFeatureStruct featureRecord(std::uint32_t index,
                                      std::vector<std::pair<std::uint32_t, int>> outputs) {
  ToyFeatureStruct f{};
  f.index = index;
  // Holds the requested count even when the loop below stops at nine: twelve outputs give a count
  // of 12 with nine entries filled.
  f.output_count = static_cast<std::uint32_t>(outputs.size());
  for (std::size_t i = 0; i < outputs.size() && i < 9; ++i) {
    f.outputs[i].output_type = outputs[i].first;
    f.outputs[i].range_max = outputs[i].second;
  }
  return f;
}

inline ToySensorStruct sensorRecord(std::uint32_t feature, std::uint32_t type, int min, int max,
                                    std::uint32_t flags, const std::string& label = {}) {
  ToySensorStruct s{};
  s.feature_index = feature;
  s.sensor_type = type;
  s.range_min = min;
  s.range_max = max;
  s.flags = flags;
  setText(s.description, sizeof s.description, label);
  return s;
}

// Leaves feature_count at 0; a test that adds features must set it as well.
inline FakeDevice deviceRecord(std::uint32_t id, const std::string& name, int battery = -1,
                               bool enabled = false) {
  FakeDevice d;
  d.record.id = id;
  d.record.battery = battery;
  d.record.enabled = enabled ? 1 : 0;
  setText(d.record.name, sizeof d.record.name, name);
  return d;
}

}  // namespace qv::toys::testing
