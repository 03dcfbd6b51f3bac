// The toy sensors the engine wants readings from: subscribes and
// unsubscribes them at the back end, accepts readings into the sensor
// source, and keeps subscriptions across a reconnect (also under a new id).
#pragma once

#include <set>
#include <string>
#include <utility>

#include "base/subscription.h"
#include "toys/core/sensor_source.h"
#include "toys/engine/toy_backend.h"
#include "toys/engine/toy_device_registry.h"

namespace qv::toys {

class ToySensorHub {
 public:
  // (device id, sensor index)
  using SensorRef = std::pair<std::string, int>;

  ToySensorHub(ToyBackend& backend, Clock clock, ToyDeviceRegistry& registry,
               SensorSource& sensorSource);
  ToySensorHub(const ToySensorHub&) = delete;
  ToySensorHub& operator=(const ToySensorHub&) = delete;

  // False for an unknown toy or sensor, or one that cannot be subscribed.
  bool subscribe(const std::string& deviceId, int sensorIndex);
  void unsubscribe(const std::string& deviceId, int sensorIndex);
  void unsubscribeAll(const std::string& deviceId);
  bool isSubscribed(const std::string& deviceId, int sensorIndex) const {
    return subscribed_.count({deviceId, sensorIndex}) != 0;
  }
  const std::set<SensorRef>& subscribed() const noexcept { return subscribed_; }
  // Sensors that delivered a reading since they were subscribed or their
  // toy came back.
  bool hasSample(const std::string& deviceId, int sensorIndex) const {
    return samples_.count({deviceId, sensorIndex}) != 0;
  }
  const std::set<SensorRef>& samples() const noexcept { return samples_; }

  // Every accepted reading, after the sensor source has it.
  EventStream<SensorReading>& readings() noexcept { return readings_; }
  // The subscribed set or the samples changed.
  EventStream<>& changes() noexcept { return changes_; }

  void attach(ToyEventStream& events);
  // A lost toy came back, possibly under a new id.
  void onRestored(const std::string& previousId, const std::string& newId);
  void dispose();

 private:
  void onEvent(const ToyBackendEvent& event);
  void dropDevice(const std::string& deviceId);
  void notify();

  ToyBackend& backend_;
  Clock clock_;
  ToyDeviceRegistry& registry_;
  SensorSource& sensorSource_;
  std::set<SensorRef> subscribed_;
  std::set<SensorRef> samples_;
  EventStream<SensorReading> readings_;
  EventStream<> changes_;
  base::Subscription subscription_;
};

}  // namespace qv::toys
