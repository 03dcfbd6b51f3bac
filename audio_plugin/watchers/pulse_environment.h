#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "watchers/audio_environment.h"
#include "watchers/external_call_watcher.h"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_sink_info;
struct pa_source_info;
struct pa_sink_input_info;
struct pa_source_output_info;
struct pa_server_info;
struct pa_mainloop_api;
struct pa_proplist;
struct pa_time_event;
struct pa_io_event;

namespace qv::base {
class Clock;
}

namespace qv::audio {

// When the watcher next tries to reach the server. The watcher arms it
// under its loop lock; once due, the timer calls the watcher back: on the
// loop's own thread (the libpulse timer of the product) or through
// PulseAudioEnvironment::retryDue from any other (a test's virtual time).
class RetryTimer {
 public:
  virtual ~RetryTimer() = default;
  // Replaces a wait armed before.
  virtual void arm(int64_t delayMs) = 0;
  virtual void disarm() = 0;
};

// The host's surroundings on a PulseAudio server, followed on libpulse's own
// thread through a subscription: default and device changes, devices that
// go away under the open stream, and other clients' phone streams. The
// server's tables live on that thread; the platform thread reads them only
// under the mainloop lock, and the flags and counters it polls are atomics.
// Without a server it stays silent and tries again after waits that double
// up to 30 s; meanwhile it watches the folder of the server's socket, so a
// server that starts is met at once.
class PulseAudioEnvironment final : public AudioEnvironment {
 public:
  // firstRetryMs: the wait after the first failed connect. Without a timer
  // the waits run on libpulse's loop.
  explicit PulseAudioEnvironment(const base::Clock& clock, int64_t firstRetryMs = 1000,
                                 std::unique_ptr<RetryTimer> timer = nullptr);
  ~PulseAudioEnvironment() override;
  PulseAudioEnvironment(const PulseAudioEnvironment&) = delete;
  PulseAudioEnvironment& operator=(const PulseAudioEnvironment&) = delete;

  // Waits for the first connection up to a second after construction.
  bool serverReachable() override;
  DeviceChanges takeChanges() override;
  uint32_t deviceGeneration() const override { return generation_.load(); }
  void setStreamDevices(const std::string& input, const std::string& output) override;
  bool takeStreamDeviceLost() override { return streamDeviceLost_.exchange(false); }
  bool pollExternalCall(bool active) override;
  bool isBluetoothCaptureDevice(const std::string& name) override;
  bool isBuiltInLoudspeakerRoute(int32_t& formFactor) override;
  void optOutOfSystemDucking() override;
  void setChangeListener(std::function<void()> listener) override;

  // The server's tables have been read once since the last connect.
  bool ready() const { return ready_.load(); }
  // How many phone streams of other applications the watcher counts now.
  int phoneStreams() const;
  // The armed wait is over: connect again. For timers that fire on a thread
  // other than the loop's.
  void retryDue();

  // One sink or source as the server describes it.
  struct Device {
    std::string name;         // the server's name
    std::string description;  // what RtAudio lists
    std::string bus;          // "device.bus": "bluetooth", "usb", "pci", ...
    std::string formFactor;   // "device.form_factor"
    std::string activePort;
    bool activePortAvailable = false;
    uint32_t channels = 0;
    std::string signature() const;
  };

 private:
  void connect();
  void onContextState();
  void onSubscription(unsigned type, uint32_t index);
  void onServerInfo(const pa_server_info* info, bool initial);
  void onSinkInfo(const pa_sink_info* info, bool initial);
  void onSourceInfo(const pa_source_info* info, bool initial);
  void storeDevice(std::map<uint32_t, Device>& table, uint32_t index, Device device, bool initial);
  void removeDevice(std::map<uint32_t, Device>& table, uint32_t index, uint32_t streamIndex);
  void notePhoneStream(bool playback, uint32_t index, const pa_proplist* props);
  void countPhoneStreams();
  void scheduleReconnect();
  void announceChange();
  void reconnectNow();
  void watchSocket();
  void unwatchSocket();
  void onSocketFolderEvent();

  const base::Clock& clock_;
  int64_t createdMs_ = 0;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  std::unique_ptr<RetryTimer> timer_;
  bool waiting_ = false;  // a wait is armed and no connect is under way
  int64_t firstRetryMs_ = 1000;
  int failures_ = 0;      // failed connects in a row
  int quickRetries_ = 0;  // short waits left after the socket appeared
  std::string socketPath_;
  int inotify_ = -1;
  int watch_ = -1;
  std::string watchedName_;  // the entry in the watched folder that matters
  pa_io_event* watchEvent_ = nullptr;
  std::atomic<bool> ready_{false};

  // Mainloop thread, or the platform thread under the mainloop lock.
  std::map<uint32_t, Device> sinks_;
  std::map<uint32_t, Device> sources_;
  std::map<uint32_t, bool> playbackPhones_;
  std::map<uint32_t, bool> capturePhones_;
  std::string defaultSink_;
  std::string defaultSource_;
  std::string streamInput_;
  std::string streamOutput_;
  uint32_t streamSinkIndex_ = UINT32_MAX;
  uint32_t streamSourceIndex_ = UINT32_MAX;

  std::atomic<bool> defaultCaptureChanged_{false};
  std::atomic<bool> defaultRenderChanged_{false};
  std::atomic<bool> deviceSetChanged_{false};
  std::atomic<uint32_t> generation_{0};
  std::atomic<bool> streamDeviceLost_{false};
  std::atomic<int> phoneCount_{0};
  ExternalCallWatcher calls_;
  std::mutex listenerLock_;
  std::function<void()> listener_;
};

// The loudspeaker rule for the default sink: its form factor (as the
// endpoint form-factor number) reads as speakers, it sits on no USB or
// Bluetooth bus and no headphone jack is plugged in at its active port.
bool isLoudspeakerDevice(const PulseAudioEnvironment::Device& sink, int32_t& formFactor);

// The wait before the next connect after `failures` failed ones in a row.
int64_t reconnectDelayMs(int failures, int64_t firstRetryMs);
// The file path of the server's socket from PULSE_SERVER, PULSE_RUNTIME_PATH
// or XDG_RUNTIME_DIR (in that order); empty when the server is not a local
// socket or no folder is known.
std::string pulseSocketPath(const char* server, const char* runtimePath, const char* xdgRuntime);

}  // namespace qv::audio
