/*
 * Plays the audio setup for tests, with scripted results in place of real devices. Operations
 * record their call, then build a set of changes and pass it to publish; later steps read state_
 * to learn what has happened since. Calibration runs through beginCalibration, then repeated
 * advanceCalibration calls, and cancelCalibration ends it by changing the state that a waiting
 * advance checks. Delays run on the scheduler, so a test decides when each step lands.
 */
#include "settings/testing/scripted_settings_audio.h"

#include <cstdio>
#include <stdexcept>

namespace qv::settings::testing {

using audio_setup::AudioSetupState;
using audio_setup::CalibrationStep;
using Changes = AudioSetupState::Changes;

namespace {
// Two fixed decimals keep the recorded calls predictable: a volume of 0.5 is recorded as
// "setOutputVolume 0.50".
std::string number(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f", v);
  return buffer;
}
}  // namespace

// Publishes one level every 100 ms and starts over at the end: with three levels the fourth tick
// gives the first again. An empty list publishes nothing, which also keeps the modulo from
// dividing by zero.
void ScriptedSettingsAudio::startLevels(std::vector<double> levels) {
  levels_ = std::move(levels);
  levelIndex_ = 0;
  levelTimer_ = scheduler_.every(base::Millis(100), [this] {
    if (levels_.empty()) return;
    Changes c;
    c.level = levels_[levelIndex_++ % levels_.size()];
    publish(c);
  });
}

// The call is recorded before the delay, so a test sees it while the operation is still pending. A
// scripted failure is used up by the first call that gets past its delay; it publishes the error
// and then throws, so the awaiting setter never reaches its own change.
QCoro::Task<> ScriptedSettingsAudio::prelude(std::string call) {
  calls.push_back(std::move(call));
  if (slow.count() > 0) co_await scheduler_.delay(slow);
  if (failNext) {
    const std::string error = *std::exchange(failNext, std::nullopt);
    Changes c;
    c.error = error;
    publish(c);
    throw std::runtime_error(error);
  }
}

QCoro::Task<> ScriptedSettingsAudio::refreshDevices() {
  calls.push_back("refreshDevices");
  co_return;
}

QCoro::Task<> ScriptedSettingsAudio::setQuality(audio_setup::AudioQuality quality) {
  co_await prelude("setQuality " + std::string(audio_setup::storedName(quality)));
  // Copied after the prelude, not before: preferences are published as a whole, and an older copy
  // would undo a change made during the delay.
  auto prefs = state_.preferences;
  prefs.quality = quality;
  Changes c;
  c.preferences = prefs;
  publish(c);
}

QCoro::Task<> ScriptedSettingsAudio::setInputDevice(std::optional<std::string> id) {
  co_await prelude("setInputDevice " + id.value_or("null"));
  auto prefs = state_.preferences;
  prefs.inputDeviceId = id;
  Changes c;
  c.preferences = prefs;
  // Changing the microphone during a calibration ends it, and the new device and the failed step
  // go out in one change.
  if (audio_setup::calibrationRunning(state_.step)) {
    c.step = CalibrationStep::failed;
    c.error =
        "Microphone changed. Optional: calibrate the new microphone for better voice quality.";
  }
  publish(c);
}

QCoro::Task<> ScriptedSettingsAudio::setOutputDevice(std::optional<std::string> id) {
  co_await prelude("setOutputDevice " + id.value_or("null"));
  auto prefs = state_.preferences;
  prefs.outputDeviceId = id;
  Changes c;
  c.preferences = prefs;
  publish(c);
}

QCoro::Task<> ScriptedSettingsAudio::setOutputVolume(double volume) {
  co_await prelude("setOutputVolume " + number(volume));
  auto prefs = state_.preferences;
  prefs.outputVolume = volume;
  Changes c;
  c.preferences = prefs;
  publish(c);
}

QCoro::Task<> ScriptedSettingsAudio::setMonitoring(bool on) {
  co_await prelude(on ? "setMonitoring on" : "setMonitoring off");
  auto prefs = state_.preferences;
  prefs.monitoring = on;
  Changes c;
  c.preferences = prefs;
  publish(c);
}

QCoro::Task<> ScriptedSettingsAudio::setInputGain(double gain) {
  // Skips the prelude, so slow does not delay it and a pending failNext stays set for a later
  // call. A gain outside the range throws before anything is published; both bounds are accepted.
  calls.push_back("setInputGain " + number(gain));
  if (gain < 0 || gain > audio_setup::AudioPreferences::kInputGainCeiling) {
    throw std::out_of_range("Must be within 0..15.848931924611133");
  }
  auto prefs = state_.preferences;
  prefs.inputGain = gain;
  Changes c;
  c.preferences = prefs;
  publish(c);
  co_return;
}

QCoro::Task<> ScriptedSettingsAudio::setVoiceDspSettings(room_media::SessionRefineSettings s) {
  // The record holds the settings as passed in, while the preferences get the bounded ones, so the
  // two can differ.
  calls.push_back("setVoiceDspSettings " + s.toJson());
  auto prefs = state_.preferences;
  prefs.voiceDsp = s.bounded();
  Changes c;
  c.preferences = prefs;
  c.clearError = true;
  publish(c);
  co_return;
}

QCoro::Task<> ScriptedSettingsAudio::beginCalibration(PermissionRequest request) {
  co_await prelude("beginCalibration");
  // A second begin during a run does not leave that run alone: it moves the step to failed, just
  // as active monitoring does.
  if (audio_setup::calibrationRunning(state_.step) || state_.preferences.monitoring) {
    Changes c;
    c.step = CalibrationStep::failed;
    c.error = "Leave the active voice session before running microphone calibration.";
    publish(c);
    co_return;
  }
  Changes permission;
  permission.step = CalibrationStep::permission;
  permission.clearError = true;
  permission.clearCalibrationResult = true;
  publish(permission);
  // grantPermission decides only when no request is passed in; otherwise the request's answer
  // replaces it.
  bool granted = grantPermission;
  if (request) {
    QCoro::Task<bool> asked = request();
    granted = co_await std::move(asked);
  }
  if (!granted) {
    Changes c;
    c.step = CalibrationStep::failed;
    c.error = "Microphone permission was not granted.";
    publish(c);
    co_return;
  }
  // The level check shares the measuringNoise step with the first take; levelCheck alone tells
  // them apart.
  Changes level;
  level.step = CalibrationStep::measuringNoise;
  level.levelCheck = true;
  level.calibrationTakeIndex = 0;
  level.calibrationProgress = 0;
  level.recording = false;
  publish(level);
}

// Each call moves one stage on: the first only closes the level check, the next six record takes 0
// to 5, and the last of these also fits and completes. Take 0 lasts 4 × 1000 ms and the others 4 ×
// 2000 ms, so with no slow delay a full run waits 4 + 5 × 8 + 3 = 47 seconds.
QCoro::Task<> ScriptedSettingsAudio::advanceCalibration() {
  co_await prelude("advanceCalibration");
  if (state_.step != CalibrationStep::measuringNoise &&
      state_.step != CalibrationStep::measuringVoice) {
    co_return;
  }
  if (state_.levelCheck) {
    Changes c;
    c.levelCheck = false;
    c.autoGainActive = false;
    c.calibrationTakeIndex = 0;
    publish(c);
    co_return;
  }
  const int take = state_.calibrationTakeIndex;
  Changes start;
  start.recording = true;
  publish(start);
  for (int i = 1; i <= 4; ++i) {
    co_await scheduler_.delay(base::Millis(take == 0 ? 1000 : 2000));
    // Cancelling clears recording, and this check after every wait is what stops the loop from
    // publishing progress over the idle state.
    if (!state_.recording) co_return;  // cancelled meanwhile
    Changes p;
    p.calibrationProgress = i / 4.0;
    publish(p);
  }
  Changes done;
  done.recording = false;
  done.calibrationProgress = 0;
  if (take < 5) {
    done.step = CalibrationStep::measuringVoice;
    done.calibrationTakeIndex = take + 1;
    publish(done);
    co_return;
  }
  done.step = CalibrationStep::fitting;
  done.calibrationMessage = "Calculating microphone settings...";
  publish(done);
  co_await scheduler_.delay(base::Millis(3000));
  // Recording is already false while fitting, so here the step itself shows whether the run was
  // ended during the wait.
  if (state_.step != CalibrationStep::fitting) co_return;
  Changes complete;
  complete.step = CalibrationStep::complete;
  complete.calibrationMessage = "Calibration complete. Your voice profile is saved.";
  publish(complete);
}

QCoro::Task<> ScriptedSettingsAudio::cancelCalibration() {
  calls.push_back("cancelCalibration");
  // With no calibration running the call is still recorded, but the state stays as it is.
  if (!audio_setup::calibrationRunning(state_.step)) co_return;
  Changes c;
  c.step = CalibrationStep::idle;
  c.calibrationProgress = 0;
  c.clearError = true;
  c.levelCheck = false;
  c.recording = false;
  c.autoGainActive = false;
  publish(c);
  co_return;
}

void ScriptedSettingsAudio::startAutoGain() {
  calls.push_back("startAutoGain");
  Changes c;
  c.autoGainActive = true;
  c.levelAdvice =
      "Talk normally from your usual distance. Gain is following your loudest recent peaks toward "
      "\u221215 dBFS; press Done when it looks steady.";
  publish(c);
}

void ScriptedSettingsAudio::finishAutoGain() {
  calls.push_back("finishAutoGain");
  Changes c;
  // Without speech autoGainActive is left out of the change, so the gain run stays on and Done can
  // be pressed again.
  if (!speechHeard) {
    c.levelAdvice =
        "I did not detect speech. Talk normally for a few seconds and press Done again.";
  } else {
    c.autoGainActive = false;
  }
  publish(c);
}

}  // namespace qv::settings::testing
