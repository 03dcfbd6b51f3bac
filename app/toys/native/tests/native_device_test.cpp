// The device snapshot: feature expansion, sensors, hardware ids and the
// record reading rules, over in-process snapshot functions.
#include <gtest/gtest.h>

#include "toys/native/native_device.h"
#include "toys/native/native_events.h"
#include "toys/native/tests/fake_library.h"

namespace qv::toys {
namespace {

using K = ToyFeatureKind;
using testing::deviceRecord;
using testing::featureRecord;
using testing::gFake;
using testing::sensorRecord;

// What one actuator should become. There is no application index here, because the row's position
// in the expected list is that index.
struct ActuatorRow {
  K kind;
  int steps;
  std::uint32_t nativeFeature;
  std::uint32_t outputType;
};

// Each actuator has two addresses: its index in the application, counted across the whole device,
// and the engine's feature index with an output type. In the third case vibrate and rotate share
// engine feature 0 but are 0 and 1 here, and the linear on engine feature 1 is 2.
TEST(NativeDeviceFeatures, ExpandIntoActuatorsNumberedAcrossTheDevice) {
  struct Case {
    const char* name;
    std::vector<NativeFeatureInfo> features;
    std::vector<ActuatorRow> expected;
  };
  // Outputs that give no actuator use up no number: with 5, 6 and 9 skipped, the oscillate on
  // engine feature 1 is index 0 and the constrict on feature 2 is index 1. Two outputs of the same
  // type in one feature both stay, as the last case shows.
  const std::vector<Case> cases = {
      {"types 7 and 8 give only the 8", {{0, {{7, 100}, {8, 100}}}}, {{K::linear, 100, 0, 8}}},
      {"a lone 7 is a linear of type 8", {{3, {{7, 50}}}}, {{K::linear, 50, 3, 8}}},
      {"vibrate and rotate, then linear",
       {{0, {{1, 20}, {2, 20}}}, {1, {{8, 100}}}},
       {{K::vibrate, 20, 0, 1}, {K::rotate, 20, 0, 2}, {K::linear, 100, 1, 8}}},
      {"types 5, 6 and 9 leave no gap",
       {{0, {{5, 10}, {6, 1}}}, {1, {{9, 1}, {3, 20}}}, {2, {{4, 8}}}},
       {{K::oscillate, 20, 1, 3}, {K::constrict, 8, 2, 4}}},
      {"no positive steps gives 1",
       {{0, {{1, 0}, {1, -4}}}},
       {{K::vibrate, 1, 0, 1}, {K::vibrate, 1, 0, 1}}},
  };
  for (const auto& c : cases) {
    const auto actuators = expandFeatures(c.features);
    // Fatal, because the loop below indexes both lists by the same position.
    ASSERT_EQ(actuators.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < actuators.size(); ++i) {
      const auto& a = actuators[i];
      const auto& e = c.expected[i];
      EXPECT_EQ(a.feature, ToyFeature(static_cast<int>(i), e.kind, e.steps)) << c.name << " #" << i;
      EXPECT_EQ(a.nativeFeatureIndex, e.nativeFeature) << c.name << " #" << i;
      EXPECT_EQ(a.outputType, e.outputType) << c.name << " #" << i;
    }
  }
}

TEST(NativeDeviceSensors, OfferedTypesOnlyWithoutGapsAndFoundByFeatureAndType) {
  // Each record starts with the engine's feature index and sensor type. Two of the five are
  // dropped, and the rest become 0, 1 and 2 while keeping their engine pairs (0, 4), (1, 3) and
  // (2, 5) for the lookup.
  const std::vector<NativeSensorInfo> read = {
      {0, 1, 0, 100, true, false, "battery"},  // battery is no sensor
      {0, 4, 0, 255, true, true, "squeeze"},  {1, 77, 0, 1, true, false, "?"},  // unknown type
      {1, 3, 0, 1, false, true, "button"},    {2, 5, -50, 50, false, true, ""},
  };
  NativeDevice d;
  d.sensors = keepSensors(read);
  ASSERT_EQ(d.sensors.size(), 3u);
  EXPECT_EQ(d.sensors[0].sensor,
            (ToySensor{0, ToySensorKind::pressure, "squeeze", 0, 255, true, true}));
  EXPECT_EQ(d.sensors[1].sensor,
            (ToySensor{1, ToySensorKind::button, "button", 0, 1, false, true}));
  EXPECT_EQ(d.sensors[2].sensor, (ToySensor{2, ToySensorKind::depth, "", -50, 50, false, true}));
  EXPECT_EQ(d.sensorIndexOf(1, 3), 1);
  EXPECT_EQ(d.sensorIndexOf(2, 5), 2);
  // A dropped sensor cannot be found by its pair. In the next line feature 1 and type 4 both
  // occur, but in different sensors, so both halves must match together.
  EXPECT_EQ(d.sensorIndexOf(0, 1), std::nullopt);
  EXPECT_EQ(d.sensorIndexOf(1, 4), std::nullopt);
}

TEST(NativeDeviceHardwareId, SignedLowerCaseHex) {
  // The 64 bits are read as two's complement: 0xFFFFFFFFFFFFFF00 is -256, written "-100". The
  // lowest value has a magnitude of 2^63, which no signed 64-bit integer holds, so plain negation
  // would overflow. Zero means there is no id.
  const std::vector<std::pair<std::uint64_t, std::optional<std::string>>> cases = {
      {0, std::nullopt},
      {0x1A, "1a"},
      {0x7FFFFFFFFFFFFFFFull, "7fffffffffffffff"},
      {0xFFFFFFFFFFFFFFFFull, "-1"},
      {0x8000000000000000ull, "-8000000000000000"},
      {0xFFFFFFFFFFFFFF00ull, "-100"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(hardwareIdText(value), text) << value;
}

class NativeDeviceRead : public ::testing::Test {
 protected:
  // The fake's records are global, so they are emptied to keep one test's devices out of the next.
  void TearDown() override { gFake = {}; }
  std::optional<NativeDevice> read(std::uint32_t id) {
    return readNativeDevice(native, HapticoreEngine{1}, id);
  }
  // The fake functions look at gFake when they are called, so a test may fill it after the fixture
  // has been built.
  ToyNative native = testing::fakeNative();
};

TEST_F(NativeDeviceRead, NameBatteryStateAndHardwareIdFromTheRecords) {
  struct Case {
    const char* name;
    const char* display;
    int battery;
    bool enabled;
    std::uint64_t hw;
    std::string expectedName;
    std::optional<double> expectedBattery;
    ToyConnectionState state;
    std::string hardwareId;
  };
  // A display name wins unless it is empty. Battery 50 becomes 0.5, -1 becomes unknown, and 0
  // stays a real level of 0.0. In the last name \xC3 wants a continuation byte but meets \x28,
  // which is "(", so just the first byte is replaced and the bracket survives.
  const std::vector<Case> cases = {
      {"Lantern", "Living Room", 50, true, 0x2b, "Living Room", 0.5, ToyConnectionState::connected,
       "2b"},
      {"Lantern", "", -1, false, 0, "Lantern", std::nullopt, ToyConnectionState::disconnected, ""},
      // A level above 100 % stays inside ToyDevice's range.
      {"Lantern", "", 150, false, 0, "Lantern", 1.0, ToyConnectionState::disconnected, ""},
      {"Bad\xC3\x28name", "", 0, false, 0, "Bad\xEF\xBF\xBD(name", 0.0,
       ToyConnectionState::disconnected, ""},
  };
  for (const auto& c : cases) {
    // Every round uses id 9, so the previous round's record has to go or it could be found first.
    gFake = {};
    auto rec = deviceRecord(9, c.name, c.battery, c.enabled);
    testing::setText(rec.record.display_name, sizeof rec.record.display_name, c.display);
    rec.hardwareId = c.hw;
    gFake.devices.push_back(rec);
    const auto d = read(9);
    ASSERT_TRUE(d) << c.name;
    const ToyDevice model = d->toModel("9");
    EXPECT_EQ(model.name, c.expectedName);
    EXPECT_EQ(model.battery, c.expectedBattery) << c.battery;
    EXPECT_EQ(model.state, c.state);
    EXPECT_EQ(model.hardwareId, c.hardwareId);
  }
}

TEST_F(NativeDeviceRead, SkipsOtherAndUnreadableRecordsAndFeatures) {
  // This record has the wanted id but cannot be read, and it comes first. The search has to go on
  // past it, and past the other device, to reach the later record with id 4.
  auto unreadable = deviceRecord(4, "unreadable");
  unreadable.getFails = true;
  gFake.devices.push_back(unreadable);
  gFake.devices.push_back(deviceRecord(3, "other"));
  auto wanted = deviceRecord(4, "wanted");
  // A broken count: the two positions that read are taken, and the
  // reading stops long before four billion.
  wanted.record.feature_count = 0xFFFFFFFF;
  // The second feature lists 8 before 7, the reverse of the expansion test, and still gives one
  // linear, so the order of the outputs does not matter.
  wanted.features = {featureRecord(0, {{1, 20}}), featureRecord(2, {{8, 100}, {7, 100}})};
  // More outputs than a record holds are read up to its nine.
  wanted.features[0].output_count = 40;
  wanted.sensors = {sensorRecord(0, 4, 0, 1000, 3, "press"), sensorRecord(2, 6, 0, 100, 1)};
  gFake.devices.push_back(wanted);

  const auto d = read(4);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->name, "wanted");
  // Two actuators also means that the output slots left unfilled in the first feature, though
  // covered by its count of 40, add nothing.
  ASSERT_EQ(d->actuators.size(), 2u);
  EXPECT_EQ(d->actuators[1].feature, ToyFeature(1, K::linear, 100));
  EXPECT_EQ(d->actuators[1].nativeFeatureIndex, 2u);
  ASSERT_EQ(d->sensors.size(), 2u);
  EXPECT_EQ(d->sensors[1].sensor.kind, ToySensorKind::position);
  // No record has id 5, which gives an empty result and not an error.
  EXPECT_FALSE(read(5));
}

TEST(NativeFaults, TranslatedWithTheApplicationsNumbering) {
  NativeDevice toy;
  // Engine feature 2 is application index 1 here, and the sensor at engine feature 3, type 4 is
  // index 0. The numbers differ on purpose, so an untranslated index would show.
  toy.actuators = expandFeatures({{0, {{1, 20}}}, {2, {{8, 100}}}});
  toy.sensors = keepSensors({{3, 4, 0, 10, true, true, ""}});
  const auto fault = [&](std::uint32_t kind, std::uint32_t device, std::int32_t value,
                         std::uint32_t code) {
    NativeEvent e{kind, device, value, code, "write failed"};
    return translateNativeFault(e, &toy);
  };
  // The code carries engine feature 2, which comes back as index 1. The value 7 ends up as the
  // error's detail "7", beside the event's text.
  auto linear = fault(TOY_EVENT_ERROR, 7, 7, TOY_POSITION_ERROR_CODE(2));
  ASSERT_TRUE(linear);
  const auto& f = std::get<ToyFault>(*linear);
  EXPECT_EQ(f.command, ToyCommandKind::linear);
  EXPECT_EQ(f.featureIndex, 1);
  EXPECT_EQ(f.error, ToyWriteFailed("write failed", "7"));
  EXPECT_FALSE(f.backendRetries);

  // The code packs the operation, the engine feature and the type, and the last two are looked up
  // together. Here the value 8 gives a timeout.
  auto sensor = fault(TOY_EVENT_ERROR, 7, 8, TOY_SENSOR_ERROR_CODE(TOY_OP_SENSOR_READ, 3, 4));
  EXPECT_EQ(std::get<ToyFault>(*sensor).sensorIndex, 0);
  EXPECT_EQ(std::get<ToyFault>(*sensor).error.kind(), ToyErrorKind::timeout);

  // Without a device the id stays empty even though a toy is passed in. Unlike the faults above,
  // this one tells the application that the backend itself goes on retrying.
  auto failing = fault(TOY_EVENT_STOP_FAILING, TOY_NO_DEVICE, 6, 4);
  EXPECT_EQ(std::get<ToyFault>(*failing).deviceId, std::nullopt);
  EXPECT_TRUE(std::get<ToyFault>(*failing).backendRetries);
  EXPECT_EQ(std::get<ToyFault>(*failing).command, ToyCommandKind::stop);

  // The end of a stop is a confirmation and not a fault, and the value 1 marks it as acknowledged.
  auto all = fault(TOY_EVENT_STOP_ENDED, TOY_NO_DEVICE, 1, 0);
  EXPECT_EQ(std::get<StopConfirmed>(*all).deviceId, std::nullopt);
  EXPECT_TRUE(std::get<StopConfirmed>(*all).acknowledged);
  // A battery event is no fault, so nothing is returned.
  EXPECT_FALSE(fault(TOY_EVENT_BATTERY, 7, 50, 0));

  // Codes 3 and 4 both map to stop, and a code outside the known ones, here 0x10A, gives "other"
  // instead of failing.
  const std::vector<std::pair<std::uint32_t, ToyCommandKind>> ops = {
      {1, ToyCommandKind::scalar},     {2, ToyCommandKind::linear},
      {3, ToyCommandKind::stop},       {4, ToyCommandKind::stop},
      {5, ToyCommandKind::battery},    {6, ToyCommandKind::scan},
      {7, ToyCommandKind::sensorRead}, {8, ToyCommandKind::sensorSubscribe},
      {9, ToyCommandKind::disconnect}, {0x10A, ToyCommandKind::other}};
  for (const auto& [code, kind] : ops) EXPECT_EQ(nativeCommandOf(code), kind) << code;
}

TEST(NativeText, EndsAtTheFirstNulAndReplacesMalformedSequences) {
  const char field[8] = {'a', '\xF0', '\x9F', '\x98', '\x80', 'b', 0, 'c'};
  // The "c" after the NUL is dropped, and the valid four-byte sequence passes unchanged. The
  // expected literal is split because "b" is a hex digit and would otherwise be read as part of
  // \x80.
  EXPECT_EQ(nativeText(field, sizeof field),
            "a\xF0\x9F\x98\x80"
            "b");
  // The size bounds the read when there is no NUL. Both bytes of the cut three-byte sequence are
  // replaced one by one, which gives two replacement characters.
  const char full[4] = {'a', 'b', '\xE2', '\x82'};  // no NUL, a cut sequence
  EXPECT_EQ(nativeText(full, sizeof full), "ab\xEF\xBF\xBD\xEF\xBF\xBD");
  // These bytes would encode the surrogate U+D800, which UTF-8 forbids, so each of the three is
  // replaced.
  const char surrogate[3] = {'\xED', '\xA0', '\x80'};
  EXPECT_EQ(nativeText(surrogate, 3), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace qv::toys
