// The application's haptic engine: owns every part of the toy control core
// and wires them to one back end. The toy controller builds one, calls
// `tick` every 16 ms on the main loop and disposes it when it restarts it.
//
// Every back-end event reaches the engine's listeners synchronously in this
// order: registry, safety controller, health, link supervisor, sensor hub;
// listeners added later come after them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>

#include "base/scheduler.h"
#include "toys/core/auto_mapper.h"
#include "toys/core/sensor_source.h"
#include "toys/core/toy_health.h"
#include "toys/engine/mixer.h"
#include "toys/engine/resilient_toy_backend.h"
#include "toys/engine/safety_controller.h"
#include "toys/engine/toy_channel.h"
#include "toys/engine/toy_device_registry.h"
#include "toys/engine/toy_link_supervisor.h"
#include "toys/engine/toy_scheduler.h"
#include "toys/engine/toy_sensor_hub.h"

namespace qv::toys {

// What `Hapticore::mapSensor` maps where.
struct SensorMappingRequest {
  std::string deviceId;
  int sensorIndex = 0;
  ActuatorRef actuator;
  double gain = 1.0;
  Curve curve = Curve::linear;
  bool bipolar = false;
};

class Hapticore {
 public:
  // scheduler: the main loop's (a QtScheduler in the product); random: the
  // link supervisor's reconnect jitter, a seeded std::mt19937_64 unless
  // given.
  Hapticore(std::unique_ptr<ToyBackend> backend, Clock clock, ToyReconnectPolicy policy,
            base::Scheduler& scheduler, ToyLinkSupervisor::RandomSource random = {});
  ~Hapticore();
  Hapticore(const Hapticore&) = delete;
  Hapticore& operator=(const Hapticore&) = delete;

  // One step: the mixer's tick (sources, mappings, channel), then the
  // watchdog.
  void tick();
  void enableDevice(const std::string& deviceId) { safety_.enableDevice(deviceId); }
  // Subscribes the sensor and maps its calibrated signal onto the actuator;
  // nothing (and no change) when the hub refuses the sensor.
  std::optional<Mapping> mapSensor(const SensorMappingRequest& request);
  // The mixer's mappings that read the sensor source, in its order.
  std::vector<Mapping> sensorMappings() const;
  // Rebuilds the automatic mappings; sensor and remote mappings stay.
  void remapAuto();
  static std::string sensorMappingId(const std::string& deviceId, int sensorIndex,
                                     const ActuatorRef& actuator) {
    return toys::sensorMappingId(deviceId, sensorIndex, actuator);
  }
  // Stops every output, then shuts the parts down one after the other.
  QCoro::Task<> dispose();

  ResilientToyBackend& backend() noexcept { return backend_; }
  ToyBackend& innerBackend() noexcept { return *innerBackend_; }
  TimerToyScheduler& scheduler() noexcept { return scheduler_; }
  ToyHealth& health() noexcept { return health_; }
  ToyLinkSupervisor& links() noexcept { return links_; }
  const Clock& clock() const noexcept { return clock_; }
  const AutoMapper& autoMapper() const noexcept { return autoMapper_; }
  ToyDeviceRegistry& registry() noexcept { return registry_; }
  SafetyController& safety() noexcept { return safety_; }
  ToyChannel& channel() noexcept { return channel_; }
  Mixer& mixer() noexcept { return mixer_; }
  SensorSource& sensorSource() noexcept { return *sensorSource_; }
  ToySensorHub& sensors() noexcept { return sensors_; }

 private:
  ResilientToyBackend& attachEarlyParts();

  // In construction order; later parts rely on earlier ones.
  std::unique_ptr<ToyBackend> innerBackend_;
  Clock clock_;
  AutoMapper autoMapper_;
  TimerToyScheduler scheduler_;
  ResilientToyBackend backend_;
  ToyDeviceRegistry registry_;
  SafetyController safety_;
  ToyHealth health_;
  ToyLinkSupervisor links_;
  ToyChannel channel_;
  Mixer mixer_;
  std::shared_ptr<SensorSource> sensorSource_;
  ToySensorHub sensors_;
  base::Subscription restoredSubscription_;
  bool disposed_ = false;
};

}  // namespace qv::toys
