// The toy document: what is written, and how every version reads.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "toys_ui/controller/toy_persisted_state.h"
#include "toys_ui/controller/toy_ui_enums.h"

namespace qv::toys_ui {
namespace {

using nlohmann::json;

// Checks how the toy state becomes text and how text becomes state again. toJson writes the
// current version and leaves out many values that are at their defaults; readToyDocument parses
// text, decides by its version what may be kept and reports an outcome next to the state; fromJson
// reads the members and clamps or skips bad ones without giving up the rest. The enum names and
// labels are covered here too, including that sendablePatternKind refuses off as well as unknown
// words.
TEST(ToyUiEnums, PrintAsTypeAndValueAndOfferInOrder) {
  EXPECT_EQ(toys::toString(ToyPatternKind::stroke), "ToyPatternKind.stroke");
  EXPECT_EQ(toys::toString(FailedAction::start), "FailedAction.start");
  EXPECT_EQ(toys::nameOf(LiveDisclosureChoice::consentWithSensors), "consentWithSensors");
  EXPECT_EQ(kPatternKindLabels[static_cast<int>(ToyPatternKind::sine)], "Wave");
  EXPECT_EQ(kSimpleControlLabels[static_cast<int>(SimpleControlMode::dragManual)], "Hold");
  EXPECT_EQ(sendablePatternKind("pulse"), ToyPatternKind::pulse);
  EXPECT_EQ(sendablePatternKind("off"), std::nullopt);
  EXPECT_EQ(sendablePatternKind("zigzag"), std::nullopt);
}

// The version and the three maps are written even when empty. The rest appears once it differs
// from its default, so a reader must take a missing resume as true.
TEST(ToyDocument, TheDefaultsWriteFourMembers) {
  EXPECT_EQ(ToyPersistedState{}.toJson(), R"({"v":3,"names":{},"caps":{},"mappings":{}})");
}

TEST(ToyDocument, WritesInItsFixedOrderAndReadsBack) {
  ToyPersistedState s;
  // The fields are moved away from their defaults, since members at their default may be left out
  // and the key order below could then not be checked in full.
  s.resume = false;
  s.known = {KnownToy{"7", "Lantern", "5a", {"vibrate", "linear"}}, KnownToy{"8", "Bare", {}, {}}};
  s.btGranted = true;
  s.names = {{"7", "Kitchen"}};
  s.caps = {{"7", StoredCaps{0.6, 0.5, 40}}, {"8", StoredCaps{0.25, {}, 30}}};
  s.mappings = {{"auto:manual:7/0->7/0", MappingOverride{toys::Curve::easeIn, 1.5}},
                {"m2", MappingOverride{}}};
  StoredSensorSetup setup;
  setup.dev = {"7", "Lantern"};
  setup.i = 2;
  setup.kind = "pressure";
  setup.autoRange = false;
  setup.rest = 0.1;
  setup.max = 0.9;
  setup.live = true;
  s.sensors = {setup};
  s.sensorMaps = {StoredSensorMapping{{"7", "Lantern"},
                                      2,
                                      "pressure",
                                      "squeeze",
                                      {"8", "Bare"},
                                      0,
                                      toys::ToyFeatureKind::rotate,
                                      0.5,
                                      toys::Curve::smooth}};
  const std::string text = s.toJson();
  const json j = json::parse(text);
  std::vector<std::string> keys;
  // A plain json object sorts its keys by name, which would hide the order in the text.
  // ordered_json keeps them as they were written.
  const auto ordered = nlohmann::ordered_json::parse(text);
  for (const auto& [k, v] : ordered.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"v", "resume", "known", "btGranted", "names", "caps",
                                            "mappings", "sensors", "sensorMaps"}));
  // Unset optional values and empty lists are left out instead of being written as null or an
  // empty array. An override with nothing set still keeps its key, with an empty object as its
  // value.
  EXPECT_EQ(j["known"][1], json::parse(R"({"id":"8","name":"Bare"})"));
  EXPECT_EQ(j["caps"]["8"], json::parse(R"({"cap":0.25,"rate":30})"));
  EXPECT_EQ(j["mappings"]["m2"], json::object());
  // A sensor setup is different: its empty label, deadband and smoothing are written although the
  // test did not set them.
  EXPECT_EQ(j["sensors"][0], json::parse(R"({"dev":{"id":"7","name":"Lantern"},"i":2,
      "kind":"pressure","label":"","auto":false,"deadband":0.05,"smooth":100,"rest":0.1,
      "max":0.9,"live":true})"));
  const auto again = readToyDocument(text);
  EXPECT_EQ(again.outcome, ToyDocumentOutcome::read);
  EXPECT_EQ(again.state, s);
}

TEST(ToyDocument, VersionsAndOutcomes) {
  struct Case {
    const char* name;
    std::string text;
    ToyDocumentOutcome outcome;
    std::size_t known, sensors, names;
    bool btGranted;
  };
  // All versions get the same body, so the counts differ by the version rule alone. The body has
  // two names, but the one for 2 is empty and is skipped, which is why the expected count is 1.
  const std::string body =
      R"("known":[{"id":"1","name":"A"}],"btGranted":true,"names":{"1":"Mine","2":""},)"
      R"("sensors":[{"dev":{"id":"1","name":"A"},"i":0}])";
  // Older versions keep less: 2 loses the remembered devices and the Bluetooth grant, 1 keeps the
  // names. A newer version gives the same empty state as broken text but its own outcome, so that
  // a caller can tell a document it must not overwrite from one that holds nothing usable.
  const std::vector<Case> cases = {
      {"v3 keeps everything", "{\"v\":3," + body + "}", ToyDocumentOutcome::read, 1, 1, 1, true},
      {"v2 drops the remembered devices", "{\"v\":2," + body + "}", ToyDocumentOutcome::read, 0, 1,
       1, false},
      {"v1 keeps names only", "{\"v\":1," + body + "}", ToyDocumentOutcome::read, 0, 0, 1, false},
      {"v4 is newer: defaults", "{\"v\":4," + body + "}", ToyDocumentOutcome::newerThan, 0, 0, 0,
       false},
      {"no version", "{" + body + "}", ToyDocumentOutcome::defaults, 0, 0, 0, false},
      {"malformed", "{\"v\":3,", ToyDocumentOutcome::defaults, 0, 0, 0, false},
      {"not an object", "[3]", ToyDocumentOutcome::defaults, 0, 0, 0, false},
      {"empty", "", ToyDocumentOutcome::defaults, 0, 0, 0, false},
  };
  for (const auto& c : cases) {
    const auto r = readToyDocument(c.text);
    EXPECT_EQ(r.outcome, c.outcome) << c.name;
    EXPECT_EQ(r.state.known.size(), c.known) << c.name;
    EXPECT_EQ(r.state.sensors.size(), c.sensors) << c.name;
    EXPECT_EQ(r.state.names.size(), c.names) << c.name;
    EXPECT_EQ(r.state.btGranted, c.btGranted) << c.name;
  }
}

TEST(ToyDocument, MembersAreClampedOrSkipped) {
  const std::string id201(201, 'x'), id200(200, 'y');
  json known = json::array();
  // There are 40 entries, of which the first 32 are looked at. Entry 0 has an id of 201
  // characters, one too long, and is dropped, leaving 31. Later entries do not move up to fill the
  // gap.
  for (int i = 0; i < 40; ++i) known.push_back({{"id", std::to_string(i)}, {"name", "T"}});
  known[0] = {{"id", id201}, {"name", "too long"}};
  // An id of 200 characters is just accepted. The overlong hardware id costs the entry that one
  // field, and the unknown kind and the number are dropped from the list of kinds, while the
  // device itself stays.
  known[1] = {
      {"id", id200}, {"name", "ok"}, {"hw", id201}, {"kinds", {"vibrate", "zap", 3, "rotate"}}};
  const json doc = {
      {"v", 3},
      {"known", known},
      {"caps",
       {{"a", {{"cap", 1.5}, {"rate", 100}}},
        {"b", {{"cap", -1}, {"rate", 5.9}, {"ramp", 0}}},
        {"c", {{"cap", 0.4}}},
        {"d", {{"cap", 0.3}, {"rate", 45.7}, {"ramp", 0.8}}}}},
      {"mappings",
       {{"m", {{"gain", 7}, {"curve", "cubic"}}}, {"n", {{"curve", "wobbly"}}}, {"o", 1}}},
      {"resume", "no"},
      {"sensors",
       {{{"dev", {{"id", "1"}, {"name", "A"}}}, {"i", 1001}},
        {{"dev", {{"id", "1"}, {"name", "A"}}},
         {"i", 3},
         {"rest", 0.8},
         {"max", 0.2},
         {"deadband", 5},
         {"smooth", 99.6},
         {"kind", std::string(30, 'k')},
         {"auto", 0}}}},
  };
  const ToyPersistedState s = ToyPersistedState::fromJson(doc);
  ASSERT_EQ(s.known.size(), 31u);  // of the first 32 elements, the 31 that read
  EXPECT_EQ(s.known[0].id, id200);
  EXPECT_EQ(s.known[0].hw, std::nullopt);
  EXPECT_EQ(s.known[0].kinds, (std::vector<std::string>{"vibrate", "rotate"}));
  // The cap is held between 0 and 1 and the rate between 20 and 60: here 1.5 becomes 1.0 and 100
  // becomes 60, in the next entry -1 becomes 0 and 5.9 becomes 20. A ramp of 0 reads as unset.
  EXPECT_EQ(s.caps.at("a"), (StoredCaps{1.0, std::nullopt, 60}));
  EXPECT_EQ(s.caps.at("b"), (StoredCaps{0.0, std::nullopt, 20}));
  EXPECT_FALSE(s.caps.contains("c"));  // no rate
  // The fraction of the rate is cut off, not rounded: 45.7 gives 45.
  EXPECT_EQ(s.caps.at("d"), (StoredCaps{0.3, 0.8, 45}));
  // The gain of 7 is limited to 2.0. In the next entry an unknown curve costs just the curve,
  // whereas a value that is not an object loses the whole entry.
  EXPECT_EQ(s.mappings.at("m"), (MappingOverride{toys::Curve::cubic, 2.0}));
  EXPECT_EQ(s.mappings.at("n"), MappingOverride{});
  EXPECT_FALSE(s.mappings.contains("o"));
  EXPECT_TRUE(s.resume);  // only exactly false turns it off
  // The setup with index 1001 is out of range and is dropped. The one with index 3 is kept and
  // corrected field by field.
  ASSERT_EQ(s.sensors.size(), 1u);
  const auto& setup = s.sensors[0];
  EXPECT_EQ(setup.rest, std::nullopt);  // rest above max: neither
  EXPECT_EQ(setup.max, std::nullopt);
  EXPECT_EQ(setup.deadband, 0.9);
  EXPECT_EQ(setup.smoothMs, 100);
  EXPECT_EQ(setup.kind.size(), 20u);
  // The document holds 0 here, not false. As with resume, a value of another type does not switch
  // the setting off.
  EXPECT_TRUE(setup.autoRange);
}

TEST(ToyDocument, SensorMappingsNeedBothSidesAndAFeatureKind) {
  // The source side is the same valid one each time, so whether a mapping survives depends on the
  // destination passed in.
  const auto mapping = [](json dst) {
    return json{{"src", {{"dev", {{"id", "1"}, {"name", "A"}}}, {"i", 0}, {"kind", "pressure"}}},
                {"dst", dst},
                {"gain", 3}};
  };
  const json good = {{"dev", {{"id", "2"}, {"name", "B"}}}, {"f", 1}, {"kind", "linear"}};
  json badKind = good;
  badKind["kind"] = "laser";
  json noDev = good;
  noDev.erase("dev");
  // Four elements go in and one comes out. An unknown feature kind, a missing device and a bare
  // number each drop their own element without harming its neighbours. The gain of 3 is limited to
  // 2.0 and the missing curve stays unset.
  const json doc = {{"v", 2}, {"sensorMaps", {mapping(good), mapping(badKind), mapping(noDev), 5}}};
  const auto s = ToyPersistedState::fromJson(doc);
  ASSERT_EQ(s.sensorMaps.size(), 1u);
  EXPECT_EQ(s.sensorMaps[0].dstKind, toys::ToyFeatureKind::linear);
  EXPECT_EQ(s.sensorMaps[0].gain, 2.0);
  EXPECT_EQ(s.sensorMaps[0].curve, std::nullopt);
}

}  // namespace
}  // namespace qv::toys_ui
