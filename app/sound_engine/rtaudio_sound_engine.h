#pragma once
// The sound engine on RtAudio 5.2 over PulseAudio: the default output at
// 48 kHz (or the device's preferred rate), two channels, 10 ms periods.
// RtAudio (and JACK, ALSA and what they bring) is loaded at the first
// open of the device, through its C interface.
// Sounds are resampled to the device rate when loaded; playing only fills
// a free voice slot of the mixer. Opening and closing the device run on a
// worker thread, so the main loop never waits for the sound server.
#include <QFuture>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "sound_engine/sound_engine.h"

struct rtaudio;

namespace qv::sound {

class RtAudioSoundEngine final : public SoundEngine {
 public:
  static constexpr unsigned kPeriodFrames = 480;
  static constexpr int kChannels = 2;

  RtAudioSoundEngine();
  ~RtAudioSoundEngine() override;
  RtAudioSoundEngine(const RtAudioSoundEngine&) = delete;
  RtAudioSoundEngine& operator=(const RtAudioSoundEngine&) = delete;

  bool initialised() const override { return open_; }
  QCoro::Task<SoundHold> init() override;
  QCoro::Task<> deinit(SoundHold hold) override;
  QCoro::Task<SoundSource> load(SoundHold hold, std::string name,
                                std::vector<std::uint8_t> wav) override;
  VoiceHandle play(SoundSource source, double volume) override;
  bool isValid(VoiceHandle voice) const override;

  int rate() const noexcept { return rate_; }
  const SoundMixer& mixer() const noexcept { return *mixer_; }

 private:
  struct Sound {
    std::string name;
    std::vector<std::int16_t> samples;
  };
  static int callback(void* out, void* in, unsigned frames, double time, unsigned status,
                      void* self);
  QCoro::Task<> settle();
  // Worker thread: open or close the stream; an empty text means success.
  std::string openDevice();
  void closeDevice() noexcept;

  std::unique_ptr<SoundMixer> mixer_;
  rtaudio* audio_ = nullptr;
  bool open_ = false;
  int rate_ = 48000;
  // The open or close in progress.
  std::optional<QFuture<std::string>> pending_;
  SoundHold nextHold_ = 1;
  std::set<SoundHold> holds_;
  std::map<SoundHold, std::vector<std::unique_ptr<Sound>>> sounds_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qv::sound
