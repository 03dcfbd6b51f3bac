/*
 * Converts the engine's device model into the fixed-size records of the C interface. Each fill
 * function builds a zeroed record, copies numbers and shortened texts into it and assigns it
 * whole. sensorCount and sensorAt present the sensors of all features as one numbered list.
 */
#include "model/records.h"

#include <algorithm>
#include <cstring>

namespace qv::hapticore {

void copyText(char* field, size_t size, std::string_view text) {
  if (size == 0 || field == nullptr) return;
  // One byte is kept for the terminating zero.
  size_t n = std::min(text.size(), size - 1);
  if (n < text.size()) {
    // Move the cut back to the start of the character it falls in; a
    // character is at most four bytes, so invalid text is cut as it lies.
    size_t back = n;
    int steps = 0;
    // With "ab" and a three-byte character in a field of 5, n starts at 4, steps back over two
    // continuation bytes to 2, and only "ab" is kept.
    while (back > 0 && steps < 3 && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80) {
      --back;
      ++steps;
    }
    if ((static_cast<unsigned char>(text[back]) & 0xC0) != 0x80) n = back;
  }
  std::memcpy(field, text.data(), n);
  // Ends the text and clears the rest, so no old bytes reach the host.
  std::memset(field + n, 0, size - n);
}

uint64_t hardwareId(std::optional<std::string_view> address) {
  if (!address) return 0;
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : *address) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  // Zero is reserved for no address, so a hash that happens to be 0 becomes 1.
  return hash == 0 ? 1 : hash;
}

// Sensor types without a case of their own, including unknown ones, share the general range.
SensorRange defaultSensorRange(uint32_t sensorType) {
  switch (sensorType) {
    case TOY_SENSOR_BATTERY:
      return {TOY_BATTERY_RANGE_MIN, TOY_BATTERY_RANGE_MAX};
    case TOY_SENSOR_RSSI:
      return {TOY_RSSI_RANGE_MIN, TOY_RSSI_RANGE_MAX};
    case TOY_SENSOR_BUTTON:
      return {TOY_BUTTON_RANGE_MIN, TOY_BUTTON_RANGE_MAX};
    default:
      return {TOY_OTHER_RANGE_MIN, TOY_OTHER_RANGE_MAX};
  }
}

void fillDevice(const DeviceEntry& entry, ToyDeviceStruct& out) {
  ToyDeviceStruct r{};
  r.id = entry.id;
  r.feature_count = static_cast<uint32_t>(entry.features.size());
  r.connected = entry.connected ? 1 : 0;
  r.enabled = entry.enabled ? 1 : 0;
  r.reserved = 0;
  r.battery = entry.battery;
  copyText(r.name, sizeof r.name, entry.name);
  copyText(r.display_name, sizeof r.display_name, entry.displayName);
  out = r;
}

void fillFeature(const FeatureEntry& feature, ToyFeatureStruct& out) {
  ToyFeatureStruct r{};
  r.index = feature.index;
  r.sensor_mask = feature.sensorMask;
  // The record has a fixed number of output slots; further outputs are left out and output_count
  // gives the shortened number. sensor_count stays complete, since sensors are fetched one by one.
  const size_t n = std::min<size_t>(feature.outputs.size(), TOY_MAX_OUTPUTS_PER_FEATURE);
  r.output_count = static_cast<uint32_t>(n);
  r.sensor_count = static_cast<uint32_t>(feature.sensors.size());
  for (size_t i = 0; i < n; ++i) {
    const OutputEntry& o = feature.outputs[i];
    r.outputs[i] = ToyOutputCapsStruct{o.type, o.rangeMin, o.rangeMax, o.maxDurationMs};
  }
  copyText(r.description, sizeof r.description, feature.description);
  out = r;
}

void fillSensor(const FeatureEntry& feature, const SensorEntry& sensor, ToySensorStruct& out) {
  ToySensorStruct r{};
  r.feature_index = feature.index;
  r.sensor_type = sensor.type;
  r.range_min = sensor.rangeMin;
  r.range_max = sensor.rangeMax;
  r.flags = (sensor.readable ? TOY_SENSOR_READABLE : 0u) |
            (sensor.subscribable ? TOY_SENSOR_SUBSCRIBABLE : 0u);
  r.reserved = 0;
  copyText(r.description, sizeof r.description, feature.description);
  out = r;
}

uint32_t sensorCount(const DeviceEntry& entry) {
  size_t n = 0;
  for (const FeatureEntry& f : entry.features) n += f.sensors.size();
  return static_cast<uint32_t>(n);
}

bool sensorAt(const DeviceEntry& entry, uint32_t position, const FeatureEntry*& feature,
              const SensorEntry*& sensor) {
  // With features holding 2, 0 and 3 sensors, position 3 leaves 1 after the first feature and
  // finds the second sensor of the third.
  uint32_t left = position;
  for (const FeatureEntry& f : entry.features) {
    if (f.sensors.empty()) continue;
    if (left < f.sensors.size()) {
      feature = &f;
      sensor = &f.sensors[left];
      return true;
    }
    left -= static_cast<uint32_t>(f.sensors.size());
  }
  // Past the last sensor; feature and sensor keep the caller's values.
  return false;
}

}  // namespace qv::hapticore
