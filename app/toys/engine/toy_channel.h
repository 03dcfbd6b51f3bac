// The last stage before the back end: applies a toy's caps (intensity cap,
// ramp limit), quantises levels to the actuator's steps, gates everything
// through the safety controller, sends at most at the toy's output rate,
// sends drops to zero at once, and repeats positive levels every 500 ms so
// the engine library's watchdog keeps seeing traffic while a level is held.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "toys/core/ordered_map.h"
#include "toys/core/toy_model.h"
#include "toys/engine/safety_controller.h"
#include "toys/engine/toy_device_registry.h"

namespace qv::toys {

class ToyChannel {
 public:
  static constexpr Micros kKeepAliveWindow = std::chrono::milliseconds(1500);
  static constexpr Micros kKeepAlive = kKeepAliveWindow / 3;

  ToyChannel(ToyBackend& backend, Clock clock, ToyDeviceRegistry& registry,
             SafetyController& safety);
  ToyChannel(const ToyChannel&) = delete;
  ToyChannel& operator=(const ToyChannel&) = delete;

  const ToyCaps& setCaps(const std::string& deviceId, ToyCaps caps);
  // The toy's caps, or the default ones.
  const ToyCaps& capsFor(const std::string& deviceId) const;

  // Each does nothing unless the toy is known and connected and has a
  // feature of that index and kind.
  void setScalar(const std::string& deviceId, int featureIndex, double level);
  void setRotate(const std::string& deviceId, int featureIndex, bool clockwise, double level);
  void setLinear(const std::string& deviceId, int featureIndex, int durationMs, double position);
  // Sends what is due; the mixer calls it at the end of every tick.
  void pump();

 private:
  enum class Kind { scalar, rotate, linear };
  struct Sample {
    Kind kind = Kind::scalar;
    double level = 0;
    bool clockwise = true;
    int durationMs = 0;
  };
  struct Ramp {
    Micros at{0};
    double level = 0;
  };
  // Small per-feature tables; a toy has a handful of features.
  template <class V>
  using FeatureMap = std::vector<std::pair<int, V>>;
  struct DeviceState {
    std::optional<Micros> lastFlush;
    FeatureMap<Ramp> ramps;
    FeatureMap<Sample> pending;
    FeatureMap<Sample> sent;
    std::vector<int> active;
    bool urgent = false;
  };
  using StatePtr = std::shared_ptr<DeviceState>;

  const ToyFeature* featureOf(const std::string& deviceId, int featureIndex) const;
  StatePtr& stateOf(const std::string& deviceId);
  double shape(const std::string& deviceId, DeviceState& state, const ToyFeature& feature,
               double requested);
  void submit(const std::string& deviceId, int featureIndex, Sample sample);
  void flush(const std::string& deviceId, const StatePtr& state);
  void keepAlive(const std::string& deviceId, const StatePtr& state);
  void send(const std::string& deviceId, int featureIndex, const Sample& sample);
  void onStop(const std::optional<std::string>& deviceId);

  ToyBackend& backend_;
  Clock clock_;
  ToyDeviceRegistry& registry_;
  SafetyController& safety_;
  std::unordered_map<std::string, ToyCaps> caps_;
  OrderedMap<std::string, StatePtr> states_;
  std::vector<std::string> pumpKeys_;
};

}  // namespace qv::toys
