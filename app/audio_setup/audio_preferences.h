#pragma once
// The user's audio choices as one immutable value and its JSON document
// ("audio.preferences.v1"): devices, input gain, output volume, "Hear
// yourself", quality, the Refine controls and a fitted voice DSP profile.
#include <array>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "room_media/core/session_values.h"

namespace qv::audio_setup {

using room_media::FormatError;

// `automatic` is stored as "auto".
enum class AudioQuality { automatic, opus, opusHigh, opusStudio };

// The text stored under "quality" and passed to the plug-in client.
std::string_view storedName(AudioQuality quality);
// "rice32" is the legacy name of studio quality; anything unknown raises
// FormatError("Unknown audio quality").
AudioQuality audioQualityFromStored(std::string_view name);

// The fitted profile of the voice enhancement DSP: 70 values, the 257-bin
// noise print and the loud baseline. Immutable; copies share the numbers.
class NativeVoiceDspProfile {
 public:
  static constexpr std::size_t kValueCount = 70;
  static constexpr std::size_t kNoiseCount = 257;
  // Positions among the values (counted from 0).
  static constexpr std::size_t kLiftDb = 48;
  static constexpr std::size_t kOutputGainDb = 52;

  // Raises FormatError("Invalid native voice DSP profile") for a version
  // other than 1, wrong counts, a value that is not finite, a threshold
  // outside -60..0 or a ratio outside 1..8.
  NativeVoiceDspProfile(std::int64_t version, const std::vector<double>& values,
                        const std::vector<double>& noise, double loudBaselineThreshold,
                        double loudBaselineRatio);

  int version() const { return 1; }
  const std::array<double, kValueCount>& values() const { return data_->values; }
  const std::array<double, kNoiseCount>& noise() const { return data_->noise; }
  double loudBaselineThreshold() const { return data_->threshold; }
  double loudBaselineRatio() const { return data_->ratio; }

  // {"version", "values", "noise", "loudBaselineThreshold", "loudBaselineRatio"}
  nlohmann::ordered_json toJson() const;
  // A missing or mistyped entry raises FormatError before the rules do.
  static NativeVoiceDspProfile fromJson(const nlohmann::json& value);

  bool operator==(const NativeVoiceDspProfile& other) const;

 private:
  struct Data {
    std::array<double, kValueCount> values{};
    std::array<double, kNoiseCount> noise{};
    double threshold = 0;
    double ratio = 1;
  };
  std::shared_ptr<const Data> data_;
};

struct AudioPreferences {
  static constexpr double kInputGainCeiling = 15.848931924611133;  // +24 dB
  static constexpr double kOutputVolumeCeiling = 2.0;

  std::optional<std::string> inputDeviceId;   // none: the automatic choice
  std::optional<std::string> outputDeviceId;  // none: the automatic choice
  double inputGain = 1.0;
  double outputVolume = 1.0;
  bool monitoring = false;
  AudioQuality quality = AudioQuality::automatic;
  room_media::SessionRefineSettings voiceDsp;
  std::optional<NativeVoiceDspProfile> nativeVoiceDspProfile;

  // Every key in its order, both device ids even when null, the profile
  // only when there is one.
  std::string toJson() const;
  // Absent or null keys take their defaults; a wrong type, a gain out of
  // bounds or an invalid profile raise FormatError.
  static AudioPreferences fromJson(const nlohmann::json& value);

  bool operator==(const AudioPreferences&) const = default;
};

// The stored document; any defect raises the one FormatError "Saved audio
// preferences are invalid".
inline constexpr const char* kPreferencesInvalid = "Saved audio preferences are invalid";
AudioPreferences parseAudioPreferencesDocument(std::string_view text);

}  // namespace qv::audio_setup
