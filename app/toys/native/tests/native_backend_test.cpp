// The native back end over the library's scripted test build: creation,
// the pump, fault translation, stops, disconnects, crashes and dispose.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/virtual_scheduler.h"
#include "hapticore/hapticore_script.h"
#include "toys/native/native_toy_backend.h"
#include "toys/native/tests/fake_library.h"
#include "toys/testing/task_result.h"

namespace qv::toys {
namespace {

using namespace std::chrono_literals;
using toys::testing::start;

// Runs the native back end against a test build of the engine library that can be scripted: how
// creation ends, which events are queued, and what a command sets off. The fixture binds the
// library's exports, swaps some for counting or fixed-answer functions, and records what the back
// end publishes. Creation and destruction use real worker threads while timers use virtual time,
// so waiting means turning both the Qt loop and the scheduler. Tests mostly run the pump by hand
// and then settle before they look at the recorded events. The global counter and status are reset
// before each test.
struct Script {
  decltype(&::hapticore_script_plan) plan;
  decltype(&::hapticore_script_commands) commands;
  decltype(&::hapticore_script_push_event) push;
  decltype(&::hapticore_script_on_command) onCommand;
  decltype(&::hapticore_script_put_device) putDevice;
};

// Used for the script functions and again for the fixture's ToyNative. Both must reach the same
// loaded library, or a plan or a pushed event would not affect the engine under test.
void* scriptLibrary() {
  return openHapticoreLibraryAt(QV_HAPTICORE_SCRIPT_PATH);
}

// dlsym gives null for a name it cannot find, which is why SetUp asserts on plan before it calls
// it.
Script script() {
  void* lib = scriptLibrary();
  return Script{
      reinterpret_cast<decltype(&::hapticore_script_plan)>(dlsym(lib, "hapticore_script_plan")),
      reinterpret_cast<decltype(&::hapticore_script_commands)>(
          dlsym(lib, "hapticore_script_commands")),
      reinterpret_cast<decltype(&::hapticore_script_push_event)>(
          dlsym(lib, "hapticore_script_push_event")),
      reinterpret_cast<decltype(&::hapticore_script_on_command)>(
          dlsym(lib, "hapticore_script_on_command")),
      reinterpret_cast<decltype(&::hapticore_script_put_device)>(
          dlsym(lib, "hapticore_script_put_device")),
  };
}

// Destroys (and releases, the way a back end going away ends its engine)
// counted, so a test sees the engine a late creation left.
std::atomic<int> gDestroyed{0};
// Kept in globals because the replacements are plain C functions and cannot capture the fixture.
decltype(&::hapticore_destroy) gRealDestroy = nullptr;
decltype(&::hapticore_release) gRealRelease = nullptr;
// Counts only after the real call has returned, so a count of 1 means that the engine is gone, not
// merely on its way. It may run on a worker, hence the atomic counter.
extern "C" void countingDestroy(HapticoreEngine e) {
  gRealDestroy(e);
  gDestroyed.fetch_add(1);
}
extern "C" void countingRelease(HapticoreEngine e) {
  gRealRelease(e);
  gDestroyed.fetch_add(1);
}
// Stops and disconnects answering a chosen status.
std::int32_t gStatus = 0;
// Replaces the library call completely: the engine gets no command, and the back end sees only the
// chosen status.
extern "C" std::int32_t stopDeviceAnswering(HapticoreEngine, std::uint32_t) {
  return gStatus;
}
extern "C" std::int32_t stopAllAnswering(HapticoreEngine) {
  return gStatus;
}
// With status 0 the drop looks accepted, yet no command runs and so no confirmation follows; the
// disconnect stays pending.
extern "C" std::int32_t disconnectAnswering(HapticoreEngine, std::uint32_t) {
  return gStatus;
}

ToyEventStruct eventRecord(std::uint32_t kind, std::uint32_t device, std::int32_t value = 0,
                           std::uint32_t code = 0, const std::string& text = {}) {
  ToyEventStruct e{};
  e.kind = kind;
  e.device = device;
  e.value = value;
  e.code = code;
  toys::testing::setText(e.text, sizeof e.text, text);
  return e;
}

class NativeBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    s = script();
    ASSERT_NE(s.plan, nullptr);
    // The plan takes no engine handle and must be set before creation starts. It outlasts the back
    // end, so TearDown puts it back.
    s.plan(HAPTICORE_SCRIPT_INIT_OK, nullptr, 0);
    // The real pointer is saved before it is replaced; in the other order countingDestroy would
    // call itself.
    gRealDestroy = native.destroy;
    native.destroy = &countingDestroy;
    gRealRelease = native.release;
    ASSERT_NE(gRealRelease, nullptr);
    native.release = &countingRelease;
    gDestroyed = 0;
    gStatus = 0;
  }
  void TearDown() override {
    if (backend) {
      // Waits for the worker to finish before the scheduler and the other members go away. Some
      // tests have disposed already, so a second dispose must complete too.
      auto done = start(backend->dispose());
      ASSERT_TRUE(waitUntil([&] { return done->done; }));
    }
    s.plan(HAPTICORE_SCRIPT_INIT_OK, nullptr, 0);
  }

  void make() {
    // No Bluetooth and no simulated toys, so the only devices are those a test adds.
    backend = NativeToyBackend::create(native, scheduler, {.ble = false, .simulated = {}});
    // Subscribed before the loop turns again, so that even a failed creation is seen.
    sub = backend->events().listen([this](const ToyBackendEvent& e) { seen.push_back(e); });
  }
  // Lets the worker and the loop's zero-delay turns run, without moving
  // virtual time (no pump runs unless a test calls it). Bounded.
  bool waitUntil(const std::function<bool()>& done) {
    // Real time, because the workers run in it and the virtual clock stands still in this loop.
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      scheduler.advance(0ms);
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  // Several rounds, because a turn of one loop can queue work for the other. It does not wait for
  // a worker; use waitUntil for that.
  void settle() {
    for (int i = 0; i < 5; ++i) {
      QCoreApplication::processEvents();
      scheduler.advance(0ms);
    }
  }
  void created() {
    make();
    ASSERT_TRUE(waitUntil([&] { return !backend->creating(); }));
  }
  std::vector<std::uint32_t> executed() {
    std::vector<HapticoreScriptCommand> out(256);
    const int n = s.commands(backend->engine(), out.data(), 256);
    std::vector<std::uint32_t> numbers;
    // The second bound keeps the read inside the buffer should the reported count be larger than
    // 256.
    for (int i = 0; i < n && i < 256; ++i)
      numbers.push_back(out[static_cast<std::size_t>(i)].number);
    return numbers;
  }
  // The engine runs commands on its own time, so a command just sent may not show yet; poll this
  // through waitUntil.
  bool executedCommand(std::uint32_t number) {
    const auto all = executed();
    return std::find(all.begin(), all.end(), number) != all.end();
  }
  // Only queues the event in the engine. The back end learns of it in the next pump run.
  void push(const ToyEventStruct& e) { ASSERT_EQ(s.push(backend->engine(), &e), 0); }
  // Device 7: a vibrator on library feature 0, a linear on feature 2 and a
  // pressure sensor on feature 0; battery 150 %.
  void addToy(std::uint32_t id = 7) {
    auto d = toys::testing::deviceRecord(id, "Lantern", 150);
    d.record.feature_count = 2;
    const ToyFeatureStruct features[2] = {toys::testing::featureRecord(0, {{1, 20}}),
                                          toys::testing::featureRecord(2, {{8, 100}})};
    const ToySensorStruct sensors[1] = {toys::testing::sensorRecord(0, 4, 0, 100, 3)};
    // The device must be in the library before its event is pumped: the event carries only an id
    // and a name, while battery, features, sensors and hardware id come from the record.
    ASSERT_EQ(s.putDevice(backend->engine(), &d.record, features, 2, sensors, 1, 0x5a), 0);
    push(eventRecord(TOY_EVENT_DEVICE_ADDED, id, 0, 0, "Lantern"));
    backend->pump();
    settle();
  }
  template <class E>
  std::vector<E> seenOf() const {
    std::vector<E> out;
    for (const auto& e : seen)
      if (const E* x = std::get_if<E>(&e)) out.push_back(*x);
    return out;
  }

  Script s{};
  ToyNative native{scriptLibrary()};
  base::VirtualScheduler scheduler;
  // Declared after native and scheduler so that it is destroyed before them.
  std::unique_ptr<NativeToyBackend> backend;
  std::vector<ToyBackendEvent> seen;
  base::Subscription sub;
};

TEST_F(NativeBackend, ScanWaitsForCreationWhileOutputsAndStopsDoNothing) {
  make();
  ASSERT_TRUE(backend->creating());
  auto scan = start(backend->startScan());
  backend->stopAll();
  backend->sendScalar("7", 0, 0.5);
  backend->readBattery("7");
  EXPECT_FALSE(scan->done);
  ASSERT_TRUE(waitUntil([&] { return scan->done; }));
  ASSERT_TRUE(scan->ok());
  ASSERT_TRUE(waitUntil([&] { return executedCommand(TOY_CMD_SCAN_USER); }));
  // The stop, the level and the battery read made during creation were dropped, not kept for
  // later; only the scan waited.
  EXPECT_EQ(executed(), std::vector<std::uint32_t>{TOY_CMD_SCAN_USER});
  settle();
  ASSERT_EQ(seenOf<ScanStatus>().size(), 1u);
  EXPECT_TRUE(seenOf<ScanStatus>()[0].scanning);
  EXPECT_EQ(backend->pumpPeriodMs(), 50);
}

TEST_F(NativeBackend, DisposeDuringCreationDestroysTheLateEngineWithoutACrash) {
  make();
  auto disposed = start(backend->dispose());
  // Both are awaited: the engine did not exist when dispose was called, so a finished dispose does
  // not by itself show that the late engine is gone.
  ASSERT_TRUE(waitUntil([&] { return disposed->done && gDestroyed.load() == 1; }));
  settle();
  // Giving up a creation is not a failure, so no BackendCrashed may appear.
  EXPECT_TRUE(seen.empty());
  auto scan = start(backend->startScan());
  ASSERT_TRUE(waitUntil([&] { return scan->done; }));
  auto error = scan->errorAs<HapticoreException>();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), "startScan: engine disposed");
}

TEST_F(NativeBackend, DisposeCompletesOnlyOnceTheEngineIsDestroyed) {
  created();
  auto disposed = start(backend->dispose());
  ASSERT_TRUE(waitUntil([&] { return disposed->done; }));
  // Read at once, without waiting: a dispose that completed before the worker had destroyed the
  // engine would fail here.
  EXPECT_EQ(gDestroyed.load(), 1);
  EXPECT_TRUE(disposed->ok());
  backend.reset();
}

TEST_F(NativeBackend, CreationFailuresMapTheirStatusOrTheirText) {
  struct Case {
    const char* text;
    int status;
    ToyErrorKind kind;
  };
  // Only the text is planned; the status is what the library is expected to report with it. The
  // last two cases share -5, so the text alone separates engineFailure from unknown.
  const Case cases[] = {
      {"permission denied by policy", -6, ToyErrorKind::permissionDenied},
      {"bluetooth is off", -7, ToyErrorKind::adapterOff},
      {"no bluetooth adapter", -8, ToyErrorKind::adapterUnavailable},
      {"the runtime broke", -5, ToyErrorKind::engineFailure},
      {"something odd", -5, ToyErrorKind::unknown},
  };
  for (const auto& c : cases) {
    s.plan(HAPTICORE_SCRIPT_INIT_FAIL, c.text, 0);
    seen.clear();
    make();
    ASSERT_TRUE(waitUntil([&] { return !backend->creating(); })) << c.text;
    settle();
    const auto crashes = seenOf<BackendCrashed>();
    ASSERT_EQ(crashes.size(), 1u) << c.text;
    EXPECT_EQ(crashes[0].error, ToyError::ofKind(c.kind, c.text)) << c.text;
    auto scan = start(backend->startScan());
    ASSERT_TRUE(waitUntil([&] { return scan->done; }));
    auto error = scan->errorAs<HapticoreException>();
    ASSERT_TRUE(error) << c.text;
    EXPECT_EQ(error->message(),
              "engine create failed (" + std::to_string(c.status) + "): " + c.text);
    // Without an engine there is nothing to poll, so the pump never starts.
    EXPECT_EQ(backend->pumpPeriodMs(), 0);
    auto done = start(backend->dispose());
    ASSERT_TRUE(waitUntil([&] { return done->done; }));
    backend.reset();
  }
}

TEST_F(NativeBackend, APumpRunTakesAtMost256Events) {
  created();
  for (int i = 0; i < 300; ++i) push(eventRecord(TOY_EVENT_SCAN_FINISHED, 0));
  backend->pump();
  settle();
  // The other 44 stay queued in the engine for the next run, so a flood of events cannot hold the
  // main loop.
  EXPECT_EQ(seenOf<ScanStatus>().size(), 256u);
  backend->pump();
  settle();
  EXPECT_EQ(seenOf<ScanStatus>().size(), 300u);
}

TEST_F(NativeBackend, EventsBecomeBackendEvents) {
  created();
  addToy();
  const auto added = seenOf<DeviceAdded>();
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].device.id, "7");
  EXPECT_EQ(added[0].device.battery, 1.0);  // the record's 150 %
  EXPECT_EQ(added[0].device.hardwareId, "5a");
  seen.clear();
  // Levels are clamped to 0..1: 150 % becomes 1.0 and -5 becomes 0.0. The reading for the unknown
  // device 8 is dropped.
  push(eventRecord(TOY_EVENT_BATTERY, 7, 150));
  push(eventRecord(TOY_EVENT_BATTERY, 7, -5));
  push(eventRecord(TOY_EVENT_BATTERY, 8, 40));  // unknown device
  // A value of 0 means the stop ended without an acknowledgement, and TOY_NO_DEVICE becomes an
  // empty device id.
  push(eventRecord(TOY_EVENT_STOP_ENDED, TOY_NO_DEVICE, 0));
  // Library feature 2 is the toy's second feature, so the fault must name index 1.
  push(eventRecord(TOY_EVENT_ERROR, 7, 7, TOY_POSITION_ERROR_CODE(2), "write failed"));
  // Type 4 on feature 0 matches the sensor from addToy, and the one-shot flag comes out as
  // fromRead.
  push(eventRecord(TOY_EVENT_READING, 7, 42, TOY_READING_CODE(4, 0) | TOY_READING_ONE_SHOT));
  // The value 2 stands for a subscription that is active again after an interruption, so both
  // active and resumed are set.
  push(eventRecord(TOY_EVENT_SUBSCRIPTION, 7, 2, TOY_READING_CODE(4, 0)));
  push(eventRecord(TOY_EVENT_READING, 7, 42, TOY_READING_CODE(5, 0)));  // no such sensor
  push(eventRecord(TOY_EVENT_WATCHDOG, 7));
  backend->pump();
  // Readings come out after every other queued event: the removal waits.
  push(eventRecord(TOY_EVENT_DEVICE_REMOVED, 7));
  push(eventRecord(TOY_EVENT_DEVICE_REMOVED, 7));
  backend->pump();
  settle();
  const auto batteries = seenOf<DeviceBattery>();
  ASSERT_EQ(batteries.size(), 2u);
  EXPECT_EQ(batteries[0].level, 1.0);
  EXPECT_EQ(batteries[1].level, 0.0);
  const auto stops = seenOf<StopConfirmed>();
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].deviceId, std::nullopt);  // the stop of every device
  EXPECT_FALSE(stops[0].acknowledged);
  const auto faults = seenOf<ToyFault>();
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_EQ(faults[0].command, ToyCommandKind::linear);
  EXPECT_EQ(faults[0].featureIndex, 1);
  const auto readings = seenOf<SensorReading>();
  ASSERT_EQ(readings.size(), 1u);
  EXPECT_EQ(readings[0].sensorIndex, 0);
  EXPECT_EQ(readings[0].raw, 42);
  EXPECT_TRUE(readings[0].fromRead);
  const auto subs = seenOf<SensorSubscription>();
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_TRUE(subs[0].active && subs[0].resumed);
  // The first removal forgets the toy, so the second finds no device and publishes nothing.
  EXPECT_EQ(seenOf<DeviceRemoved>().size(), 1u);
}

TEST_F(NativeBackend, OutputsReachTheLibraryByItsNumbering) {
  created();
  addToy();
  backend->sendScalar("7", 0, 0.5);
  backend->sendScalar("7", 1, 0.5);  // the linear takes no level
  backend->sendLinear("7", 1, 0.25, -40);
  backend->sendRotate("7", 0, 0.5, true);  // no rotator
  backend->sendScalar("7", 5, 0.5);
  backend->subscribeSensor("7", 0);
  backend->readBattery("7");
  // The battery read was sent last, so once it has run the earlier commands have run too.
  ASSERT_TRUE(waitUntil([&] { return executedCommand(TOY_CMD_READ_BATTERY); }));
  std::vector<HapticoreScriptCommand> out(32);
  const int n = s.commands(backend->engine(), out.data(), 32);
  // Seven calls give four commands: the level for the linear, the rotation without a rotator and
  // the level for the missing feature 5 are dropped.
  ASSERT_EQ(n, 4);
  EXPECT_EQ(out[0].number, 1u);  // vibrate on library feature 0
  EXPECT_EQ(out[0].b, 0u);
  EXPECT_EQ(out[1].number, 8u);  // position with duration on feature 2, 0 ms
  EXPECT_EQ(out[1].b, 2u);
  EXPECT_EQ(out[2].number, static_cast<std::uint32_t>(TOY_CMD_SUBSCRIBE));
  EXPECT_EQ(out[3].number, static_cast<std::uint32_t>(TOY_CMD_READ_BATTERY));
}

TEST_F(NativeBackend, RefusedStopsAreReportedAsNotConfirmed) {
  // Replaced before creation, because the back end keeps its own copy of the function table.
  native.stopDevice = &stopDeviceAnswering;
  native.stopAll = &stopAllAnswering;
  created();
  addToy();
  for (const int status : {TOY_ERR_NOT_RUNNING, TOY_ERR_HANDLE, TOY_OK, TOY_ERR_LANE_FULL}) {
    gStatus = status;
    seen.clear();
    backend->stopDevice("7");
    backend->stopAll();
    backend->stopDevice("99");  // unknown: nothing at all
    settle();
    const auto faults = seenOf<ToyFault>();
    // A full lane is not reported as a failed stop, unlike a stopped engine or a bad handle.
    if (status == TOY_OK || status == TOY_ERR_LANE_FULL) {
      EXPECT_TRUE(faults.empty()) << status;
      continue;
    }
    // One for device 7 and one for the stop of all; the unknown device 99 adds none.
    ASSERT_EQ(faults.size(), 2u) << status;
    EXPECT_EQ(faults[0].error, HapticoreFailure("Stop FAILED – power off the device", "7"));
    EXPECT_EQ(faults[0].command, ToyCommandKind::stop);
    EXPECT_EQ(faults[1].deviceId, std::nullopt);
    EXPECT_EQ(faults[1].error, HapticoreFailure("Stop FAILED – power off the device"));
  }
}

TEST_F(NativeBackend, AConfirmedDisconnectRefusesTheNextConnectUntilTheToyIsBack) {
  created();
  addToy();
  const ToyEventStruct done = eventRecord(TOY_EVENT_DISCONNECTED, 7, 0);
  // The confirmation is queued when the engine runs the disconnect, so it cannot come before the
  // back end has asked for it.
  ASSERT_EQ(
      s.onCommand(backend->engine(), TOY_CMD_DISCONNECT, HAPTICORE_SCRIPT_ACTION_PUSH_EVENT, &done),
      0);
  auto drop = start(backend->disconnect("7"));
  ASSERT_TRUE(waitUntil([&] {
    // Virtual time stands still here, so without this call no pump would read the confirmation.
    backend->pump();
    return drop->done;
  }));
  ASSERT_TRUE(drop->ok());
  settle();
  ASSERT_EQ(seenOf<DeviceDisconnected>().size(), 1u);
  auto refused = start(backend->connect("7"));
  ASSERT_TRUE(waitUntil([&] { return refused->done; }));
  auto error = refused->errorAs<HapticoreException>();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), "device 7 was disconnected; scan to pair it again");
  EXPECT_EQ(error->error(), ToyConnectionLost("disconnected by the user", "7"));
  // The engine reports it again: a fresh record, usable.
  addToy();
  seen.clear();
  auto again = start(backend->connect("7"));
  ASSERT_TRUE(waitUntil([&] { return again->done; }));
  EXPECT_TRUE(again->ok());
  settle();
  ASSERT_EQ(seenOf<DeviceAdded>().size(), 1u);
  EXPECT_EQ(seenOf<DeviceAdded>()[0].device.state, ToyConnectionState::connected);
  // A connect to an id that was never seen completes without an error, unlike one to a toy the
  // user disconnected.
  auto unknown = start(backend->connect("99"));
  ASSERT_TRUE(waitUntil([&] { return unknown->done; }));
  EXPECT_TRUE(unknown->ok());
}

TEST_F(NativeBackend, DisconnectFailuresAndTimeOut) {
  created();
  addToy();
  // Not confirmed within 10 s.
  auto late = start(backend->disconnect("7"));
  settle();
  // This also runs the 50 ms pump many times, but no confirmation was scripted, so only the time
  // limit can end the task.
  scheduler.advance(10s);
  ASSERT_TRUE(waitUntil([&] { return late->done; }));
  auto timeout = late->errorAs<HapticoreException>();
  ASSERT_TRUE(timeout);
  EXPECT_EQ(timeout->message(), "disconnect of 7 not confirmed");
  EXPECT_EQ(timeout->error(), ToyTimeout("the link drop was not confirmed", "7"));
  // The engine reports the drop as failed.
  auto failed = start(backend->disconnect("7"));
  settle();
  // The code ties the error to the disconnect, and the value 4 becomes a busy device in the task's
  // exception.
  push(eventRecord(TOY_EVENT_ERROR, 7, 4, TOY_OP_DISCONNECT, "peer busy"));
  backend->pump();
  ASSERT_TRUE(waitUntil([&] { return failed->done; }));
  auto fault = failed->errorAs<HapticoreException>();
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->message(), "disconnect failed: peer busy");
  EXPECT_EQ(fault->error(), ToyDeviceBusy("peer busy", "7"));
  settle();
  // The refused drop both fails its task and publishes a fault. The timeout before it published
  // none, so the total is one.
  ASSERT_EQ(seenOf<ToyFault>().size(), 1u);
  EXPECT_EQ(seenOf<ToyFault>()[0].command, ToyCommandKind::disconnect);
  // A full lane, and a status the check refuses.
  native.disconnectDevice = &disconnectAnswering;
  // Dropped without dispose, so this engine ends through countingRelease and gives the first of
  // the two counts awaited at the end.
  backend.reset();
  created();
  addToy();
  for (const auto& [status, message] : std::vector<std::pair<int, std::string>>{
           {TOY_ERR_LANE_FULL, "disconnect queue full"},
           {TOY_ERR_UNKNOWN, "disconnectDevice failed (-4)"}}) {
    gStatus = status;
    auto r = start(backend->disconnect("7"));
    ASSERT_TRUE(waitUntil([&] { return r->done; }));
    auto e = r->errorAs<HapticoreException>();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message(), message);
  }
  // A pending one fails when the back end is disposed.
  gStatus = 0;
  auto pending = start(backend->disconnect("7"));
  settle();
  auto disposed = start(backend->dispose());
  // The replaced call never leads to a confirmation and the clock stands still, so it is dispose
  // that ends the pending task. The second count is this engine's.
  ASSERT_TRUE(waitUntil([&] { return pending->done && disposed->done && gDestroyed.load() == 2; }));
  EXPECT_EQ(pending->errorAs<HapticoreException>()->message(), "engine disposed");
}

TEST_F(NativeBackend, AnEngineStopCrashesTheBackEndOnce) {
  created();
  addToy();
  auto pending = start(backend->disconnect("7"));
  settle();
  push(eventRecord(TOY_EVENT_ENGINE_STOPPED, 0, 1));
  // A second stop event in the same run must neither publish another crash nor replace the first
  // one's error.
  push(eventRecord(TOY_EVENT_ENGINE_STOPPED, 0, 0));
  backend->pump();
  ASSERT_TRUE(waitUntil([&] { return pending->done; }));
  settle();
  EXPECT_EQ(pending->errorAs<HapticoreException>()->message(),
            "haptic device engine is not running: Stop FAILED – power off the device");
  const auto crashes = seenOf<BackendCrashed>();
  ASSERT_EQ(crashes.size(), 1u);
  EXPECT_EQ(crashes[0].error, HapticoreFailure("engine task panicked"));
  EXPECT_TRUE(backend->crashed());
  EXPECT_EQ(backend->pumpPeriodMs(), 250);
  // Outputs are dropped; stops are still sent and not confirmed.
  seen.clear();
  backend->sendScalar("7", 0, 0.5);
  backend->stopAll();
  settle();
  // The stop is reported as unconfirmed even though it is still sent to the crashed engine.
  ASSERT_EQ(seenOf<ToyFault>().size(), 1u);
  EXPECT_EQ(seenOf<ToyFault>()[0].error.detail(), "Stop FAILED – power off the device");
  ASSERT_TRUE(waitUntil([&] { return executedCommand(TOY_CMD_STOP_ALL); }));
  // Number 1 is the vibrate command. The level was sent before the stop, so with the stop already
  // run it would be listed by now.
  EXPECT_FALSE(executedCommand(1));
  auto scan = start(backend->startScan());
  ASSERT_TRUE(waitUntil([&] { return scan->done; }));
  EXPECT_EQ(scan->errorAs<HapticoreException>()->message(),
            "haptic device engine is not running: Stop FAILED – power off the device");
  // The slower pump goes on reading the engine's events.
  push(eventRecord(TOY_EVENT_BATTERY, 7, 30));
  // One full period of the slower pump; 50 ms would no longer be enough to read the event.
  scheduler.advance(250ms);
  settle();
  EXPECT_EQ(seenOf<DeviceBattery>().size(), 1u);
}

}  // namespace
}  // namespace qv::toys
