/*
 * Turns audio preferences into JSON text and back, checking values on the way in. Reading is
 * strict: absent optional keys get defaults, but a wrong type or a gain out of range throws and no
 * partly read preferences are returned. A native DSP profile is checked in its constructor, so one
 * built from JSON obeys the same rules as one built from numbers. Callers that hold raw text use
 * parseAudioPreferencesDocument, which reports failures with one common message.
 */
#include "audio_setup/audio_preferences.h"

#include <nlohmann/json.hpp>

#include <cmath>

#include "base/bounded_json.h"

namespace qv::audio_setup {

namespace {

constexpr const char* kInvalidProfile = "Invalid native voice DSP profile";

struct QualityName {
  AudioQuality quality;
  std::string_view name;
};
// The rows must stand in the order of the enum's values, because storedName uses the value as an
// index.
constexpr QualityName kQualities[] = {{AudioQuality::automatic, "auto"},
                                      {AudioQuality::opus, "opus"},
                                      {AudioQuality::opusHigh, "opus_high"},
                                      {AudioQuality::opusStudio, "opus_studio"}};

// The value at `key`, or null when absent.
const nlohmann::json& member(const nlohmann::json& object, const char* key) {
  // Static, so the returned reference stays valid for a missing key. An absent key and an explicit
  // null look the same to callers.
  static const nlohmann::json kNull;
  const auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

[[noreturn]] void wrongType(const char* key, const char* type) {
  throw FormatError(std::string("\"") + key + "\" must be " + type);
}

std::vector<double> numbers(const nlohmann::json& object, const char* key) {
  const nlohmann::json& list = member(object, key);
  // A missing key arrives as null and fails here, which makes the list required.
  if (!list.is_array()) wrongType(key, "a list of numbers");
  std::vector<double> out;
  out.reserve(list.size());
  for (const auto& item : list) {
    if (!item.is_number()) wrongType(key, "a list of numbers");
    out.push_back(item.get<double>());
  }
  return out;
}

double number(const nlohmann::json& object, const char* key) {
  const nlohmann::json& v = member(object, key);
  if (!v.is_number()) wrongType(key, "a number");
  return v.get<double>();
}

double optionalNumber(const nlohmann::json& object, const char* key, double fallback) {
  const nlohmann::json& v = member(object, key);
  // Only null falls back; a value of the wrong type still throws.
  if (v.is_null()) return fallback;
  if (!v.is_number()) wrongType(key, "a number");
  return v.get<double>();
}

std::optional<std::string> optionalText(const nlohmann::json& object, const char* key) {
  const nlohmann::json& v = member(object, key);
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) wrongType(key, "a text");
  return v.get<std::string>();
}

// Both ends are allowed, while NaN and infinities are not.
bool within(double v, double low, double high) {
  return std::isfinite(v) && v >= low && v <= high;
}

}  // namespace

std::string_view storedName(AudioQuality quality) {
  return kQualities[static_cast<std::size_t>(quality)].name;
}

AudioQuality audioQualityFromStored(std::string_view name) {
  // Accepted when reading only: the table has no such row, so the next save writes "opus_studio".
  if (name == "rice32") name = "opus_studio";
  for (const auto& q : kQualities) {
    if (q.name == name) return q.quality;
  }
  // An unknown name is an error and does not quietly become automatic.
  throw FormatError("Unknown audio quality");
}

NativeVoiceDspProfile::NativeVoiceDspProfile(std::int64_t version,
                                             const std::vector<double>& values,
                                             const std::vector<double>& noise,
                                             double loudBaselineThreshold,
                                             double loudBaselineRatio) {
  // The sizes are checked before the loops below index both lists up to these counts.
  if (version != 1 || values.size() != kValueCount || noise.size() != kNoiseCount ||
      !within(loudBaselineThreshold, -60, 0) || !within(loudBaselineRatio, 1, 8)) {
    throw FormatError(kInvalidProfile);
  }
  auto data = std::make_shared<Data>();
  for (std::size_t i = 0; i < kValueCount; ++i) {
    if (!std::isfinite(values[i])) throw FormatError(kInvalidProfile);
    data->values[i] = values[i];
  }
  for (std::size_t i = 0; i < kNoiseCount; ++i) {
    if (!std::isfinite(noise[i])) throw FormatError(kInvalidProfile);
    data->noise[i] = noise[i];
  }
  data->threshold = loudBaselineThreshold;
  data->ratio = loudBaselineRatio;
  // Set last, once every number has passed.
  data_ = std::move(data);
}

bool NativeVoiceDspProfile::operator==(const NativeVoiceDspProfile& other) const {
  // Sharing one block is a shortcut for equal. Otherwise the numbers must match exactly, without
  // tolerance; NaN cannot upset this, as the constructor refuses it.
  return data_ == other.data_ ||
         (data_->values == other.data_->values && data_->noise == other.data_->noise &&
          data_->threshold == other.data_->threshold && data_->ratio == other.data_->ratio);
}

nlohmann::ordered_json NativeVoiceDspProfile::toJson() const {
  nlohmann::ordered_json doc;
  // A fixed 1 is enough, since the constructor accepts no other version.
  doc["version"] = 1;
  doc["values"] = data_->values;
  doc["noise"] = data_->noise;
  doc["loudBaselineThreshold"] = data_->threshold;
  doc["loudBaselineRatio"] = data_->ratio;
  return doc;
}

NativeVoiceDspProfile NativeVoiceDspProfile::fromJson(const nlohmann::json& value) {
  if (!value.is_object()) throw FormatError("The voice DSP profile must be a JSON object");
  const nlohmann::json& version = member(value, "version");
  // A version written as 1.0 is parsed as a floating-point number and refused.
  if (!version.is_number_integer()) wrongType("version", "an integer");
  return NativeVoiceDspProfile(version.get<std::int64_t>(), numbers(value, "values"),
                               numbers(value, "noise"), number(value, "loudBaselineThreshold"),
                               number(value, "loudBaselineRatio"));
}

std::string AudioPreferences::toJson() const {
  nlohmann::ordered_json doc;
  // Without a device the key is still written, with null, which fromJson reads back as no device.
  doc["inputDeviceId"] = inputDeviceId ? nlohmann::ordered_json(*inputDeviceId) : nullptr;
  doc["outputDeviceId"] = outputDeviceId ? nlohmann::ordered_json(*outputDeviceId) : nullptr;
  doc["inputGain"] = inputGain;
  doc["outputVolume"] = outputVolume;
  doc["monitoring"] = monitoring;
  doc["quality"] = std::string(storedName(quality));
  // voiceDsp delivers its JSON as text; parsing it nests a real object here instead of a quoted
  // string.
  doc["voiceDsp"] = nlohmann::ordered_json::parse(voiceDsp.toJson());
  if (nativeVoiceDspProfile) doc["nativeVoiceDspProfile"] = nativeVoiceDspProfile->toJson();
  // Writes one line. Invalid UTF-8, for instance in a device id, is replaced, where the default
  // handler would make dump throw.
  return doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

AudioPreferences AudioPreferences::fromJson(const nlohmann::json& value) {
  if (!value.is_object()) throw FormatError("Audio preferences must be a JSON object");
  AudioPreferences p;
  p.inputGain = optionalNumber(value, "inputGain", 1.0);
  p.outputVolume = optionalNumber(value, "outputVolume", 1.0);
  if (const auto& dsp = member(value, "voiceDsp"); !dsp.is_null()) {
    // These settings go through bounded(), while the two gains below are refused when out of
    // range.
    p.voiceDsp = room_media::SessionRefineSettings::fromJson(dsp).bounded();
  }
  if (const auto& profile = member(value, "nativeVoiceDspProfile"); !profile.is_null()) {
    p.nativeVoiceDspProfile = NativeVoiceDspProfile::fromJson(profile);
  }
  // Checked after reading, so the default of 1.0 passes through the same test. Exactly 0 is
  // allowed.
  if (!within(p.inputGain, 0, kInputGainCeiling)) throw FormatError("inputGain is out of range");
  if (!within(p.outputVolume, 0, kOutputVolumeCeiling)) {
    throw FormatError("outputVolume is out of range");
  }
  p.inputDeviceId = optionalText(value, "inputDeviceId");
  p.outputDeviceId = optionalText(value, "outputDeviceId");
  if (const auto& monitoring = member(value, "monitoring"); !monitoring.is_null()) {
    if (!monitoring.is_boolean()) wrongType("monitoring", "a boolean");
    p.monitoring = monitoring.get<bool>();
  }
  // A missing or null quality means automatic.
  p.quality = audioQualityFromStored(optionalText(value, "quality").value_or("auto"));
  return p;
}

AudioPreferences parseAudioPreferencesDocument(std::string_view text) {
  const auto doc = app::parseJsonBounded(text);
  if (!doc || !doc->is_object()) throw FormatError(kPreferencesInvalid);
  try {
    return AudioPreferences::fromJson(*doc);
  } catch (const std::exception&) {
    throw FormatError(kPreferencesInvalid);
  }
}

}  // namespace qv::audio_setup
