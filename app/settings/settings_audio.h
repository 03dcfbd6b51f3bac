// What the settings dialog and the calibration wizard use of the audio setup
// service, so tests can script every step on virtual time.
#pragma once

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio_setup/audio_setup_state.h"
#include "base/subscription.h"

namespace qv::audio_setup {
class AudioSetupService;
}

namespace qv::settings {

class SettingsAudio {
 public:
  using PermissionRequest = std::function<QCoro::Task<bool>()>;
  virtual ~SettingsAudio() = default;

  virtual const audio_setup::AudioSetupState& state() const = 0;
  // Every new state, level updates included.
  virtual base::Subscription updates(std::function<void(const audio_setup::AudioSetupState&)>) = 0;

  virtual QCoro::Task<> refreshDevices() = 0;
  virtual QCoro::Task<> setQuality(audio_setup::AudioQuality quality) = 0;
  virtual QCoro::Task<> setInputDevice(std::optional<std::string> id) = 0;
  virtual QCoro::Task<> setOutputDevice(std::optional<std::string> id) = 0;
  virtual QCoro::Task<> setOutputVolume(double volume) = 0;
  virtual QCoro::Task<> setMonitoring(bool on) = 0;
  virtual QCoro::Task<> setInputGain(double gain) = 0;
  virtual QCoro::Task<> setVoiceDspSettings(room_media::SessionRefineSettings settings) = 0;
  virtual QCoro::Task<> beginCalibration(PermissionRequest request) = 0;
  virtual QCoro::Task<> advanceCalibration() = 0;
  virtual QCoro::Task<> cancelCalibration() = 0;
  virtual void startAutoGain() = 0;
  virtual void finishAutoGain() = 0;
};

// The application's service; it must outlive the adapter.
std::unique_ptr<SettingsAudio> settingsAudioOf(audio_setup::AudioSetupService& service);

}  // namespace qv::settings
