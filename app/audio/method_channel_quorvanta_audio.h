#pragma once
// The application's one client of the audio plug-in's channels: the method
// channel "quorvanta_audio/control" and the event channel
// "quorvanta_audio/status". Failures reach the caller as
// base::PlatformChannelError (the plug-in's code and message, or not
// implemented) unless a method says it absorbs them.
#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/audio_engine_status.h"
#include "audio/change_notifier.h"
#include "base/lifetime_guard.h"
#include "base/subscription.h"
#include "engine/encodable_value.h"

namespace qv::engine {
class BinaryMessenger;
class MethodChannel;
}  // namespace qv::engine

namespace qv::audio {

class InputChannelSettings;
class PlatformVoiceProcessing;
class RawStatusStream;

struct AudioDevice {
  std::string id;
  std::string name;
  bool operator==(const AudioDevice&) const = default;
};

enum class AudioDirection { input, output };
enum class AudioProgramOutputFormat { s16Mono48k };

class HlsUnsupportedOsException : public std::runtime_error {
 public:
  HlsUnsupportedOsException()
      : std::runtime_error("Windows HLS playback requires Windows 10 version 1803 or later.") {}
};

// A process-wide text value with change notifications.
class TextNotifier : public ChangeNotifier {
 public:
  explicit TextNotifier(std::string value) : value_(std::move(value)) {}
  const std::string& value() const { return value_; }
  void set(std::string value) {
    if (value == value_) return;
    value_ = std::move(value);
    notify();
  }

 private:
  std::string value_;
};

// The quality tag the user chose ("opus", "opus_high", "opus_studio").
TextNotifier& audioQualityPreference();
// The quality tier in use now (set by the lean audio lane).
TextNotifier& audioQualityActive();

class MethodChannelQuorvantaAudio {
 public:
  static constexpr const char* kControlChannel = "quorvanta_audio/control";
  static constexpr const char* kStatusChannel = "quorvanta_audio/status";

  // The messenger must outlive the client and its calls.
  explicit MethodChannelQuorvantaAudio(
      engine::BinaryMessenger& messenger,
      PlatformVoiceProcessing* platformVoice = nullptr,  // the process-wide one
      InputChannelSettings* inputChannels = nullptr);    // the process-wide one
  ~MethodChannelQuorvantaAudio();
  MethodChannelQuorvantaAudio(const MethodChannelQuorvantaAudio&) = delete;
  MethodChannelQuorvantaAudio& operator=(const MethodChannelQuorvantaAudio&) = delete;

  QCoro::Task<void> startPlayback();
  QCoro::Task<void> stopPlayback();
  // Sends the platform voice settings (failures absorbed), refreshes the
  // input channels over freshly bound hooks, then starts capture.
  QCoro::Task<void> startCapture();
  QCoro::Task<void> stopCapture();
  QCoro::Task<void> setMuted(bool muted);
  QCoro::Task<void> setMonitor(bool enabled);
  // None: the system default device.
  QCoro::Task<void> selectDevice(AudioDirection direction, std::optional<std::string> id);
  QCoro::Task<void> setInputGain(double gain);
  QCoro::Task<void> setOutputGain(double gain);
  QCoro::Task<std::vector<AudioDevice>> enumerate(AudioDirection direction);
  QCoro::Task<bool> requestMicrophonePermission();
  // None when the plug-in has no route information or refuses.
  QCoro::Task<std::optional<engine::EncodableMap>> aecRouteInfo();
  // The plug-in accepts only "opus"; the caller's tag is kept in
  // audioQualityPreference.
  QCoro::Task<void> setQuality(std::string qualityTag);
  QCoro::Task<void> setVoiceDspSettings(double trim, double assist, double loud, double clarity,
                                        double noise);
  QCoro::Task<void> setVoiceDspProfile(int version, std::vector<double> values,
                                       std::vector<double> noise, double loudBaselineThreshold,
                                       double loudBaselineRatio);
  QCoro::Task<engine::EncodableMap> getCalibrationProfile();
  QCoro::Task<std::int64_t> calibrationFitStatus();
  QCoro::Task<void> startCalibrationFit();
  QCoro::Task<std::int64_t> calibrationTakeFrames();
  QCoro::Task<void> beginCalibrationTake(int index);
  QCoro::Task<void> beginCalibrationRoomTone();
  QCoro::Task<bool> commitCalibrationRoomTone();
  QCoro::Task<void> discardCalibrationRoomTone();
  // False also when the plug-in cannot mix program output.
  QCoro::Task<bool> attachProgramOutputSource(std::int64_t outputToken,
                                              AudioProgramOutputFormat format);
  QCoro::Task<void> detachProgramOutputSource(std::int64_t outputToken);
  QCoro::Task<engine::EncodableMap> getHlsSeekableWindow();
  // HlsUnsupportedOsException when the system lacks the media support.
  QCoro::Task<bool> startHlsDecoder(std::string playlistUrl, std::string sessionTokenQuery,
                                    std::int64_t pcmInputToken,
                                    std::optional<std::string> title = std::nullopt);
  QCoro::Task<void> stopHlsDecoder();
  QCoro::Task<void> setHlsDecoderPaused(bool paused);
  // Sent as whole milliseconds in seconds.
  QCoro::Task<bool> seekHlsBehindLive(std::chrono::microseconds behind);
  QCoro::Task<bool> returnHlsToLive();
  QCoro::Task<void> setLinkMonitor(bool enabled);
  QCoro::Task<void> dispose();

  // The input-channel hooks' calls: the status map (none when not
  // implemented) and the push (not implemented absorbed).
  QCoro::Task<std::optional<engine::EncodableMap>> inputChannelStatus();
  QCoro::Task<void> setInputChannelProcessing(int mask, bool stereo);

  // Readers of the one status stream; the plug-in is listened to while any
  // reader is subscribed.
  // Statuses; a map that cannot be read arrives as an error, a failing
  // channel as the unavailable status.
  base::Subscription statuses(std::function<void(const AudioEngineStatus&)> onStatus,
                              std::function<void(const std::exception_ptr&)> onError = {});
  // Device list or output route changed.
  base::Subscription deviceChanges(std::function<void()> onChange);
  // {"event": "link", ...} maps.
  base::Subscription linkEvents(std::function<void(const engine::EncodableMap&)> onLink);

 private:
  QCoro::Task<void> sendPlatformVoice();
  void bindInputChannelHooks();
  std::shared_ptr<RawStatusStream> raw();

  engine::BinaryMessenger& messenger_;
  std::shared_ptr<engine::MethodChannel> control_;
  PlatformVoiceProcessing& platformVoice_;
  InputChannelSettings& inputChannels_;
  std::shared_ptr<RawStatusStream> raw_;
  bool platformVoiceBound_ = false;
  base::Subscription keepListening_;
  base::Subscription platformVoiceChanges_;
  base::LifetimeGuard alive_;
};

}  // namespace qv::audio
