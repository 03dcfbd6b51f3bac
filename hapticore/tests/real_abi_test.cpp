// The real libhapticore.so over dlopen, with simulated toys (Bluetooth off).
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "hapticore/tests/library_api.h"
#include "hapticore/tests/test_support.h"

namespace qv::hapticore {
namespace {

using testing::LibraryApi;

// The library calls the sink from its own threads while logged() reads on the test thread, so
// gLines is touched only under this lock.
std::mutex gLinesMutex;
std::vector<std::string> gLines;
void collectLine(uint32_t, const char* line) {
  std::lock_guard lock(gLinesMutex);
  gLines.emplace_back(line);
}

class RealLibrary : public ::testing::Test {
 protected:
  // The handle and binding checks come before the first call through api, since toy_set_log_sink
  // is reached through it too. The sink is in place before a test creates an engine, so lines from
  // its start are kept as well.
  void SetUp() override {
    api = &LibraryApi::open(QV_HAPTICORE_PATH);
    ASSERT_NE(api->handle, nullptr) << api->error;
    ASSERT_EQ(api->bound, 32);
    api->toy_set_log_sink(collectLine);
  }
  void TearDown() override {
    // Destroying comes before the sink is taken away, so lines logged during shutdown still
    // arrive. An engine of 0 means none was made or the test gave it up itself.
    if (engine != 0) api->hapticore_destroy(engine);
    api->toy_set_log_sink(nullptr);
  }
  void create(const char* simulated) {
    ToyConfigStruct c{};
    c.struct_size = sizeof c;
    c.flags = 0;
    c.simulated_devices = simulated;
    char text[96] = {};
    ASSERT_EQ(api->hapticore_create(&c, &engine, text, sizeof text), 0) << text;
  }
  // Polls until an event matches (every event seen is kept).
  std::optional<ToyEventStruct> waitFor(uint32_t kind, uint32_t device = TOY_NO_DEVICE,
                                        std::chrono::seconds limit = std::chrono::seconds(10)) {
    std::optional<ToyEventStruct> found;
    testing::waitUntil(
        [&] {
          ToyEventStruct e;
          // Stops at the first match and leaves later events queued for the next waitFor. Events
          // passed over on the way are consumed, so a test must wait for events in the order they
          // arrive.
          while (api->toy_poll_event(engine, &e) == 1) {
            seen.push_back(e);
            if (e.kind == kind && (device == TOY_NO_DEVICE || e.device == device)) {
              found = e;
              return true;
            }
          }
          return false;
        },
        limit);
    return found;
  }
  std::vector<ToyEventStruct> scanned(size_t count) {
    EXPECT_EQ(api->toy_start_scan(engine), 0);
    std::vector<ToyEventStruct> added;
    while (added.size() < count) {
      auto e = waitFor(TOY_EVENT_DEVICE_ADDED);
      // A timeout gives back fewer devices than asked for, which is why callers check the size
      // before they index the result.
      if (!e) break;
      added.push_back(*e);
    }
    return added;
  }
  bool logged(const std::string& part) {
    return testing::waitUntil([&] {
      std::lock_guard lock(gLinesMutex);
      for (const auto& l : gLines)
        if (l.find(part) != std::string::npos) return true;
      return false;
    });
  }

  LibraryApi* api = nullptr;
  HapticoreEngine engine = 0;
  std::vector<ToyEventStruct> seen;
};

TEST_F(RealLibrary, AScanAnnouncesEachSimulatedToyWithItsRecords) {
  // Blanks around the names and the empty entry after the last comma are ignored: two toys come
  // out, not three.
  create(" simulated-2vibe, simulated-sensor ,");
  const auto added = scanned(2);
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(api->toy_device_count(engine), 2);
  bool sawVibe = false, sawSensor = false;
  for (int32_t i = 0; i < 2; ++i) {
    ToyDeviceStruct d;
    // i is a position in the list, while d.id is what the other calls take. The order of the toys
    // is left open, so the name decides which checks apply.
    ASSERT_EQ(api->toy_device_get(engine, i, &d), 0);
    uint64_t hw = 0;
    EXPECT_EQ(api->toy_device_hw_id(engine, d.id, &hw), 0);
    EXPECT_NE(hw, 0u);
    EXPECT_EQ(d.connected, 1);
    EXPECT_EQ(d.enabled, 1);
    if (std::string(d.name) == "Simulated 2-Vibe") {
      sawVibe = true;
      EXPECT_EQ(d.feature_count, 2u);
      ToyFeatureStruct f;
      ASSERT_EQ(api->toy_feature_get(engine, d.id, 1, &f), 0);
      EXPECT_EQ(f.output_count, 1u);
      EXPECT_EQ(f.outputs[0].output_type, 1u);
      EXPECT_EQ(f.outputs[0].range_max, 20);
      EXPECT_STREQ(f.description, "Outer motor");
      EXPECT_EQ(api->toy_sensor_count(engine, d.id), 0);
    } else {
      sawSensor = true;
      EXPECT_STREQ(d.display_name, "Sensor toy");
      EXPECT_EQ(api->toy_sensor_count(engine, d.id), 4);
      ToySensorStruct s;
      ASSERT_EQ(api->toy_sensor_get(engine, d.id, 2, &s), 0);  // the pressure input
      EXPECT_EQ(s.sensor_type, 4u);
      // List positions and feature numbers differ: the sensor at position 2 belongs to feature 3,
      // the number the subscription test passes.
      EXPECT_EQ(s.feature_index, 3u);
      EXPECT_EQ(s.range_min, 0);
      EXPECT_EQ(s.range_max, 2147483647);  // no range given: the default
      EXPECT_EQ(s.flags, 3u);
    }
  }
  EXPECT_TRUE(sawVibe && sawSensor);
  EXPECT_TRUE(waitFor(TOY_EVENT_SCAN_FINISHED));
}

TEST_F(RealLibrary, OutputsAndStopsReachTheToys) {
  create("simulated-2vibe");
  const auto added = scanned(1);
  ASSERT_EQ(added.size(), 1u);
  const uint32_t id = added[0].device;
  EXPECT_EQ(api->toy_send_scalar(engine, id, 1, TOY_OUTPUT_VIBRATE, 0.5f), 0);
  // The level is scaled to the motor's range: 0.5 of 20 gives 10. This wait has to come before the
  // stop, because an output that a stop overtakes in the queue is dropped and its line would not
  // appear.
  EXPECT_TRUE(
      logged("[sim] SimulatedDevice(5A:00:00:00:00:01) simulated-2vibe: vibrate feature 1 = 10"));
  EXPECT_EQ(api->toy_stop_device(engine, id), 0);
  EXPECT_TRUE(logged("simulated-2vibe: stop"));
}

// Released, an engine is gone for its host at once and still stops its
// toys on its own threads.
TEST_F(RealLibrary, AReleasedEngineStopsItsToysWithoutTheHost) {
  create("simulated-2vibe");
  const auto added = scanned(1);
  ASSERT_EQ(added.size(), 1u);
  ASSERT_EQ(api->toy_send_scalar(engine, added[0].device, 1, TOY_OUTPUT_VIBRATE, 0.5f), 0);
  ASSERT_TRUE(logged("simulated-2vibe: vibrate feature 1 = 10"));
  api->hapticore_release(engine);
  EXPECT_EQ(api->hapticore_running(engine), TOY_ERR_HANDLE);
  EXPECT_TRUE(logged("simulated-2vibe: stop"));
  // Keeps TearDown from destroying a handle that was already given up. The checks above use
  // EXPECT, so a failed one still gets here.
  engine = 0;
}

TEST_F(RealLibrary, ABatteryIsReadOnArrivalAndASubscriptionStreams) {
  create("simulated-sensor");
  const auto added = scanned(1);
  ASSERT_EQ(added.size(), 1u);
  const uint32_t id = added[0].device;
  auto battery = waitFor(TOY_EVENT_BATTERY, id);
  ASSERT_TRUE(battery);
  EXPECT_EQ(battery->value, 87);
  ToyDeviceStruct d;
  ASSERT_EQ(api->toy_device_get(engine, 0, &d), 0);
  EXPECT_EQ(d.battery, 87);

  ASSERT_EQ(api->toy_subscribe_sensor(engine, id, 3, TOY_SENSOR_PRESSURE), 0);
  auto on = waitFor(TOY_EVENT_SUBSCRIPTION, id);
  ASSERT_TRUE(on);
  EXPECT_EQ(on->value, 1);
  // The code combines sensor type and feature number, here type 4 on feature 3, as the scan test
  // reads them.
  EXPECT_EQ(on->code, TOY_READING_CODE(4, 3));
  auto reading = waitFor(TOY_EVENT_READING, id);
  ASSERT_TRUE(reading);
  EXPECT_EQ(reading->code, TOY_READING_CODE(4, 3));
  EXPECT_EQ(reading->value, 0);

  ASSERT_EQ(api->toy_read_sensor(engine, id, 4, TOY_SENSOR_POSITION), 0);
  auto once = waitFor(TOY_EVENT_READING, id);
  ASSERT_TRUE(once);
  // The one-shot flag tells a requested reading from a streamed one of the pressure sensor, which
  // is still subscribed.
  EXPECT_EQ(once->code, TOY_READING_ONE_SHOT | TOY_READING_CODE(6, 4));
}

TEST_F(RealLibrary, AnUnknownArchetypeStopsTheEngineFromStarting) {
  ToyConfigStruct c{};
  c.struct_size = sizeof c;
  c.flags = 0;
  // One unknown name fails the whole creation, although the other one is valid.
  c.simulated_devices = "simulated-2vibe,simulated-unicorn";
  char text[96];
  HapticoreEngine e = 0;
  EXPECT_EQ(api->hapticore_create(&c, &e, text, sizeof text), -5);
  EXPECT_STREQ(text, "device config: unknown simulated archetype \"simulated-unicorn\"");
}

TEST_F(RealLibrary, AThousandCreateAndDestroyCyclesLeaveNoThreadOrDescriptor) {
  const int threads = testing::threadCount();
  // SetUp has loaded the library by now, so what it holds open is part of both baselines. Counting
  // opens a descriptor itself, which is in both numbers and cancels out.
  const int fds = testing::descriptorCount();
  for (int i = 0; i < 1000; ++i) {
    HapticoreEngine e = 0;
    ToyConfigStruct c{};
    c.struct_size = sizeof c;
    c.flags = 0;
    ASSERT_EQ(api->hapticore_create(&c, &e, nullptr, 0), 0) << i;
    api->hapticore_destroy(e);
  }
  EXPECT_TRUE(testing::waitUntil([&] { return testing::threadCount() == threads; }));
  EXPECT_TRUE(testing::waitUntil([&] { return testing::descriptorCount() == fds; }));
}

}  // namespace
}  // namespace qv::hapticore
