/*
 * Runs one device registry through a sequence of back-end events sent over a bus, then through
 * direct edits and disposal, checking the stored toys and the change notices. The steps build on
 * the registry state left by the ones before them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "toys/engine/toy_device_registry.h"
#include "toys/testing/scripted_toy_backend.h"

namespace qv::toys {
namespace {

using testing::testToy;
using State = ToyConnectionState;

TEST(ToyDeviceRegistry, FoldsBackEndEvents) {
  ToyDeviceRegistry registry;
  ToyEventBus bus;
  registry.attach(bus);
  int notified = 0;
  auto sub = registry.changes().subscribe([&] { ++notified; });
  const std::optional<State> hold = State::reconnecting;
  // The callback gives a state to show in place of a loss: `held` stays listed as reconnecting
  // even when it is removed, while an empty result lets a loss take its normal course.
  registry.setHoldFor(
      [&](const std::string& id) { return id == "held" ? hold : std::optional<State>{}; });
  const auto stateOf = [&](const std::string& id) -> std::optional<State> {
    if (auto d = registry[id]) return d->state;
    return std::nullopt;
  };

  struct Step {
    const char* what;
    ToyBackendEvent event;
    bool notifies;
    std::function<void()> check;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Notices follow the kind of event, not whether anything changed: a battery or disconnection
  // event for the unknown `zz` still notifies but adds no toy, while sensor, fault and stop events
  // stay silent.
  const Step steps[] = {
      {"added", DeviceAdded{testToy("a")}, true,
       [&] { EXPECT_EQ(stateOf("a"), State::connected); }},
      {"added again replaces in place", DeviceAdded{testToy("a", {}, State::connecting)}, true,
       [&] { EXPECT_EQ(stateOf("a"), State::connecting); }},
      {"held toy", DeviceAdded{testToy("held")}, true, [] {}},
      {"battery clamped", DeviceBattery{"a", 1.7}, true,
       [&] { EXPECT_EQ(registry["a"]->battery, 1.0); }},
      {"battery not a number", DeviceBattery{"a", nan}, true,
       [&] { EXPECT_EQ(registry["a"]->battery, 0.0); }},
      {"battery of an unknown toy", DeviceBattery{"zz", 0.5}, true,
       [&] { EXPECT_EQ(registry.size(), 2u); }},
      {"disconnected", DeviceDisconnected{"a"}, true,
       [&] { EXPECT_EQ(stateOf("a"), State::disconnected); }},
      {"disconnected, unknown", DeviceDisconnected{"zz"}, true, [] {}},
      {"held removal keeps the toy", DeviceRemoved{"held"}, true,
       [&] { EXPECT_EQ(stateOf("held"), State::reconnecting); }},
      {"held disconnection", DeviceDisconnected{"held"}, true,
       [&] { EXPECT_EQ(stateOf("held"), State::reconnecting); }},
      {"removal without a hold", DeviceRemoved{"a"}, true,
       [&] { EXPECT_EQ(stateOf("a"), std::nullopt); }},
      {"scan", ScanStatus{true}, true, [&] { EXPECT_TRUE(registry.scanning()); }},
      {"sensor reading", SensorReading{}, false, [] {}},
      {"fault", ToyFault{.error = ToyTimeout()}, false, [] {}},
      {"stop confirmed", StopConfirmed{}, false, [] {}},
  };
  for (const auto& step : steps) {
    const int before = notified;
    bus.add(step.event);
    // The count is read right after bus.add, so delivery must be immediate.
    EXPECT_EQ(notified - before, step.notifies ? 1 : 0) << step.what;
    step.check();
  }
  // Only `held` is left, `a` having been removed without a hold.
  EXPECT_EQ(registry.devices().size(), 1u);

  registry.remove("nobody");
  const int before = notified;
  registry.setDevice(testToy("b"));
  registry.remove("b");
  EXPECT_EQ(notified - before, 2);

  // Disposal ends the link to the bus, so `c` is neither stored nor announced.
  registry.dispose();
  bus.add(DeviceAdded{testToy("c")});
  EXPECT_FALSE(registry["c"]);
  EXPECT_EQ(notified - before, 2);
}

}  // namespace
}  // namespace qv::toys
