/*
 * Turns the engine's C records into the application's device model. readNativeDevice searches the
 * engine's snapshot for one device number, gathers that device's raw features and sensors, and
 * passes them through expandFeatures and keepSensors, which drop the types not offered and number
 * the rest. An application index is therefore also the position in the actuators or sensors
 * vector, while the library's own index and type travel beside it for calls in the other
 * direction. Text fields go through nativeText, so malformed bytes do not reach the model.
 */
#include "toys/native/native_device.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/utf8.h"

namespace qv::toys {

namespace {

// More feature or sensor records than any toy has: a count beyond it is a
// broken record, and reading billions of positions would stall the loop.
constexpr std::int32_t kMaxRecordsPerDevice = 256;

// TOY_OUTPUT_POSITION has no case because expandFeatures rewrites it to the type with duration
// before asking. An output without a kind is dropped there.
std::optional<ToyFeatureKind> featureKindOf(std::uint32_t outputType) noexcept {
  switch (outputType) {
    case TOY_OUTPUT_VIBRATE:
      return ToyFeatureKind::vibrate;
    case TOY_OUTPUT_ROTATE:
      return ToyFeatureKind::rotate;
    case TOY_OUTPUT_OSCILLATE:
      return ToyFeatureKind::oscillate;
    case TOY_OUTPUT_CONSTRICT:
      return ToyFeatureKind::constrict;
    case TOY_OUTPUT_POSITION_WITH_DURATION:
      return ToyFeatureKind::linear;
    default:
      return std::nullopt;
  }
}

std::optional<ToySensorKind> sensorKindOf(std::uint32_t sensorType) noexcept {
  switch (sensorType) {
    case TOY_SENSOR_RSSI:
      return ToySensorKind::rssi;
    case TOY_SENSOR_BUTTON:
      return ToySensorKind::button;
    case TOY_SENSOR_PRESSURE:
      return ToySensorKind::pressure;
    case TOY_SENSOR_DEPTH:
      return ToySensorKind::depth;
    case TOY_SENSOR_POSITION:
      return ToySensorKind::position;
    default:
      return std::nullopt;  // battery arrives as its own event
  }
}

// Decodes one sequence at `i`; the code point, or none when malformed
// (then one byte is consumed).
std::optional<char32_t> nextCodePoint(std::string_view s, std::size_t& i) noexcept {
  // Needs i < s.size(); the caller's loop condition ensures it.
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  // min is the smallest code point that needs a sequence of this length, which lets the check at
  // the end refuse overlong forms: C0 80 decodes to 0, below its min of 0x80.
  int len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return std::nullopt;
  }
  // A sequence cut off by the end of the text gives up its lead byte only, and the bytes after it
  // are tried again by themselves: E2 82 at the end yields two failures, hence two U+FFFD.
  if (i + static_cast<std::size_t>(len) > s.size()) {
    ++i;
    return std::nullopt;
  }
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    // The byte that broke the sequence is not consumed, so in C3 41 the letter A still comes
    // through on the next call.
    if ((b & 0xC0) != 0x80) {
      ++i;
      return std::nullopt;
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // Well-formed bits can still be no valid UTF-8: overlong forms, values past U+10FFFF and
  // surrogates are refused here.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return std::nullopt;
  }
  i += static_cast<std::size_t>(len);
  return cp;
}

}  // namespace

std::string nativeText(const char* field, std::size_t size) {
  // The search is bounded by size, so a field filled to its last byte without a NUL is taken whole
  // and not read past its end.
  const void* nul = std::memchr(field, 0, size);
  const std::size_t n =
      nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : size;
  const std::string_view raw(field, n);
  std::string out;
  out.reserve(n);
  for (std::size_t i = 0; i < raw.size();) {
    // Valid sequences are copied as their original bytes; the decoded value only tells that they
    // are valid. A bad byte grows to the three bytes of U+FFFD, so the reserved n is a starting
    // size and not a limit.
    const std::size_t at = i;
    if (auto cp = nextCodePoint(raw, i)) {
      out.append(raw.substr(at, i - at));
    } else {
      base::appendUtf8(out, 0xFFFD);
    }
  }
  return out;
}

std::vector<NativeActuator> expandFeatures(const std::vector<NativeFeatureInfo>& features) {
  std::vector<NativeActuator> out;
  for (const NativeFeatureInfo& f : features) {
    // Without this a feature listing both position types would yield two linear actuators with the
    // same native index. The whole list is searched first because the two may come in either
    // order.
    const bool hasType8 =
        std::any_of(f.outputs.begin(), f.outputs.end(), [](const NativeOutputCaps& c) {
          return c.outputType == TOY_OUTPUT_POSITION_WITH_DURATION;
        });
    for (const NativeOutputCaps& c : f.outputs) {
      std::uint32_t type = c.outputType;
      if (type == TOY_OUTPUT_POSITION) {
        if (hasType8) continue;
        type = TOY_OUTPUT_POSITION_WITH_DURATION;
      }
      const auto kind = featureKindOf(type);
      if (!kind) continue;
      // Counts kept actuators across all features. A vibrate feature followed by one with both
      // position types gives index 0 for vibrate and index 1 for linear.
      const int index = static_cast<int>(out.size());
      // A step count of zero or less becomes 1, so the model has at least one step.
      out.push_back(NativeActuator{ToyFeature(index, *kind, c.steps > 0 ? c.steps : 1),
                                   f.nativeFeatureIndex, type});
    }
  }
  return out;
}

std::vector<NativeSensor> keepSensors(const std::vector<NativeSensorInfo>& sensors) {
  std::vector<NativeSensor> out;
  for (const NativeSensorInfo& s : sensors) {
    const auto kind = sensorKindOf(s.sensorType);
    if (!kind) continue;
    ToySensor sensor;
    // Taken before the push, so it is the position the sensor is about to get. If the first of
    // three records has a type not offered, the other two become 0 and 1.
    sensor.index = static_cast<int>(out.size());
    sensor.kind = *kind;
    sensor.label = s.label;
    sensor.min = s.min;
    sensor.max = s.max;
    sensor.readable = s.readable;
    sensor.subscribable = s.subscribable;
    out.push_back(NativeSensor{std::move(sensor), s.nativeIndex, s.sensorType});
  }
  return out;
}

std::optional<std::string> hardwareIdText(std::uint64_t value) {
  if (value == 0) return std::nullopt;
  // The value is read as signed: all 64 bits set gives "-1", and 0x1f gives "1f". With only the
  // top bit set, the unsigned negation below yields the same bits again, so the text is
  // "-8000000000000000".
  const auto v = static_cast<std::int64_t>(value);
  static constexpr char kDigits[] = "0123456789abcdef";
  // The magnitude of a negative value, computed without overflow.
  std::uint64_t magnitude = v < 0 ? ~value + 1 : value;
  std::string digits;
  while (magnitude != 0) {
    // The lowest digit comes out first, so each one goes in front. Zero has returned already,
    // which means at least one digit is produced.
    digits.insert(digits.begin(), kDigits[magnitude & 0xF]);
    magnitude >>= 4;
  }
  return v < 0 ? "-" + digits : digits;
}

// The result equals the sensor's position in the vector, since keepSensors numbered it, and
// callers index sensors with it directly.
std::optional<int> NativeDevice::sensorIndexOf(std::uint32_t nativeFeatureIndex,
                                               std::uint32_t sensorType) const noexcept {
  for (const NativeSensor& s : sensors) {
    if (s.nativeIndex == nativeFeatureIndex && s.sensorType == sensorType) return s.sensor.index;
  }
  return std::nullopt;
}

const NativeActuator* NativeDevice::actuator(int featureIndex) const noexcept {
  // The sign is tested before the cast, because -1 as an unsigned size would be huge. The returned
  // pointer refers into the vector and lasts only as long as this record does.
  if (featureIndex < 0 || static_cast<std::size_t>(featureIndex) >= actuators.size())
    return nullptr;
  return &actuators[static_cast<std::size_t>(featureIndex)];
}

const NativeSensor* NativeDevice::sensor(int sensorIndex) const noexcept {
  if (sensorIndex < 0 || static_cast<std::size_t>(sensorIndex) >= sensors.size()) return nullptr;
  return &sensors[static_cast<std::size_t>(sensorIndex)];
}

ToyDevice NativeDevice::toModel(const std::string& id) const {
  ToyDevice d;
  d.id = id;
  d.name = name;
  d.state = state;
  // The model has no "unknown" for this field: a missing hardware id becomes an empty string,
  // while battery stays optional.
  d.hardwareId = hardwareId.value_or(std::string());
  d.battery = battery;
  d.features.reserve(actuators.size());
  for (const NativeActuator& a : actuators) d.features.push_back(a.feature);
  d.sensors.reserve(sensors.size());
  for (const NativeSensor& s : sensors) d.sensors.push_back(s.sensor);
  return d;
}

namespace {

std::vector<NativeSensorInfo> readSensors(const ToyNative& native, HapticoreEngine engine,
                                          std::uint32_t device) {
  std::vector<NativeSensorInfo> out;
  // A negative count, like zero, ends in an empty list.
  const std::int32_t count = std::min(native.sensorCount(engine, device), kMaxRecordsPerDevice);
  if (count < 1) return out;
  auto record = std::make_unique<ToySensorStruct>();  // zero-filled, freed on every path
  for (std::int32_t i = 0; i < count; ++i) {
    // One unreadable record costs only that sensor. The buffer is reused on each round, so what is
    // kept must be copied out before the next read.
    if (native.sensorGet(engine, device, static_cast<std::uint32_t>(i), record.get()) != 0)
      continue;
    NativeSensorInfo s;
    s.nativeIndex = record->feature_index;
    s.sensorType = record->sensor_type;
    s.min = record->range_min;
    s.max = record->range_max;
    s.readable = (record->flags & TOY_SENSOR_READABLE) != 0;
    s.subscribable = (record->flags & TOY_SENSOR_SUBSCRIBABLE) != 0;
    s.label = nativeText(record->description, sizeof record->description);
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace

std::optional<NativeDevice> readNativeDevice(const ToyNative& native, HapticoreEngine engine,
                                             std::uint32_t deviceNumber) {
  const std::int32_t count = native.deviceCount(engine);
  auto record = std::make_unique<ToyDeviceStruct>();
  auto feature = std::make_unique<ToyFeatureStruct>();
  for (std::int32_t i = 0; i < count; ++i) {
    // An unreadable record is skipped, so the search still reaches a device listed after it.
    if (native.deviceGet(engine, static_cast<std::uint32_t>(i), record.get()) != 0) continue;
    if (record->id != deviceNumber) continue;
    std::vector<NativeFeatureInfo> features;
    const std::uint32_t featureCount =
        std::min<std::uint32_t>(record->feature_count, kMaxRecordsPerDevice);
    for (std::uint32_t f = 0; f < featureCount; ++f) {
      if (native.featureGet(engine, deviceNumber, f, feature.get()) != 0) continue;
      NativeFeatureInfo info;
      // Later commands address the feature by the index the record reports, which need not be the
      // loop position f.
      info.nativeFeatureIndex = feature->index;
      // Clamped to the length of the outputs array; a larger count in the record would read past
      // its end.
      const std::uint32_t outputs = std::min(feature->output_count, TOY_MAX_OUTPUTS_PER_FEATURE);
      for (std::uint32_t o = 0; o < outputs; ++o) {
        info.outputs.push_back(
            NativeOutputCaps{feature->outputs[o].output_type, feature->outputs[o].range_max});
      }
      features.push_back(std::move(info));
    }
    NativeDevice d;
    d.nativeId = deviceNumber;
    d.name = nativeText(record->display_name, sizeof record->display_name);
    // The display name is preferred; the plain name fills in when it is empty.
    if (d.name.empty()) d.name = nativeText(record->name, sizeof record->name);
    d.actuators = expandFeatures(features);
    d.sensors = keepSensors(readSensors(native, engine, deviceNumber));
    // Both values are optional: a failed id query leaves hardwareId unset, and a negative battery
    // level leaves battery unset. A level of 85 becomes 0.85 and 150 becomes 1.0.
    std::uint64_t hw = 0;
    if (native.deviceHwId(engine, deviceNumber, &hw) == 0) d.hardwareId = hardwareIdText(hw);
    // A level above 100 % would leave ToyDevice's range.
    if (record->battery >= 0) d.battery = std::min(record->battery, 100) / 100.0;
    d.state =
        record->enabled != 0 ? ToyConnectionState::connected : ToyConnectionState::disconnected;
    return d;
  }
  return std::nullopt;
}

}  // namespace qv::toys
