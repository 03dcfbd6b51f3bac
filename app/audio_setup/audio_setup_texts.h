/*
 * Holds the English wording and the table of calibration takes as compile-time constants; inline
 * gives the whole program one definition of each. Some strings are complete messages, while those
 * that end in a space are beginnings for further text. Several repeat numbers that also steer the
 * code, so wording and behaviour have to change together.
 */
#pragma once
// The audio setup's messages to the user.
#include <array>

namespace qv::audio_setup::texts {

inline constexpr const char* kSaveFailed = "Audio settings changed but could not be saved.";
inline constexpr const char* kRestoreFailed = "Saved audio preferences could not be restored.";
inline constexpr const char* kDevicesUnavailable = "Audio devices are unavailable in this build.";
inline constexpr const char* kMicrophoneReplaced =
    "The selected microphone is unavailable. Using the automatic choice.";
inline constexpr const char* kMicrophoneGone =
    "The microphone was disconnected. Connect an input device and retry setup.";
inline constexpr const char* kOutputReplaced =
    "The selected output device is unavailable. Using the automatic choice.";
inline constexpr const char* kMonitorDeviceFailed =
    "Hear yourself stopped: the new audio device could not be opened.";
inline constexpr const char* kMicrophoneChanged =
    "Microphone changed. Optional: calibrate the new microphone for better voice quality.";
inline constexpr const char* kMonitorPermission =
    "Microphone permission was not granted, so Hear yourself cannot start.";
inline constexpr const char* kMonitorStartFailed =
    "Hear yourself could not start. Check microphone permission and the selected devices.";
inline constexpr const char* kRefineFailed = "Voice DSP settings could not be applied.";
inline constexpr const char* kProfileFailed = "Calibrated voice DSP profile could not be applied.";
inline constexpr const char* kInterrupted =
    "Audio was interrupted by a route or app change. Refresh devices and retry setup.";
inline constexpr const char* kDeviceStopped =
    "The audio device stopped unexpectedly. Refresh devices and retry setup.";

// The level check.
inline constexpr const char* kClipping = "Your microphone is clipping. Lower its hardware gain.";
inline constexpr const char* kTooLoud = "Lower the input gain for louder speech.";
// The escape is the real minus sign, U+2212, so searching the sources for "-18" with a plain
// hyphen does not find this text.
inline constexpr const char* kAimFor =
    "Aim for normal speech peaks of \u221218 to \u221212 dBFS; louder speech below \u22126 dBFS.";
inline constexpr const char* kHolding =
    "Holding gain during the pause. Speak normally, then press Done when steady.";
// The 15 here and in kAdjusting is AutoGainController::kTargetDbfs written out, the middle of the
// 18 to 12 range in kAimFor. A new target means rewording them too.
inline constexpr const char* kFollowing =
    "Talk normally from your usual distance. Gain is following your loudest recent peaks toward "
    "\u221215 dBFS; press Done when it looks steady.";
inline constexpr const char* kNoSpeech =
    "I did not detect speech. Talk normally for a few seconds and press Done again.";
inline constexpr const char* kSteady = "Steady \u2014 press Done to accept.";
inline constexpr const char* kAdjusting = "Adjusting toward \u221215 dBFS\u2026";

// The calibration.
inline constexpr const char* kLeaveSession =
    "Leave the active voice session before running microphone calibration.";
inline constexpr const char* kNoInputDevice = "No microphone input device is available.";
inline constexpr const char* kPermissionFailed = "Microphone permission could not be requested.";
inline constexpr const char* kPermissionRefused = "Microphone permission was not granted.";
inline constexpr const char* kSetupFailed =
    "Microphone setup failed. Check permission and the selected input device.";
// A prefix: the colon and the trailing space leave room for the cause.
inline constexpr const char* kCalibrationFailed = "Microphone calibration failed: ";
inline constexpr const char* kFitTimedOut = "Native calibration fitting timed out. Retry setup.";
// "Six" is the size of kTakes and has to follow it.
inline constexpr const char* kFitFailed =
    "The six recordings did not contain enough clean voice and room information. Retry setup.";
inline constexpr const char* kRoomToneIncomplete = "The local room-tone take was incomplete.";
inline constexpr const char* kSetLevel =
    "Set your microphone level. Put on headphones, speak at your usual distance and aim for peaks "
    "of \u221218 to \u221212 dBFS, or use Auto gain.";
inline constexpr const char* kFitting = "Calculating microphone settings...";
inline constexpr const char* kComplete = "Calibration complete. Your voice profile is saved.";

// One calibration recording. frames is seconds times 48000, so 4 gives 192000 and 8 gives 384000.
// Nothing here derives or checks it, so edit both together, along with the duration spelled out in
// the prompt.
struct Take {
  int seconds;
  long frames;  // at 48 kHz
  const char* prompt;
};
// Index 0 is the room tone; the five after it are voice takes, 4 + 5 * 8 = 44 seconds in all. The
// size is fixed: a seventh entry would not compile, but a removed one would leave a zero-length
// take with a null prompt.
inline constexpr std::array<Take, 6> kTakes = {{
    {4, 192000, "Recording room tone for four seconds."},
    {8, 384000, "Speak naturally at your usual distance for eight seconds."},
    {8, 384000, "Whisper as softly as you comfortably can for eight seconds."},
    {8, 384000, "Speak the sibilance phrase at a steady, natural pace for eight seconds."},
    {8, 384000, "Whisper the sibilance phrase for eight seconds."},
    {8, 384000, "Speak comfortably loudly, without shouting, for eight seconds."},
}};
// "Press Record · 4 seconds. " and "Press Record · 8 seconds. " before a prompt.
inline constexpr const char* kPressRecordRoomTone = "Press Record \u00b7 4 seconds. ";
// Fits the takes at index 1 to 5 because they all last 8 seconds; a take of another length needs
// its own prefix.
inline constexpr const char* kPressRecordVoice = "Press Record \u00b7 8 seconds. ";

}  // namespace qv::audio_setup::texts
