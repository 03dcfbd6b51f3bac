// The signal source of toy sensors ("sensor"): it learns each sensor's
// resting and highest values, applies a deadband, an optional inversion
// and smoothing, and publishes the calibrated value under the sensor's
// signal key ("s:" + device + "/" + index), with the raw one under ".raw".
#pragma once

#include <optional>
#include <string>

#include "toys/core/ordered_map.h"
#include "toys/core/signal_source.h"

namespace qv::toys {

struct SensorCalibration {
  bool autoRange = true;   // learn the bounds from the readings
  double deadband = 0.05;  // share of the range below which the output is 0
  Micros smoothing = std::chrono::milliseconds(100);  // time constant; 0 or less: off
  bool invert = false;
  double minSpan = 0.05;  // below this range the output is 0

  bool operator==(const SensorCalibration&) const = default;
};

// What the sensor source knows of one sensor.
struct SensorCalState {
  SensorCalibration calibration;
  std::optional<double> rest;  // resting value, 0..1
  std::optional<double> max;   // highest value, 0..1
  bool restFixed = false;      // restored from settings, not learned any more
  bool maxFixed = false;
  std::optional<double> smoothed;
  std::optional<Micros> smoothedAt;
  std::optional<double> value;  // last calibrated, signed value
  std::optional<Micros> valueAt;
};

class SensorSource final : public SignalSource {
 public:
  static constexpr Micros kStaleAfter = std::chrono::seconds(1);

  explicit SensorSource(Clock clock);

  // One normalised reading (-1..1).
  void update(const std::string& deviceId, int sensorIndex, double normalized);
  // The last calibrated value, unless older than 1 s.
  std::optional<double> calibratedValue(const std::string& deviceId, int sensorIndex) const;
  // Bounds from stored settings; nothing changes when max is below rest.
  void restoreBounds(const std::string& deviceId, int sensorIndex, std::optional<double> max,
                     std::optional<double> rest);
  void setCalibration(const std::string& deviceId, int sensorIndex,
                      const SensorCalibration& calibration);
  // What is known of the sensor, or nothing before its first use.
  const SensorCalState* calibrationState(const std::string& deviceId, int sensorIndex) const {
    return cal_.find(sensorSignalKey(deviceId, sensorIndex));
  }
  // The sensor's signals and its smoothed and calibrated values go; the
  // learned bounds stay.
  void clearSensor(const std::string& deviceId, int sensorIndex);
  void clearDevice(const std::string& deviceId);
  // A toy that came back under a new id takes its sensors' states along.
  void moveDevice(const std::string& previousId, const std::string& newId);

 private:
  SensorCalState& stateOf(const std::string& key);
  void forget(SensorCalState& state);

  OrderedMap<std::string, SensorCalState> cal_;
};

}  // namespace qv::toys
