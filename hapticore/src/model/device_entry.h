#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qv::hapticore {

struct SensorRange {
  int32_t min = 0;
  int32_t max = 0;
};

struct OutputEntry {
  uint32_t type = 0;  // output type 1..9
  int32_t rangeMin = 0;
  int32_t rangeMax = 0;
  uint32_t maxDurationMs = 0;  // type 8 only
  bool operator==(const OutputEntry&) const = default;
};

struct SensorEntry {
  uint32_t type = 0;  // sensor type 1..6
  int32_t rangeMin = 0;
  int32_t rangeMax = 0;
  bool readable = false;
  bool subscribable = false;
  bool operator==(const SensorEntry&) const = default;
};

// One feature in ascending index order; outputs in ascending output type,
// sensors in ascending sensor type.
struct FeatureEntry {
  uint32_t index = 0;
  std::string description;
  std::vector<OutputEntry> outputs;
  std::vector<SensorEntry> sensors;
  uint32_t sensorMask = 0;  // bit (type - 1)
};

// One entry of the device snapshot that the exported queries copy from.
struct DeviceEntry {
  uint32_t id = 0;
  std::string name;
  std::string displayName;  // empty when the device has none
  uint64_t hardwareId = 0;  // 0 = no address known
  int32_t battery = -1;     // negative = not known
  bool connected = false;
  bool enabled = true;
  std::vector<FeatureEntry> features;
};

}  // namespace qv::hapticore
