#pragma once

#include <atomic>
#include <cstdint>

#include "voice_core/playout_echo_guard.h"

namespace qv::voice {

// The capture side's feedback guard: a loud, steady or steadily rising level
// in the microphone while the playout is far quieter means the room is
// ringing through the send path. It pulls the microphone down through a gain
// ramp like the playout guard's, with its own thresholds.
class CaptureEchoGuard {
 public:
  CaptureEchoGuard() {
    ramp_.limiter = true;
    rest();
  }

  // One frame in place; true when this frame fired a detection.
  bool process(int16_t* frame, uint32_t n, float playoutDb);
  void rest();

  const OutputGainRamp& ramp() const { return ramp_; }
  bool detected() const { return ramp_.attacking(); }
  uint32_t detections() const { return detections_.load(std::memory_order_relaxed); }

 private:
  static constexpr int kHistory = 25;
  double entryDb(int back) const;
  double meanDb(int from, int count) const;
  bool risingTest(double a) const;
  bool sustainedTest() const;

  OutputGainRamp ramp_;
  uint32_t accCount_ = 0;
  double accSum_ = 0.0;
  double entries_[kHistory] = {};
  int count_ = 0;
  int next_ = 0;
  std::atomic<uint32_t> detections_{0};
};

}  // namespace qv::voice
