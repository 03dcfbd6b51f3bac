#pragma once
// The one place where the user's audio setup lives: devices, gains, "Hear
// yourself", quality, the Refine controls and the fitted voice DSP profile,
// the local microphone mute, and the microphone calibration wizard with its
// level check and automatic gain. It publishes one immutable state and
// stores the user's choices as one document. Main loop only.
#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "audio_setup/audio_setup_state.h"
#include "audio_setup/auto_gain_controller.h"
#include "base/async_result.h"
#include "base/broadcast.h"
#include "base/completer.h"
#include "base/lifetime_guard.h"
#include "base/scheduler.h"
#include "engine/encodable_value.h"

namespace qv::audio {
class AudioCoreV2;
struct AudioInputLevel;
enum class AudioRunState;
}  // namespace qv::audio
namespace qv::base {
class Clock;
}

namespace qv::audio_setup {

class AudioPreferencesRepository;
class NativeAudioAdapter;

// A gain outside its range; nothing was changed.
class GainRangeError : public std::out_of_range {
 public:
  GainRangeError(std::string name, double value, double ceiling);
  const std::string& name() const { return name_; }
  double value() const { return value_; }

 private:
  std::string name_;
  double value_;
};

// The fitted profile in the plug-in's map form; FormatError when an entry
// is missing or mistyped, or the profile breaks its rules.
NativeVoiceDspProfile profileFromMap(const engine::EncodableMap& map);

class AudioSetupService {
 public:
  using ActivityCheck = std::function<bool()>;
  using PermissionRequest = std::function<QCoro::Task<bool>()>;
  using UnmuteVeto = std::function<bool()>;

  static constexpr base::Millis kDeviceRefreshDelay{300};
  static constexpr base::Millis kLevelPollPeriod{100};
  static constexpr base::Millis kCalibrationPollPeriod{100};
  static constexpr std::int64_t kFitDeadlineMs = 120000;

  // The core may be null (no level polling then); so may the permission
  // request. Publishes nothing yet.
  AudioSetupService(std::unique_ptr<NativeAudioAdapter> adapter, audio::AudioCoreV2* core,
                    ActivityCheck isActivityActive,
                    std::unique_ptr<AudioPreferencesRepository> repository,
                    PermissionRequest requestPermission, base::Scheduler& scheduler,
                    const base::Clock& clock);
  ~AudioSetupService();
  AudioSetupService(const AudioSetupService&) = delete;
  AudioSetupService& operator=(const AudioSetupService&) = delete;

  // Every published state; every one but level-only updates.
  base::Subscription updates(std::function<void(const AudioSetupState&)> fn);
  base::Subscription controlUpdates(std::function<void(const AudioSetupState&)> fn);
  const AudioSetupState& state() const { return state_; }

  // The mute last asked for without `forced`.
  bool userMuted() const { return userMuted_; }
  // While it answers true an unforced unmute is refused.
  void setUnmuteVeto(UnmuteVeto veto) { unmuteVeto_ = std::move(veto); }
  bool unmuteLocked() const { return unmuteVeto_ && unmuteVeto_(); }
  bool calibrating() const { return calibrating_; }
  bool monitorLive() const { return monitorLive_; }

  QCoro::Task<void> refreshDevices();
  QCoro::Task<void> restorePreferences();
  QCoro::Task<void> setInputDevice(std::optional<std::string> id);
  QCoro::Task<void> setOutputDevice(std::optional<std::string> id);
  // GainRangeError outside 0..ceiling; the plug-in's refusal reaches the
  // caller and nothing is stored.
  QCoro::Task<void> setInputGain(double gain);
  QCoro::Task<void> setOutputVolume(double volume);
  QCoro::Task<void> setMonitoring(bool on);
  QCoro::Task<void> setQuality(AudioQuality quality);
  // Applied strictly in call order; each application's failure reaches its
  // caller and the next one still runs.
  QCoro::Task<void> setVoiceDspSettings(room_media::SessionRefineSettings settings);
  QCoro::Task<void> setNativeVoiceDspProfile(NativeVoiceDspProfile profile,
                                             bool useFittedTrim = false);
  QCoro::Task<void> setLocalMuted(bool muted, bool forced = false);
  // A level from the engine status (level-only update).
  void updateLevel(double level);

  // The level check and automatic gain.
  void handleInputLevel(const audio::AudioInputLevel& reading, double seconds);
  void startAutoGain();
  bool finishAutoGain();
  const std::optional<AutoGainController>& autoGain() const { return autoGain_; }
  bool levelPolling() const { return levelTimer_.active(); }

  // The calibration wizard; without a request of its own the service's is
  // asked.
  QCoro::Task<void> beginCalibration(PermissionRequest requestPermission = {});
  // Continue (leaving the level step) and Record (the next take).
  QCoro::Task<void> advanceCalibration();
  QCoro::Task<void> cancelCalibration();

  QCoro::Task<void> dispose();

 private:
  void publish(const AudioSetupState::Changes& changes, bool levelOnly = false);
  QCoro::Task<void> store(AudioPreferences preferences);
  QCoro::Task<void> storeGain(double AudioPreferences::*field, double value);
  // False (and the device error published) when enumeration failed.
  QCoro::Task<bool> refreshDevicesChecked();
  QCoro::Task<std::optional<std::string>> selectKeepingMonitor(bool input,
                                                               std::optional<std::string> id);
  void scheduleDeviceRefresh();
  void onRoute(const std::string& route, const std::optional<std::string>& note);
  void onRunState(audio::AudioRunState state);
  void checkGain(const char* name, double value, double ceiling) const;

  // Completes after every earlier DSP application has ended; the turn it
  // gives ends the next one's wait.

  void startLevelPolling();
  void stopLevelPolling();
  void pollLevel();
  void applyAutoGainStep(double gainDb);

  QCoro::Task<void> runAdvance(std::uint64_t attempt);
  QCoro::Task<void> recordTake(std::uint64_t attempt, int take);
  QCoro::Task<void> runFit(std::uint64_t attempt);
  QCoro::Task<void> finishCalibration(std::uint64_t attempt);
  QCoro::Task<void> failCalibration(std::string message);
  // Mute, discard the room tone and stop capture, errors ignored.
  QCoro::Task<void> releaseCalibrationCapture();
  bool current(std::uint64_t attempt) const { return attempt == attempt_; }

  std::unique_ptr<NativeAudioAdapter> adapter_;
  audio::AudioCoreV2* core_;
  ActivityCheck isActivityActive_;
  std::unique_ptr<AudioPreferencesRepository> repository_;
  PermissionRequest requestPermission_;
  base::Scheduler& scheduler_;
  const base::Clock& clock_;

  AudioSetupState state_;
  base::Broadcast<AudioSetupState> updates_;
  base::Broadcast<AudioSetupState> controlUpdates_;
  bool closed_ = false;

  bool calibrating_ = false;
  bool advancing_ = false;
  std::uint64_t attempt_ = 0;
  bool monitorLive_ = false;
  bool captureActive_ = false;
  bool userMuted_ = false;
  UnmuteVeto unmuteVeto_;
  // The newest DSP application; the next one waits for it.
  base::SerialChain dspChain_{scheduler_};
  base::TimerHandle levelTimer_;
  std::optional<AutoGainController> autoGain_;
  base::TimerHandle deviceRefreshTimer_;

  base::Subscription levelSubscription_;
  base::Subscription deviceSubscription_;
  base::Subscription routeSubscription_;
  base::Subscription runStateSubscription_;
  base::Subscription captureSubscription_;
  base::LifetimeGuard alive_;
};

}  // namespace qv::audio_setup
