/*
 * Sums a fixed set of mono voices into interleaved 16-bit output. Each slot's atomic state hands
 * its plain fields between two threads: start fills a free slot and publishes it, mix plays it and
 * frees it at the clip's end. To drop samples early, the main thread repeats release until it
 * returns true, with mix running in between to turn stopping slots into free ones.
 */
#include "sound_engine/sound_mixer.h"

#include <algorithm>
#include <cmath>

namespace qv::sound {

VoiceHandle SoundMixer::start(const std::int16_t* samples, std::uint32_t length, float gain,
                              std::uint64_t owner) {
  if (samples == nullptr || length == 0) return 0;
  for (int i = 0; i < kSlots; ++i) {
    Slot& s = slots_[i];
    if (s.state.load(std::memory_order_acquire) != kFree) continue;
    s.samples = samples;
    s.length = length;
    s.gain = gain;
    s.pos = 0;
    s.owner = owner;
    ++s.generation;
    // This store comes last and pairs with the acquire load in mix, so whoever sees kPlaying also
    // sees the new samples, length and position.
    s.state.store(kPlaying, std::memory_order_release);
    // The low byte is the slot number plus one, so a handle is never 0: slot 0 gives 257 for its
    // first voice and 513 for its second.
    return (static_cast<VoiceHandle>(s.generation) << 8) | static_cast<VoiceHandle>(i + 1);
  }
  return 0;
}

bool SoundMixer::isValid(VoiceHandle handle) const noexcept {
  const std::uint64_t index = (handle & 0xff);
  if (index < 1 || index > kSlots) return false;
  const Slot& s = slots_[index - 1];
  return s.generation == (handle >> 8) && s.state.load(std::memory_order_acquire) == kPlaying;
}

bool SoundMixer::release(std::uint64_t owner) noexcept {
  bool left = false;
  for (Slot& s : slots_) {
    if (s.owner != owner) continue;
    std::uint32_t expected = kPlaying;
    // Only a playing slot is changed: a plain store could make a slot the audio thread has just
    // freed busy again.
    s.state.compare_exchange_strong(expected, kStopping, std::memory_order_acq_rel);
    if (s.state.load(std::memory_order_acquire) != kFree) left = true;
  }
  return !left;
}

void SoundMixer::clear() noexcept {
  for (Slot& s : slots_) s.state.store(kFree, std::memory_order_release);
}

int SoundMixer::playing() const noexcept {
  int n = 0;
  for (const Slot& s : slots_) n += s.state.load(std::memory_order_acquire) == kPlaying ? 1 : 0;
  return n;
}

void SoundMixer::mix(std::int16_t* out, std::uint32_t frames, int channels) noexcept {
  std::uint32_t done = 0;
  while (done < frames) {
    // Requests longer than the scratch buffer go in pieces: 10000 frames become 4096, 4096 and
    // 1808.
    const std::uint32_t n = std::min<std::uint32_t>(frames - done, scratch_.size());
    std::fill_n(scratch_.begin(), n, 0);
    for (Slot& s : slots_) {
      const std::uint32_t state = s.state.load(std::memory_order_acquire);
      if (state == kStopping) {
        s.state.store(kFree, std::memory_order_release);
        continue;
      }
      if (state != kPlaying) continue;
      const std::uint32_t take = std::min(n, s.length - s.pos);
      const std::int16_t* src = s.samples + s.pos;
      // Gains are at most a little above 1: int32 cannot overflow for 16.
      const float g = s.gain;
      for (std::uint32_t i = 0; i < take; ++i) {
        scratch_[i] += static_cast<std::int32_t>(std::lrintf(src[i] * g));
      }
      s.pos += take;
      if (s.pos >= s.length) s.state.store(kFree, std::memory_order_release);
    }
    std::int16_t* dst = out + static_cast<std::size_t>(done) * channels;
    for (std::uint32_t i = 0; i < n; ++i) {
      const auto v = static_cast<std::int16_t>(std::clamp(scratch_[i], -32768, 32767));
      for (int c = 0; c < channels; ++c) dst[static_cast<std::size_t>(i) * channels + c] = v;
    }
    done += n;
  }
  blocks_.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace qv::sound
