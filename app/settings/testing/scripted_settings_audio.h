// A scripted audio setup service for the settings screens: it publishes on
// command, records every call, can make actions slow (virtual time) or
// refuse them, and runs a calibration through all its steps.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/broadcast.h"
#include "base/scheduler.h"
#include "settings/settings_audio.h"

namespace qv::settings::testing {

class ScriptedSettingsAudio final : public SettingsAudio {
 public:
  explicit ScriptedSettingsAudio(base::Scheduler& scheduler) : scheduler_(scheduler) {}

  const audio_setup::AudioSetupState& state() const override { return state_; }
  base::Subscription updates(std::function<void(const audio_setup::AudioSetupState&)> fn) override {
    return stream_.subscribe(std::move(fn));
  }
  void publish(audio_setup::AudioSetupState next) {
    state_ = std::move(next);
    stream_.emit(state_);
  }
  void publish(const audio_setup::AudioSetupState::Changes& changes) {
    publish(state_.copyWith(changes));
  }
  // One level update every 100 ms while running.
  void startLevels(std::vector<double> levels);
  void stopLevels() { levelTimer_ = {}; }

  QCoro::Task<> refreshDevices() override;
  QCoro::Task<> setQuality(audio_setup::AudioQuality quality) override;
  QCoro::Task<> setInputDevice(std::optional<std::string> id) override;
  QCoro::Task<> setOutputDevice(std::optional<std::string> id) override;
  QCoro::Task<> setOutputVolume(double volume) override;
  QCoro::Task<> setMonitoring(bool on) override;
  QCoro::Task<> setInputGain(double gain) override;
  QCoro::Task<> setVoiceDspSettings(room_media::SessionRefineSettings settings) override;
  QCoro::Task<> beginCalibration(PermissionRequest request) override;
  QCoro::Task<> advanceCalibration() override;
  QCoro::Task<> cancelCalibration() override;
  void startAutoGain() override;
  void finishAutoGain() override;

  // Every call, e.g. "setOutputVolume 2.00", "cancelCalibration".
  std::vector<std::string> calls;
  // Each action first waits this long.
  base::Millis slow{0};
  // The next action fails with this error (published and thrown).
  std::optional<std::string> failNext;
  // finishAutoGain refuses while false.
  bool speechHeard = false;
  // A refused permission request fails the calibration.
  bool grantPermission = true;

 private:
  QCoro::Task<> prelude(std::string call);
  base::Scheduler& scheduler_;
  audio_setup::AudioSetupState state_;
  base::Broadcast<audio_setup::AudioSetupState> stream_;
  base::TimerHandle levelTimer_;
  std::size_t levelIndex_ = 0;
  std::vector<double> levels_;
};

}  // namespace qv::settings::testing
