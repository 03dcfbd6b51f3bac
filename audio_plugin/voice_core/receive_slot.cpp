/*
 * Moves decoded audio from the receive path to the render through two parallel sample rings, mid
 * and side, and a ring of frame descriptors. The producer stages samples past the write position,
 * then commit publishes them with a descriptor; the consumer peeks with nextFrame and frees the
 * space with takeFrame. Buffer settings cross the same thread boundary under a sequence counter.
 * Positions count upwards and are reduced modulo the ring size only on access.
 */
#include "voice_core/receive_slot.h"

#include <algorithm>
#include <cstring>

namespace qv::voice {

void PlayoutSnapshot::refresh(const PlayoutBuffer& b) {
  bufferedMs.store(static_cast<float>(b.bufferedMs()), std::memory_order_relaxed);
  targetMs.store(static_cast<float>(b.targetMs()), std::memory_order_relaxed);
  underruns.store(static_cast<uint32_t>(b.voicedUnderruns()), std::memory_order_relaxed);
  capDrops.store(b.capDrops(), std::memory_order_relaxed);
  filling.store(b.filling() ? 1u : 0u, std::memory_order_relaxed);
  samplesPlayed.store(b.samplesPlayed(), std::memory_order_relaxed);
  samplesFromFill.store(b.samplesPlayedFromFill(), std::memory_order_relaxed);
}

// The fields are released after the odd sequence, so a reader that sees any
// new field also sees the sequence move on its second read.
void SlotBufferConfig::publish(float target, float maximum, bool isAdaptive) {
  // Needs one writer at a time, since the counter is loaded and stored rather than incremented
  // atomically. From 4 it goes to 5 during the write and to 6 after it.
  const uint32_t s = sequence.load(std::memory_order_relaxed);
  sequence.store(s + 1, std::memory_order_relaxed);
  targetMs.store(target, std::memory_order_release);
  maxMs.store(maximum, std::memory_order_release);
  adaptive.store(isAdaptive ? 1 : 0, std::memory_order_release);
  sequence.store(s + 2, std::memory_order_release);
}

bool SlotBufferConfig::read(uint32_t& seq, float& target, float& maximum, bool& isAdaptive) const {
  seq = sequence.load(std::memory_order_acquire);
  if (seq & 1u) return false;
  target = targetMs.load(std::memory_order_acquire);
  maximum = maxMs.load(std::memory_order_acquire);
  isAdaptive = adaptive.load(std::memory_order_acquire) != 0;
  return sequence.load(std::memory_order_relaxed) == seq;
}

ReceiveSlot::ReceiveSlot(bool aux)
    : mid_(zeroedBuffer<int16_t>(kRingSamples)),
      side_(zeroedBuffer<int16_t>(kRingSamples)),
      frames_(zeroedBuffer<FrameDescriptor>(kFrameEntries)) {
  // The sequence stays 0 here, yet the render still applies these values: its
  // appliedConfigSequence starts at an odd number, which no successful read returns.
  if (aux) {
    config.targetMs.store(100.0f);
    config.maxMs.store(600.0f);
  }
}

void ReceiveSlot::stage(uint32_t offset, const int16_t* mid, const int16_t* side, uint32_t n) {
  const uint32_t start = (sampleWrite_.load(std::memory_order_relaxed) + offset) % kRingSamples;
  // Splits a range that crosses the ring end: with start 61000 and n 960, 440 samples go to the
  // end and 520 to index 0.
  const uint32_t first = std::min(n, kRingSamples - start);
  std::memcpy(&mid_[start], mid, first * sizeof(int16_t));
  std::memcpy(&mid_[0], mid + first, (n - first) * sizeof(int16_t));
  if (side) {
    std::memcpy(&side_[start], side, first * sizeof(int16_t));
    std::memcpy(&side_[0], side + first, (n - first) * sizeof(int16_t));
  }
}

void ReceiveSlot::commit(uint32_t n, const FrameDescriptor& d) {
  // Samples are published before the descriptor, so a consumer that sees the frame also finds its
  // audio. n must equal d.samples, because takeFrame advances by the latter.
  sampleWrite_.store(sampleWrite_.load(std::memory_order_relaxed) + n, std::memory_order_release);
  const uint32_t fw = frameWrite_.load(std::memory_order_relaxed);
  frames_[fw % kFrameEntries] = d;
  frameWrite_.store(fw + 1, std::memory_order_release);
}

bool ReceiveSlot::nextFrame(FrameDescriptor& d) const {
  const uint32_t fr = frameRead_.load(std::memory_order_relaxed);
  if (frameWrite_.load(std::memory_order_acquire) == fr) return false;
  d = frames_[fr % kFrameEntries];
  return true;
}

void ReceiveSlot::takeFrame(const FrameDescriptor& d, int16_t* mid, int16_t* side) {
  const uint32_t rd = sampleRead_.load(std::memory_order_relaxed);
  const uint32_t start = rd % kRingSamples;
  const uint32_t first = std::min(d.samples, kRingSamples - start);
  std::memcpy(mid, &mid_[start], first * sizeof(int16_t));
  std::memcpy(mid + first, &mid_[0], (d.samples - first) * sizeof(int16_t));
  if (side) {
    std::memcpy(side, &side_[start], first * sizeof(int16_t));
    std::memcpy(side + first, &side_[0], (d.samples - first) * sizeof(int16_t));
  }
  // Released after the copies: the producer derives its free space from this position and could
  // otherwise overwrite samples still being read.
  sampleRead_.store(rd + d.samples, std::memory_order_release);
  frameRead_.store(frameRead_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

void ReceiveSlot::clearRings() {
  sampleWrite_.store(0);
  sampleRead_.store(0);
  frameWrite_.store(0);
  frameRead_.store(0);
}

}  // namespace qv::voice
