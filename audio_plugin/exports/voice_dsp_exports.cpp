// The voice DSP's exports: 1 for success, 0 for any refusal; nothing throws.

#include "exports/quorvanta_audio_exports.h"
#include "voice_core/voice_dsp_manager.h"

using qv::voice::VoiceDspManager;

namespace {

// Runs f on the manager and folds the outcome to 1 or 0. A null manager short-circuits before f is
// called. instance() sits inside the try as well, so an exception from building the manager ends
// as 0 just like one from f; without the catch it would hit noexcept and terminate the process.
template <typename F>
int32_t withManager(F&& f) noexcept {
  try {
    VoiceDspManager* m = VoiceDspManager::instance();
    return (m != nullptr && f(*m)) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

}  // namespace

int32_t quorvanta_audio_voice_dsp_prepare(uint32_t rate) {
  // Capturing by reference is enough here, because withManager calls the lambda before it returns.
  return withManager([&](VoiceDspManager& m) { return m.prepare(rate); });
}

// Pointers and count pass through unchecked; whether they are acceptable is the manager's
// decision, and its false comes back as 0.
int32_t quorvanta_audio_voice_dsp_process_f32(const float* input, float* output, uint32_t count) {
  return withManager([&](VoiceDspManager& m) { return m.processF32(input, output, count); });
}

// Takes a single writable buffer, where the float variant has separate input and output.
int32_t quorvanta_audio_voice_dsp_process_s16(int16_t* samples, uint32_t count) {
  return withManager([&](VoiceDspManager& m) { return m.processS16(samples, count); });
}

int32_t quorvanta_audio_voice_dsp_set_profile(uint32_t version, const float* values,
                                              uint32_t valueCount, const float* noise,
                                              uint32_t noiseCount, float loudBaselineThreshold,
                                              float loudBaselineRatio) {
  return withManager([&](VoiceDspManager& m) {
    return m.setProfile(version, values, valueCount, noise, noiseCount, loudBaselineThreshold,
                        loudBaselineRatio);
  });
}

int32_t quorvanta_audio_voice_dsp_set_refine(float trim, float assist, float loud, float clarity,
                                             float noise) {
  return withManager(
      [&](VoiceDspManager& m) { return m.setRefine(trim, assist, loud, clarity, noise); });
}

int32_t quorvanta_audio_voice_dsp_retake_room_tone(void) {
  return withManager([](VoiceDspManager& m) { return m.retakeRoomTone(); });
}

// A manager that was never built has nothing to cancel; building it here
// would make every stop (and the plug-in's exit) pay for it.
void quorvanta_audio_voice_dsp_cancel_room_tone_retake(void) {
  if (VoiceDspManager* m = VoiceDspManager::instanceIfBuilt()) m->cancelRoomToneRetake();
}

// The order of begin, commit and discard is not checked at this level; a false from begin or
// commit reaches the caller as 0.
int32_t quorvanta_audio_voice_dsp_begin_calibration_room_tone(void) {
  return withManager([](VoiceDspManager& m) { return m.beginCalibrationRoomTone(); });
}

int32_t quorvanta_audio_voice_dsp_commit_calibration_room_tone(void) {
  return withManager([](VoiceDspManager& m) { return m.commitCalibrationRoomTone(); });
}

void quorvanta_audio_voice_dsp_discard_calibration_room_tone(void) {
  withManager([](VoiceDspManager& m) {
    m.discardCalibrationRoomTone();
    // withManager needs a result it can test, so the lambda supplies one; the 1 or 0 is then
    // dropped and the caller learns nothing of a failure.
    return true;
  });
}

int32_t quorvanta_audio_voice_dsp_begin_calibration_take(uint32_t take) {
  return withManager([&](VoiceDspManager& m) { return m.beginCalibrationTake(take); });
}

// Bypasses withManager, which would turn a count such as 480 into 1. A result of 0 can mean no
// manager or a count of 0.
uint32_t quorvanta_audio_voice_dsp_calibration_take_frames(void) {
  VoiceDspManager* m = VoiceDspManager::instance();
  return m ? m->calibrationTakeFrames() : 0;
}

int32_t quorvanta_audio_voice_dsp_start_calibration_fit(void) {
  return withManager([](VoiceDspManager& m) { return m.startCalibrationFit(); });
}

int32_t quorvanta_audio_voice_dsp_calibration_fit_status(void) {
  VoiceDspManager* m = VoiceDspManager::instance();
  // The manager's own status passes through unchanged, and -1 stands for no manager.
  return m ? m->calibrationFitStatus() : -1;
}

int32_t quorvanta_audio_voice_dsp_get_calibration_profile(float* values, int32_t valueCount,
                                                          float* noise, int32_t noiseCount,
                                                          float* loudBaselineThreshold,
                                                          float* loudBaselineRatio) {
  return withManager([&](VoiceDspManager& m) {
    return m.calibrationProfile(values, valueCount, noise, noiseCount, loudBaselineThreshold,
                                loudBaselineRatio);
  });
}
