// The local device over RtAudio 5.2 (errors are exceptions, devices are
// indices): the default output, 48 kHz, two channels, signed 16-bit.

#include <rtaudio/RtAudio.h>

#include <memory>

#include "engine/local_playback_device.h"

namespace quorvanta::media {

namespace {

// Periods of 10 ms, the usual size for a playback device.
constexpr unsigned int kPeriodFrames = 480;

// Keeps library errors at -100 or below, apart from the -1 and -2 returned directly here: an error
// type of 4 becomes -104.
int32_t errorCode(const RtAudioError& e) {
  return -100 - static_cast<int32_t>(e.getType());
}

class RtAudioBackend final : public PlaybackBackend {
 public:
  int32_t init(RenderFn render, void* user) override {
    // Stored before the stream is opened, because the callback reads both without checking them.
    render_ = render;
    user_ = user;
    try {
      audio_ = std::make_unique<RtAudio>();
      audio_->showWarnings(false);
      if (audio_->getDeviceCount() == 0) {
        audio_.reset();
        return -2;
      }
      RtAudio::StreamParameters out;
      out.deviceId = audio_->getDefaultOutputDevice();
      out.nChannels = 2;
      // openStream may write back a different period size. Nothing depends on the value, since the
      // callback is told its frame count each time.
      unsigned int frames = kPeriodFrames;
      audio_->openStream(&out, nullptr, RTAUDIO_SINT16, 48000, &frames, &RtAudioBackend::callback,
                         this);
      return 0;
    } catch (const RtAudioError& e) {
      audio_.reset();
      return errorCode(e);
    } catch (...) {
      audio_.reset();
      return -1;
    }
  }

  int32_t start() override {
    if (audio_ == nullptr) return -1;
    try {
      audio_->startStream();
      return 0;
    } catch (const RtAudioError& e) {
      return errorCode(e);
    } catch (...) {
      return -1;
    }
  }

  void stop() override {
    if (audio_ == nullptr) return;
    try {
      // Asked first because stopping a stream that is not running is an error to the library.
      // Exceptions end here, which lets the destructor call this.
      if (audio_->isStreamRunning()) audio_->stopStream();
    } catch (...) {
    }
  }

  void uninit() override {
    if (audio_ == nullptr) return;
    try {
      if (audio_->isStreamOpen()) audio_->closeStream();
    } catch (...) {
    }
    audio_.reset();
  }

  // The stream holds a raw pointer to this object, so it has to be stopped and closed before the
  // members go away.
  ~RtAudioBackend() override {
    stop();
    uninit();
  }

 private:
  static int callback(void* output, void*, unsigned int frames, double, RtAudioStreamStatus,
                      void* user) {
    auto* self = static_cast<RtAudioBackend*>(user);
    self->render_(self->user_, static_cast<int16_t*>(output), frames);
    // Zero tells RtAudio to keep the stream running.
    return 0;
  }

  RenderFn render_ = nullptr;
  void* user_ = nullptr;
  std::unique_ptr<RtAudio> audio_;
};

}  // namespace

std::unique_ptr<PlaybackBackend> makeRtAudioBackend() {
  return std::make_unique<RtAudioBackend>();
}

}  // namespace quorvanta::media
