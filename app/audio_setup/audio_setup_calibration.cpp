// The audio setup's calibration wizard, level check and automatic gain.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "audio/audio_core_v2.h"
#include "audio/method_channel_quorvanta_audio.h"
#include "audio_setup/audio_setup_service.h"
#include "audio_setup/audio_setup_texts.h"
#include "audio_setup/native_audio_adapter.h"
#include "base/clock.h"
#include "base/detached_task.h"

namespace qv::audio_setup {

namespace {

using Changes = AudioSetupState::Changes;

// The plug-in takes input gains up to this.
constexpr double kPluginInputGainMax = 2.0;

std::string oneDecimalText(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", v);
  return buffer;
}

// Accepts a double or either integer width, so a whole number such as -24 held as an integer still
// counts. Other types give nullopt, which the callers turn into badEntry.
std::optional<double> numberValue(const engine::EncodableValue& v) {
  if (const auto* d = v.get<double>()) return *d;
  if (const auto* i = v.get<std::int32_t>()) return *i;
  if (const auto* l = v.get<std::int64_t>()) return static_cast<double>(*l);
  return std::nullopt;
}

// Being noreturn, this lets the callers dereference the checked pointer or optional right after it
// without an else branch.
[[noreturn]] void badEntry(const char* key) {
  throw FormatError(std::string("Calibration profile entry \"") + key +
                    "\" is missing or mistyped");
}

// Takes a typed double or float array, or a generic list whose items are converted one by one; a
// single item that is no number rejects the whole entry. Lengths are not checked here: an empty
// list passes and is refused by the NativeVoiceDspProfile constructor, which wants 70 values and
// 257 noise bins.
std::vector<double> profileNumbers(const engine::EncodableMap& map, const char* key) {
  const engine::EncodableValue* v = engine::findKey(map, key);
  if (v == nullptr) badEntry(key);
  if (const auto* typed = v->get<std::vector<double>>()) return *typed;
  if (const auto* floats = v->get<std::vector<float>>()) {
    return std::vector<double>(floats->begin(), floats->end());
  }
  const auto* list = v->get<engine::EncodableList>();
  if (list == nullptr) badEntry(key);
  std::vector<double> out;
  out.reserve(list->size());
  for (const auto& item : *list) {
    const auto n = numberValue(item);
    if (!n) badEntry(key);
    out.push_back(*n);
  }
  return out;
}

double profileNumber(const engine::EncodableMap& map, const char* key) {
  const engine::EncodableValue* v = engine::findKey(map, key);
  const auto n = v ? numberValue(*v) : std::nullopt;
  if (!n) badEntry(key);
  return *n;
}

}  // namespace

// Only an integer counts as a version, so a double 1.0 is refused. The ranges and counts are left
// to the NativeVoiceDspProfile constructor, so both kinds of defect reach the caller as
// FormatError. With several bad entries the one named in the message is unspecified, because C++
// does not fix the order in which the arguments are evaluated.
NativeVoiceDspProfile profileFromMap(const engine::EncodableMap& map) {
  const engine::EncodableValue* version = engine::findKey(map, "version");
  if (version == nullptr ||
      (version->get<std::int32_t>() == nullptr && version->get<std::int64_t>() == nullptr)) {
    badEntry("version");
  }
  return NativeVoiceDspProfile(
      version->longValue(), profileNumbers(map, "values"), profileNumbers(map, "noise"),
      profileNumber(map, "loudBaselineThreshold"), profileNumber(map, "loudBaselineRatio"));
}

// ---- Level check and automatic gain ----

void AudioSetupService::startLevelPolling() {
  // Without a core there is nothing to poll, and a timer already running is kept, so repeated
  // calls do no harm.
  if (core_ == nullptr || levelTimer_.active()) return;
  levelTimer_ = scheduler_.every(kLevelPollPeriod, [this] { pollLevel(); });
}

// Also ends the automatic gain, which is fed only by the level readings. A gain it has already
// applied stays in the preferences.
void AudioSetupService::stopLevelPolling() {
  levelTimer_.cancel();
  autoGain_.reset();
}

void AudioSetupService::pollLevel() {
  const std::optional<audio::AudioInputLevel> reading = core_->inputLevel();
  // The 0.1 goes to the automatic gain as the seconds since the last reading, so it is tied to
  // kLevelPollPeriod: change both together.
  if (reading) handleInputLevel(*reading, 0.1);
}

void AudioSetupService::applyAutoGainStep(double gainDb) {
  // The clamp keeps the step within the plug-in's limit, which is lower than the preferences' own
  // ceiling of about 15.85. A wish for +12 dB, a factor of about 3.98, is therefore applied as
  // 2.0, about +6 dB.
  const double gain = std::clamp(dbToGain(gainDb), 0.0, kPluginInputGainMax);
  // The service and the gain are parameters, not captures: parameters are copied into the
  // coroutine frame, while captures would die with the lambda object at the end of
  // applyAutoGainStep, before the detached step is done.
  auto step = [](AudioSetupService* self, double g) -> QCoro::Task<void> {
    try {
      co_await self->setInputGain(g);
    } catch (...) {
      // The next changed step tries again with the newer value.
    }
  };
  base::runDetached(step(this, gain), "auto gain step");
}

void AudioSetupService::handleInputLevel(const audio::AudioInputLevel& reading, double seconds) {
  const double peak = reading.peakDbfs;
  // A reading of minus infinity or NaN would spoil the sums below, so it is dropped and the last
  // published level stays.
  if (!std::isfinite(peak)) return;
  // Takes the applied gain out again to get the level at the microphone. With a gain of 2.0, about
  // 6 dB, a peak of -12 dBFS means about -18 at the microphone. The automatic gain needs this
  // figure, or it would chase its own corrections.
  const double raw = peak - gainToDb(state_.preferences.inputGain);
  std::string advice;
  if (!autoGain_ || !state_.levelCheck) {
    // Clipping is judged before the gain, from about 0.04 dB below full scale, because lowering
    // the gain cannot mend a signal that is already clipped. It is tested first, so it wins over
    // the advice for a peak above -6 dBFS.
    if (dbToGain(raw) >= 0.995) {
      advice = texts::kClipping;
    } else if (peak > -6) {
      advice = texts::kTooLoud;
    } else {
      advice = texts::kAimFor;
    }
  } else {
    // The step is started only when update reports a change. It runs detached, and the advice
    // below is built without waiting for it.
    if (autoGain_->update(seconds, raw)) applyAutoGainStep(autoGain_->gainDb());
    if (autoGain_->holding()) {
      advice = texts::kHolding;
    } else if (!autoGain_->retainedPeakDb()) {
      advice = texts::kFollowing;
    } else {
      advice =
          "Speak normally. Retained speech peaks: " + oneDecimalText(*autoGain_->retainedPeakDb()) +
          " dBFS; gain: " + oneDecimalText(autoGain_->gainDb()) + " dB. " +
          (autoGain_->steady() ? texts::kSteady : texts::kAdjusting);
    }
  }
  Changes c;
  c.inputPeakDbfs = peak;
  c.levelAdvice = std::move(advice);
  publish(c);
}

// Works only in the level step of a running calibration. It starts from the gain in force, so a
// stored 1.0 begins at 0 dB and the volume does not jump.
void AudioSetupService::startAutoGain() {
  if (!state_.levelCheck || !calibrating_) return;
  autoGain_.emplace(gainToDb(state_.preferences.inputGain));
  Changes c;
  c.autoGainActive = true;
  c.levelAdvice = texts::kFollowing;
  publish(c);
}

// Returns true only when the automatic gain was running and had retained a speech peak. Without
// one it publishes the advice and leaves the automatic gain running, so the user can speak and
// finish again.
bool AudioSetupService::finishAutoGain() {
  if (!autoGain_) return false;
  if (!autoGain_->retainedPeakDb()) {
    Changes c;
    c.levelAdvice = texts::kNoSpeech;
    publish(c);
    return false;
  }
  // The gain already applied stays in force and stored.
  autoGain_.reset();
  Changes c;
  c.autoGainActive = false;
  publish(c);
  return true;
}

// ---- The wizard ----

QCoro::Task<void> AudioSetupService::releaseCalibrationCapture() {
  const auto alive = alive_.token();
  try {
    co_await adapter_->setMuted(true);
  } catch (...) {
  }
  if (!alive) co_return;
  try {
    co_await adapter_->discardCalibrationRoomTone();
  } catch (...) {
  }
  if (!alive) co_return;
  try {
    co_await adapter_->stopCapture();
  } catch (...) {
  }
}

// Refreshes the devices, asks for the microphone, then opens capture and publishes the level step.
// From there advanceCalibration carries on. Every wait is followed by a look at the token, and
// after the permission question the attempt number tells whether the calibration was cancelled
// meanwhile.
QCoro::Task<void> AudioSetupService::beginCalibration(PermissionRequest requestPermission) {
  const auto alive = alive_.token();
  if (calibrating_ || captureActive_) {
    Changes c;
    c.step = CalibrationStep::failed;
    c.error = texts::kLeaveSession;
    publish(c);
    co_return;
  }
  co_await refreshDevices();
  if (!alive) co_return;
  if (!state_.hasInputDevice()) {
    Changes c;
    c.step = CalibrationStep::failed;
    // A failed device listing has just left its own error in the state, which explains more than
    // the plain "no device" text.
    c.error = state_.error.value_or(texts::kNoInputDevice);
    publish(c);
    co_return;
  }
  // A new number makes whatever still runs for an earlier attempt fail its current() check and
  // stop.
  const std::uint64_t mine = ++attempt_;
  Changes asking;
  asking.step = CalibrationStep::permission;
  asking.clearError = true;
  asking.clearCalibrationResult = true;
  publish(asking);

  // The local copy keeps the callable alive while its task is awaited. With neither a passed nor a
  // stored request, the question counts as failed rather than refused.
  PermissionRequest request = requestPermission ? requestPermission : requestPermission_;
  bool granted = false;
  bool raised = !request;
  if (request) {
    try {
      granted = co_await request();
    } catch (...) {
      raised = true;
    }
  }
  if (!alive) co_return;
  if (raised || !granted) {
    // Published even after a cancel: the refusal is the platform's answer.
    Changes c;
    c.step = CalibrationStep::failed;
    c.microphonePermission = false;
    c.error = raised ? texts::kPermissionFailed : texts::kPermissionRefused;
    publish(c);
    co_return;
  }
  if (!current(mine)) co_return;
  Changes measuring;
  measuring.step = CalibrationStep::measuringNoise;
  measuring.microphonePermission = true;
  publish(measuring);

  // A flag carries the failure out of the try block, because C++ does not allow co_await inside a
  // catch handler and the cleanup has to wait.
  bool setUp = true;
  try {
    co_await adapter_->startCapture();
    if (!alive) co_return;
    // A cancel that came while capture was opening found calibrating_ still false and released
    // nothing, so the capture is stopped here.
    if (!current(mine)) {
      try {
        co_await adapter_->stopCapture();
      } catch (...) {
      }
      co_return;
    }
    calibrating_ = true;
    // The plug-in records only unmuted capture; the published mute stays.
    co_await adapter_->setMuted(false);
    if (!alive) co_return;
    startLevelPolling();
    Changes level;
    level.step = CalibrationStep::measuringNoise;
    level.calibrationTakeIndex = 0;
    level.calibrationProgress = 0;
    level.levelCheck = true;
    level.recording = false;
    level.calibrationMessage = texts::kSetLevel;
    publish(level);
  } catch (...) {
    setUp = false;
  }
  if (setUp || !alive) co_return;
  // Cleared before the release, so that a cancel during these waits does not release a second
  // time.
  calibrating_ = false;
  stopLevelPolling();
  co_await releaseCalibrationCapture();
  if (!alive) co_return;
  Changes failed;
  failed.step = CalibrationStep::failed;
  failed.error = texts::kSetupFailed;
  publish(failed);
}

// Handles one press of the wizard's button. advancing_ stays set until the whole step is over, for
// the last take including the fit, so further presses meanwhile are ignored. Exceptions from the
// steps below end here and become the published failure.
QCoro::Task<void> AudioSetupService::advanceCalibration() {
  if (advancing_ || !calibrating_ ||
      (state_.step != CalibrationStep::measuringNoise &&
       state_.step != CalibrationStep::measuringVoice)) {
    co_return;
  }
  const auto alive = alive_.token();
  advancing_ = true;
  const std::uint64_t mine = attempt_;
  // Held as text because the cleanup in failCalibration must be awaited, which a catch handler
  // cannot do.
  std::optional<std::string> failure;
  try {
    co_await runAdvance(mine);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown error";
  }
  if (!alive) co_return;
  advancing_ = false;
  // A step of an abandoned calibration fails nothing.
  if (failure && current(mine)) co_await failCalibration(texts::kCalibrationFailed + *failure);
}

// The first press only leaves the level check and shows the prompt of take 0; the next press
// records it. Later presses record the take whose index the previous one published.
QCoro::Task<void> AudioSetupService::runAdvance(std::uint64_t attempt) {
  if (state_.recording) co_return;
  if (state_.levelCheck) {
    // Leaving the level step: the gain already applied stays.
    autoGain_.reset();
    Changes c;
    c.levelCheck = false;
    c.autoGainActive = false;
    c.calibrationMessage = std::string(texts::kPressRecordRoomTone) + texts::kTakes[0].prompt;
    publish(c);
    co_return;
  }
  co_await recordTake(attempt, state_.calibrationTakeIndex);
}

// Records one of the six takes, 0 to 5, by polling the frame count until it reaches the take's
// length. A calibration ended meanwhile leaves the loop with done false and publishes nothing
// more.
QCoro::Task<void> AudioSetupService::recordTake(std::uint64_t attempt, int take) {
  const auto alive = alive_.token();
  const texts::Take& spec = texts::kTakes[static_cast<std::size_t>(std::clamp(take, 0, 5))];
  // Take 0 is recorded together with the calibration room tone.
  if (take == 0) co_await adapter_->beginCalibrationRoomTone();
  if (!alive || !current(attempt)) co_return;
  co_await adapter_->beginCalibrationTake(take);
  if (!alive || !current(attempt)) co_return;
  Changes recording;
  recording.recording = true;
  recording.calibrationProgress = 0;
  recording.calibrationMessage = spec.prompt;
  publish(recording);

  bool done = false;
  while (calibrating_ && current(attempt)) {
    audio::MethodChannelQuorvantaAudio& client = adapter_->client();
    const std::int64_t frames = co_await client.calibrationTakeFrames();
    if (!alive || !calibrating_ || !current(attempt)) break;
    Changes progress;
    // With a take of 96000 frames, 24000 recorded frames give 0.25. A poll that comes late may
    // count more than the take needs, hence the upper bound.
    progress.calibrationProgress =
        std::clamp(static_cast<double>(frames) / static_cast<double>(spec.frames), 0.0, 1.0);
    publish(progress);
    if (frames >= spec.frames) {
      done = true;
      break;
    }
    co_await scheduler_.delay(kCalibrationPollPeriod);
    // Must come before the loop condition, which reads members of the service.
    if (!alive) co_return;
  }
  if (!done) co_return;
  Changes finished;
  finished.recording = false;
  publish(finished);
  // After take 4 the index becomes 5 and the wizard waits for another press; after take 5 the fit
  // follows without one.
  if (take < 5) {
    Changes next;
    next.step = CalibrationStep::measuringVoice;
    next.calibrationTakeIndex = take + 1;
    next.calibrationProgress = 0;
    next.calibrationMessage = std::string(texts::kPressRecordVoice) +
                              texts::kTakes[static_cast<std::size_t>(take + 1)].prompt;
    publish(next);
    co_return;
  }
  co_await runFit(attempt);
}

// Polls the fit while its status is 1 and the deadline has not passed. Status 2 means a profile
// can be read, 1 after the loop means the time ran out, and any other value is a failed fit. The
// deadline is checked only between polls, so the wait may run somewhat over it.
QCoro::Task<void> AudioSetupService::runFit(std::uint64_t attempt) {
  const auto alive = alive_.token();
  Changes fitting;
  fitting.step = CalibrationStep::fitting;
  fitting.calibrationProgress = 0;
  fitting.calibrationMessage = texts::kFitting;
  publish(fitting);
  co_await adapter_->startCalibrationFit();
  if (!alive) co_return;
  const std::int64_t deadline = clock_.monotonicMs() + kFitDeadlineMs;
  std::int64_t status = 1;
  while (status == 1 && clock_.monotonicMs() < deadline) {
    co_await scheduler_.delay(kCalibrationPollPeriod);
    if (!alive || !current(attempt)) co_return;
    audio::MethodChannelQuorvantaAudio& client = adapter_->client();
    status = co_await client.calibrationFitStatus();
    if (!alive) co_return;
  }
  if (!current(attempt)) co_return;
  if (status == 2) {
    const engine::EncodableMap map = co_await adapter_->getCalibrationProfile();
    if (!alive || !current(attempt)) co_return;
    // A malformed map raises FormatError, which advanceCalibration turns into a failed
    // calibration.
    NativeVoiceDspProfile profile = profileFromMap(map);
    // The true also takes the trim and assist settings from the fitted values.
    co_await setNativeVoiceDspProfile(profile, true);
    if (!alive || !current(attempt)) co_return;
    co_await finishCalibration(attempt);
  } else if (status == 1) {
    co_await failCalibration(texts::kFitTimedOut);
  } else {
    co_await failCalibration(texts::kFitFailed);
  }
}

// Runs after the profile has been stored. The room tone is committed before capture stops; if it
// is incomplete, the exception reaches advanceCalibration, which fails the calibration and
// releases capture.
QCoro::Task<void> AudioSetupService::finishCalibration(std::uint64_t attempt) {
  const auto alive = alive_.token();
  co_await adapter_->setMuted(true);
  const bool kept = co_await adapter_->commitCalibrationRoomTone();
  if (!kept) throw std::runtime_error(texts::kRoomToneIncomplete);
  co_await adapter_->stopCapture();
  if (!alive || !current(attempt)) co_return;
  calibrating_ = false;
  stopLevelPolling();
  Changes c;
  c.step = CalibrationStep::complete;
  c.localMuted = true;
  c.calibrationProgress = 1;
  c.recording = false;
  c.levelCheck = false;
  c.autoGainActive = false;
  c.calibrationMessage = texts::kComplete;
  c.clearError = true;
  publish(c);
}

QCoro::Task<void> AudioSetupService::failCalibration(std::string message) {
  const auto alive = alive_.token();
  // Raised before the first wait, so steps in flight stop, and advanceCalibration, which may be
  // the caller, does not report the failure twice.
  ++attempt_;
  stopLevelPolling();
  calibrating_ = false;
  co_await releaseCalibrationCapture();
  if (!alive) co_return;
  Changes c;
  c.step = CalibrationStep::failed;
  c.localMuted = true;
  c.error = std::move(message);
  c.calibrationProgress = 0;
  c.levelCheck = false;
  c.recording = false;
  c.autoGainActive = false;
  publish(c);
}

QCoro::Task<void> AudioSetupService::cancelCalibration() {
  // Raised even when no capture is held yet: this is how a cancel during the permission question
  // keeps beginCalibration from opening the microphone.
  ++attempt_;
  stopLevelPolling();
  if (!calibrating_) co_return;
  // Cleared first: a second cancel meanwhile finds nothing to release.
  calibrating_ = false;
  const auto alive = alive_.token();
  co_await releaseCalibrationCapture();
  if (!alive) co_return;
  Changes c;
  c.step = CalibrationStep::idle;
  c.localMuted = true;
  c.calibrationProgress = 0;
  c.clearError = true;
  c.levelCheck = false;
  c.recording = false;
  c.autoGainActive = false;
  publish(c);
}

}  // namespace qv::audio_setup
