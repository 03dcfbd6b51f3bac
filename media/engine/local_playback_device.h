#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

namespace quorvanta::media {

class ProgramMixer;

// A playback stream on the system's default output, 48 kHz stereo s16, that
// pulls its frames from a callback.
class PlaybackBackend {
 public:
  using RenderFn = void (*)(void* user, int16_t* out, uint32_t frames);
  virtual ~PlaybackBackend() = default;
  // 0 on success, else the backend's error code.
  virtual int32_t init(RenderFn render, void* user) = 0;
  virtual int32_t start() = 0;
  // Returns once no callback runs any more.
  virtual void stop() = 0;
  virtual void uninit() = 0;
};

using PlaybackBackendFactory = std::unique_ptr<PlaybackBackend> (*)();

// The backend every new device start uses: RtAudio unless a test installs
// another (nullptr restores RtAudio).
void setPlaybackBackendFactory(PlaybackBackendFactory factory);
std::unique_ptr<PlaybackBackend> makeRtAudioBackend();

// The engine's own output when the program is not mixed into the audio
// plug-in: its callback renders the program mixer into the device buffer.
class LocalPlaybackDevice {
 public:
  explicit LocalPlaybackDevice(ProgramMixer& mixer) : mixer_(&mixer) {}
  ~LocalPlaybackDevice() { stop(); }
  LocalPlaybackDevice(const LocalPlaybackDevice&) = delete;
  LocalPlaybackDevice& operator=(const LocalPlaybackDevice&) = delete;

  bool start();
  void stop();
  bool started() const;
  int32_t lastDeviceError() const;

  // The data callback: renders when both the device and the buffer exist.
  static void dataCallback(void* user, int16_t* out, uint32_t frames);

 private:
  ProgramMixer* mixer_;
  mutable std::mutex mutex_;
  std::unique_ptr<PlaybackBackend> backend_;
  bool started_ = false;
  bool initialised_ = false;
  int32_t lastDeviceError_ = 0;
};

}  // namespace quorvanta::media
