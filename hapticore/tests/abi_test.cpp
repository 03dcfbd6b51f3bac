// The exported interface over dlopen of the scripted test build: handles,
// argument checks, creation and destruction, records.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hapticore/tests/library_api.h"
#include "hapticore/tests/test_support.h"

namespace qv::hapticore {
namespace {

using testing::LibraryApi;
using Clock = std::chrono::steady_clock;

// Gives each test the scripted library with a plan that succeeds, and destroys the engines the
// test leaves behind.
class ScriptedLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    api = &LibraryApi::open(QV_HAPTICORE_SCRIPT_PATH);
    ASSERT_NE(api->handle, nullptr) << api->error;
    ASSERT_EQ(api->bound, 32);
    ASSERT_EQ(api->toy_abi_version(), 4u);
    // The plan belongs to the process, not to an engine, so it is set afresh before each test.
    api->hapticore_script_plan(HAPTICORE_SCRIPT_INIT_OK, nullptr, 0);
  }
  // Runs even when SetUp stopped at a failed assertion, hence the check of the handle before the
  // plan is reset.
  void TearDown() override {
    for (HapticoreEngine e : engines) api->hapticore_destroy(e);
    if (api->handle) api->hapticore_script_plan(HAPTICORE_SCRIPT_INIT_OK, nullptr, 0);
  }
  // A failure is reported but does not stop the test; the caller then gets 0. Engines that were
  // made are noted for TearDown.
  HapticoreEngine create() {
    HapticoreEngine e = 0;
    char text[128] = {};
    EXPECT_EQ(api->hapticore_create(nullptr, &e, text, sizeof text), 0) << text;
    if (e != 0) engines.push_back(e);
    return e;
  }
  // Also forgets the handle, so TearDown does not destroy it a second time.
  void destroy(HapticoreEngine e) {
    api->hapticore_destroy(e);
    std::erase(engines, e);
  }

  LibraryApi* api = nullptr;
  std::vector<HapticoreEngine> engines;
};

// Every status-returning function with valid arguments apart from the handle.
std::vector<std::pair<const char*, std::function<int32_t(LibraryApi&, HapticoreEngine)>>>
statusFunctions() {
  // Static, so the lambdas can write to them without a capture and after this function has
  // returned.
  static ToyEventStruct event;
  static ToyDeviceStruct device;
  static ToyFeatureStruct feature;
  static ToySensorStruct sensor;
  static uint64_t hw;
  return {
      {"running", [](LibraryApi& a, HapticoreEngine e) { return a.hapticore_running(e); }},
      {"rate", [](LibraryApi& a, HapticoreEngine e) { return a.toy_set_rate_limit_hz(e, 30); }},
      {"watchdog", [](LibraryApi& a, HapticoreEngine e) { return a.toy_set_watchdog_ms(e, 0); }},
      {"scan", [](LibraryApi& a, HapticoreEngine e) { return a.toy_start_scan(e); }},
      {"scan_ex", [](LibraryApi& a, HapticoreEngine e) { return a.toy_start_scan_ex(e, 0); }},
      {"stop_scan", [](LibraryApi& a, HapticoreEngine e) { return a.toy_stop_scan(e); }},
      {"scalar",
       [](LibraryApi& a, HapticoreEngine e) { return a.toy_send_scalar(e, 0, 0, 1, .5f); }},
      {"rotate",
       [](LibraryApi& a, HapticoreEngine e) { return a.toy_send_rotate(e, 0, 0, .5f, 1); }},
      {"linear",
       [](LibraryApi& a, HapticoreEngine e) { return a.toy_send_linear(e, 0, 0, .5f, 9); }},
      {"stop_device", [](LibraryApi& a, HapticoreEngine e) { return a.toy_stop_device(e, 0); }},
      {"stop_all", [](LibraryApi& a, HapticoreEngine e) { return a.toy_stop_all(e); }},
      {"battery", [](LibraryApi& a, HapticoreEngine e) { return a.toy_read_battery(e, 0); }},
      {"read", [](LibraryApi& a, HapticoreEngine e) { return a.toy_read_sensor(e, 0, 0, 4); }},
      {"sub", [](LibraryApi& a, HapticoreEngine e) { return a.toy_subscribe_sensor(e, 0, 0, 4); }},
      {"unsub",
       [](LibraryApi& a, HapticoreEngine e) { return a.toy_unsubscribe_sensor(e, 0, 0, 4); }},
      {"enabled",
       [](LibraryApi& a, HapticoreEngine e) { return a.toy_set_device_enabled(e, 0, 1); }},
      {"disconnect",
       [](LibraryApi& a, HapticoreEngine e) { return a.toy_disconnect_device(e, 0); }},
      {"poll", [](LibraryApi& a, HapticoreEngine e) { return a.toy_poll_event(e, &event); }},
      {"count", [](LibraryApi& a, HapticoreEngine e) { return a.toy_device_count(e); }},
      {"device", [](LibraryApi& a, HapticoreEngine e) { return a.toy_device_get(e, 0, &device); }},
      {"hw_id", [](LibraryApi& a, HapticoreEngine e) { return a.toy_device_hw_id(e, 0, &hw); }},
      {"feature",
       [](LibraryApi& a, HapticoreEngine e) { return a.toy_feature_get(e, 0, 0, &feature); }},
      {"sensors", [](LibraryApi& a, HapticoreEngine e) { return a.toy_sensor_count(e, 0); }},
      {"sensor",
       [](LibraryApi& a, HapticoreEngine e) { return a.toy_sensor_get(e, 0, 0, &sensor); }},
  };
}

TEST_F(ScriptedLibrary, BadHandlesGetTheirStatusFromEveryFunction) {
  const HapticoreEngine stale = create();
  destroy(stale);
  // The lowest free slot is taken, so this engine lands where the stale handle points. The two
  // differ only in their generation.
  const HapticoreEngine live = create();  // takes the stale one's slot
  ASSERT_EQ(live & 0xFF, stale & 0xFF);
  ASSERT_NE(live, stale);
  // The shift binds tighter than the |, so the slot byte stays and the generation above it grows
  // by 5: 0x201 would become 0x701.
  const HapticoreEngine otherGeneration = (live & 0xFF) | ((live >> 8) + 5) << 8;
  const struct {
    const char* what;
    HapticoreEngine handle;
    int32_t status;
  } cases[] = {
      {"zero", 0, TOY_ERR_NULL},
      {"zero low byte", HapticoreEngine{0x100}, TOY_ERR_HANDLE},
      {"slot beyond the table", HapticoreEngine{0xFE}, TOY_ERR_HANDLE},
      {"stale", stale, TOY_ERR_HANDLE},
      {"other generation", otherGeneration, TOY_ERR_HANDLE},
  };
  for (const auto& c : cases) {
    for (const auto& [name, fn] : statusFunctions())
      EXPECT_EQ(fn(*api, c.handle), c.status) << c.what << " / " << name;
    // These three return counts, not a status, so a bad handle reads as 0.
    EXPECT_EQ(api->toy_dropped_commands(c.handle), 0u) << c.what;
    EXPECT_EQ(api->toy_rejected_commands(c.handle), 0u) << c.what;
    EXPECT_EQ(api->toy_dropped_events(c.handle), 0u) << c.what;
    // Two of the bad handles name the live engine's slot, so destroying them must not touch it.
    api->hapticore_destroy(c.handle);  // ignored
  }
  // Shows that the live engine survived the calls made with the bad handles.
  EXPECT_EQ(api->hapticore_running(live), 1);
  EXPECT_EQ(api->toy_start_scan(live), 0);
}

// The stale handle tells the order of the checks: had the handle been looked at first, the answer
// would be -10 instead of -1 or -2.
TEST_F(ScriptedLibrary, TypeAndNullChecksComeBeforeTheHandle) {
  const HapticoreEngine stale = create();
  destroy(stale);
  for (HapticoreEngine h : {HapticoreEngine{0}, stale}) {
    // 2 and 8 are the numbers that rotate and linear commands carry, and those have functions of
    // their own. 0 and 10 are refused as well, while 9 is accepted in a later test.
    for (uint32_t type : {2u, 8u, 0u, 10u}) EXPECT_EQ(api->toy_send_scalar(h, 0, 0, type, 1), -2);
    // One below and one above types used elsewhere in these tests: records hold a sensor of type
    // 1, and type 6 is read.
    for (uint32_t type : {0u, 7u}) {
      EXPECT_EQ(api->toy_read_sensor(h, 0, 0, type), -2);
      EXPECT_EQ(api->toy_subscribe_sensor(h, 0, 0, type), -2);
      EXPECT_EQ(api->toy_unsubscribe_sensor(h, 0, 0, type), -2);
    }
    EXPECT_EQ(api->toy_poll_event(h, nullptr), -1);
    EXPECT_EQ(api->toy_device_get(h, 0, nullptr), -1);
    EXPECT_EQ(api->toy_device_hw_id(h, 0, nullptr), -1);
    EXPECT_EQ(api->toy_feature_get(h, 0, 0, nullptr), -1);
    EXPECT_EQ(api->toy_sensor_get(h, 0, 0, nullptr), -1);
  }
  EXPECT_EQ(api->hapticore_create(nullptr, nullptr, nullptr, 0), -1);
}

// The low byte of a handle is the slot, and a zero low byte is not valid, which leaves 255 slots.
TEST_F(ScriptedLibrary, TheTwoHundredFiftySixthEngineIsRefusedUntilASlotFrees) {
  std::vector<HapticoreEngine> all;
  for (int i = 0; i < 255; ++i) {
    HapticoreEngine e = 0;
    ASSERT_EQ(api->hapticore_create(nullptr, &e, nullptr, 0), 0) << i;
    all.push_back(e);
    // Noted at once, so TearDown frees the engines made so far even if a later creation ends the
    // test.
    engines.push_back(e);
  }
  HapticoreEngine refused = 0;
  char text[64];
  EXPECT_EQ(api->hapticore_create(nullptr, &refused, text, sizeof text), -5);
  EXPECT_STREQ(text, "too many haptic device engines");
  EXPECT_EQ(refused, 0u);

  // Destroy two; the lowest free slot is reused with its advanced generation.
  const HapticoreEngine tenth = all[9];
  // Freed before the tenth, so reuse in the order of freeing would pick this slot and fail the
  // check below.
  destroy(all[200]);
  destroy(tenth);
  const HapticoreEngine reused = create();
  EXPECT_EQ(reused & 0xFF, tenth & 0xFF);
  // The slot byte is the same and the part above it is one higher, as from 0x10A to 0x20A. That is
  // why the old handle no longer resolves.
  EXPECT_EQ(reused >> 8, (tenth >> 8) + 1);
  EXPECT_EQ(api->hapticore_running(tenth), -10);
  EXPECT_EQ(api->hapticore_running(reused), 1);
}

// The status is derived from the failure text alone, as the plan carries no code. Text in capitals
// is recognised too, and text that fits no special class falls back to TOY_ERR_CREATE.
TEST_F(ScriptedLibrary, FailedCreationIsClassifiedAndItsTextCopied) {
  const struct {
    const char* text;
    int32_t status;
  } cases[] = {
      {"no bluetooth adapter", TOY_ERR_NO_ADAPTER},
      {"Access denied by the system", TOY_ERR_PERMISSION},
      {"BLUETOOTH IS OFF", TOY_ERR_BLUETOOTH_OFF},
      {"device config: unknown simulated archetype", TOY_ERR_CREATE},
      {"the adapter did not respond", TOY_ERR_CREATE},  // timed out, class 8
  };
  for (const auto& c : cases) {
    api->hapticore_script_plan(HAPTICORE_SCRIPT_INIT_FAIL, c.text, 0);
    HapticoreEngine e = 0;
    char text[96];
    // Filled with a visible character, so the string comparison passes only if the call wrote the
    // terminator itself.
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(api->hapticore_create(nullptr, &e, text, sizeof text), c.status) << c.text;
    EXPECT_STREQ(text, c.text);
    EXPECT_EQ(e, 0u);
  }
  api->hapticore_script_plan(HAPTICORE_SCRIPT_INIT_FAIL, "no bluetooth adapter", 0);
  // One byte has room for the terminator only, so tiny[0] becomes zero and tiny[1] keeps its x.
  char tiny[4] = {'x', 'x', 'x', 'x'};
  HapticoreEngine e = 0;
  EXPECT_EQ(api->hapticore_create(nullptr, &e, tiny, 1), -8);
  EXPECT_EQ(tiny[0], '\0');
  EXPECT_EQ(tiny[1], 'x');
  // Put back because the call before zeroed it; with size 0 it must then stay as it is.
  tiny[0] = 'x';
  EXPECT_EQ(api->hapticore_create(nullptr, &e, tiny, 0), -8);
  EXPECT_EQ(tiny[0], 'x');
  // A null buffer is accepted whatever its size, and the status is still the classified one.
  EXPECT_EQ(api->hapticore_create(nullptr, &e, nullptr, 64), -8);
}

TEST_F(ScriptedLibrary, FailedInitReturnsOnlyOnceTheEngineThreadHasEnded) {
  // Taken before the engine exists, so a return to this count means its threads are gone.
  const int before = testing::threadCount();
  // The scripted task lingers after its failure reply.
  api->hapticore_script_plan(HAPTICORE_SCRIPT_INIT_FAIL, "runtime: broken", 300);
  const auto start = Clock::now();
  HapticoreEngine e = 0;
  EXPECT_EQ(api->hapticore_create(nullptr, &e, nullptr, 0), -5);
  // The failure reply goes out at once, so a call lasting the whole 300 ms must have waited for
  // the thread and not just for the reply.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_TRUE(testing::waitUntil([&] { return testing::threadCount() == before; },
                                 std::chrono::milliseconds(500)));
}

TEST_F(ScriptedLibrary, InitThatNeverAnswersTimesOutAfterTenSecondsAndEndsLater) {
  const int before = testing::threadCount();
  // The task sends no reply and waits for the shutdown flag, so only the creator's own time limit
  // can end the call.
  api->hapticore_script_plan(HAPTICORE_SCRIPT_INIT_SILENT, nullptr, 0);
  const auto start = Clock::now();
  HapticoreEngine e = 0;
  char text[96];
  EXPECT_EQ(api->hapticore_create(nullptr, &e, text, sizeof text), -5);
  const auto took = Clock::now() - start;
  EXPECT_STREQ(text, "Bluetooth adapter init timed out after 10000 ms");
  // The lower bound leaves 10 ms for timer tolerance below the 10000 ms named in the text.
  EXPECT_GE(took, std::chrono::milliseconds(9990));
  EXPECT_LT(took, std::chrono::seconds(12));
  // Create may return before the thread is gone, so its end is polled for.
  EXPECT_TRUE(testing::waitUntil([&] { return testing::threadCount() == before; }));
}

TEST_F(ScriptedLibrary, DestroyOfAHungEngineReturnsAfterAboutTwoAndAHalfSeconds) {
  const int before = testing::threadCount();
  // The hang of 4000 ms is longer than destroy is prepared to wait, so destroy has to return while
  // the thread still lingers.
  api->hapticore_script_plan(HAPTICORE_SCRIPT_INIT_OK, nullptr, 4000);
  const HapticoreEngine e = create();
  const auto start = Clock::now();
  destroy(e);
  const auto took = Clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(2490));
  // Well below the 4000 ms hang, which proves that destroy did not sit it out.
  EXPECT_LT(took, std::chrono::milliseconds(3500));
  // The handle is dead as soon as destroy returns, though the engine's thread still has about 1.5
  // seconds to go.
  EXPECT_EQ(api->hapticore_running(e), -10);
  EXPECT_TRUE(testing::waitUntil([&] { return testing::threadCount() == before; }));
}

TEST_F(ScriptedLibrary, DestroyingTwiceLeavesTheEngineInTheSameSlotAlone) {
  const HapticoreEngine first = create();
  destroy(first);
  const HapticoreEngine second = create();
  ASSERT_EQ(second & 0xFF, first & 0xFF);
  // The old handle still names the slot that second now occupies; only its generation keeps the
  // call from hitting second.
  api->hapticore_destroy(first);
  EXPECT_EQ(api->hapticore_running(second), 1);
  EXPECT_EQ(api->toy_start_scan(second), 0);
}

TEST_F(ScriptedLibrary, AStoppedEngineRefusesCommandsButStillQueuesStops) {
  const HapticoreEngine e = create();
  // The scan command serves as the trigger: when the task executes it, running is cleared while
  // the loop carries on.
  ASSERT_EQ(api->hapticore_script_on_command(e, TOY_CMD_SCAN_AUTO,
                                             HAPTICORE_SCRIPT_ACTION_CLEAR_RUNNING, nullptr),
            0);
  // Registering the action alone changes nothing; the command must be executed first.
  EXPECT_EQ(api->hapticore_running(e), 1);
  EXPECT_EQ(api->toy_start_scan_ex(e, 0), 0);
  // The flag falls on the engine's thread, some time after the scan call has returned.
  ASSERT_TRUE(testing::waitUntil([&] { return api->hapticore_running(e) == 0; }));
  EXPECT_EQ(api->toy_start_scan(e), -9);
  EXPECT_EQ(api->toy_send_scalar(e, 1, 0, 1, 0.5f), -9);
  // The three calls from here on report -9 like the two above, yet their commands are queued and
  // executed.
  EXPECT_EQ(api->toy_stop_all(e), -9);
  EXPECT_EQ(api->toy_stop_device(e, 2), -9);
  EXPECT_EQ(api->toy_disconnect_device(e, 3), -9);
  // Four is the scan plus the three stopping commands. The refused scan and scalar would make it
  // six.
  ASSERT_TRUE(
      testing::waitUntil([&] { return api->hapticore_script_commands(e, nullptr, 0) == 4; }));
  HapticoreScriptCommand done[4];
  api->hapticore_script_commands(e, done, 4);
  EXPECT_EQ(done[0].number, 17u);
  EXPECT_EQ(done[1].number, 11u);
  EXPECT_EQ(done[2].number, 10u);
  EXPECT_EQ(done[2].a, 2u);
  EXPECT_EQ(done[3].number, 20u);
  EXPECT_EQ(done[3].a, 3u);
}

TEST_F(ScriptedLibrary, CommandsCarryTheirArgumentsAsTheTableGivesThem) {
  const HapticoreEngine e = create();
  // Holds all six commands back, so they are executed only after the release below.
  ASSERT_EQ(api->hapticore_script_stall(e, 1), 0);
  api->toy_send_scalar(e, 4, 2, 9, 0.25f);
  api->toy_send_rotate(e, 4, 1, 0.5f, -7);
  api->toy_send_linear(e, 4, 3, 0.75f, 0xFFFFFFFFu);
  api->toy_read_sensor(e, 4, 5, 6);
  api->toy_start_scan_ex(e, 3);
  api->toy_set_device_enabled(e, 4, 42);
  ASSERT_EQ(api->hapticore_script_stall(e, 0), 0);
  ASSERT_TRUE(
      testing::waitUntil([&] { return api->hapticore_script_commands(e, nullptr, 0) == 6; }));
  HapticoreScriptCommand c[6];
  api->hapticore_script_commands(e, c, 6);
  const auto f = [](float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return bits;
  };
  // Floats travel as their bit patterns. The rotate argument -7 becomes 1 and so does the enabled
  // value 42, a duration of 0xFFFFFFFF is capped at 2147483647, and a sensor read puts the type
  // before device and feature. Scan mode 3 is queued as command 16 without arguments, whereas mode
  // 0 gave 17 in the test before.
  const HapticoreScriptCommand expected[] = {
      {9, 4, 2, f(0.25f), 0}, {2, 4, 1, f(0.5f), 1}, {8, 4, 3, f(0.75f), 2147483647},
      {13, 6, 4, 5, 0},       {16, 0, 0, 0, 0},      {19, 4, 1, 0, 0},
  };
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(c[i].number, expected[i].number) << i;
    EXPECT_EQ(c[i].a, expected[i].a) << i;
    EXPECT_EQ(c[i].b, expected[i].b) << i;
    EXPECT_EQ(c[i].c, expected[i].c) << i;
    EXPECT_EQ(c[i].d, expected[i].d) << i;
  }
}

TEST_F(ScriptedLibrary, RecordsAreCopiedWholeWithTheTextRule) {
  const HapticoreEngine e = create();
  ToyDeviceStruct d{};
  d.id = 7;
  d.connected = 1;
  d.enabled = 1;
  d.battery = -1;
  // 62 ASCII bytes, then a three-byte character across the 63-byte cut.
  std::string name(62, 'n');
  name +=
      "\xE2\x82\xAC"
      "tail";
  // The 64 bytes end in the first two bytes of the three-byte character, with no terminator.
  // Reading the record back allows 63 bytes, which would split that character, so the name is cut
  // to the 62 letters.
  std::memcpy(d.name, name.data(), sizeof d.name);  // the script reads at most 64 bytes
  ToyFeatureStruct features[2]{};
  features[0].index = 0;
  features[0].output_count = 1;
  features[0].outputs[0] = {1, 0, 20, 0};
  std::strcpy(features[0].description, "Motor");
  // The index differs from the array position 1, so the checks below can tell the two apart.
  features[1].index = 3;
  std::strcpy(features[1].description, "Sensors");
  // Both sensors name feature index 3. Their types 1 and 4 give the mask 0b1001 that is checked
  // below.
  const ToySensorStruct sensors[2] = {{3, 1, 0, 100, 1, 0, {}}, {3, 4, 0, 2147483647, 3, 0, {}}};
  ASSERT_EQ(api->hapticore_script_put_device(e, &d, features, 2, sensors, 2, 0x1234), 0);

  EXPECT_EQ(api->toy_device_count(e), 1);
  ToyDeviceStruct out;
  // Filled with a nonzero pattern, so any byte the call leaves unwritten shows up in the checks.
  std::memset(&out, 0xAB, sizeof out);
  ASSERT_EQ(api->toy_device_get(e, 0, &out), 0);
  EXPECT_EQ(std::string(out.name), std::string(62, 'n'));
  for (size_t i = 62; i < sizeof out.name; ++i) EXPECT_EQ(out.name[i], '\0') << i;
  EXPECT_EQ(out.display_name[0], '\0');
  EXPECT_EQ(out.reserved, 0);
  EXPECT_EQ(out.feature_count, 2u);

  std::memset(&out, 0xAB, sizeof out);
  EXPECT_EQ(api->toy_device_get(e, 1, &out), -4);
  EXPECT_EQ(static_cast<unsigned char>(out.name[0]), 0xAB);  // untouched on failure
  uint64_t hw = 0;
  // Takes the device id 7, whereas toy_device_get above takes a position in the snapshot.
  EXPECT_EQ(api->toy_device_hw_id(e, 7, &hw), 0);
  EXPECT_EQ(hw, 0x1234u);
  EXPECT_EQ(api->toy_device_hw_id(e, 8, &hw), -4);

  ToyFeatureStruct f;
  // The 1 is the feature's position; the record that comes back carries its index 3.
  ASSERT_EQ(api->toy_feature_get(e, 7, 1, &f), 0);
  EXPECT_EQ(f.index, 3u);
  EXPECT_EQ(f.sensor_count, 2u);
  EXPECT_EQ(f.sensor_mask, 0b1001u);
  EXPECT_EQ(f.output_count, 0u);
  EXPECT_EQ(api->toy_feature_get(e, 7, 2, &f), -4);

  EXPECT_EQ(api->toy_sensor_count(e, 7), 2);
  EXPECT_EQ(api->toy_sensor_count(e, 8), -4);
  ToySensorStruct s;
  // Position 1 is the second sensor of the whole device. Its description is that of the feature it
  // belongs to.
  ASSERT_EQ(api->toy_sensor_get(e, 7, 1, &s), 0);
  EXPECT_EQ(s.feature_index, 3u);
  EXPECT_EQ(s.sensor_type, 4u);
  EXPECT_EQ(s.flags, 3u);
  EXPECT_STREQ(s.description, "Sensors");
  EXPECT_EQ(api->toy_sensor_get(e, 7, 2, &s), -4);
}

}  // namespace
}  // namespace qv::hapticore
