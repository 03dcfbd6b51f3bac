/*
 * Runs a whole Hapticore over a scripted back end in virtual time. A test emits device, sensor and
 * fault events through `inner`, moves time with the scheduler, then reads the recorded back-end
 * calls or the state of the engine's parts. Output is computed in `core->tick()`, so a test that
 * expects a level or a move must tick after setting up sources and mappings. The cases cover the
 * order in which parts hear an event, sensor and automatic mappings, the watchdog, disposal and
 * reconnection.
 */
#include <gtest/gtest.h>

#include <memory>

#include "toys/engine/hapticore.h"
#include "toys/engine/tests/back_end_rig.h"

namespace qv::toys {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedToyBackend;
using K = ToyFeatureKind;

// `inner` points into the back end that `core` owns, so it dangles once `core` is reset.
// `scheduler` and `clock` are declared before `core` and therefore outlive it.
struct Engine {
  Engine() {
    auto backend = std::make_unique<ScriptedToyBackend>(clock, scheduler);
    inner = backend.get();
    // The last argument returns a constant, so whatever the engine derives from it is the same in
    // each run.
    core =
        std::make_unique<Hapticore>(std::move(backend), clock, ToyReconnectPolicy{}.copyWith(true),
                                    scheduler, [] { return 0.5; });
  }
  // A connected toy with a vibrator, a rotator and two sensors (the second
  // cannot be subscribed), enabled under the local grant.
  void addToy(const std::string& id, const std::string& hardwareId = "") {
    ToyDevice toy =
        testing::testToy(id, {K::vibrate, K::rotate}, ToyConnectionState::connected, hardwareId);
    toy.sensors = {ToySensor{.index = 0,
                             .kind = ToySensorKind::pressure,
                             .min = 0,
                             .max = 100,
                             .subscribable = true},
                   ToySensor{.index = 1, .kind = ToySensorKind::button, .readable = true}};
    inner->emit(DeviceAdded{toy});
    core->safety().authorizeLocal();
    core->enableDevice(id);
  }
  // `raw` is on the sensor's 0 to 100 scale: a raw 60 shows up as 0.6 in the learned bounds.
  void reading(const std::string& id, int raw, bool fromRead = false) {
    const ToySensor sensor{.index = 0, .kind = ToySensorKind::pressure, .min = 0, .max = 100};
    inner->emit(SensorReading::of(id, sensor, raw, fromRead));
  }

  base::VirtualScheduler scheduler;
  Clock clock = clockOf(scheduler.clock());
  ScriptedToyBackend* inner = nullptr;
  std::unique_ptr<Hapticore> core;
};

TEST(Hapticore, PartsHearEachEventInConstructionOrder) {
  Engine e;
  e.addToy("1");
  e.core->links().track("1");
  ASSERT_TRUE(e.core->sensors().subscribe("1", 0));
  e.reading("1", 50);
  e.inner->emit(
      ToyFault{.error = ToyWriteFailed(), .deviceId = "1", .command = ToyCommandKind::scalar});

  std::vector<std::string> heard;
  // Keeps the first notice of each part, so `heard` is the order in which the parts first spoke,
  // however many changes one event causes.
  const auto note = [&](const std::string& who) {
    if (std::find(heard.begin(), heard.end(), who) == heard.end()) heard.push_back(who);
  };
  // Subscribed after the setup, whose own notices would otherwise fill `heard`.
  auto s1 = e.core->registry().changes().subscribe([&] { note("registry"); });
  auto s2 = e.core->safety().events().subscribe([&](const SafetyEvent&) { note("safety"); });
  auto s3 = e.core->health().changes().subscribe([&] { note("health"); });
  auto s4 = e.core->links().changes().subscribe([&] { note("links"); });
  auto s5 = e.core->sensors().changes().subscribe([&] { note("sensors"); });
  // Joins the back end's stream after the engine has been constructed, so it hears an event once
  // the engine's parts have dealt with it.
  auto s6 = e.core->backend().events().listen([&](const ToyBackendEvent&) { note("late"); });

  // The registry already shows the held toy when the safety controller
  // stops it, and so on down the line.
  e.inner->emit(DeviceRemoved{"1"});
  EXPECT_EQ(heard, (std::vector<std::string>{"registry", "safety", "links", "sensors", "late"}));
  EXPECT_EQ(e.core->registry()["1"]->state, ToyConnectionState::reconnecting);

  // The restoration reaches the hub (which renews the sensor) before the
  // supervisor's own change notice.
  heard.clear();
  ToyDevice back = testing::testToy("1", {K::vibrate, K::rotate});
  // The returning toy must offer sensor 0 again for the renewal, so its sensor list is copied from
  // the entry the registry still holds.
  back.sensors = e.core->registry()["1"]->sensors;
  e.inner->emit(DeviceAdded{back});
  EXPECT_EQ(heard, (std::vector<std::string>{"registry", "health", "sensors", "links", "late"}));
  // The link came back under the same id, resumed, with its sensor renewed.
  EXPECT_TRUE(e.core->safety().canSend("1"));
  // One call comes from subscribe() in the setup, the other from the renewal.
  EXPECT_EQ(e.inner->count("subscribeSensor"), 2);
}

TEST(Hapticore, MapSensorIsRefusedForBadSensorsAndIdempotent) {
  Engine e;
  e.addToy("1");
  const ActuatorRef vib{"1", 0, K::vibrate};
  struct Case {
    const char* what;
    std::string device;
    int sensor;
  };
  // Each case breaks one condition of a valid mapping; the actuator is valid in all three.
  const Case refused[] = {
      {"no such toy", "9", 0}, {"no such sensor", "1", 5}, {"not subscribable", "1", 1}};
  for (const auto& c : refused) {
    EXPECT_FALSE(
        e.core->mapSensor({.deviceId = c.device, .sensorIndex = c.sensor, .actuator = vib}))
        << c.what;
  }
  // A refusal leaves no trace, neither a mapping nor a subscription.
  EXPECT_TRUE(e.core->sensorMappings().empty());
  EXPECT_EQ(e.inner->count("subscribeSensor"), 0);

  const auto first =
      e.core->mapSensor({.deviceId = "1", .sensorIndex = 0, .actuator = vib, .gain = 2});
  // The same sensor and actuator give the same id, so this replaces the mapping of gain 2 instead
  // of adding a second one.
  const auto again =
      e.core->mapSensor({.deviceId = "1", .sensorIndex = 0, .actuator = vib, .gain = 3});
  ASSERT_TRUE(first && again);
  // The id joins the source id, the signal and the actuator: `sensor`, `s:1/0`, and `1/0` after
  // the arrow.
  EXPECT_EQ(first->id, "sensor:s:1/0->1/0");
  EXPECT_EQ(first->sourceId, "sensor");
  EXPECT_EQ(first->signal, "s:1/0");
  const auto mapped = e.core->sensorMappings();
  ASSERT_EQ(mapped.size(), 1u);
  EXPECT_EQ(mapped[0].gain, 3);
  // Idempotence holds for the mappings, not for the calls: the second mapSensor() subscribes
  // again.
  EXPECT_EQ(e.inner->count("subscribeSensor"), 2);

  // The sensor drives the vibrator once readings come in.
  e.reading("1", 0);
  e.scheduler.advance(10ms);
  // With the earlier reading of 0 this gives the learned bounds a span, and the value lies at its
  // top. The check asks for a level above 0, not for an exact one.
  e.reading("1", 100);
  e.core->tick();
  ASSERT_EQ(e.inner->count("sendScalar"), 1);
  EXPECT_GT(e.inner->callsOf("sendScalar")[0].value, 0);
}

TEST(Hapticore, RemapKeepsSensorAndRemoteMappings) {
  Engine e;
  e.addToy("1");
  auto manual = std::make_shared<ManualSource>(e.clock);
  // A declared signal has no value yet, but that is enough for remapAuto() to map it.
  manual->declare("1/0");
  e.core->mixer().addSource(manual);
  ASSERT_TRUE(
      e.core->mapSensor({.deviceId = "1", .sensorIndex = 0, .actuator = {"1", 1, K::rotate}}));
  // No source called `remote:call` is registered with this mixer, and the mapping must survive the
  // remapping all the same.
  e.core->mixer().addMapping(Mapping{.id = "remote:remote:call:1/0",
                                     .sourceId = "remote:call",
                                     .signal = "1/0",
                                     .actuator = {"1", 0, K::vibrate}});
  e.core->remapAuto();
  // The second run must replace the automatic mapping of the first, not add to it.
  e.core->remapAuto();
  std::vector<std::string> ids;
  for (const auto& m : e.core->mixer().mappings()) ids.push_back(m.id);
  // Kept mappings hold their order, and the automatic ones follow them.
  EXPECT_EQ(ids, (std::vector<std::string>{"sensor:s:1/0->1/1", "remote:remote:call:1/0",
                                           "auto:manual:1/0->1/0"}));
}

TEST(Hapticore, TickDrivesOutputAndTheWatchdog) {
  Engine e;
  e.core->tick();  // nothing at all: no sources, mappings or toys
  e.core->tick();
  EXPECT_TRUE(e.inner->calls().empty());

  ToyDevice toy = testing::testToy("1", {K::linear});
  e.inner->emit(DeviceAdded{toy});
  e.core->safety().authorizeLocal();
  e.core->enableDevice("1");
  auto video = std::make_shared<SignalSource>(e.clock, "video", SourceKind::video);
  e.core->mixer().addSource(video);
  video->set("pos", 0.7);
  e.core->remapAuto();
  e.core->tick();
  EXPECT_EQ(e.inner->callsOf("sendLinear").at(0).value, 0.7);
  // The tracker falls silent: the stroker is left mid-move and nobody feeds
  // its output; after 2 s a tick's watchdog stops it.
  video->set("pos", std::nullopt);
  // 125 steps of 16 ms make 2000 ms since the move. The limit has to be exceeded, so the step
  // after the loop, at 2016 ms, is the first that stops the toy.
  for (int i = 0; i < 125; ++i) {
    e.scheduler.advance(16ms);
    e.core->tick();
  }
  EXPECT_EQ(e.inner->count("stopDevice"), 0);  // exactly 2 s
  e.scheduler.advance(16ms);
  e.core->tick();
  EXPECT_EQ(e.inner->count("stopDevice"), 1);
  // The silent tracker caused no further move: the one at 0.7 is still the only one.
  EXPECT_EQ(e.inner->count("sendLinear"), 1);
}

TEST(Hapticore, DisposeStopsEverythingFirstAndNothingRepeats) {
  Engine e;
  e.addToy("1");
  e.core->links().track("1");
  e.core->tick();
  // Forgets the setup's calls, so that front() below is the first call made by dispose().
  e.inner->clearCalls();
  int closedChanges = 0;
  auto sub = e.core->registry().changes().subscribe([&] { ++closedChanges; });
  auto done = testing::start(e.core->dispose());
  ASSERT_TRUE(done->ok());
  ASSERT_FALSE(e.inner->calls().empty());
  EXPECT_EQ(e.inner->calls().front().op, "stopAll");
  EXPECT_EQ(e.inner->calls().back().op, "dispose");
  EXPECT_TRUE(e.core->safety().halted());
  // Gives any timer left running the time to fire; a second stopAll would show it.
  e.scheduler.advance(5s);
  EXPECT_EQ(e.inner->count("stopAll"), 1);
  e.inner->emit(DeviceRemoved{"1"});
  // The registry no longer listens to the back end, so the removal changes nothing, although the
  // subscription is still held.
  EXPECT_EQ(closedChanges, 0);
  // Destroys the disposed engine while `sub` still exists; at the end of the scope `sub` would go
  // first. `inner` must not be used after this.
  e.core.reset();
}

TEST(Hapticore, SensorSubscriptionsSurviveAReconnectUnderANewId) {
  Engine e;
  e.addToy("1", "HW");
  e.core->links().track("1");
  ASSERT_TRUE(e.core->sensors().subscribe("1", 0));
  e.reading("1", 60);
  EXPECT_TRUE(e.core->sensors().hasSample("1", 0));
  EXPECT_TRUE(e.core->sensorSource().read("s:1/0"));
  // Unsubscribed readings are dropped unless they answer a read.
  e.inner->emit(SensorReading{.deviceId = "1", .sensorIndex = 1, .kind = ToySensorKind::button});
  EXPECT_FALSE(e.core->sensors().hasSample("1", 1));
  e.inner->emit(SensorReading{
      .deviceId = "1", .sensorIndex = 1, .kind = ToySensorKind::button, .fromRead = true});
  EXPECT_TRUE(e.core->sensors().hasSample("1", 1));

  e.inner->emit(DeviceDisconnected{"1"});
  // A lost link takes the value and the sample away but keeps the subscription, which is what gets
  // renewed when the toy returns.
  EXPECT_FALSE(e.core->sensorSource().read("s:1/0"));
  EXPECT_TRUE(e.core->sensors().isSubscribed("1", 0));
  EXPECT_FALSE(e.core->sensors().hasSample("1", 0));

  e.inner->clearCalls();
  // The id is new but the hardware id is still `HW`, and by that the toy is recognised as the old
  // one.
  ToyDevice back =
      testing::testToy("2", {K::vibrate, K::rotate}, ToyConnectionState::connected, "HW");
  back.sensors = e.core->registry()["1"]->sensors;
  e.inner->emit(DeviceAdded{back});
  EXPECT_FALSE(e.core->sensors().isSubscribed("1", 0));
  EXPECT_TRUE(e.core->sensors().isSubscribed("2", 0));
  ASSERT_EQ(e.inner->count("subscribeSensor"), 1);
  EXPECT_EQ(e.inner->callsOf("subscribeSensor")[0].deviceId, "2");
  // The learned bounds moved with the toy.
  ASSERT_NE(e.core->sensorSource().calibrationState("2", 0), nullptr);
  // The highest reading under the old id was raw 60 of 100, hence 0.6.
  EXPECT_EQ(e.core->sensorSource().calibrationState("2", 0)->max, 0.6);

  // A failed subscription leaves the set, so it can be shown and retried.
  e.inner->emit(ToyFault{.error = ToyUnsupportedFeature(),
                         .deviceId = "2",
                         .command = ToyCommandKind::sensorSubscribe,
                         .sensorIndex = 0});
  // Sensor 1 was read but not subscribed, so with sensor 0 gone the set is empty.
  EXPECT_TRUE(e.core->sensors().subscribed().empty());
}

}  // namespace
}  // namespace qv::toys
