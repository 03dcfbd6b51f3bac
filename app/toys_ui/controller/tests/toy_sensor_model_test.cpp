// The sensor model inside a running controller: the retry ladder, the
// status throttle, stored setups rebound by name and a device restored
// under a new id.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "toys_ui/controller/tests/controller_rig.h"
#include "toys_ui/controller/toy_sensor_model.h"

namespace qv::toys_ui {
namespace {

using namespace std::chrono_literals;
using testing::MemorySlot;
using testing::Rig;
using toys::ToyConnectionState;

// Builds a toy with one pressure sensor for tests that reach the sensor model through a running
// controller. Whether the sensor can be subscribed to decides if going live succeeds or enters the
// retry ladder. The tests then follow the results in the engine: its subscriptions, the
// calibration, the mixer's mappings and the saved document. The model names a sensor by device id
// and index, as in 1/0, so a device that returns under another id has to have its settings moved.
toys::ToyDevice sensorToy(const std::string& id, bool subscribable,
                          ToyConnectionState state = ToyConnectionState::connected,
                          const std::string& name = "Lantern") {
  toys::ToyDevice d = Rig::toy(id, {}, name, state);
  d.sensors = {toys::ToySensor{.index = 0,
                               .kind = toys::ToySensorKind::pressure,
                               .label = "squeeze",
                               .min = 0,
                               .max = 100,
                               .readable = true,
                               .subscribable = subscribable}};
  return d;
}

TEST(ToySensorModel, SevenFailuresInARowRetryAfter1To30SecondsThenStop) {
  for (const bool connected : {true, false}) {
    Rig r;
    ASSERT_TRUE(r.controller->ensureStarted());
    // The sensor cannot be subscribed to, so each attempt fails, whether the toy is connected or
    // not. Both cases climb the same ladder and differ in the message.
    r.add(sensorToy("1", false,
                    connected ? ToyConnectionState::connected : ToyConnectionState::disconnected));
    ToySensorModel& m = *r.controller->sensorModel();
    m.setLive("1/0", true);
    EXPECT_EQ(m.attempts("1/0"), 1);
    const std::string trying = connected
                                   ? "Live readings could not be started. Trying again..."
                                   : "The haptic device is not connected; live readings start "
                                     "when it is back.";
    EXPECT_EQ(m.retryMessage("1/0"), trying);
    int attempt = 1;
    // The first attempt is made by setLive itself. The six waits add up to 61 s and bring the
    // count to 7, and each step is checked 1 ms early to show that no retry comes too soon.
    for (const int seconds : {1, 2, 4, 8, 16, 30}) {
      r.advance(std::chrono::seconds(seconds) - 1ms);
      EXPECT_EQ(m.attempts("1/0"), attempt) << seconds;
      r.advance(1ms);
      EXPECT_EQ(m.attempts("1/0"), ++attempt) << seconds;
    }
    EXPECT_FALSE(m.retryPending("1/0"));
    if (connected) {
      EXPECT_EQ(m.retryMessage("1/0"),
                "Live readings could not be started. Switch Live off and on to try again.");
    }
    // Four times the longest wait passes without another attempt, so the ladder has really ended.
    r.advance(120s);
    EXPECT_EQ(m.attempts("1/0"), 7);
    // Not wanted any more: the retry state goes.
    m.setLive("1/0", false);
    EXPECT_EQ(m.attempts("1/0"), 0);
  }
}

TEST(ToySensorModel, ReadingsCauseAtMostOneStatusPer500ms) {
  Rig r;
  int statuses = 0;
  r.controller->onSensorStatus = [&] { ++statuses; };
  ASSERT_TRUE(r.controller->ensureStarted());
  const auto toy = sensorToy("1", true);
  r.add(toy);
  r.controller->setSensorSharing(true);
  ASSERT_TRUE(r.controller->engine()->sensors().isSubscribed("1", 0));
  const auto reading = [&](int raw) {
    r.inner->emit(toys::SensorReading::of("1", toy.sensors[0], raw, false));
  };
  // At 0 ms nothing is pending and the status goes out at once. The reading at 100 ms has to wait
  // and sets the next status for 600 ms; the one at 200 ms joins it and does not push it back.
  reading(10);
  EXPECT_EQ(statuses, 1);
  r.advance(100ms);
  reading(20);
  r.advance(100ms);
  reading(30);
  EXPECT_EQ(statuses, 1);
  r.advance(399ms);
  EXPECT_EQ(statuses, 1);
  r.advance(1ms);  // 500 ms after the first reading that had to wait
  EXPECT_EQ(statuses, 2);
  const auto values = r.controller->sensorModel()->statusValues("1");
  ASSERT_TRUE(values);
  EXPECT_TRUE(values->contains(0));
  // Sharing off cancels a pending one.
  reading(40);
  // The reading of 40 has a status pending. Switching sharing off must cancel it, or a value would
  // still be sent after the user had stopped sharing; the stored values go as well.
  r.controller->setSensorSharing(false);
  r.advance(1s);
  EXPECT_EQ(statuses, 2);
  EXPECT_FALSE(r.controller->sensorModel()->statusValues("1"));
}

TEST(ToySensorModel, AStoredSetupFollowsItsDeviceByNameAndIsSavedUnderTheNewId) {
  Rig r;
  auto slot = std::make_unique<MemorySlot>();
  MemorySlot* raw = slot.get();
  slot->text = R"({"v":3,"sensors":[
      {"dev":{"id":"old","name":"Lantern"},"i":0,"kind":"pressure","auto":false,"live":true},
      {"dev":{"id":"gone","name":"Other"},"i":0,"kind":"pressure","deadband":0.2}]})";
  r.run(r.controller->attachStore(std::make_shared<ToyStateStore>(std::move(slot))));
  ASSERT_TRUE(r.controller->ensureStarted());
  // The new toy has no hardware id, so the name Lantern is what links it to the setup stored under
  // old. The setup is applied at once: the live flag starts the subscription and the manual range
  // reaches the calibration.
  r.add(sensorToy("new", true));
  ToySensorModel& m = *r.controller->sensorModel();
  EXPECT_TRUE(r.controller->engine()->sensors().isSubscribed("new", 0));  // live
  EXPECT_EQ(m.reboundIds().at("new"), "old");
  const auto* cal = r.controller->engine()->sensorSource().calibrationState("new", 0);
  ASSERT_NE(cal, nullptr);
  EXPECT_FALSE(cal->calibration.autoRange);
  // The flush writes without waiting for the save delay. The setup of the absent device must
  // survive, and the other one is now stored under new, so the next start finds it by id.
  r.run(r.controller->flushPersist());
  ASSERT_EQ(raw->writes, 1);
  const auto doc = nlohmann::json::parse(*raw->text);
  ASSERT_EQ(doc["sensors"].size(), 2u);  // the absent device's setup is kept
  EXPECT_EQ(doc["sensors"][0]["dev"]["id"], "gone");
  EXPECT_EQ(doc["sensors"][1]["dev"]["id"], "new");
  EXPECT_EQ(doc["sensors"][1]["live"], true);
}

TEST(ToySensorModel, ADeviceRestoredUnderANewIdKeepsItsMappingAndLiveFlag) {
  Rig r;
  ASSERT_TRUE(r.controller->ensureStarted());
  r.add(sensorToy("1", true));
  ToySensorModel& m = *r.controller->sensorModel();
  const auto options = m.localOptions();
  ASSERT_EQ(options.size(), 1u);
  EXPECT_EQ(options[0].label, "squeeze (Lantern)");
  // The mapping's key contains the device id twice, as source and as target. When the device comes
  // back as 5, key and signal must both change, or the mapping would go on listening to a device
  // that is gone.
  ASSERT_TRUE(m.createMapping(options[0], {"1", 0, toys::ToyFeatureKind::vibrate}, 1.5));
  m.setLive("1/0", true);
  r.add(sensorToy("5", true));
  // Moves the mapping with its gain of 1.5 and the live flag from 1 to 5. The old key must be
  // empty afterwards, or the toy would have two mappings.
  m.onRestored("1", "5");
  auto& mixer = r.controller->engine()->mixer();
  EXPECT_EQ(mixer.mapping("sensor:s:1/0->1/0"), nullptr);
  const toys::Mapping* moved = mixer.mapping("sensor:s:5/0->5/0");
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->gain, 1.5);
  EXPECT_EQ(moved->signal, "s:5/0");
  m.refreshSharing();
  // Dropping the old subscription reads as a failure of the new one: it
  // comes with the first retry.
  r.advance(1s);
  EXPECT_TRUE(r.controller->engine()->sensors().isSubscribed("5", 0));
  EXPECT_FALSE(r.controller->engine()->sensors().isSubscribed("1", 0));
  // Forgetting the device removes its mapping.
  m.forget("5");
  EXPECT_EQ(mixer.mapping("sensor:s:5/0->5/0"), nullptr);
  EXPECT_FALSE(r.controller->engine()->sensors().isSubscribed("5", 0));
}

}  // namespace
}  // namespace qv::toys_ui
