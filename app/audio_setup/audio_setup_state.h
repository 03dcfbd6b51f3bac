#pragma once
// What the audio setup service publishes: one immutable value; a change is
// a copy with some fields replaced.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio_setup/audio_preferences.h"
#include "room_media/core/session_values.h"

namespace qv::audio_setup {

// The calibration wizard's steps.
enum class CalibrationStep {
  idle,
  permission,
  measuringNoise,
  measuringVoice,
  fitting,
  complete,
  failed
};
std::string_view stepName(CalibrationStep step);
// A calibration runs (neither idle, complete nor failed).
bool calibrationRunning(CalibrationStep step);

struct AudioSetupState {
  CalibrationStep step = CalibrationStep::idle;
  bool microphonePermission = false;
  std::vector<room_media::AudioDeviceInfo> devices;  // inputs, then outputs
  AudioPreferences preferences;
  double level = 0;  // 0..1
  bool localMuted = true;
  std::optional<std::string> error;
  std::optional<std::string> calibrationMessage;
  int calibrationTakeIndex = 0;
  double calibrationProgress = 0;
  bool levelCheck = false;
  bool recording = false;
  bool autoGainActive = false;
  std::optional<double> inputPeakDbfs;
  std::optional<std::string> levelAdvice;
  std::optional<std::string> activeRoute;
  std::optional<std::string> routeNote;

  // An unset member keeps its field; a clear flag empties its field and
  // wins over a value given for it.
  struct Changes {
    std::optional<CalibrationStep> step;
    std::optional<bool> microphonePermission;
    std::optional<std::vector<room_media::AudioDeviceInfo>> devices;
    std::optional<AudioPreferences> preferences;
    std::optional<double> level;
    std::optional<bool> localMuted;
    std::optional<std::string> error;
    std::optional<std::string> calibrationMessage;
    std::optional<int> calibrationTakeIndex;
    std::optional<double> calibrationProgress;
    std::optional<bool> levelCheck;
    std::optional<bool> recording;
    std::optional<bool> autoGainActive;
    std::optional<double> inputPeakDbfs;
    std::optional<std::string> levelAdvice;
    std::optional<std::string> activeRoute;
    std::optional<std::string> routeNote;
    bool clearError = false;
    bool clearCalibrationResult = false;
    bool clearRouteNote = false;
  };
  AudioSetupState copyWith(const Changes& changes) const;

  // The input devices of the list.
  bool hasInputDevice() const;

  bool operator==(const AudioSetupState&) const = default;
};

}  // namespace qv::audio_setup
