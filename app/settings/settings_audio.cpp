/*
 * Adapts the audio setup service to the SettingsAudio interface by passing each call straight on;
 * the adapter holds a reference to the service and no state of its own.
 */
#include "settings/settings_audio.h"

#include "audio_setup/audio_setup_service.h"

namespace qv::settings {

namespace {

class ServiceSettingsAudio final : public SettingsAudio {
 public:
  explicit ServiceSettingsAudio(audio_setup::AudioSetupService& service) : s_(service) {}

  const audio_setup::AudioSetupState& state() const override { return s_.state(); }
  base::Subscription updates(std::function<void(const audio_setup::AudioSetupState&)> fn) override {
    // The service's own subscription is handed back, so the adapter needs no list of listeners.
    return s_.updates(std::move(fn));
  }
  // The task is returned without being awaited here, so its completion and any exception go
  // directly to the caller. The other task methods do the same.
  QCoro::Task<> refreshDevices() override { return s_.refreshDevices(); }
  QCoro::Task<> setQuality(audio_setup::AudioQuality q) override { return s_.setQuality(q); }
  QCoro::Task<> setInputDevice(std::optional<std::string> id) override {
    return s_.setInputDevice(std::move(id));
  }
  QCoro::Task<> setOutputDevice(std::optional<std::string> id) override {
    return s_.setOutputDevice(std::move(id));
  }
  QCoro::Task<> setOutputVolume(double v) override { return s_.setOutputVolume(v); }
  QCoro::Task<> setMonitoring(bool on) override { return s_.setMonitoring(on); }
  QCoro::Task<> setInputGain(double g) override { return s_.setInputGain(g); }
  QCoro::Task<> setVoiceDspSettings(room_media::SessionRefineSettings s) override {
    return s_.setVoiceDspSettings(s);
  }
  QCoro::Task<> beginCalibration(PermissionRequest request) override {
    return s_.beginCalibration(std::move(request));
  }
  QCoro::Task<> advanceCalibration() override { return s_.advanceCalibration(); }
  QCoro::Task<> cancelCalibration() override { return s_.cancelCalibration(); }
  void startAutoGain() override { s_.startAutoGain(); }
  void finishAutoGain() override { s_.finishAutoGain(); }

 private:
  // Not owned: destroying the adapter leaves the service as it is.
  audio_setup::AudioSetupService& s_;
};

}  // namespace

// The caller owns the result. Several adapters over one service report the same state.
std::unique_ptr<SettingsAudio> settingsAudioOf(audio_setup::AudioSetupService& service) {
  return std::make_unique<ServiceSettingsAudio>(service);
}

}  // namespace qv::settings
