#pragma once
// The voices of the sound engine, mixed on the audio thread. A fixed set of
// slots is made up front; the main thread fills a free slot and publishes
// it, the audio thread mixes it and frees it at its end. The audio side
// never allocates, locks or logs. Handles carry the slot's generation, so a
// handle of a voice that ended never names the slot's next voice.
#include <array>
#include <atomic>
#include <cstdint>

namespace qv::sound {

using VoiceHandle = std::uint64_t;  // 0: no voice

class SoundMixer {
 public:
  static constexpr int kSlots = 16;

  // Main thread. `samples` must outlive the voice (see release). 0 when no
  // slot is free.
  VoiceHandle start(const std::int16_t* samples, std::uint32_t length, float gain,
                    std::uint64_t owner);
  bool isValid(VoiceHandle handle) const noexcept;
  // Asks the audio thread to end the owner's voices; true once none of them
  // is left (their samples may then be freed).
  bool release(std::uint64_t owner) noexcept;
  // Ends every voice at once; only while the audio thread is not mixing.
  void clear() noexcept;
  int playing() const noexcept;

  // Audio thread: adds every voice into `frames` frames of `channels`
  // interleaved samples (written, not added to).
  void mix(std::int16_t* out, std::uint32_t frames, int channels) noexcept;
  std::uint64_t blocks() const noexcept { return blocks_.load(std::memory_order_acquire); }

 private:
  enum State : std::uint32_t { kFree, kPlaying, kStopping };
  struct Slot {
    std::atomic<std::uint32_t> state{kFree};
    // Written by the main thread while free, read by the audio thread
    // while playing.
    const std::int16_t* samples = nullptr;
    std::uint32_t length = 0;
    float gain = 0;
    std::uint32_t pos = 0;
    // Main thread only.
    std::uint32_t generation = 0;
    std::uint64_t owner = 0;
  };
  std::array<Slot, kSlots> slots_;
  std::array<std::int32_t, 4096> scratch_{};
  std::atomic<std::uint64_t> blocks_{0};
};

}  // namespace qv::sound
