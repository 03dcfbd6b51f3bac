#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "voice_core/opus_state.h"
#include "voice_core/playout_buffer.h"
#include "voice_core/zeroed_buffer.h"

namespace qv::voice {

struct FrameDescriptor {
  uint32_t samples;
  uint8_t voiced;
  uint8_t sidePresent;
  uint8_t silenceAfterGap;
};

// Values of the playout buffer that other threads read without the receive
// lock; refreshed by the render after every mix call and by slot resets.
struct PlayoutSnapshot {
  std::atomic<float> bufferedMs{0.0f};
  std::atomic<float> targetMs{0.0f};
  std::atomic<uint32_t> underruns{0};
  std::atomic<uint32_t> capDrops{0};
  std::atomic<uint32_t> filling{0};
  std::atomic<uint64_t> samplesPlayed{0};
  std::atomic<uint64_t> samplesFromFill{0};

  void refresh(const PlayoutBuffer& b);
};

// Level windows of what a slot plays (render thread only, reset by generation).
struct SlotLevel {
  uint32_t generationSeen = 0;
  double sum = 0.0;
  float peak = 0.0f;
  uint32_t samples = 0;
  std::atomic<float> lastPower{0.0f};
  std::atomic<float> lastPeak{0.0f};
  std::atomic<float> maxPower{0.0f};
  std::atomic<int32_t> windows{0};
  std::atomic<int32_t> loudWindows{0};
};

// Buffer configuration published to the render with a sequence counter (odd
// while it is being written).
struct SlotBufferConfig {
  std::atomic<uint32_t> sequence{0};
  std::atomic<float> targetMs{40.0f};
  std::atomic<float> maxMs{100.0f};
  std::atomic<uint8_t> adaptive{1};

  void publish(float target, float maximum, bool isAdaptive);
  // False while a write is in progress or torn.
  bool read(uint32_t& seq, float& target, float& maximum, bool& isAdaptive) const;
};

// Decoded audio of one remote source on its way to the device. The sample and
// frame rings are single-producer (pushes, under the receive lock) and
// single-consumer (the render).
class ReceiveSlot {
 public:
  static constexpr uint32_t kRingSamples = 61440;
  static constexpr uint32_t kFrameEntries = 1024;
  static constexpr uint32_t kStereoHold = 72000;

  explicit ReceiveSlot(bool aux);

  // Producer side.
  uint32_t freeSamples() const {
    return kRingSamples - (sampleWrite_.load(std::memory_order_relaxed) -
                           sampleRead_.load(std::memory_order_acquire));
  }
  uint32_t freeFrames() const {
    return kFrameEntries - (frameWrite_.load(std::memory_order_relaxed) -
                            frameRead_.load(std::memory_order_acquire));
  }
  uint32_t fill() const { return kRingSamples - freeSamples(); }
  // Copies samples into the free space after the write position (offset
  // samples in) without publishing them.
  void stage(uint32_t offset, const int16_t* mid, const int16_t* side, uint32_t n);
  // Publishes n staged samples as one frame.
  void commit(uint32_t n, const FrameDescriptor& d);
  // Calls fn(pointer, count) over the staged or published range
  // [write + offset, write + offset + n) of the mid ring (at most two segments).
  template <typename Fn>
  void forEachStagedMid(uint32_t offset, uint32_t n, Fn&& fn) const {
    const uint32_t start = (sampleWrite_.load(std::memory_order_relaxed) + offset) % kRingSamples;
    const uint32_t first = n < kRingSamples - start ? n : kRingSamples - start;
    fn(&mid_[start], first);
    if (n > first) fn(&mid_[0], n - first);
  }

  // Consumer side (render).
  bool nextFrame(FrameDescriptor& d) const;
  uint32_t publishedSamples() const {
    return sampleWrite_.load(std::memory_order_acquire) -
           sampleRead_.load(std::memory_order_relaxed);
  }
  void takeFrame(const FrameDescriptor& d, int16_t* mid, int16_t* side);

  // Back to empty; only while no render is inside (see VoiceCore::resetSlot).
  void clearRings();

  std::atomic<uint32_t> renderReaders{0};
  std::atomic<bool> active{false};
  std::atomic<float> gain{1.0f};
  std::atomic<bool> driveListener{false};
  SlotBufferConfig config;
  std::atomic<float> frameFloorMs{0.0f};
  std::atomic<uint32_t> stereoHold{0};
  std::atomic<uint64_t> lastArrivalMs{0};
  std::atomic<uint32_t> levelGeneration{0};

  // Render thread only.
  PlayoutBuffer playout;
  uint32_t appliedConfigSequence = 0xFFFFFFFFu;
  float appliedFloor = -1.0f;
  SlotLevel level;
  PlayoutSnapshot snapshot;

  // Batch path (receive lock).
  OpusDecoderState decoder;
  int lastChannels = 0;

 private:
  ZeroedBuffer<int16_t> mid_;
  ZeroedBuffer<int16_t> side_;
  ZeroedBuffer<FrameDescriptor> frames_;
  std::atomic<uint32_t> sampleWrite_{0};
  std::atomic<uint32_t> sampleRead_{0};
  std::atomic<uint32_t> frameWrite_{0};
  std::atomic<uint32_t> frameRead_{0};
};

}  // namespace qv::voice
