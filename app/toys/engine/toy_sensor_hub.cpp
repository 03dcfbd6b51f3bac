/*
 * Tracks which sensors are wanted and which have delivered, in two sets keyed by toy id and sensor
 * index. Back-end events enter through attach(); an accepted reading goes to the sensor source
 * first and then to listeners. Losing a toy clears its samples and source values but leaves the
 * wanted set, from which onRestored() subscribes again.
 */
#include "toys/engine/toy_sensor_hub.h"

#include <vector>

namespace qv::toys {

ToySensorHub::ToySensorHub(ToyBackend& backend, Clock clock, ToyDeviceRegistry& registry,
                           SensorSource& sensorSource)
    : backend_(backend),
      clock_(std::move(clock)),
      registry_(registry),
      sensorSource_(sensorSource) {}

bool ToySensorHub::subscribe(const std::string& deviceId, int sensorIndex) {
  const ToyDevice* device = registry_.find(deviceId);
  const ToySensor* sensor = device ? device->sensor(sensorIndex) : nullptr;
  if (!sensor || !sensor->subscribable) return false;
  // The entry goes in before the back end is called, so a fault raised during that call finds it
  // to erase. A repeated subscribe asks the back end again but announces no change.
  if (subscribed_.insert({deviceId, sensorIndex}).second) notify();
  backend_.subscribeSensor(deviceId, sensorIndex);
  return true;
}

void ToySensorHub::unsubscribe(const std::string& deviceId, int sensorIndex) {
  const SensorRef key{deviceId, sensorIndex};
  const bool was = subscribed_.erase(key) > 0;
  // Cleared even without a subscription, since a one-off read leaves a sample and a source value
  // too.
  samples_.erase(key);
  sensorSource_.clearSensor(deviceId, sensorIndex);
  if (!was) return;
  backend_.unsubscribeSensor(deviceId, sensorIndex);
  notify();
}

void ToySensorHub::unsubscribeAll(const std::string& deviceId) {
  // Collected first, because unsubscribe() erases from the set this loop walks.
  std::vector<int> indices;
  for (const auto& [id, index] : subscribed_) {
    if (id == deviceId) indices.push_back(index);
  }
  for (int index : indices) unsubscribe(deviceId, index);
}

void ToySensorHub::attach(ToyEventStream& events) {
  subscription_.cancel();
  subscription_ = events.listen([this](const ToyBackendEvent& e) { onEvent(e); });
}

void ToySensorHub::onEvent(const ToyBackendEvent& event) {
  if (const auto* r = std::get_if<SensorReading>(&event)) {
    const SensorRef key{r->deviceId, r->sensorIndex};
    // A late reading after unsubscribe is dropped; the answer to a one-off read passes without a
    // subscription.
    if (!r->fromRead && subscribed_.count(key) == 0) return;
    const bool fresh = samples_.insert(key).second;
    sensorSource_.update(r->deviceId, r->sensorIndex, r->normalized);
    readings_.emit(*r);
    if (fresh) notify();
  } else if (const auto* removed = std::get_if<DeviceRemoved>(&event)) {
    dropDevice(removed->deviceId);
  } else if (const auto* gone = std::get_if<DeviceDisconnected>(&event)) {
    dropDevice(gone->deviceId);
  } else if (const auto* fault = std::get_if<ToyFault>(&event)) {
    if (fault->command != ToyCommandKind::sensorSubscribe || !fault->deviceId ||
        !fault->sensorIndex) {
      return;
    }
    if (subscribed_.erase({*fault->deviceId, *fault->sensorIndex}) > 0) notify();
  }
}

void ToySensorHub::dropDevice(const std::string& deviceId) {
  bool removed = false;
  for (auto it = samples_.begin(); it != samples_.end();) {
    if (it->first == deviceId) {
      it = samples_.erase(it);
      removed = true;
    } else {
      ++it;
    }
  }
  sensorSource_.clearDevice(deviceId);
  if (removed) notify();
}

void ToySensorHub::onRestored(const std::string& previousId, const std::string& newId) {
  std::vector<int> indices;
  for (const auto& [id, index] : subscribed_) {
    if (id == previousId) indices.push_back(index);
  }
  // Toy a with sensors 0 and 2, back as b: (a,0) and (a,2) become (b,0) and (b,2). Under an
  // unchanged id the entries stay and only the back end is asked again.
  if (previousId != newId) {
    for (int index : indices) subscribed_.erase({previousId, index});
    std::erase_if(samples_, [&](const SensorRef& key) { return key.first == previousId; });
    sensorSource_.moveDevice(previousId, newId);
  }
  for (int index : indices) {
    subscribed_.insert({newId, index});
    const ToyDevice* device = registry_.find(newId);
    if (device && device->sensor(index)) backend_.subscribeSensor(newId, index);
  }
  if (!indices.empty()) notify();
}

void ToySensorHub::dispose() {
  // Cancelled first, so no event reaches a closed stream.
  subscription_.cancel();
  readings_.close();
  changes_.close();
}

void ToySensorHub::notify() {
  changes_.emit();
}

}  // namespace qv::toys
