/*
 * Passes samples from one writer to one reader at a time through a ring indexed by counts that
 * only grow. The writer fills the slots and then releases its count; the reader copies up to that
 * count and releases its own, which hands the slots back. Reset shuts the gate, waits until both
 * sides have left and skips what is unread.
 */
#include "voice_core/decoded_room_tap.h"

#include <algorithm>
#include <thread>

namespace qv::voice {

DecodedRoomTap::DecodedRoomTap()
    : ring_(zeroedBuffer<int16_t>(kCapacity)),
      positions_(zeroedBuffer<uint64_t>(kCapacity)),
      generations_(zeroedBuffer<int32_t>(kCapacity)) {}

void DecodedRoomTap::write(const int16_t* samples, uint32_t k) {
  // Advances even when a shut gate or a full ring drops the samples, so a loss shows as a jump in
  // position.
  const uint64_t p = tapPosition_.fetch_add(k, std::memory_order_relaxed);
  if (gateClosed_.load()) return;
  writers_.fetch_add(1);
  // The gate may have shut between the first look and the count; without this second look, reset
  // could find no writer and go on beside one.
  if (!gateClosed_.load()) {
    const uint64_t wc = writeCount_.load(std::memory_order_relaxed);
    const uint64_t unread =
        std::min<uint64_t>(wc - readPosition_.load(std::memory_order_acquire), kCapacity);
    // A full ring drops the newest samples: with 47,500 unread and k = 960, m is 500 and 460 go to
    // the overflow.
    const uint32_t m = std::min<uint32_t>(k, kCapacity - static_cast<uint32_t>(unread));
    const int32_t gen = generation_.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < m; ++i) {
      const size_t idx = (wc + i) % kCapacity;
      ring_[idx] = samples[i];
      positions_[idx] = p + i;
      generations_[idx] = gen;
    }
    if (k > m) overflow_.fetch_add(k - m, std::memory_order_relaxed);
    writeCount_.store(wc + m, std::memory_order_release);
  }
  writers_.fetch_sub(1);
}

int32_t DecodedRoomTap::read(int16_t* dst, int32_t n, uint64_t* position) {
  if (dst == nullptr || position == nullptr || n < 1 || n > 2048) return -1;
  if (gateClosed_.load()) return 0;
  readers_.fetch_add(1);
  if (gateClosed_.load()) {
    readers_.fetch_sub(1);
    return 0;
  }
  const int32_t gen = generation_.load(std::memory_order_relaxed);
  const uint64_t wc = writeCount_.load(std::memory_order_acquire);
  uint64_t rp = readPosition_.load(std::memory_order_relaxed);
  int32_t copied = 0;
  while (rp < wc && copied < n) {
    const size_t idx = rp % kCapacity;
    if (generations_[idx] == gen) {
      // Set for the first copied sample only, and left untouched when the call returns 0.
      if (copied == 0) *position = positions_[idx];
      dst[copied++] = ring_[idx];
    }
    ++rp;
  }
  readPosition_.store(rp, std::memory_order_release);
  readers_.fetch_sub(1);
  return copied;
}

void DecodedRoomTap::reset() {
  gateClosed_.store(true);
  while (readers_.load() != 0 || writers_.load() != 0) std::this_thread::yield();
  generation_.fetch_add(1);
  readPosition_.store(writeCount_.load());
  gateClosed_.store(false);
}

}  // namespace qv::voice
