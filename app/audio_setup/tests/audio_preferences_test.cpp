/*
 * Checks how the saved preferences document is read and written. Accepted texts are compared with
 * whole AudioPreferences values, so an unexpected change in another field also fails, while broken
 * texts must all end in the same FormatError. The writer is checked against exact text and by
 * reading its output back.
 */
#include "audio_setup/audio_preferences.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace qv::audio_setup {
namespace {

// The defaults make a valid profile: version 1, 70 values, 257 noise entries and a ratio of 2.
// Each parameter lets a test break one rule and leave the rest intact.
std::string profileJson(int version = 1, int values = 70, int noise = 257, double ratio = 2) {
  nlohmann::json p;
  p["version"] = version;
  p["values"] = std::vector<double>(static_cast<std::size_t>(values), 0.5);
  p["noise"] = std::vector<int>(static_cast<std::size_t>(noise), -80);  // integers read as doubles
  p["loudBaselineThreshold"] = -30;
  p["loudBaselineRatio"] = ratio;
  return p.dump();
}

// Missing keys keep their defaults, so each expected value sets just what its text changes. A null
// inputGain counts as missing too.
TEST(AudioPreferences, DocumentsThatLoad) {
  struct Case {
    std::string text;
    AudioPreferences expected;
  };
  AudioPreferences studio;
  studio.quality = AudioQuality::opusStudio;
  AudioPreferences ceiling;
  // A gain exactly at the ceiling still loads; the defect list below has 15.85, just above it,
  // which is refused.
  ceiling.inputGain = AudioPreferences::kInputGainCeiling;
  ceiling.outputVolume = 2;
  AudioPreferences clamped;
  // Refine values are clamped where gains are refused: a trim of 50 loads as 36.
  clamped.voiceDsp.trim = 36;
  AudioPreferences devices;
  devices.inputDeviceId = "mic";
  devices.monitoring = true;
  const Case cases[] = {
      {"{}", AudioPreferences{}},
      {R"({"quality":"rice32"})", studio},
      {R"({"inputGain":15.848931924611133,"outputVolume":2})", ceiling},
      {R"({"voiceDsp":{"trim":50,"assist":6,"loud":20,"clarity":0,"noise":0}})", clamped},
      {R"({"inputDeviceId":"mic","outputDeviceId":null,"monitoring":true,"inputGain":null})",
       devices},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseAudioPreferencesDocument(c.text), c.expected) << c.text;
  }
  const auto withProfile =
      parseAudioPreferencesDocument(R"({"nativeVoiceDspProfile":)" + profileJson() + "}");
  ASSERT_TRUE(withProfile.nativeVoiceDspProfile);
  // Index 256 is the last of the 257 entries.
  EXPECT_EQ(withProfile.nativeVoiceDspProfile->noise()[256], -80.0);
}

// Each text holds one defect, such as a voiceDsp without its noise key. The 200 nested brackets
// check that deep nesting ends in the same error. An exception of another type is not caught here
// and fails the test.
TEST(AudioPreferences, EveryDefectIsTheOneError) {
  const std::string defects[] = {
      "[]",
      "not json",
      R"({"inputGain":16})",
      R"({"inputGain":15.85})",
      R"({"outputVolume":-0.01})",
      R"({"outputVolume":"loud"})",
      R"({"quality":"opus_ultra"})",
      R"({"monitoring":1})",
      R"({"inputDeviceId":7})",
      R"({"voiceDsp":{"trim":0,"assist":6,"loud":20,"clarity":0}})",
      R"({"nativeVoiceDspProfile":)" + profileJson(2) + "}",
      R"({"nativeVoiceDspProfile":)" + profileJson(1, 69) + "}",
      R"({"nativeVoiceDspProfile":)" + profileJson(1, 70, 256) + "}",
      R"({"nativeVoiceDspProfile":)" + profileJson(1, 70, 257, 0.5) + "}",
      std::string(200, '[') + std::string(200, ']'),
  };
  for (const auto& text : defects) {
    try {
      parseAudioPreferencesDocument(text);
      ADD_FAILURE() << "loaded: " << text.substr(0, 60);
    } catch (const FormatError& e) {
      EXPECT_STREQ(e.what(), "Saved audio preferences are invalid") << text.substr(0, 60);
    }
  }
}

// A preference set without a profile writes no profile key, while absent device ids are written as
// null.
TEST(AudioPreferences, WritesEveryKeyInOrder) {
  EXPECT_EQ(AudioPreferences{}.toJson(),
            R"({"inputDeviceId":null,"outputDeviceId":null,"inputGain":1.0,"outputVolume":1.0,)"
            R"("monitoring":false,"quality":"auto","voiceDsp":{"trim":0.0,"assist":6.0,)"
            R"("loud":20.0,"clarity":0.0,"noise":0.0}})");
  // The legacy name is written back as the current one; a profile round-trips.
  AudioPreferences p = parseAudioPreferencesDocument(
      R"({"quality":"rice32","nativeVoiceDspProfile":)" + profileJson() + "}");
  const std::string text = p.toJson();
  EXPECT_NE(text.find(R"("quality":"opus_studio")"), std::string::npos);
  EXPECT_EQ(parseAudioPreferencesDocument(text), p);
}

TEST(AudioQuality, StoredNames) {
  EXPECT_EQ(storedName(AudioQuality::opusHigh), "opus_high");
  EXPECT_EQ(audioQualityFromStored("auto"), AudioQuality::automatic);
  // Names must match whole: "rice32" loads, "rice" does not.
  EXPECT_THROW(audioQualityFromStored("rice"), FormatError);
}

}  // namespace
}  // namespace qv::audio_setup
