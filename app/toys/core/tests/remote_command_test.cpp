/*
 * Pins the wire format of the remote commands: which texts the parser refuses and with which
 * message, which odd members it tolerates, and the exact text that encoding produces. Further
 * tests cover how a local toy becomes a status entry, how a list over the size budget is cut down,
 * and how the JSON helpers treat broken text and deep nesting. Small builders wrap JSON fragments,
 * so a case shows little more than the members it is about.
 */
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "toys/core/remote_command.h"
#include "toys/core/toy_json.h"

namespace qv::toys {
namespace {

using nlohmann::json;

// Turns the outcome into a string, so refused and accepted texts fit into one table. Only
// ToyFormatError is caught: a case whose text is not valid JSON would throw from the parse instead
// and fail the test, so a case has to be well-formed JSON.
std::string formatErrorOf(const std::string& text) {
  try {
    RemoteCommand::fromJson(json::parse(text));
  } catch (const ToyFormatError& e) {
    return e.what();
  }
  return "accepted";
}

// Takes the whole inside of the devices array, so a caller can pass several entries joined by
// commas or something that is no object, such as a bare 5.
std::string entry(const std::string& members) {
  return R"({"v":1,"type":"toyStatus","devices":[)" + members + "]}";
}
// The surrounding entry is valid, so a refusal comes from the sensor itself.
std::string sensorEntry(const std::string& sensor) {
  return entry(R"({"id":"1","name":"n","kinds":[],"sensors":[)" + sensor + "]}");
}
// The members come without braces; version and type are already right, which takes the parser on
// to the control checks.
std::string control(const std::string& members) {
  return R"({"v":1,"type":"control",)" + members + "}";
}
// Builds an array of n equal kinds, with a comma before each but the first. With n = 33 it is
// refused for its length, although the kind itself is known.
std::string kinds(int n) {
  std::string list = "[";
  for (int i = 0; i < n; ++i) list += std::string(i ? "," : "") + "\"vibrate\"";
  return list + "]";
}

// Some cases carry more than one fault, and the expected message names the one that is checked
// first: the version before the type, the kinds before an empty id, the mode before the kind, the
// kind before a missing device. Reordering the parser's checks therefore breaks this test even if
// the same texts stay refused.
TEST(RemoteCommandParse, EveryFormatMessageInItsOrder) {
  // A complete command that passes. It shows that the wrapper itself is accepted, so the refusals
  // come from the members that were changed or left out.
  const std::string ok =
      R"("mode":"onScreen","device":"7","feature":1,"kind":"scalar","value":0.5,"seq":3)";
  struct Case {
    std::string text;
    const char* message;
  };
  // Index, feature and seq must be written as integers, so 1.0 and 1e3 are refused there, while
  // the version may be 1.0. The largest seq is 4503599627370496, which is 2 to the power of 52;
  // one more is refused. Unknown members such as "extra" are ignored.
  const Case cases[] = {
      {R"({"v":2,"type":"nope"})", "unsupported version"},
      {R"({"type":"stopAll"})", "unsupported version"},
      {R"({"v":"1","type":"stopAll"})", "unsupported version"},
      {R"([1])", "unsupported version"},
      {R"({"v":1,"type":"dance"})", "unknown type"},
      {R"({"v":1})", "unknown type"},
      {R"({"v":1,"type":"toyStatus"})", "bad devices"},
      {entry(std::string(R"({"id":"1","name":"n","kinds":[]},)") +
             R"({"id":"1","name":"n","kinds":[]},)" + R"({"id":"1","name":"n","kinds":[]},)" +
             R"({"id":"1","name":"n","kinds":[]},)" + R"({"id":"1","name":"n","kinds":[]},)" +
             R"({"id":"1","name":"n","kinds":[]},)" + R"({"id":"1","name":"n","kinds":[]},)" +
             R"({"id":"1","name":"n","kinds":[]},)" + R"({"id":"1","name":"n","kinds":[]},)" +
             R"({"id":"1","name":"n","kinds":[]},)" + R"({"id":"1","name":"n","kinds":[]},)" +
             R"({"id":"1","name":"n","kinds":[]},)" + R"({"id":"1","name":"n","kinds":[]},)" +
             R"({"id":"1","name":"n","kinds":[]},)" + R"({"id":"1","name":"n","kinds":[]},)" +
             R"({"id":"1","name":"n","kinds":[]},)" + R"({"id":"1","name":"n","kinds":[]})"),
       "bad devices"},
      {entry("5"), "bad device"},
      {entry(R"({"id":"","name":"n"})"), "bad kinds"},
      {entry(R"({"id":"","name":"n","kinds":)" + kinds(33) + "}"), "bad kinds"},
      {entry(R"({"id":"1","name":"n","kinds":[],"sensors":{}})"), "bad sensors"},
      {sensorEntry("7"), "bad sensor"},
      {sensorEntry(R"({"i":0,"kind":"battery","value":0})"), "bad sensor kind"},
      {sensorEntry(R"({"i":0,"kind":"smell","value":0})"), "bad sensor kind"},
      {sensorEntry(R"({"i":0,"kind":"button","label":")" + std::string(65, 'x') +
                   R"(","value":0})"),
       "bad sensor label"},
      {sensorEntry(R"({"i":0,"kind":"button","label":5,"value":0})"), "bad sensor label"},
      {sensorEntry(R"({"i":64,"kind":"button","value":0})"), "bad sensor index"},
      {sensorEntry(R"({"i":1.0,"kind":"button","value":0})"), "bad sensor index"},
      {sensorEntry(R"({"i":1,"kind":"button","value":"0"})"), "bad sensor value"},
      {sensorEntry(R"({"i":1,"kind":"button"})"), "bad sensor value"},
      {entry(R"({"id":"","name":"n","kinds":[]})"), "bad id"},
      {entry(R"({"id":")" + std::string(129, 'i') + R"(","name":"n","kinds":[]})"), "bad id"},
      {entry(R"({"id":"1","name":")" + std::string(65, 'n') + R"(","kinds":[]})"), "bad name"},
      {entry(R"({"id":"1","kinds":[]})"), "bad name"},
      {entry(R"({"id":"1","name":"n","kinds":[],"battery":"full"})"), "bad battery"},
      {entry(R"({"id":"1","name":"n","kinds":["vibrate","buzz"]})"), "bad kind"},
      {R"({"v":1,"type":"grantOffer"})", "modes required"},
      {R"({"v":1,"type":"grantAccept","modes":"voice"})", "bad modes"},
      {R"({"v":1,"type":"grantOffer","modes":["voice","voice","voice","voice","voice","voice","voice"]})",
       "bad modes"},
      {R"({"v":1,"type":"grantOffer","modes":["voice","dance"]})", "bad mode"},
      {R"({"v":1,"type":"grantOffer","modes":[]})", "empty modes"},
      {R"({"v":1,"type":"grantRevoke","modes":[7]})", "bad mode"},
      {control(R"("mode":"dance","kind":"dance")"), "bad mode"},
      {control(R"("mode":"voice","kind":"buzz")"), "bad kind"},
      {control(R"("mode":"voice","kind":"scalar","device":"")"), "bad device"},
      {control(R"("mode":"voice","kind":"scalar","device":")" + std::string(129, 'd') + "\""),
       "bad device"},
      {control(R"("mode":"voice","kind":"scalar","device":"7","feature":64)"), "bad feature"},
      {control(R"("mode":"voice","kind":"scalar","device":"7","feature":1.0)"), "bad feature"},
      {control(R"("mode":"voice","kind":"scalar","device":"7","feature":-1)"), "bad feature"},
      {control(R"("mode":"voice","kind":"scalar","device":"7","feature":1,"value":"x")"),
       "bad value"},
      {control(
           R"("mode":"voice","kind":"linear","device":"7","feature":1,"value":1,"durationMs":60001)"),
       "bad durationMs"},
      {control(R"("mode":"voice","kind":"linear","device":"7","feature":1,"value":1,"seq":1)"),
       "bad durationMs"},
      {control(R"("mode":"voice","kind":"scalar","device":"7","feature":1,"value":1,"seq":1.0)"),
       "bad seq"},
      {control(R"("mode":"voice","kind":"scalar","device":"7","feature":1,"value":1,"seq":1e3)"),
       "bad seq"},
      {control(
           R"("mode":"voice","kind":"scalar","device":"7","feature":1,"value":1,"seq":4503599627370497)"),
       "bad seq"},
      {control(R"("mode":"voice","kind":"scalar","device":"7","feature":1,"value":1,"seq":-1)"),
       "bad seq"},
      {control(ok), "accepted"},
      {control(
           R"("mode":"voice","kind":"scalar","device":"7","feature":1,"value":1,"seq":4503599627370496)"),
       "accepted"},
      {R"({"v":1.0,"type":"stopAll","extra":[1,2]})", "accepted"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatErrorOf(c.text), c.message) << c.text;
}

TEST(RemoteCommandParse, ReadsMembersWithTheirDefaults) {
  const auto rotate = RemoteCommand::fromJson(json::parse(control(
      R"("mode":"pattern","device":"7","feature":2,"kind":"rotate","value":3.5,"clockwise":"no","seq":9)")));
  const auto* c = rotate.as<ControlCommand>();
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->clockwise);  // only the boolean false turns it
  EXPECT_EQ(c->value, 3.5);   // clamped where it is applied
  EXPECT_EQ(c->durationMs, 0);
  // A revoke may leave its modes out or send an empty list, both of which an offer may not. The
  // two stay distinct after parsing: nullopt here, an empty set in the next case.
  const auto revoke = RemoteCommand::fromJson(json::parse(R"({"v":1,"type":"grantRevoke"})"));
  EXPECT_EQ(revoke.as<GrantRevokeCommand>()->modes, std::nullopt);
  const auto none =
      RemoteCommand::fromJson(json::parse(R"({"v":1,"type":"grantRevoke","modes":[]})"));
  EXPECT_EQ(none.as<GrantRevokeCommand>()->modes, ControlModes{});

  // A received entry: the state follows connected; cap and ramp are lenient.
  const auto status = RemoteCommand::fromJson(json::parse(entry(
      R"({"id":"1","name":"n","connected":true,"state":"failed","kinds":["linear"],"cap":"x","ramp":250,"battery":1.5},)"
      R"({"id":"2","name":"m","connected":"yes","state":"connected","kinds":[],"ramp":-1,"cap":2},)"
      R"({"id":"3","name":"o","state":"reconnecting","kinds":[],"ramp":0})")));
  const auto& devices = status.as<ToyStatusCommand>()->devices;
  ASSERT_EQ(devices.size(), 3u);
  // The entry claims to be connected and failed at once; the connected flag wins.
  EXPECT_EQ(devices[0].state, ToyLinkStatus::connected);
  // A cap that is no number is dropped and does not make the parser refuse the list, unlike a
  // battery given as text.
  EXPECT_EQ(devices[0].cap, std::nullopt);
  // Values that are too high are clamped: the ramp of 250 to 100, and the battery of 1.5 to 1.
  EXPECT_EQ(devices[0].ramp, 100.0);
  EXPECT_EQ(devices[0].battery, 1.0);
  // The text "yes" is not the boolean true, so the toy counts as not connected, and its claimed
  // state "connected" falls back to disconnected.
  EXPECT_FALSE(devices[1].connected);
  EXPECT_EQ(devices[1].state, ToyLinkStatus::disconnected);
  // A negative ramp is treated as absent, and so is the 0 of the third entry.
  EXPECT_EQ(devices[1].ramp, std::nullopt);
  EXPECT_EQ(devices[1].cap, 1.0);
  // Reconnecting does not contradict the missing connected flag, so it is kept.
  EXPECT_EQ(devices[2].state, ToyLinkStatus::reconnecting);
  EXPECT_EQ(devices[2].ramp, std::nullopt);
}

TEST(RemoteCommandEncode, GoldenTexts) {
  ToyStatusEntry wand{
      .id = "3",
      .name = "Wand \"W\"",
      .connected = true,
      .enabled = true,
      .battery = 0.75,
      .kinds = {ToyFeatureKind::vibrate, ToyFeatureKind::rotate},
      .sensors = {{0, ToySensorKind::pressure, "tip", -0.25}, {1, ToySensorKind::button, "", 1.0}},
      .state = ToyLinkStatus::connected,
      .cap = 0.5,
      .ramp = 2.0};
  // Battery, cap and ramp are unset here, and the expected text leaves these members out and
  // writes no null for them.
  ToyStatusEntry plain{.id = "4", .name = "P", .kinds = {}};
  struct Case {
    RemoteCommand command;
    const char* text;
  };
  // Member order and number form are part of the format: a value of one is written 1.0, while seq
  // stays an integer. The modes given as pattern, onScreen come out as onScreen, pattern.
  // clockwise appears with the rotate command and durationMs with the linear one. 0.1 + 0.2 needs
  // all its digits to read back as the same double, and an empty sensor label is left out.
  const Case cases[] = {
      {ControlCommand{.mode = ControlMode::onScreen, .device = "7", .value = 0.5, .seq = 12},
       R"({"v":1,"type":"control","mode":"onScreen","device":"7","feature":0,"kind":"scalar","value":0.5,"seq":12})"},
      {ControlCommand{.mode = ControlMode::pattern,
                      .device = "7",
                      .feature = 2,
                      .kind = ControlKind::rotate,
                      .value = 1.0,
                      .clockwise = false,
                      .seq = 3},
       R"({"v":1,"type":"control","mode":"pattern","device":"7","feature":2,"kind":"rotate","value":1.0,"clockwise":false,"seq":3})"},
      {ControlCommand{.mode = ControlMode::videoTracking,
                      .device = "9",
                      .feature = 1,
                      .kind = ControlKind::linear,
                      .value = 0.1 + 0.2,
                      .durationMs = 400,
                      .seq = 4503599627370496},
       R"({"v":1,"type":"control","mode":"videoTracking","device":"9","feature":1,"kind":"linear","value":0.30000000000000004,"durationMs":400,"seq":4503599627370496})"},
      {ControlCommand{.device = "1", .value = 1e-7, .seq = 0},
       R"({"v":1,"type":"control","mode":"onScreen","device":"1","feature":0,"kind":"scalar","value":1e-07,"seq":0})"},
      {StopAllCommand{}, R"({"v":1,"type":"stopAll"})"},
      {GrantOfferCommand{{ControlMode::pattern, ControlMode::onScreen}},
       R"({"v":1,"type":"grantOffer","modes":["onScreen","pattern"]})"},
      {GrantAcceptCommand{{ControlMode::sensors}},
       R"({"v":1,"type":"grantAccept","modes":["sensors"]})"},
      {GrantRevokeCommand{}, R"({"v":1,"type":"grantRevoke"})"},
      {GrantRevokeCommand{ControlModes{}}, R"({"v":1,"type":"grantRevoke","modes":[]})"},
      {ToyStatusCommand{{wand, plain}},
       R"({"v":1,"type":"toyStatus","devices":[{"id":"3","name":"Wand \"W\"","connected":true,"state":"connected","enabled":true,"battery":0.75,"cap":0.5,"ramp":2.0,"kinds":["vibrate","rotate"],"sensors":[{"i":0,"kind":"pressure","label":"tip","value":-0.25},{"i":1,"kind":"button","value":1.0}]},{"id":"4","name":"P","connected":false,"state":"disconnected","enabled":false,"kinds":[]}]})"},
  };
  for (const auto& c : cases) {
    const std::string text = c.command.encode();
    EXPECT_EQ(text, c.text);
    // And it reads back as the same command.
    EXPECT_EQ(RemoteCommand::fromJson(json::parse(text)), c.command) << text;
  }
}

TEST(ToyStatusEntry, FromALocalToy) {
  ToyDevice toy{
      .id = "5",
      .name = std::string(70, 'n'),
      .state = ToyConnectionState::reconnecting,
      .battery = 0.4,
      .features = {ToyFeature(0, ToyFeatureKind::vibrate), ToyFeature(1, ToyFeatureKind::vibrate)},
      .sensors = {
          ToySensor{.index = 0, .kind = ToySensorKind::pressure, .label = std::string(70, 'l')},
          ToySensor{.index = 1, .kind = ToySensorKind::depth},
          ToySensor{.index = 2, .kind = ToySensorKind::button}}};
  // Sensor 0 reads above the range, sensor 1 has no reading and sensor 2 gives not-a-number. Once
  // the toy is connected, this leads to 1.0, to no entry and to 0.0.
  const std::map<int, double> readings{{0, 2.0}, {2, std::numeric_limits<double>::quiet_NaN()}};
  const ToyCaps caps{.intensityCap = std::numeric_limits<double>::quiet_NaN(), .maxRampPerSec = 3};

  const auto away = ToyStatusEntry::fromDevice(toy, caps, true, &readings);
  // Cut from 70 to 64 characters, since the parser refuses a name of 65.
  EXPECT_EQ(away.name, std::string(64, 'n'));
  EXPECT_FALSE(away.connected);
  EXPECT_EQ(away.state, ToyLinkStatus::reconnecting);
  EXPECT_TRUE(away.sensors.empty());  // a toy that is not connected carries none
  EXPECT_EQ(away.kinds,
            (std::vector<ToyFeatureKind>{ToyFeatureKind::vibrate, ToyFeatureKind::vibrate}));
  // A not-a-number cap becomes 0, the lowest level, and is not treated as a missing limit.
  EXPECT_EQ(away.cap, 0.0);
  EXPECT_EQ(away.ramp, 3.0);

  toy.state = ToyConnectionState::connected;
  const auto here = ToyStatusEntry::fromDevice(toy, ToyCaps{}, false, &readings);
  // Three sensors give two entries, because the one without a reading is skipped. Position in the
  // list and sensor index therefore differ: the second entry has i = 2.
  ASSERT_EQ(here.sensors.size(), 2u);
  EXPECT_EQ(here.sensors[0],
            (ToySensorStatus{0, ToySensorKind::pressure, std::string(64, 'l'), 1.0}));
  EXPECT_EQ(here.sensors[1].i, 2);
  EXPECT_EQ(here.sensors[1].value, 0.0);
  EXPECT_EQ(here.ramp, std::nullopt);

  // A nameless toy goes by its id, so peers do not refuse the list.
  toy.name.clear();
  const auto nameless = ToyStatusEntry::fromDevice(toy, ToyCaps{}, false);
  EXPECT_EQ(nameless.name, "5");
  // Sends the three entries through the parser together, because a single bad entry would make it
  // refuse the whole list.
  EXPECT_NO_THROW(RemoteCommand::fromJson(
      json::parse(RemoteCommand(ToyStatusCommand{{away, here, nameless}}).encode())));
  // A failed toy stays visible as failed, while one that was merely discovered is reported as
  // disconnected.
  for (auto state : {ToyConnectionState::failed, ToyConnectionState::discovered}) {
    toy.state = state;
    EXPECT_EQ(
        ToyStatusEntry::fromDevice(toy, ToyCaps{}, false).state,
        state == ToyConnectionState::failed ? ToyLinkStatus::failed : ToyLinkStatus::disconnected);
  }
}

// fitToyStatus gives up detail in stages and stops once the list fits: a small list comes back
// unchanged, a larger one loses its labels, and a still larger one its sensors. The toys
// themselves stay in the list.
TEST(FitToyStatus, DropsLabelsThenSensors) {
  // Builds 16 connected toys with the given number of sensors and label length, so the two
  // arguments decide how far over the budget the list lies.
  const auto fullList = [](int sensors, std::size_t labelUnits) {
    std::vector<ToyStatusEntry> list;
    for (int d = 0; d < 16; ++d) {
      ToyStatusEntry e{.id = std::to_string(d),
                       .name = "Toy",
                       .connected = true,
                       .kinds = {ToyFeatureKind::vibrate},
                       .state = ToyLinkStatus::connected};
      for (int s = 0; s < sensors; ++s) {
        e.sensors.push_back(
            {s, ToySensorKind::pressure, std::string(labelUnits, 'x'), 0.123456789});
      }
      list.push_back(e);
    }
    return list;
  };
  // Measures the encoded command in bytes, with its version, type and punctuation, and not just
  // the entries.
  const auto size = [](const std::vector<ToyStatusEntry>& l) {
    return RemoteCommand(ToyStatusCommand{l}).encode().size();
  };
  const auto small = fullList(1, 4);
  EXPECT_EQ(fitToyStatus(small), small);

  const auto labelled = fullList(2, 64);
  // Makes sure that the list has to be cut at all; if the budget grew past its size, the test
  // would stop here and not at the label checks.
  ASSERT_GT(size(labelled), kToyStatusBudget);
  const auto unlabelled = fitToyStatus(labelled);
  EXPECT_LE(size(unlabelled), kToyStatusBudget);
  // Dropping the labels was enough, so the sensors remain, with their readings at full precision.
  EXPECT_EQ(unlabelled[3].sensors.size(), 2u);
  EXPECT_TRUE(unlabelled[3].sensors[1].label.empty());
  EXPECT_EQ(unlabelled[3].sensors[1].value, 0.123456789);

  const auto crowded = fullList(16, 64);
  // 16 sensors on each of 16 toys make 256, too many for the budget even without labels, so the
  // sensors go as well.
  const auto bare = fitToyStatus(crowded);
  EXPECT_LE(size(bare), kToyStatusBudget);
  for (const auto& e : bare) EXPECT_TRUE(e.sensors.empty());
  EXPECT_EQ(bare.size(), 16u);
}

// The name mixes characters that need escaping with broken UTF-8: 0xFF never occurs in valid text,
// and 0xE2 0x82 starts a three-byte character that the next one cuts short. Each of the two faults
// becomes one replacement character, and the valid two-byte character after them survives.
TEST(ToyJson, CompactTextEscapesAndRepairs) {
  // A local toy's name can be anything the back end reported.
  ToyStatusEntry e{
      .id = "1", .name = std::string("a\x01\t\"\\\xff\xe2\x82") + "\xc3\xa9z", .kinds = {}};
  const std::string text = RemoteCommand(ToyStatusCommand{{e}}).encode();
  EXPECT_NE(text.find(R"("name":"a\u0001\t\"\\)"), std::string::npos) << text;
  const auto back = parseBoundedJson(text);
  ASSERT_TRUE(back) << text;
  EXPECT_EQ((*back)["devices"][0]["name"], "a\x01\t\"\\\xEF\xBF\xBD\xEF\xBF\xBD\xc3\xa9z");
}

TEST(ToyJson, BoundedParse) {
  // Objects and arrays both count as levels: one object around two arrays makes 3, which passes
  // with a limit of 3 and fails with 2.
  EXPECT_TRUE(parseBoundedJson(R"({"a":[[1]]})", 3));
  EXPECT_FALSE(parseBoundedJson(R"({"a":[[1]]})", 2));
  EXPECT_TRUE(parseBoundedJson(R"({"a":"[[[[[[["})", 1));  // brackets inside a string
  // Text that breaks off gives an empty result and no exception. The next case uses the default
  // limit too; its hundred brackets are also never closed.
  EXPECT_FALSE(parseBoundedJson("{\"a\":"));
  EXPECT_FALSE(parseBoundedJson(std::string(100, '[')));
}

}  // namespace
}  // namespace qv::toys
