/*
 * Holds the state of a sample ring that sits between decoded PCM16 frames and float output,
 * together with the fades and room tone that cover an empty ring. Three parallel buffers keep mid,
 * side and a voiced mark, and one read index, write index and count serve them all. Frames go in
 * through push and come out through pull, which also takes the tone to fill with. Nothing here is
 * atomic or locked, getters included, so a caller on another thread must first keep the render
 * away, as resetSlot does in receive.cpp.
 */
#pragma once

#include <cstdint>
#include <memory>

#include "voice_core/zeroed_buffer.h"

namespace qv::voice {

// Room tone that fills underruns: a length in 48 kHz samples and a reader.
struct RoomToneSource {
  uint32_t length = 0;
  // A plain function pointer gets context handed back on each call, so whatever context points to
  // must outlive any pull that uses it.
  float (*sample)(const void* context, uint32_t position) = nullptr;
  const void* context = nullptr;
};

// Jitter buffer between a source's decoded frames and the device. Only the
// audio thread touches it (resets happen while the render has left the slot).
class PlayoutBuffer {
 public:
  static constexpr uint32_t kCapacity = 192000;  // 4 s
  // 960 samples are 20 ms at 48 kHz.
  static constexpr uint32_t kCrossfade = 960;

  PlayoutBuffer();

  void push(const int16_t* mid, uint32_t n, bool voiced, bool silenceAfterGap, const int16_t* side);
  void pull(float* mid, uint32_t n, const RoomToneSource* tone, float* side);
  void configure(bool adaptive, double targetMs, double maxMs, bool capAtMax);
  void setFloor(double ms);
  void reset();

  // Fixed 48 kHz conversion: 1920 queued samples read as 40 ms.
  double bufferedMs() const { return count_ * 1000.0 / 48000.0; }
  double targetMs() const { return target_; }
  double baseMs() const { return base_; }
  double maximumMs() const { return maximum_; }
  double floorMs() const { return floor_; }
  bool adaptive() const { return adaptive_; }
  uint32_t count() const { return count_; }
  bool enabled() const { return enabled_; }
  bool primed() const { return primed_; }
  bool filling() const { return filling_; }
  int32_t voicedUnderruns() const { return voicedUnderruns_; }
  int32_t unvoicedUnderruns() const { return unvoicedUnderruns_; }
  uint32_t capDrops() const { return capDrops_; }
  uint64_t samplesPlayed() const { return samplesPlayed_; }
  uint64_t samplesPlayedFromFill() const { return samplesFromFill_; }

 private:
  static uint32_t samplesFor(double ms);
  void enforceLimits();
  uint32_t trim(uint32_t k);
  float pop();
  float fillSample(const RoomToneSource* tone);
  // The offset counts from the read index and wraps: with read_ at 191990, offset 20 lands on
  // index 10. It is not checked against count_, so the caller has to stay within the queued
  // samples.
  float& midAt(uint32_t offset) { return mid_[(read_ + offset) % kCapacity]; }
  int16_t& sideAt(uint32_t offset) { return side_[(read_ + offset) % kCapacity]; }

  ZeroedBuffer<float> mid_;
  ZeroedBuffer<int16_t> side_;
  ZeroedBuffer<uint8_t> voiced_;
  uint32_t read_ = 0;
  uint32_t write_ = 0;
  uint32_t count_ = 0;

  bool adaptive_ = true;
  double base_ = 40.0;
  double target_ = 40.0;
  double maximum_ = 100.0;
  bool capAtMax_ = true;
  double floor_ = 0.0;

  bool enabled_ = false;
  bool primed_ = false;
  bool filling_ = false;
  uint32_t crossfade_ = 0;
  bool intoFill_ = true;
  uint32_t fadeIn_ = 0;
  float fadeFromMid_ = 0.0f;
  float fadeFromSide_ = 0.0f;
  float lastMid_ = 0.0f;
  float lastSide_ = 0.0f;
  float lastSideRead_ = 0.0f;
  bool lastVoiced_ = false;
  bool pendingLower_ = false;
  double lastRaise_ = 0.0;
  uint32_t tonePosition_ = 0;
  uint64_t pulledSinceVoicedUnderrun_ = 0;

  int32_t voicedUnderruns_ = 0;
  int32_t unvoicedUnderruns_ = 0;
  uint32_t capDrops_ = 0;
  uint64_t samplesPlayed_ = 0;
  uint64_t samplesFromFill_ = 0;
  uint64_t fillRun_ = 0;
};

}  // namespace qv::voice
