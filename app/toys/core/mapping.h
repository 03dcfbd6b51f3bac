// How a signal reaches an actuator: the actuator reference, the response
// curve, the blend mode of a source, and the mapping between them, with the
// id forms the system builds.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "toys/core/toy_clock.h"
#include "toys/core/toy_model.h"

namespace qv::toys {

// One actuator of one toy. Equal on device and feature index; the kind
// rides along.
struct ActuatorRef {
  std::string deviceId;
  int featureIndex = 0;
  ToyFeatureKind kind = ToyFeatureKind::vibrate;

  // device id + "/" + feature index.
  std::string key() const { return actuatorKey(deviceId, featureIndex); }
  static std::string actuatorKey(const std::string& deviceId, int featureIndex) {
    return deviceId + "/" + std::to_string(featureIndex);
  }
  bool operator==(const ActuatorRef& o) const noexcept {
    return deviceId == o.deviceId && featureIndex == o.featureIndex;
  }
  // "ActuatorRef(key, kind)".
  std::string toString() const;
};

enum class Curve { linear, easeIn, easeOut, smooth, cubic };
template <>
struct EnumInfo<Curve> {
  static constexpr std::string_view type = "Curve";
  static constexpr std::array<std::string_view, 5> names = {"linear", "easeIn", "easeOut", "smooth",
                                                            "cubic"};
};
// For x in 0..1.
double applyCurve(Curve curve, double x) noexcept;

// The order is the tie-break order of blending: max before override.
enum class BlendMode { max, override };
template <>
struct EnumInfo<BlendMode> {
  static constexpr std::string_view type = "BlendMode";
  static constexpr std::array<std::string_view, 2> names = {"max", "override"};
};

struct Mapping {
  std::string id;  // unique in the mixer
  std::string sourceId;
  std::string signal;  // key inside the source
  ActuatorRef actuator;
  double gain = 1.0;
  Curve curve = Curve::linear;
  double min = 0.0;
  double max = 1.0;
  Micros smoothing{0};
  bool bipolar = false;  // a negative signal turns a rotate actuator the other way
  bool enabled = true;
  std::optional<std::string> durationSignal;  // move time of a linear actuator
  bool isAuto = false;                        // built by the automatic mapper

  bool operator==(const Mapping&) const = default;
};

// "auto:" + source + ":" + signal + "->" + actuator key.
std::string autoMappingId(const std::string& sourceId, const std::string& signal,
                          const std::string& actuatorKey);
// "remote:" + remote source + ":" + actuator key.
std::string remoteMappingId(const std::string& remoteSourceId, const std::string& actuatorKey);
// A toy sensor's signal key: "s:" + device id + "/" + sensor index.
std::string sensorSignalKey(const std::string& deviceId, int sensorIndex);
// "sensor:" + the sensor's signal key + "->" + actuator key.
std::string sensorMappingId(const std::string& deviceId, int sensorIndex,
                            const ActuatorRef& actuator);

}  // namespace qv::toys

template <>
struct std::hash<qv::toys::ActuatorRef> {
  std::size_t operator()(const qv::toys::ActuatorRef& a) const noexcept {
    return std::hash<std::string>{}(a.deviceId) * 31 + std::hash<int>{}(a.featureIndex);
  }
};
