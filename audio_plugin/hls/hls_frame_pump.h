#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "hls/hls_pcm_ring.h"
#include "hls/hls_session_state.h"

namespace qv::hls {

using SubmitFn = int (*)(uint64_t token, const int16_t* frames, uint32_t count);

// Takes the decoded audio from the ring in blocks paced by the steady
// clock and hands it to the media library: interleaved stereo 16-bit at
// 48 kHz. Never allocates per block. Each block counts itself in
// callbacksInFlight; a submission that is not accepted fails the session.
class HlsFramePump {
 public:
  static constexpr uint32_t kBlockFrames = 1024;
  static constexpr uint32_t kMaxFrames = 2048;

  HlsFramePump(PcmRing& ring, HlsSessionState& state, uint64_t token, SubmitFn submit);
  ~HlsFramePump();
  HlsFramePump(const HlsFramePump&) = delete;
  HlsFramePump& operator=(const HlsFramePump&) = delete;

  void start();
  void stop();
  void setPaused(bool paused) { paused_.store(paused); }
  // Keeps the pump away from the ring (a seek clears it meanwhile).
  void hold();
  void release() { hold_.store(false); }
  uint64_t framesSubmitted() const { return submitted_.load(); }

  // One block's samples: not finite → 0, times the volume, limited to
  // -1..1, -1 → -32768, else the nearest integer of × 32767.
  static void convert(const float* stereo, uint32_t frames, float volume, int16_t* out);

 private:
  void run();

  PcmRing& ring_;
  HlsSessionState& state_;
  const uint64_t token_;
  const SubmitFn submit_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> paused_{false};
  std::atomic<bool> hold_{false};
  std::atomic<uint64_t> submitted_{0};
  float samples_[2 * kMaxFrames] = {};
  int16_t block_[2 * kMaxFrames] = {};
};

}  // namespace qv::hls
