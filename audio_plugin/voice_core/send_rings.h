#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "voice_core/voice_constants.h"
#include "voice_core/zeroed_buffer.h"

namespace qv::voice {

// One 20 ms frame handed from the send pipeline to the encoder thread.
struct CaptureFrame {
  float mono[kFrameSamples];   // mono or left, full scale ±1.0
  float right[kFrameSamples];  // only with the stereo mark
  uint64_t frameNumber;
  uint64_t capturePosition;
  uint8_t kind;
  uint8_t flags;
  uint8_t sending;
  uint8_t stereo;
};

// Single producer (audio thread), single consumer (encoder thread).
struct CaptureFrameRing {
  static constexpr uint32_t kSlots = 64;
  CaptureFrameRing() : frames(zeroedBuffer<CaptureFrame>(kSlots)) {}
  uint32_t waiting() const {
    return write.load(std::memory_order_acquire) - read.load(std::memory_order_acquire);
  }
  CaptureFrame& at(uint32_t counter) { return frames[counter % kSlots]; }

  ZeroedBuffer<CaptureFrame> frames;
  std::atomic<uint32_t> write{0};
  std::atomic<uint32_t> read{0};
};

// One encoded packet (or a zero-length marker entry) waiting for a drain.
struct SendEntry {
  static constexpr int32_t kMaxPacket = 2048;
  uint8_t packet[kMaxPacket];
  int32_t length;
  uint64_t sequence;
  uint64_t capturePosition;
  uint8_t kind;
  uint8_t flags;
  uint8_t format;
  uint8_t channels;
  uint8_t sending;
};

// Single producer (encoder thread), single consumer (the drains, under the
// core lock).
struct SendRing {
  static constexpr uint32_t kEntries = 64;
  SendRing() : entries(zeroedBuffer<SendEntry>(kEntries)) {}
  SendEntry& at(uint32_t counter) { return entries[counter % kEntries]; }

  ZeroedBuffer<SendEntry> entries;
  std::atomic<uint32_t> write{0};
  std::atomic<uint32_t> read{0};
};

}  // namespace qv::voice
