#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "hapticore/hapticore.h"
#include "model/device_entry.h"

namespace qv::hapticore {

// The record text rule: at most size - 1 bytes, cut before a character that
// would be split, the rest of the field zero. Nothing is written when size
// is 0.
void copyText(char* field, size_t size, std::string_view text);

// FNV-1a (64-bit) of the address text; 0 stays for "no address", a hash of
// 0 becomes 1.
uint64_t hardwareId(std::optional<std::string_view> address);

// Default range of a sensor type the device gave none for.
SensorRange defaultSensorRange(uint32_t sensorType);

void fillDevice(const DeviceEntry& entry, ToyDeviceStruct& out);
void fillFeature(const FeatureEntry& feature, ToyFeatureStruct& out);
void fillSensor(const FeatureEntry& feature, const SensorEntry& sensor, ToySensorStruct& out);

uint32_t sensorCount(const DeviceEntry& entry);
// Sensor positions number a device's sensors across its features in order.
bool sensorAt(const DeviceEntry& entry, uint32_t position, const FeatureEntry*& feature,
              const SensorEntry*& sensor);

}  // namespace qv::hapticore
