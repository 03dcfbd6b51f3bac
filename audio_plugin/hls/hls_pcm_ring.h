/*
 * Passes stereo frames from one writing thread to one reading thread without a lock. Both counters
 * only grow, and a frame's slot is its count modulo the capacity, so full and empty stay distinct.
 * With capacity 4, write 6 and read 3, three frames wait in slots 3, 0 and 1.
 */
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace qv::hls {

// Interleaved stereo float frames from the session thread (the only
// writer) to the pump (the only reader). Sized once; clear() only while the
// reader is held.
class PcmRing {
 public:
  explicit PcmRing(size_t frames) : capacity_(frames), data_(new float[2 * frames]) {}

  size_t buffered() const { return static_cast<size_t>(write_.load() - read_.load()); }
  size_t space() const { return capacity_ - buffered(); }
  size_t capacity() const { return capacity_; }

  size_t write(const float* stereo, size_t frames) {
    const uint64_t w = write_.load(std::memory_order_relaxed);
    // Frames that don't fit are not taken; the caller learns this from the returned count.
    const size_t n = std::min(frames, capacity_ - static_cast<size_t>(w - read_.load()));
    for (size_t i = 0; i < n; ++i) {
      const size_t at = static_cast<size_t>((w + i) % capacity_);
      data_[2 * at] = stereo[2 * i];
      data_[2 * at + 1] = stereo[2 * i + 1];
    }
    // Stored after the copy, so the reader never sees a count for samples not yet written.
    write_.store(w + n);
    return n;
  }

  size_t read(float* stereo, size_t frames) {
    const uint64_t r = read_.load(std::memory_order_relaxed);
    const size_t n = std::min(frames, static_cast<size_t>(write_.load() - r));
    for (size_t i = 0; i < n; ++i) {
      const size_t at = static_cast<size_t>((r + i) % capacity_);
      stereo[2 * i] = data_[2 * at];
      stereo[2 * i + 1] = data_[2 * at + 1];
    }
    read_.store(r + n);
    return n;
  }

  // Moves the reader's own counter, so a read() running meanwhile could undo it.
  void clear() { read_.store(write_.load()); }

 private:
  const size_t capacity_;
  std::unique_ptr<float[]> data_;
  std::atomic<uint64_t> write_{0};
  std::atomic<uint64_t> read_{0};
};

}  // namespace qv::hls
