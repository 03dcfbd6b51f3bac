// The output side over a scripted back end: retrying wrapper, registry,
// safety controller and output channel, wired as the engine wires them.
#pragma once

#include "toys/engine/resilient_toy_backend.h"
#include "toys/engine/safety_controller.h"
#include "toys/engine/tests/back_end_rig.h"
#include "toys/engine/toy_channel.h"

namespace qv::toys::testing {

struct ChannelRig : BackEndRig {
  ChannelRig() {
    registry.attach(backend.events());
    safety.attach(backend.events());
  }
  // A connected toy, enabled under the local grant.
  void addToy(const ToyDevice& toy) {
    inner.emit(DeviceAdded{toy});
    safety.authorizeLocal();
    safety.enableDevice(toy.id);
  }
  // The values sent by `op`, in order.
  std::vector<double> sent(const std::string& op) const {
    std::vector<double> out;
    for (const auto& c : inner.callsOf(op)) out.push_back(c.value);
    return out;
  }

  ResilientToyBackend backend{inner, toyScheduler};
  ToyDeviceRegistry registry;
  SafetyController safety{backend, clock, toyScheduler};
  ToyChannel channel{backend, clock, registry, safety};
};

}  // namespace qv::toys::testing
