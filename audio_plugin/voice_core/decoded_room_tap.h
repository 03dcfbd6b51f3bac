#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "voice_core/zeroed_buffer.h"

namespace qv::voice {

// A one-second ring of decoded audio that other libraries read at their own
// pace. Writers and readers meet through a gate, in-flight counts and a
// generation tag, so that a reset never blocks the audio thread and readers
// never see audio from before the reset.
class DecodedRoomTap {
 public:
  static constexpr uint32_t kCapacity = 48000;

  DecodedRoomTap();

  // One writer at a time (the caller guarantees it).
  void write(const int16_t* samples, uint32_t k);
  // Readers of one tap are serialised by the caller. -1 for bad arguments.
  int32_t read(int16_t* dst, int32_t n, uint64_t* position);
  // Empties the tap; waits (spinning) for readers and writers inside.
  void reset();

  uint64_t overflow() const { return overflow_.load(std::memory_order_relaxed); }
  int32_t generation() const { return generation_.load(std::memory_order_acquire); }
  uint64_t tapPosition() const { return tapPosition_.load(std::memory_order_relaxed); }

 private:
  ZeroedBuffer<int16_t> ring_;
  ZeroedBuffer<uint64_t> positions_;
  ZeroedBuffer<int32_t> generations_;
  std::atomic<uint64_t> writeCount_{0};
  std::atomic<uint64_t> readPosition_{0};
  std::atomic<uint64_t> overflow_{0};
  std::atomic<int32_t> generation_{1};
  std::atomic<int32_t> readers_{0};
  std::atomic<int32_t> writers_{0};
  std::atomic<bool> gateClosed_{false};
  std::atomic<uint64_t> tapPosition_{0};
};

}  // namespace qv::voice
