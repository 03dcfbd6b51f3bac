// Whole engines in process, created through the exported functions, with a
// fault-injecting operation table in front of the real back end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "bp/toydev_backend.h"
#include "engine/engine_table.h"
#include "engine/run_engine.h"
#include "fake_bluez/fake_bluez.h"
#include "hapticore/hapticore.h"
#include "hapticore/tests/fault_backend.h"
#include "hapticore/tests/test_support.h"
#include "toydev/simulated.h"

namespace qv::hapticore {
namespace {

using std::chrono::milliseconds;
using testing::Fault;
using testing::Op;

// Runs one engine whose back end sits behind a FaultBackend. A test sets faults through create,
// drives the engine by its handle, and reads backend to see which calls got through.
class FaultyEngine : public ::testing::Test {
 protected:
  // A test that destroys its engine itself must set the handle to 0, or it is destroyed again
  // here. The wrapper captures this fixture, so it must be removed before the fixture goes away.
  void TearDown() override {
    if (engine != 0) hapticore_destroy(engine);
    setBackendWrapper(nullptr);
  }
  // A stopRetryFirst of 0 selects the default delay, and flags of 0 leave Bluetooth off. A failed
  // assertion in here returns from create only, not from the calling test.
  void create(std::function<void(testing::FaultBackend&)> script, uint32_t stopRetryFirst = 0,
              const char* simulated = "simulated-2vibe", uint32_t flags = 0) {
    setBackendWrapper([this, script](std::shared_ptr<Backend> inner) {
      // Taken before inner is moved on the next line, which leaves it empty.
      backendInner = inner;
      backend = std::make_shared<testing::FaultBackend>(std::move(inner));
      // The script runs before the engine receives the back end, so its faults are in place for
      // the very first call.
      script(*backend);
      return backend;
    });
    ToyConfigStruct c{};
    c.struct_size = sizeof c;
    c.flags = flags;
    c.simulated_devices = simulated;
    c.stop_retry_first_ms = stopRetryFirst;
    char text[96];
    ASSERT_EQ(hapticore_create(&c, &engine, text, sizeof text), 0) << text;
  }
  // Polls until an event has this kind and value, and returns everything read, with the match
  // last. On a timeout it returns what had come without a sign of failure, so callers must check
  // the contents. Events behind the match stay queued.
  std::vector<ToyEventStruct> until(uint32_t kind, int32_t value) {
    std::vector<ToyEventStruct> all;
    testing::waitUntil([&] {
      ToyEventStruct e;
      while (toy_poll_event(engine, &e) == 1) {
        all.push_back(e);
        if (e.kind == kind && e.value == value) return true;
      }
      return false;
    });
    return all;
  }

  HapticoreEngine engine = 0;
  // Weak: the real back end must end with its engine, never after it.
  std::weak_ptr<Backend> backendInner;
  std::shared_ptr<testing::FaultBackend> backend;
};

TEST_F(FaultyEngine, AFaultInTheLoopLeavesAnEngineThatOnlyStops) {
  create([](testing::FaultBackend& b) { b.set(Op::DeviceHandle, Fault{.throwWhenCalled = true}); });
  ASSERT_EQ(toy_start_scan(engine), 0);  // the toy's arrival reaches the faulty operation
  // Value 1 marks an end by a fault; an orderly end carries 0. The error that explains it comes
  // directly before, hence size() - 2.
  const auto events = until(TOY_EVENT_ENGINE_STOPPED, 1);
  ASSERT_GE(events.size(), 2u);
  const ToyEventStruct& fault = events[events.size() - 2];
  EXPECT_EQ(fault.kind, TOY_EVENT_ERROR);
  EXPECT_EQ(fault.device, TOY_NO_DEVICE);
  EXPECT_EQ(fault.value, kClassEngine);
  EXPECT_STREQ(fault.text, "engine task panicked");
  EXPECT_EQ(events.back().device, 0u);
  // The fault itself leads to a stop of everything, with no command from the client.
  ASSERT_TRUE(testing::waitUntil([&] { return backend->count(Op::StopAll) >= 1; }));
  EXPECT_EQ(hapticore_running(engine), 0);
  EXPECT_EQ(toy_send_scalar(engine, 0, 0, 1, 0.5f), -9);
  // Counted first, so that the stop requested next can be told from those the fault caused.
  const size_t stops = backend->count(Op::StopAll);
  EXPECT_EQ(toy_stop_all(engine), -9);  // queued anyway, and carried out
  EXPECT_TRUE(testing::waitUntil([&] { return backend->count(Op::StopAll) > stops; }));
  EXPECT_EQ(backend->count(Op::Send), 0u);
}

TEST_F(FaultyEngine, StopOnlyModeRetriesAFailingStopWithOneEpisodeOfEvents) {
  create(
      [](testing::FaultBackend& b) {
        b.set(Op::DeviceHandle, Fault{.throwWhenCalled = true});
        // The first two calls fail and the third works, which makes one episode: a single failing
        // event, then an ended event with value 0.
        b.set(Op::StopAll, Fault{.failTimes = 2, .text = "radio is off"});
      },
      20);
  ASSERT_EQ(toy_start_scan(engine), 0);
  const auto events = until(TOY_EVENT_STOP_ENDED, 0);
  size_t failing = 0;
  for (const auto& e : events)
    if (e.kind == TOY_EVENT_STOP_FAILING) {
      ++failing;
      EXPECT_EQ(e.code, 4u);
      EXPECT_EQ(e.value, kClassBluetoothOff);
      EXPECT_EQ(e.device, TOY_NO_DEVICE);
    }
  EXPECT_EQ(failing, 1u);
  ASSERT_EQ(events.back().kind, TOY_EVENT_STOP_ENDED);
  const auto calls = backend->calls(Op::StopAll);
  ASSERT_EQ(calls.size(), 3u);
  // Starting from the configured 20 ms the delay doubles, so the gaps are at least 20 and 40 ms.
  EXPECT_GE(calls[1].at - calls[0].at, milliseconds(20));
  EXPECT_GE(calls[2].at - calls[1].at, milliseconds(40));
}

TEST_F(FaultyEngine, DestroyEndsWithTheOrderlyStopAsTheLastEvent) {
  create([](testing::FaultBackend&) {});
  ASSERT_EQ(toy_start_scan(engine), 0);
  ASSERT_FALSE(until(TOY_EVENT_DEVICE_ADDED, 0).empty());
  std::shared_ptr<EngineObject> object;
  ASSERT_EQ(EngineTable::instance().resolve(engine, object), 0);
  // The handle is of no use after destroy, so the state is kept to read the last events. The
  // object is released first, so the test does not keep it alive.
  const std::shared_ptr<SharedState> state = object->sharedState();
  object.reset();
  hapticore_destroy(engine);
  engine = 0;
  ASSERT_TRUE(testing::waitUntil([&] { return backend->count(Op::Shutdown) == 1; }));
  // The events are drained only after running turns false; reading sooner could miss the final
  // one.
  ASSERT_TRUE(testing::waitUntil([&] { return !state->running.load(); }));
  std::vector<ToyEventStruct> rest;
  while (auto e = state->events.poll()) rest.push_back(*e);
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(rest.back().kind, TOY_EVENT_ENGINE_STOPPED);
  EXPECT_EQ(rest.back().value, 0);
  EXPECT_EQ(backend->count(Op::StopAll), 1u);
  // The single simulated toy gets its own stop besides the stop of everything.
  EXPECT_EQ(backend->count(Op::StopDevice), 1u);
}

TEST_F(FaultyEngine, TheDeviceSourcesFollowTheSettings) {
  const struct {
    const char* simulated;
    uint32_t flags;
    std::vector<std::string> sources;
  } cases[] = {
      {"", TOY_CONFIG_USE_BLUETOOTH, {"CarnodexCommunicationManager"}},
      {"simulated-2vibe,simulated-rotator,simulated-oscillator",
       0,
       {"SimulatedCommunicationManager"}},
      {"", 0, {}},
  };
  // The Bluetooth manager's adapter comes from our BlueZ stand-in, never
  // from the machine's system bus.
  qv::testing::FakeBluez bluez;
  ASSERT_TRUE(bluez.ok()) << bluez.reason();
  bluez.serve();
  bluez.addAdapter();
  // Set before an engine is created, so that the Bluetooth manager finds this address when it
  // connects.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", bluez.address().c_str(), 1);
  for (const auto& c : cases) {
    create([](testing::FaultBackend&) {}, 0, c.simulated, c.flags);
    std::shared_ptr<EngineObject> object;
    ASSERT_EQ(EngineTable::instance().resolve(engine, object), 0);
    (void)object;
    // The wrapper saw the back end the bridge built.
    auto inner = std::dynamic_pointer_cast<ToydevBackend>(backendInner.lock());
    // The cast and lock succeed only if the wrapped object is a ToydevBackend and is still alive.
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->deviceManager()->sourceNames(), c.sources) << c.simulated;
    // Each simulated device also needs a user record under its address, the protocol name
    // "simulated" and its identifier.
    const auto config = inner->deviceManager()->configuration();
    for (const auto& e : config->simulatedDevices())
      EXPECT_TRUE(config->hasUserRecord({*e.address, "simulated", e.identifier}));
    hapticore_destroy(engine);
    // Cleared so that the next create starts afresh and TearDown does not destroy this engine
    // again.
    engine = 0;
  }
  // The variable belongs to the whole process and would reach later tests.
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

TEST_F(FaultyEngine, ReadsThroughTheBridgeAreConvertedAndCapped) {
  create([](testing::FaultBackend&) {}, 0, "simulated-sensor,simulated-everything");
  auto sensor = toydev::SimulatedToy::newest("simulated-sensor");
  auto everything = toydev::SimulatedToy::newest("simulated-everything");
  // The values are set before the scan because the battery is read without a request once the toy
  // arrives. 250 is above a percentage, and 4000000000 does not fit a signed 32-bit value.
  sensor->setValue(1, toydev::InputType::Battery, 250);
  sensor->setValue(3, toydev::InputType::Pressure, 4000000000);
  everything->setValue(6, toydev::InputType::Rssi, -70);
  ASSERT_EQ(toy_start_scan(engine), 0);
  uint32_t sensorId = 0, everythingId = 0;
  // Toys are told apart by name, so the test does not depend on the order in which they arrive or
  // on the ids they get.
  ASSERT_TRUE(testing::waitUntil([&] {
    ToyEventStruct e;
    while (toy_poll_event(engine, &e) == 1) {
      if (e.kind == TOY_EVENT_DEVICE_ADDED && std::string(e.text) == "Simulated Sensor Toy")
        sensorId = e.device;
      if (e.kind == TOY_EVENT_DEVICE_ADDED && std::string(e.text) == "Simulated Everything")
        everythingId = e.device;
      if (e.kind == TOY_EVENT_BATTERY) {
        EXPECT_EQ(e.value, 100);  // the toy said 250
        return everythingId != 0;
      }
    }
    return false;
  }));
  toy_read_sensor(engine, sensorId, 3, TOY_SENSOR_PRESSURE);
  toy_read_sensor(engine, everythingId, 6, TOY_SENSOR_RSSI);
  // No device has id 7, so the answer is an error event that carries this id and the battery
  // operation as its code.
  toy_read_battery(engine, 7);
  // Keyed by device because the three answers may come in any order.
  std::map<uint32_t, ToyEventStruct> byDevice;
  ASSERT_TRUE(testing::waitUntil([&] {
    ToyEventStruct e;
    while (toy_poll_event(engine, &e) == 1)
      if (e.kind == TOY_EVENT_READING || e.kind == TOY_EVENT_ERROR) byDevice[e.device] = e;
    return byDevice.size() == 3;
  }));
  // The pressure is held at the largest signed 32-bit value instead of wrapping to a negative
  // number.
  EXPECT_EQ(byDevice[sensorId].value, 2147483647);
  EXPECT_EQ(byDevice[everythingId].value, -70);
  EXPECT_EQ(byDevice[7].kind, TOY_EVENT_ERROR);
  EXPECT_STREQ(byDevice[7].text, "unknown device 7");
  EXPECT_EQ(byDevice[7].value, kClassDisconnected);
  EXPECT_EQ(byDevice[7].code, TOY_OP_BATTERY);
}

}  // namespace
}  // namespace qv::hapticore
