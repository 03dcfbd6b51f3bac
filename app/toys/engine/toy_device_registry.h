// The known toys, folded from the back end's events. The link supervisor
// may hold a lost toy in a transitional state through `setHoldFor`.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/subscription.h"
#include "toys/core/ordered_map.h"
#include "toys/core/toy_event_stream.h"
#include "toys/core/toy_model.h"

namespace qv::toys {

class ToyDeviceRegistry {
 public:
  // The state to show for a toy the back end lost, or none for the
  // registry's own rule.
  using HoldFor = std::function<std::optional<ToyConnectionState>(const std::string& deviceId)>;

  ToyDeviceRegistry() = default;
  ToyDeviceRegistry(const ToyDeviceRegistry&) = delete;
  ToyDeviceRegistry& operator=(const ToyDeviceRegistry&) = delete;

  // The known toys in insertion order (a copy).
  std::vector<ToyDevice> devices() const;
  std::optional<ToyDevice> operator[](const std::string& deviceId) const;
  // Without a copy; valid until the registry next changes.
  const ToyDevice* find(const std::string& deviceId) const { return devices_.find(deviceId); }
  std::size_t size() const noexcept { return devices_.size(); }

  // One notification after every change the registry announces.
  EventStream<>& changes() noexcept { return changes_; }
  // The last scan state the back end reported.
  bool scanning() const noexcept { return scanning_; }
  // Why the Bluetooth adapter cannot be used now (off, none), or none.
  const std::optional<ToyError>& adapterError() const noexcept { return adapterError_; }
  void setHoldFor(HoldFor hook) { holdFor_ = std::move(hook); }

  void attach(ToyEventStream& events);
  void apply(const ToyBackendEvent& event);
  // Stores the toy under its id (replacing any) and notifies.
  void setDevice(ToyDevice device);
  // Notifies only when a toy was removed.
  void remove(const std::string& deviceId);
  void dispose();

 private:
  void notify();

  OrderedMap<std::string, ToyDevice> devices_;
  bool scanning_ = false;
  std::optional<ToyError> adapterError_;
  HoldFor holdFor_;
  EventStream<> changes_;
  base::Subscription subscription_;
  bool disposed_ = false;
};

}  // namespace qv::toys
