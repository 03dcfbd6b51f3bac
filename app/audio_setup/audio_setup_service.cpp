/*
 * Applies the user's audio choices to the adapter, keeps them in one published state and saves
 * them through the repository. Most setters call the adapter first and then store(), which
 * publishes and saves; the two DSP setters publish first and then queue for the adapter on
 * dspChain_. Every state change goes through publish(), which falls silent once dispose() has set
 * closed_. The wizard shares calibrating_ and attempt_ with the device, run state and dispose
 * paths here, which clear or raise them to end a calibration. Since the service may be destroyed
 * during a wait, a token from alive_ is checked before members are used again.
 */
#include "audio_setup/audio_setup_service.h"

#include <nlohmann/json.hpp>

#include <cmath>

#include "audio/audio_core_v2.h"
#include "audio/audio_engine_status.h"
#include "audio_setup/audio_preferences_repository.h"
#include "audio_setup/audio_setup_texts.h"
#include "audio_setup/native_audio_adapter.h"
#include "base/clock.h"
#include "base/detached_task.h"

namespace qv::audio_setup {

namespace {

using Changes = AudioSetupState::Changes;

// The ceiling as a decimal, "2.0" or "15.848931924611133".
std::string decimal(double v) {
  return nlohmann::json(v).dump();
}

// The direction counts as well as the id, so an output with the saved id does not stand in for a
// missing microphone.
bool hasDevice(const std::vector<room_media::AudioDeviceInfo>& devices, bool input,
               const std::string& id) {
  for (const auto& d : devices) {
    if (d.isInput == input && d.id == id) return true;
  }
  return false;
}

// Clears the error too, so a notice that belongs to a change of preferences must be published
// after store(), or it is wiped at once.
Changes preferencesChange(AudioPreferences preferences) {
  Changes c;
  c.preferences = std::move(preferences);
  c.clearError = true;
  return c;
}

Changes errorChange(std::string error) {
  Changes c;
  c.error = std::move(error);
  return c;
}

}  // namespace

// The base class is built first and only copies from name; the member then takes it by move. For
// the input gain the message reads "inputGain: Must be within 0..15.848931924611133".
GainRangeError::GainRangeError(std::string name, double value, double ceiling)
    : std::out_of_range(name + ": Must be within 0.." + decimal(ceiling)),
      name_(std::move(name)),
      value_(value) {}

// The core may be null, in which case the level check is never polled. The subscriptions go
// through adapter_, as the adapter parameter is already moved from here, and their callbacks hold
// a bare this, so they must not outlive the service.
AudioSetupService::AudioSetupService(std::unique_ptr<NativeAudioAdapter> adapter,
                                     audio::AudioCoreV2* core, ActivityCheck isActivityActive,
                                     std::unique_ptr<AudioPreferencesRepository> repository,
                                     PermissionRequest requestPermission,
                                     base::Scheduler& scheduler, const base::Clock& clock)
    : adapter_(std::move(adapter)),
      core_(core),
      isActivityActive_(std::move(isActivityActive)),
      repository_(std::move(repository)),
      requestPermission_(std::move(requestPermission)),
      scheduler_(scheduler),
      clock_(clock) {
  levelSubscription_ = adapter_->inputLevels([this](double level) { updateLevel(level); });
  runStateSubscription_ =
      adapter_->runStates([this](audio::AudioRunState state) { onRunState(state); });
  deviceSubscription_ = adapter_->deviceChanges([this] { scheduleDeviceRefresh(); });
  routeSubscription_ =
      adapter_->routes([this](const std::string& route, const std::optional<std::string>& note) {
        onRoute(route, note);
      });
  // Mirrors what the adapter reports. beginCalibration and setMonitoring read it to learn whether
  // somebody already captures.
  captureSubscription_ =
      adapter_->captureStates([this](bool capture) { captureActive_ = capture; });
}

// Defined here, where the adapter and repository types are complete, as their unique_ptr members
// need for deletion.
AudioSetupService::~AudioSetupService() = default;

base::Subscription AudioSetupService::updates(std::function<void(const AudioSetupState&)> fn) {
  return updates_.subscribe(std::move(fn));
}

base::Subscription AudioSetupService::controlUpdates(
    std::function<void(const AudioSetupState&)> fn) {
  return controlUpdates_.subscribe(std::move(fn));
}

// The one place that replaces state_. Level-only changes skip the control listeners, so those are
// not woken by each meter reading; for other changes they hear first.
void AudioSetupService::publish(const Changes& changes, bool levelOnly) {
  if (closed_) return;
  state_ = state_.copyWith(changes);
  // Listeners get a copy: a nested publish may replace state_.
  const AudioSetupState published = state_;
  if (!levelOnly) controlUpdates_.emit(published);
  updates_.emit(published);
}

// Publishes before it saves, so listeners see the change without waiting for the store. A failed
// save becomes a notice instead of an exception, and the callers carry on as if it had worked.
QCoro::Task<void> AudioSetupService::store(AudioPreferences preferences) {
  const auto alive = alive_.token();
  publish(preferencesChange(preferences));
  try {
    co_await repository_->save(preferences);
  } catch (...) {
    // The new preferences stay in force.
    if (alive) publish(errorChange(texts::kSaveFailed));
  }
}

void AudioSetupService::updateLevel(double level) {
  // A NaN would pass through std::clamp unchanged, so it is stopped here. A finite 1.3 is
  // published as 1.0.
  if (!std::isfinite(level)) return;
  Changes c;
  c.level = std::clamp(level, 0.0, 1.0);
  publish(c, true);
}

void AudioSetupService::onRoute(const std::string& route, const std::optional<std::string>& note) {
  if (state_.activeRoute == route && state_.routeNote == note) return;
  Changes c;
  c.activeRoute = route;
  c.routeNote = note;
  // An absent note has to be cleared explicitly; an empty optional alone means no change.
  c.clearRouteNote = !note;
  publish(c);
}

void AudioSetupService::scheduleDeviceRefresh() {
  // Runs detached after the delay, as nobody waits for the result; refreshDevicesChecked publishes
  // its own failures.
  deviceRefreshTimer_ = scheduler_.after(
      kDeviceRefreshDelay, [this] { base::runDetached(refreshDevices(), "audio device refresh"); });
}

QCoro::Task<void> AudioSetupService::refreshDevices() {
  co_await refreshDevicesChecked();
}

// Lists the devices and replaces a saved one that is gone with the automatic choice. Returns true
// only when the listing and any replacement went through; restorePreferences relies on this to
// tell an empty list from a failed one.
QCoro::Task<bool> AudioSetupService::refreshDevicesChecked() {
  const auto alive = alive_.token();
  try {
    std::vector<room_media::AudioDeviceInfo> devices = co_await adapter_->enumerateDevices();
    if (!alive) co_return false;
    Changes listed;
    listed.devices = devices;
    listed.clearError = true;
    publish(listed);

    if (const auto saved = state_.preferences.inputDeviceId;
        saved && !hasDevice(devices, true, *saved)) {
      try {
        // Muted before the switch, so the microphone that takes over does not go live unasked. A
        // failure here does not hold up the replacement.
        co_await adapter_->setMuted(true);
      } catch (...) {
      }
      if (!alive) co_return false;
      if (calibrating_) {
        try {
          co_await adapter_->stopCapture();
        } catch (...) {
        }
        if (!alive) co_return false;
        stopLevelPolling();
        calibrating_ = false;
      }
      co_await adapter_->selectInput(std::nullopt);
      if (!alive) co_return false;
      // Copied only now, after the waits, so that a setting changed meanwhile is not overwritten.
      AudioPreferences next = state_.preferences;
      next.inputDeviceId.reset();
      co_await store(next);
      if (!alive) co_return false;
      Changes gone;
      gone.localMuted = true;
      // Published after store(), which clears the error. The text depends on whether another
      // microphone is left.
      gone.error = state_.hasInputDevice() ? texts::kMicrophoneReplaced : texts::kMicrophoneGone;
      publish(gone);
    }
    if (const auto saved = state_.preferences.outputDeviceId;
        saved && !hasDevice(devices, false, *saved)) {
      co_await adapter_->selectOutput(std::nullopt);
      if (!alive) co_return false;
      AudioPreferences next = state_.preferences;
      next.outputDeviceId.reset();
      co_await store(next);
      if (!alive) co_return false;
      publish(errorChange(texts::kOutputReplaced));
    }
    co_return true;
  } catch (...) {
    if (!alive) co_return false;
    Changes failed;
    // Reached from any failing step above, not just the listing. The emptied list makes
    // beginCalibration stop with this error instead of opening a microphone.
    failed.devices = std::vector<room_media::AudioDeviceInfo>{};
    failed.error = texts::kDevicesUnavailable;
    publish(failed);
    co_return false;
  }
}

// Loads the document, checks its devices against a fresh list, hands each setting to the adapter
// and publishes the result only at the end. An exception on the way leaves the published
// preferences as they were, while settings already given to the adapter stay applied.
QCoro::Task<void> AudioSetupService::restorePreferences() {
  const auto alive = alive_.token();
  try {
    AudioPreferences loaded = co_await repository_->load();
    if (!alive) co_return;
    // Without a device list a saved device cannot be judged: keep the
    // document as it is rather than forget the user's devices.
    const bool listed = co_await refreshDevicesChecked();
    if (!alive) co_return;
    if (!listed) throw std::runtime_error("devices unavailable");
    bool dropped = false;
    // The refresh above judged the preferences in the state, not the loaded ones, which are not
    // published yet, so they need their own check.
    if (loaded.inputDeviceId && !hasDevice(state_.devices, true, *loaded.inputDeviceId)) {
      loaded.inputDeviceId.reset();
      dropped = true;
    }
    if (loaded.outputDeviceId && !hasDevice(state_.devices, false, *loaded.outputDeviceId)) {
      loaded.outputDeviceId.reset();
      dropped = true;
    }
    // The service may be gone after any wait: look before the next call.
    co_await adapter_->selectInput(loaded.inputDeviceId);
    if (!alive) co_return;
    co_await adapter_->selectOutput(loaded.outputDeviceId);
    if (!alive) co_return;
    co_await adapter_->setInputGain(loaded.inputGain);
    if (!alive) co_return;
    co_await adapter_->setOutputVolume(loaded.outputVolume);
    if (!alive) co_return;
    // Only the flag: "Hear yourself" starts capture itself when asked.
    co_await adapter_->setMonitoring(loaded.monitoring);
    if (!alive) co_return;
    co_await adapter_->setQuality(std::string(storedName(loaded.quality)));
    if (!alive) co_return;
    if (loaded.nativeVoiceDspProfile) {
      co_await adapter_->setVoiceDspProfile(*loaded.nativeVoiceDspProfile);
      if (!alive) co_return;
    }
    // Settings equal to the defaults are not sent.
    if (loaded.voiceDsp != room_media::SessionRefineSettings{}) {
      co_await adapter_->setVoiceDspSettings(loaded.voiceDsp);
    }
    if (!alive) co_return;
    publish(preferencesChange(loaded));
    // Written back only when a device was dropped; otherwise the stored document already says the
    // same.
    if (dropped) co_await store(loaded);
  } catch (...) {
    if (alive) publish(errorChange(texts::kRestoreFailed));
  }
}

// Switches the device and, while "Hear yourself" runs on capture of its own, closes and reopens
// that capture around the switch. Without it the adapter's exceptions reach the caller; with it a
// failure turns monitoring off and returns a notice. The caller publishes that notice after its
// own store(), which would clear it.
QCoro::Task<std::optional<std::string>> AudioSetupService::selectKeepingMonitor(
    bool input, std::optional<std::string> id) {
  const auto alive = alive_.token();
  if (!monitorLive_ || !state_.preferences.monitoring) {
    if (input) {
      co_await adapter_->selectInput(id);
    } else {
      co_await adapter_->selectOutput(id);
    }
    co_return std::nullopt;
  }
  // The streams are reopened on the new device.
  try {
    co_await adapter_->setMonitoring(false);
  } catch (...) {
  }
  try {
    co_await adapter_->stopCapture();
  } catch (...) {
  }
  // A flag again, since the cleanup below has to be awaited outside the catch handler.
  bool reopened = true;
  try {
    if (input) {
      co_await adapter_->selectInput(id);
    } else {
      co_await adapter_->selectOutput(id);
    }
    co_await adapter_->startCapture();
    co_await adapter_->setMonitoring(true);
  } catch (...) {
    reopened = false;
  }
  if (reopened || !alive) co_return std::nullopt;
  monitorLive_ = false;
  try {
    co_await adapter_->setMonitoring(false);
  } catch (...) {
  }
  try {
    co_await adapter_->stopCapture();
  } catch (...) {
  }
  if (!alive) co_return std::nullopt;
  // Published but not saved here: the caller copies the state next and saves it, with monitoring
  // off, together with the new device.
  AudioPreferences off = state_.preferences;
  off.monitoring = false;
  Changes c;
  c.preferences = off;
  publish(c);
  co_return std::string(texts::kMonitorDeviceFailed);
}

QCoro::Task<void> AudioSetupService::setOutputDevice(std::optional<std::string> id) {
  const auto alive = alive_.token();
  const std::optional<std::string> chosen = normalizedDeviceId(id);
  const std::optional<std::string> notice = co_await selectKeepingMonitor(false, chosen);
  if (!alive) co_return;
  // Read after the switch, which may itself have turned monitoring off. A copy taken earlier would
  // turn it back on in the saved document.
  AudioPreferences next = state_.preferences;
  next.outputDeviceId = chosen;
  co_await store(next);
  if (alive && notice) publish(errorChange(*notice));
}

QCoro::Task<void> AudioSetupService::setInputDevice(std::optional<std::string> id) {
  const auto alive = alive_.token();
  bool endedCalibration = false;
  if (calibrating_) {
    // A calibration belongs to the microphone it was measured on, so a change of input ends it:
    // the new number stops its pending steps.
    ++attempt_;
    co_await adapter_->setMuted(true);
    co_await adapter_->discardCalibrationRoomTone();
    co_await adapter_->stopCapture();
    if (!alive) co_return;
    stopLevelPolling();
    calibrating_ = false;
    endedCalibration = true;
  }
  const std::optional<std::string> chosen = normalizedDeviceId(id);
  const std::optional<std::string> notice = co_await selectKeepingMonitor(true, chosen);
  if (!alive) co_return;
  AudioPreferences next = state_.preferences;
  next.inputDeviceId = chosen;
  co_await store(next);
  if (!alive) co_return;
  // Reported only after the new device is stored, because store() clears the error.
  if (endedCalibration) {
    Changes c;
    c.step = CalibrationStep::failed;
    c.localMuted = true;
    c.error = texts::kMicrophoneChanged;
    c.levelCheck = false;
    c.recording = false;
    c.autoGainActive = false;
    publish(c);
  }
  if (notice) publish(errorChange(*notice));
}

// Both ends are allowed: an output volume of 0 or 2.0 passes, 2.01 raises. NaN compares false with
// everything, so only the isfinite test catches it.
void AudioSetupService::checkGain(const char* name, double value, double ceiling) const {
  if (!std::isfinite(value) || value < 0 || value > ceiling) {
    throw GainRangeError(name, value, ceiling);
  }
}

// The range check comes before any effect, and since this is a coroutine its GainRangeError
// reaches whoever awaits the task. The value is stored only after the adapter took it. The
// automatic gain comes through here as well, so its steps are saved like the user's own.
QCoro::Task<void> AudioSetupService::setInputGain(double gain) {
  checkGain("inputGain", gain, AudioPreferences::kInputGainCeiling);
  const auto alive = alive_.token();
  co_await adapter_->setInputGain(gain);
  if (alive) co_await storeGain(&AudioPreferences::inputGain, gain);
}

QCoro::Task<void> AudioSetupService::setOutputVolume(double volume) {
  checkGain("outputVolume", volume, AudioPreferences::kOutputVolumeCeiling);
  const auto alive = alive_.token();
  co_await adapter_->setOutputVolume(volume);
  if (alive) co_await storeGain(&AudioPreferences::outputVolume, volume);
}

QCoro::Task<void> AudioSetupService::storeGain(double AudioPreferences::*field, double value) {
  // Reads the state at the time of storing and changes one field, so other settings changed during
  // the adapter call are kept.
  AudioPreferences next = state_.preferences;
  next.*field = value;
  co_await store(next);
}

// Switching on opens capture only when neither a calibration nor anyone else holds it, and
// monitorLive_ records that this capture is the monitor's own. Switching off stops only such a
// capture. The preference is stored last, so a refused permission or a failed start leaves it
// unchanged.
QCoro::Task<void> AudioSetupService::setMonitoring(bool on) {
  const auto alive = alive_.token();
  if (on && !calibrating_ && !captureActive_) {
    bool granted = false;
    try {
      // Without a request function the answer counts as a refusal.
      if (requestPermission_) {
        PermissionRequest request = requestPermission_;
        granted = co_await request();
      }
    } catch (...) {
      granted = false;
    }
    if (!alive) co_return;
    if (!granted) {
      Changes c;
      c.microphonePermission = false;
      c.error = texts::kMonitorPermission;
      publish(c);
      co_return;
    }
    Changes allowed;
    allowed.microphonePermission = true;
    publish(allowed);
    bool started = true;
    try {
      co_await adapter_->startCapture();
    } catch (...) {
      started = false;
    }
    if (!alive) co_return;
    if (!started) {
      publish(errorChange(texts::kMonitorStartFailed));
      co_return;
    }
    // Set before the adapter is asked to monitor: should that raise, a later switch-off still
    // knows that there is a capture to stop.
    monitorLive_ = true;
  }
  co_await adapter_->setMonitoring(on);
  if (!alive) co_return;
  if (!on && monitorLive_) {
    monitorLive_ = false;
    const CalibrationStep step = state_.step;
    // In these steps the wizard needs the stream, as does a running activity, so the monitor gives
    // up its claim without stopping capture.
    const bool wizardHoldsCapture = step == CalibrationStep::measuringNoise ||
                                    step == CalibrationStep::measuringVoice ||
                                    step == CalibrationStep::fitting;
    const bool activity = isActivityActive_ && isActivityActive_();
    if (!activity && !wizardHoldsCapture) {
      try {
        co_await adapter_->stopCapture();
      } catch (...) {
      }
      if (!alive) co_return;
    }
  }
  AudioPreferences next = state_.preferences;
  next.monitoring = on;
  co_await store(next);
}

QCoro::Task<void> AudioSetupService::setQuality(AudioQuality quality) {
  const auto alive = alive_.token();
  co_await adapter_->setQuality(std::string(storedName(quality)));
  if (!alive) co_return;
  AudioPreferences next = state_.preferences;
  next.quality = quality;
  co_await store(next);
}

// Publishes the bounded settings at once, then waits its turn to apply and save them. If applying
// fails, the published values stay, nothing is saved by this call, and the exception goes on to
// the caller after the notice.
QCoro::Task<void> AudioSetupService::setVoiceDspSettings(
    room_media::SessionRefineSettings settings) {
  const room_media::SessionRefineSettings bounded = settings.bounded();
  AudioPreferences next = state_.preferences;
  next.voiceDsp = bounded;
  publish(preferencesChange(next));

  const auto alive = alive_.token();
  // DSP applications take turns in call order, however each one ends.
  auto waitingTurn = dspChain_.turn();  // named: g++ 12 and co_await
  // Held until the coroutine ends, so the save below is part of the turn and the next caller
  // starts only after it.
  auto turn = co_await waitingTurn;
  if (!alive) co_return;
  try {
    co_await adapter_->setVoiceDspSettings(bounded);
    // Saves the state as it is now, including changes published while this call waited.
    if (alive) co_await store(state_.preferences);
  } catch (...) {
    if (alive) publish(errorChange(texts::kRefineFailed));
    throw;
  }
}

// With useFittedTrim the profile also sets two Refine controls: the value at position 52 becomes
// the trim and the one at 48 the assist. A fitted 3.5 at position 52 thus gives a trim of 3.5.
// Without it the user's Refine settings stay as they are.
QCoro::Task<void> AudioSetupService::setNativeVoiceDspProfile(NativeVoiceDspProfile profile,
                                                              bool useFittedTrim) {
  AudioPreferences next = state_.preferences;
  if (useFittedTrim) {
    next.voiceDsp.trim = profile.values()[NativeVoiceDspProfile::kOutputGainDb];
    next.voiceDsp.assist = profile.values()[NativeVoiceDspProfile::kLiftDb];
  }
  next.nativeVoiceDspProfile = profile;
  publish(preferencesChange(next));

  const auto alive = alive_.token();
  // DSP applications take turns in call order, however each one ends.
  auto waitingTurn = dspChain_.turn();  // named: g++ 12 and co_await
  auto turn = co_await waitingTurn;
  if (!alive) co_return;
  try {
    // The profile and the Refine settings in force when its turn comes.
    const AudioPreferences now = state_.preferences;
    if (now.nativeVoiceDspProfile)
      co_await adapter_->setVoiceDspProfile(*now.nativeVoiceDspProfile);
    // The settings follow the profile, in the same order as in restorePreferences.
    co_await adapter_->setVoiceDspSettings(now.voiceDsp);
    if (alive) co_await store(state_.preferences);
  } catch (...) {
    if (alive) publish(errorChange(texts::kProfileFailed));
    throw;
  }
}

// A forced call skips the veto and leaves userMuted_ alone, so the user's own choice is not lost.
// The veto applies to unmuting only and ends the call without an error. userMuted_ is set before
// the adapter answers, localMuted only after it succeeded.
QCoro::Task<void> AudioSetupService::setLocalMuted(bool muted, bool forced) {
  if (!forced) {
    if (!muted && unmuteVeto_ && unmuteVeto_()) co_return;
    userMuted_ = muted;
  }
  const auto alive = alive_.token();
  co_await adapter_->setMuted(muted);
  if (!alive) co_return;
  Changes c;
  c.localMuted = muted;
  publish(c);
}

void AudioSetupService::onRunState(audio::AudioRunState state) {
  using audio::AudioRunState;
  if (state != AudioRunState::interrupted && state != AudioRunState::failed) return;
  // During a calibration both an interruption and a failure end it. Otherwise an interruption is
  // ignored, and a failure counts only while no activity is running.
  if (!calibrating_) {
    if (state == AudioRunState::interrupted) return;
    // The session owns the engine.
    if (isActivityActive_ && isActivityActive_()) return;
  }
  ++attempt_;
  // Cleared before the release starts, so a cancelCalibration arriving meanwhile finds nothing
  // left to do.
  calibrating_ = false;
  stopLevelPolling();
  const bool failed = state == AudioRunState::failed;
  // Captures nothing and takes the service as a parameter: the parameters live in the coroutine
  // frame, while a capture would vanish with the lambda before the detached release is finished.
  auto release = [](AudioSetupService* self, bool mute) -> QCoro::Task<void> {
    NativeAudioAdapter* adapter = self->adapter_.get();
    const auto alive = self->alive_.token();
    if (mute) {
      try {
        co_await adapter->setMuted(true);
      } catch (...) {
      }
    }
    if (!alive) co_return;
    try {
      co_await adapter->discardCalibrationRoomTone();
    } catch (...) {
    }
    if (!alive) co_return;
    try {
      co_await adapter->stopCapture();
    } catch (...) {
    }
  };
  // Not awaited: the state is published at once.
  base::runDetached(release(this, failed), "audio setup release");
  Changes c;
  c.step = CalibrationStep::failed;
  c.levelCheck = false;
  c.recording = false;
  c.autoGainActive = false;
  // An interruption leaves the mute as it was, in the adapter and in the state; only a failed
  // device forces it on.
  if (failed) c.localMuted = true;
  c.error = failed ? texts::kDeviceStopped : texts::kInterrupted;
  publish(c);
}

// Ends pending calibration steps, cuts the adapter's callbacks and silences publish() before the
// first wait, so nothing reacts to the shutdown itself. A running calibration is then released,
// and the adapter is disposed last.
QCoro::Task<void> AudioSetupService::dispose() {
  ++attempt_;
  stopLevelPolling();
  levelSubscription_.cancel();
  deviceRefreshTimer_.cancel();
  deviceSubscription_.cancel();
  routeSubscription_.cancel();
  runStateSubscription_.cancel();
  captureSubscription_.cancel();
  // Operations still in flight publish nothing from here on.
  closed_ = true;
  const auto alive = alive_.token();
  if (calibrating_) {
    calibrating_ = false;
    // One try covers all three calls, so the first failure skips the rest; the adapter's dispose
    // below still runs.
    try {
      co_await adapter_->discardCalibrationRoomTone();
      co_await adapter_->setMuted(true);
      co_await adapter_->stopCapture();
    } catch (...) {
      // Exit goes on.
    }
    if (!alive) co_return;
  }
  try {
    co_await adapter_->dispose();
  } catch (...) {
  }
}

}  // namespace qv::audio_setup
