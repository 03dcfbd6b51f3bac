// The native back end's record of one engine device, read from the
// library's device, feature and sensor records, and how the library's
// outputs and sensors map onto the application's actuators and sensors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toys/core/toy_model.h"
#include "toys/native/toy_native.h"

namespace qv::toys {

struct NativeActuator {
  ToyFeature feature;
  std::uint32_t nativeFeatureIndex = 0;
  std::uint32_t outputType = 0;  // 8 for a position output the library offers as 7
};

struct NativeSensor {
  ToySensor sensor;
  std::uint32_t nativeIndex = 0;  // the library feature that carries it
  std::uint32_t sensorType = 0;
};

struct NativeOutputCaps {
  std::uint32_t outputType = 0;
  int steps = 0;
};
struct NativeFeatureInfo {
  std::uint32_t nativeFeatureIndex = 0;
  std::vector<NativeOutputCaps> outputs;
};
struct NativeSensorInfo {
  std::uint32_t nativeIndex = 0;
  std::uint32_t sensorType = 0;
  int min = 0;
  int max = 0;
  bool readable = false;
  bool subscribable = false;
  std::string label;
};

struct NativeDevice {
  std::uint32_t nativeId = 0;
  std::string name;
  std::optional<std::string> hardwareId;
  std::vector<NativeActuator> actuators;
  std::vector<NativeSensor> sensors;
  std::optional<double> battery;  // 0..1
  ToyConnectionState state = ToyConnectionState::disconnected;
  bool userDisconnected = false;

  // The application index of the first sensor on that library feature and
  // of that type.
  std::optional<int> sensorIndexOf(std::uint32_t nativeFeatureIndex,
                                   std::uint32_t sensorType) const noexcept;
  // The actuator behind an application feature index.
  const NativeActuator* actuator(int featureIndex) const noexcept;
  const NativeSensor* sensor(int sensorIndex) const noexcept;
  ToyDevice toModel(const std::string& id) const;
};

// A record's text field: up to the first NUL (at most `size` bytes),
// malformed UTF-8 replaced by U+FFFD.
std::string nativeText(const char* field, std::size_t size);

// Outputs of type 7 give way to a type 8 of the same feature, or count as
// 8; types 5, 6 and 9 are not offered. Numbered across the device.
std::vector<NativeActuator> expandFeatures(const std::vector<NativeFeatureInfo>& features);
// Sensors of an offered type, numbered without gaps.
std::vector<NativeSensor> keepSensors(const std::vector<NativeSensorInfo>& sensors);
// Signed 64-bit lower-case hex; "-" and the magnitude when the top bit is
// set; none for 0.
std::optional<std::string> hardwareIdText(std::uint64_t value);

// Reads the device with that number from the engine's snapshot; none when
// no record has it. Records are zero-filled and freed on every path.
std::optional<NativeDevice> readNativeDevice(const ToyNative& native, HapticoreEngine engine,
                                             std::uint32_t deviceNumber);

}  // namespace qv::toys
