#pragma once

#include <atomic>
#include <cstdint>

namespace quorvanta::media {

// A fixed ring for one producer and one consumer. N slots hold N-1 items.
// The producer fills the slot it was given before it publishes the write
// index (release); the consumer reads a slot only after it saw that index
// (acquire), and hands the slot back by publishing the read index.
template <typename T, uint32_t N>
class SpscRing {
 public:
  static constexpr uint32_t kSlots = N;

  // Producer: the free slot, or null when full. Publish with commitWrite.
  T* writeSlot() {
    const uint32_t w = write_.load(std::memory_order_relaxed);
    const uint32_t next = (w + 1) % N;
    if (next == read_.load(std::memory_order_acquire)) return nullptr;
    return &slots_[w];
  }
  void commitWrite() {
    write_.store((write_.load(std::memory_order_relaxed) + 1) % N, std::memory_order_release);
  }

  // Consumer: the oldest item, or null when empty. Hand back with pop.
  T* front() {
    const uint32_t r = read_.load(std::memory_order_relaxed);
    if (r == write_.load(std::memory_order_acquire)) return nullptr;
    return &slots_[r];
  }
  void pop() {
    read_.store((read_.load(std::memory_order_relaxed) + 1) % N, std::memory_order_release);
  }
  // Consumer: drops everything queued now.
  void dropAll() { read_.store(write_.load(std::memory_order_acquire), std::memory_order_release); }

  // Either side, or a third thread for diagnostics: items queued now.
  uint32_t size() const {
    const uint32_t w = write_.load(std::memory_order_acquire);
    const uint32_t r = read_.load(std::memory_order_acquire);
    return (w + N - r) % N;
  }
  bool empty() const { return size() == 0; }

 private:
  alignas(64) std::atomic<uint32_t> write_{0};
  alignas(64) std::atomic<uint32_t> read_{0};
  alignas(64) T slots_[N];
};

}  // namespace quorvanta::media
