/*
 * Builds each new audio setup state from the one before it, and names and classifies the wizard's
 * steps. copyWith copies the whole state, overwrites the fields that Changes sets and applies the
 * clear flags last. The state it is called on stays as it was, so a holder of the old value sees
 * no change.
 */
#include "audio_setup/audio_setup_state.h"

namespace qv::audio_setup {

namespace {

template <typename T>
void takeField(T& field, const std::optional<T>& given) {
  if (given) field = *given;
}

// An absent value means keep, so this can fill or replace an optional field but not empty it.
template <typename T>
void takeOptional(std::optional<T>& field, const std::optional<T>& given) {
  if (given) field = given;
}

}  // namespace

std::string_view stepName(CalibrationStep step) {
  switch (step) {
    case CalibrationStep::idle:
      return "idle";
    case CalibrationStep::permission:
      return "permission";
    case CalibrationStep::measuringNoise:
      return "measuringNoise";
    case CalibrationStep::measuringVoice:
      return "measuringVoice";
    case CalibrationStep::fitting:
      return "fitting";
    case CalibrationStep::complete:
      return "complete";
    case CalibrationStep::failed:
      return "failed";
  }
  // Reached only by a value outside the enumerators; without a default case the compiler can warn
  // about a step that has no name.
  return "idle";
}

bool calibrationRunning(CalibrationStep step) {
  return step != CalibrationStep::idle && step != CalibrationStep::complete &&
         step != CalibrationStep::failed;
}

AudioSetupState AudioSetupState::copyWith(const Changes& c) const {
  AudioSetupState next = *this;
  takeField(next.step, c.step);
  takeField(next.microphonePermission, c.microphonePermission);
  takeField(next.devices, c.devices);
  takeField(next.preferences, c.preferences);
  takeField(next.level, c.level);
  takeField(next.localMuted, c.localMuted);
  takeOptional(next.error, c.error);
  takeOptional(next.calibrationMessage, c.calibrationMessage);
  takeField(next.calibrationTakeIndex, c.calibrationTakeIndex);
  takeField(next.calibrationProgress, c.calibrationProgress);
  takeField(next.levelCheck, c.levelCheck);
  takeField(next.recording, c.recording);
  takeField(next.autoGainActive, c.autoGainActive);
  takeOptional(next.inputPeakDbfs, c.inputPeakDbfs);
  takeOptional(next.levelAdvice, c.levelAdvice);
  takeOptional(next.activeRoute, c.activeRoute);
  takeOptional(next.routeNote, c.routeNote);
  // These run after the assignments so that a flag wins: error "x" together with clearError ends
  // empty.
  if (c.clearError) next.error.reset();
  if (c.clearCalibrationResult) next.calibrationMessage.reset();
  if (c.clearRouteNote) next.routeNote.reset();
  return next;
}

bool AudioSetupState::hasInputDevice() const {
  for (const auto& d : devices) {
    if (d.isInput) return true;
  }
  return false;
}

}  // namespace qv::audio_setup
