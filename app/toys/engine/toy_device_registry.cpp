/*
 * Keeps the known toys, the scan state and the adapter error current by applying back end events
 * one at a time, and announces each handled event even if nothing changed. When a toy is lost, the
 * hold hook is asked first; without an answer a removed toy is erased and a disconnected one stays
 * listed as disconnected. After dispose, events and setDevice have no effect.
 */
#include "toys/engine/toy_device_registry.h"

#include <type_traits>

#include "toys/core/toy_values.h"

namespace qv::toys {

std::vector<ToyDevice> ToyDeviceRegistry::devices() const {
  std::vector<ToyDevice> out;
  out.reserve(devices_.size());
  for (const auto& [id, device] : devices_) out.push_back(device);
  return out;
}

std::optional<ToyDevice> ToyDeviceRegistry::operator[](const std::string& deviceId) const {
  if (const ToyDevice* d = devices_.find(deviceId)) return *d;
  return std::nullopt;
}

void ToyDeviceRegistry::attach(ToyEventStream& events) {
  // Dropping the earlier subscription first means that attaching again does not apply events
  // twice.
  subscription_.cancel();
  subscription_ = events.listen([this](const ToyBackendEvent& e) { apply(e); });
}

void ToyDeviceRegistry::apply(const ToyBackendEvent& event) {
  if (disposed_) return;
  std::visit(
      [this](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, DeviceAdded>) {
          devices_.put(e.device.id, e.device);
          notify();
        } else if constexpr (std::is_same_v<E, DeviceRemoved>) {
          const auto held = holdFor_ ? holdFor_(e.deviceId) : std::nullopt;
          ToyDevice* known = devices_.find(e.deviceId);
          // A hold only keeps a toy that is already listed; an unknown id is not added.
          if (held && known) {
            known->state = *held;
          } else {
            devices_.erase(e.deviceId);
          }
          notify();
        } else if constexpr (std::is_same_v<E, DeviceDisconnected>) {
          if (ToyDevice* known = devices_.find(e.deviceId)) {
            const auto held = holdFor_ ? holdFor_(e.deviceId) : std::nullopt;
            known->state = held.value_or(ToyConnectionState::disconnected);
          }
          notify();
        } else if constexpr (std::is_same_v<E, DeviceBattery>) {
          if (ToyDevice* known = devices_.find(e.deviceId)) known->battery = clampLevel(e.level);
          notify();
        } else if constexpr (std::is_same_v<E, ScanStatus>) {
          scanning_ = e.scanning;
          notify();
        } else if constexpr (std::is_same_v<E, AdapterState>) {
          adapterError_ = e.error;
          // A scan does not go on without an adapter.
          if (e.error) scanning_ = false;
          notify();
        }
      },
      event);
}

void ToyDeviceRegistry::setDevice(ToyDevice device) {
  if (disposed_) return;
  // The id is copied out first because the device is moved from in the next call.
  const std::string id = device.id;
  devices_.put(id, std::move(device));
  notify();
}

void ToyDeviceRegistry::remove(const std::string& deviceId) {
  if (devices_.erase(deviceId)) notify();
}

void ToyDeviceRegistry::dispose() {
  // Set first, so an event that still arrives during the teardown is ignored by apply.
  disposed_ = true;
  subscription_.cancel();
  changes_.close();
}

void ToyDeviceRegistry::notify() {
  changes_.emit();
}

}  // namespace qv::toys
