#pragma once
// The audio setup's one door to the audio plug-in: each operation is one
// call of the channel client; device lists are cleaned for display and the
// status stream is narrowed into four streams. It also points the
// process-wide echo-canceller route policy at the same client.
#include <QCoroTask>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_engine_status.h"
#include "base/broadcast.h"
#include "engine/encodable_value.h"
#include "room_media/core/session_values.h"

namespace qv::audio {
class AecRoutePolicy;
class MethodChannelQuorvantaAudio;
}  // namespace qv::audio

namespace qv::audio_setup {

class NativeVoiceDspProfile;

using AudioRunStateEvent = audio::AudioRunState;

// None, the empty text and "default" mean the automatic device.
std::optional<std::string> normalizedDeviceId(const std::optional<std::string>& id);

class NativeAudioAdapter {
 public:
  // The client must outlive the adapter.
  explicit NativeAudioAdapter(
      audio::MethodChannelQuorvantaAudio& client,
      audio::AecRoutePolicy* routePolicy = nullptr);  // the process-wide one
  ~NativeAudioAdapter();
  NativeAudioAdapter(const NativeAudioAdapter&) = delete;
  NativeAudioAdapter& operator=(const NativeAudioAdapter&) = delete;

  audio::MethodChannelQuorvantaAudio& client() const { return client_; }

  QCoro::Task<void> startCapture();
  QCoro::Task<void> stopCapture();
  QCoro::Task<void> setMuted(bool muted);
  QCoro::Task<void> setMonitoring(bool on);
  QCoro::Task<void> selectInput(std::optional<std::string> id);
  QCoro::Task<void> selectOutput(std::optional<std::string> id);
  // Inputs first, then outputs, each deduplicated by name.
  QCoro::Task<std::vector<room_media::AudioDeviceInfo>> enumerateDevices();
  QCoro::Task<void> setInputGain(double gain);
  QCoro::Task<void> setOutputVolume(double volume);
  QCoro::Task<void> setQuality(std::string storedQuality);
  QCoro::Task<void> setVoiceDspSettings(room_media::SessionRefineSettings settings);
  QCoro::Task<void> setVoiceDspProfile(NativeVoiceDspProfile profile);
  QCoro::Task<void> beginCalibrationRoomTone();
  QCoro::Task<void> beginCalibrationTake(int index);
  QCoro::Task<bool> commitCalibrationRoomTone();
  QCoro::Task<void> discardCalibrationRoomTone();
  QCoro::Task<void> startCalibrationFit();
  QCoro::Task<engine::EncodableMap> getCalibrationProfile();
  QCoro::Task<void> dispose();

  // From the one shared view of the status stream.
  base::Subscription routes(
      std::function<void(const std::string& route, const std::optional<std::string>& note)> fn);
  base::Subscription inputLevels(std::function<void(double level)> fn);
  base::Subscription runStates(std::function<void(AudioRunStateEvent state)> fn);
  base::Subscription captureStates(std::function<void(bool capture)> fn);
  // The client's device-change events.
  base::Subscription deviceChanges(std::function<void()> fn);

 private:
  void ensureStatusView();

  audio::MethodChannelQuorvantaAudio& client_;
  audio::AecRoutePolicy& routePolicy_;
  base::Broadcast<audio::AudioEngineStatus> statuses_;
  base::Subscription statusView_;
  base::Subscription routeStatuses_;
  base::Subscription routeDevices_;
};

// One direction's list for display, in list order: names trimmed, blank,
// "default" and "system default" dropped (any letter case), a name seen
// before in the list dropped.
std::vector<room_media::AudioDeviceInfo> dedupeDevices(
    const std::vector<std::pair<std::string, std::string>>& idsAndNames, bool input);

}  // namespace qv::audio_setup
