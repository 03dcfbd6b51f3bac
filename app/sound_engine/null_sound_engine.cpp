/*
 * Imitates a sound engine by bookkeeping alone: init hands out a hold, load records a clip's
 * length under it, and play gives a voice an end time on the given clock. A source or voice counts
 * only while its hold is still held. The step hook runs first in init, load and play, so a
 * subclass that throws there leaves the state untouched.
 */
#include "sound_engine/null_sound_engine.h"

#include "base/clock.h"

namespace qv::sound {

NullSoundEngine::NullSoundEngine(const base::Clock& clock, int rate) : clock_(clock), rate_(rate) {}

QCoro::Task<SoundHold> NullSoundEngine::init() {
  step("init");
  ++inits_;
  log_.emplace_back("init");
  const SoundHold hold = nextHold_++;
  holds_.insert(hold);
  co_return hold;
}

QCoro::Task<> NullSoundEngine::deinit(SoundHold hold) {
  // A hold that is unknown or already given back is ignored, with no count or log entry.
  if (holds_.erase(hold) == 0) co_return;
  ++deinits_;
  log_.emplace_back("deinit");
  sounds_.erase(hold);
  co_return;
}

QCoro::Task<SoundSource> NullSoundEngine::load(SoundHold hold, std::string name,
                                               std::vector<std::uint8_t> wav) {
  step("load");
  if (!holds_.contains(hold)) throw SoundEngineError("load without a hold");
  const PcmClip clip = readWav(wav);
  auto& list = sounds_[hold];
  const std::int64_t frames = static_cast<std::int64_t>(resample(clip, rate_).size());
  // Multiplies before dividing to keep fractions of a second: 24000 frames at 48000 give 500000
  // microseconds.
  list.push_back(Sound{name, frames * 1'000'000 / rate_});
  log_.push_back("load " + name);
  co_return SoundSource{hold, static_cast<std::uint32_t>(list.size() - 1)};
}

VoiceHandle NullSoundEngine::play(SoundSource source, double volume) {
  step("play");
  const auto it = sounds_.find(source.hold);
  if (it == sounds_.end() || source.index >= it->second.size()) {
    throw SoundEngineError("stale sound source");
  }
  const Sound& sound = it->second[source.index];
  const VoiceHandle voice = nextVoice_++;
  voiceEnds_[voice] = {source.hold, clock_.monotonicUs() + sound.lengthUs};
  played_.push_back(Played{sound.name, volume});
  log_.push_back("play " + sound.name);
  return voice;
}

bool NullSoundEngine::isValid(VoiceHandle voice) const {
  const auto it = voiceEnds_.find(voice);
  // At the exact end time the voice is already over.
  return it != voiceEnds_.end() && holds_.contains(it->second.first) &&
         clock_.monotonicUs() < it->second.second;
}

std::size_t NullSoundEngine::sounds() const noexcept {
  std::size_t n = 0;
  for (const auto& [hold, list] : sounds_) n += list.size();
  return n;
}

FailingSoundEngine::FailingSoundEngine(const base::Clock& clock, int failAt)
    : NullSoundEngine(clock), failAt_(failAt) {}

void FailingSoundEngine::step(const char* what) {
  // With failAt 2 the first step passes and the second throws; 1 or less fails from the start.
  if (++steps_ >= failAt_) throw SoundEngineError(std::string(what) + " failed");
}

}  // namespace qv::sound
