#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/main_thread_poster.h"
#include "engine/plugin_registrar.h"
#include "watchers/network_link_watcher.h"

class QTimer;

namespace qv::base {
class Clock;
}
namespace qv::engine {
class MethodChannel;
class EventChannel;
class EventSink;
class MethodResult;
class EncodableValue;
struct MethodCall;
}  // namespace qv::engine
namespace qv::audio {
class AudioBackend;
class AudioEnvironment;
class AudioHost;
class DisplayAwake;
class HlsDecoderPort;
class RingtonePlayer;
}  // namespace qv::audio

namespace quorvanta_audio {

inline constexpr const char* kControlChannel = "quorvanta_audio/control";
inline constexpr const char* kStatusChannel = "quorvanta_audio/status";

// What the plug-in is built from; the defaults are the real devices and
// services, tests put fakes in.
struct AudioPluginConfig {
  std::function<std::unique_ptr<qv::audio::AudioBackend>()> makeBackend;
  std::function<std::unique_ptr<qv::audio::AudioEnvironment>(const qv::base::Clock&)>
      makeEnvironment;
  std::function<std::unique_ptr<qv::audio::HlsDecoderPort>()> makeHlsDecoder;
  std::shared_ptr<const qv::base::Clock> clock;
  std::string mediaLibraryPath;   // empty: beside the plug-in library
  std::string assetsFolder;       // empty: data/assets beside the executable
  std::string sessionBusAddress;  // empty: the session bus
  qv::audio::NetworkLinkWatcher::Options link;
  int statusIntervalMs = 100;
  int maintenanceIntervalMs = 250;
};
AudioPluginConfig defaultAudioPluginConfig();

// The audio plug-in object: the control and status channels, the audio
// host, the network link watcher and the two timers. Platform thread.
class QuorvantaAudioPlugin : public qv::engine::Plugin {
 public:
  class StatusStreamHandler;

  // Registers on the registrar and returns the plug-in, which the registrar
  // owns.
  static QuorvantaAudioPlugin* registerWithRegistrar(qv::engine::PluginRegistrar* registrar,
                                                     AudioPluginConfig config);

  QuorvantaAudioPlugin(qv::engine::MainThreadPoster poster,
                       std::unique_ptr<qv::engine::MethodChannel> control,
                       std::unique_ptr<qv::engine::EventChannel> status, AudioPluginConfig config);
  ~QuorvantaAudioPlugin() override;

  void handleControlCall(const qv::engine::MethodCall& call,
                         std::unique_ptr<qv::engine::MethodResult> result);
  void sendStatus(const char* eventName);
  void onMaintenanceTick();
  // The timers run only while they have work: maintenance while a stream is
  // wanted, the periodic status while capture is; idle, the device watcher's
  // and the link watcher's changes and every control call bring one tick.
  void afterControlCall();
  bool maintenanceTicking() const;
  bool statusTicking() const;
  void sendLinkEvent(const qv::audio::LinkSnapshot& link);

  qv::audio::AudioHost& host() { return *host_; }
  qv::audio::NetworkLinkWatcher& linkWatcher() { return *linkWatcher_; }
  bool statusTimerRunning() const { return statusTimer_ != nullptr; }
  bool maintenanceTimerRunning() const { return maintenanceTimer_ != nullptr; }

  // The timers' procedures find their plug-in through these slots only.
  static std::atomic<QuorvantaAudioPlugin*> maintenanceTimerOwner;
  static std::atomic<QuorvantaAudioPlugin*> statusTimerOwner;
  static void maintenanceTimerProc();
  static void statusTimerProc();

 private:
  friend class StatusStreamHandler;
  void send(qv::engine::EncodableValue value);
  void startStatusTimer();
  void stopStatusTimer();
  void stopMaintenanceTimer();
  void updateTimerActivity();
  void postTick();

  AudioPluginConfig config_;
  qv::engine::MainThreadPoster poster_;
  std::unique_ptr<qv::engine::MethodChannel> control_;
  std::unique_ptr<qv::engine::EventChannel> status_;
  std::shared_ptr<StatusStreamHandler> statusHandler_;
  std::unique_ptr<qv::audio::AudioHost> host_;
  std::unique_ptr<QTimer> statusTimer_;
  std::unique_ptr<QTimer> maintenanceTimer_;
  std::unique_ptr<qv::audio::NetworkLinkWatcher> linkWatcher_;
  std::unique_ptr<qv::audio::DisplayAwake> displayAwake_;
  std::unique_ptr<qv::audio::RingtonePlayer> ringtone_;
  uint32_t lastFeedbackEvents_ = 0;
  uint32_t lastDeviceGeneration_ = 0;
  // Handlers installed on the channels reach the plug-in only while this
  // cell names it; the engine may keep them after the plug-in is gone.
  std::shared_ptr<QuorvantaAudioPlugin*> self_;
};

// Where the voice DSP keeps its room tone: $XDG_DATA_HOME/Quorvanta/Audio
// (or ~/.local/share/Quorvanta/Audio); empty when neither is usable.
std::string audioStorageDirectory();

}  // namespace quorvanta_audio
