#include "sound_engine/rtaudio_sound_engine.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <rtaudio/RtAudio.h>

#include <algorithm>
#include <chrono>

namespace qv::sound {

namespace {

// RtAudio reports stream errors through this; without one it would throw
// on its own threads.
void ignoreStreamError(RtAudioError::Type, const std::string&) {}

}  // namespace

RtAudioSoundEngine::RtAudioSoundEngine() : mixer_(std::make_unique<SoundMixer>()) {}

RtAudioSoundEngine::~RtAudioSoundEngine() {
  *alive_ = false;
  if (pending_) pending_->waitForFinished();
  closeDevice();
}

int RtAudioSoundEngine::callback(void* out, void*, unsigned frames, double, unsigned, void* self) {
  static_cast<RtAudioSoundEngine*>(self)->mixer_->mix(static_cast<std::int16_t*>(out), frames,
                                                      kChannels);
  return 0;
}

std::string RtAudioSoundEngine::openDevice() {
  try {
    auto audio = std::make_unique<RtAudio>(RtAudio::LINUX_PULSE);
    audio->showWarnings(false);
    if (audio->getDeviceCount() == 0) return "no output device";
    RtAudio::StreamParameters params;
    params.deviceId = audio->getDefaultOutputDevice();
    params.nChannels = kChannels;
    const RtAudio::DeviceInfo info = audio->getDeviceInfo(params.deviceId);
    unsigned rate = 48000;
    if (!info.sampleRates.empty() &&
        std::find(info.sampleRates.begin(), info.sampleRates.end(), rate) ==
            info.sampleRates.end() &&
        info.preferredSampleRate > 0) {
      rate = info.preferredSampleRate;
    }
    unsigned frames = kPeriodFrames;
    mixer_->clear();
    audio->openStream(&params, nullptr, RTAUDIO_SINT16, rate, &frames,
                      &RtAudioSoundEngine::callback, this, nullptr, &ignoreStreamError);
    audio->startStream();
    rate_ = static_cast<int>(rate);
    audio_ = std::move(audio);
    return {};
  } catch (const RtAudioError& e) {
    return e.getMessage();
  } catch (const std::exception& e) {
    return e.what();
  }
}

void RtAudioSoundEngine::closeDevice() noexcept {
  if (!audio_) return;
  try {
    if (audio_->isStreamRunning()) audio_->stopStream();
    if (audio_->isStreamOpen()) audio_->closeStream();
  } catch (...) {
    // Closing is best effort; the stream goes with the object.
  }
  audio_.reset();
  // No callback runs any more.
  mixer_->clear();
}

QCoro::Task<> RtAudioSoundEngine::settle() {
  while (pending_) {
    QFuture<std::string> running = *pending_;
    co_await running;
    if (pending_ && pending_->isFinished()) pending_.reset();
  }
}

QCoro::Task<SoundHold> RtAudioSoundEngine::init() {
  const std::shared_ptr<bool> alive = alive_;
  co_await settle();
  if (!*alive) throw SoundEngineError("engine gone");
  if (!open_) {
    pending_ = QtConcurrent::run([this] { return openDevice(); });
    QFuture<std::string> opening = *pending_;
    const std::string failure = co_await opening;
    if (!*alive) throw SoundEngineError("engine gone");
    pending_.reset();
    if (!failure.empty()) throw SoundEngineError("sound device: " + failure);
    open_ = true;
  }
  const SoundHold hold = nextHold_++;
  holds_.insert(hold);
  co_return hold;
}

QCoro::Task<> RtAudioSoundEngine::deinit(SoundHold hold) {
  const std::shared_ptr<bool> alive = alive_;
  if (holds_.erase(hold) == 0) co_return;
  const bool last = holds_.empty();
  if (!last) {
    // The audio thread lets go of the hold's voices within a period or
    // two; their samples are freed after that.
    for (int i = 0; i < 100 && !mixer_->release(hold); ++i) {
      co_await QCoro::sleepFor(std::chrono::milliseconds(5));
      if (!*alive) co_return;
    }
    if (!mixer_->release(hold)) {
      // A stream that stopped mixing: the sounds stay until the device closes.
      co_return;
    }
    sounds_.erase(hold);
    co_return;
  }
  mixer_->release(hold);
  co_await settle();
  if (!*alive) co_return;
  if (!holds_.empty()) co_return;
  if (!open_) {
    sounds_.clear();
    co_return;
  }
  open_ = false;
  pending_ = QtConcurrent::run([this] {
    closeDevice();
    return std::string();
  });
  QFuture<std::string> closing = *pending_;
  co_await closing;
  if (!*alive) co_return;
  pending_.reset();
  // Only holds given back are dropped: a hold taken while closing keeps its
  // sounds (it reopens the device on its own init).
  for (auto it = sounds_.begin(); it != sounds_.end();) {
    it = holds_.contains(it->first) ? std::next(it) : sounds_.erase(it);
  }
}

QCoro::Task<SoundSource> RtAudioSoundEngine::load(SoundHold hold, std::string name,
                                                  std::vector<std::uint8_t> wav) {
  if (!holds_.contains(hold)) throw SoundEngineError("load without a hold");
  const PcmClip clip = readWav(wav);
  auto sound = std::make_unique<Sound>();
  sound->name = std::move(name);
  sound->samples = resample(clip, rate_);
  auto& list = sounds_[hold];
  list.push_back(std::move(sound));
  co_return SoundSource{hold, static_cast<std::uint32_t>(list.size() - 1)};
}

VoiceHandle RtAudioSoundEngine::play(SoundSource source, double volume) {
  if (!open_ || !holds_.contains(source.hold)) throw SoundEngineError("stale sound source");
  const auto it = sounds_.find(source.hold);
  if (it == sounds_.end() || source.index >= it->second.size()) {
    throw SoundEngineError("stale sound source");
  }
  const Sound& sound = *it->second[source.index];
  return mixer_->start(sound.samples.data(), static_cast<std::uint32_t>(sound.samples.size()),
                       static_cast<float>(std::clamp(volume, 0.0, 1.0)), source.hold);
}

bool RtAudioSoundEngine::isValid(VoiceHandle voice) const {
  return open_ && mixer_->isValid(voice);
}

SoundEngine& processSoundEngine() {
  // Never destroyed: the device's own thread may still call into it while
  // the process exits.
  static auto* engine = new RtAudioSoundEngine();
  return *engine;
}

}  // namespace qv::sound
