#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

struct SpeexEchoState_;

namespace qv::voice {

// SpeexDSP's acoustic echo canceller with our own far-end alignment and an
// engagement decision from its measured effect. Frames of 960 at 48 kHz.
class EchoCanceller {
 public:
  static constexpr uint32_t kRing = 16384;
  static constexpr uint32_t kFrame = 960;

  EchoCanceller();
  ~EchoCanceller();
  EchoCanceller(const EchoCanceller&) = delete;
  EchoCanceller& operator=(const EchoCanceller&) = delete;

  // Control thread. Creates the echo state on the first non-zero mode; false
  // (and mode 0) when it cannot be created.
  bool setMode(uint32_t mode);
  uint32_t mode() const { return mode_.load(std::memory_order_acquire); }

  // Playout thread.
  void appendFarEnd(const int16_t* samples, uint32_t n);
  // Capture thread, in place.
  void processFrame(int16_t* mic);

  struct Status {
    bool engaged;
    bool idle;
    float farEndDb;
    float coherence;
    float erleDb;
    uint32_t engagements;
    uint32_t changes;
  };
  Status status() const;
  bool engagedOrFading() const { return pubEngaged_.load(std::memory_order_relaxed); }
  // Capture thread: the last frame left the microphone as it was and
  // nothing is fading.
  bool resting() const { return !ranLast_ && !engagedOrFading(); }
  // For tests.
  bool ran() const { return ranLast_; }
  bool warmupPending() const { return warmupPending_; }
  bool engaged() const { return engaged_; }

 private:
  void clearRings();
  void decide(uint32_t mode, bool ran, double farDb);

  std::mutex stateLock_;
  // Created once under stateLock_, published with release order and freed
  // only with the canceller, so the audio thread never sees it go away.
  std::atomic<SpeexEchoState_*> state_{nullptr};
  std::atomic<uint32_t> mode_{0};

  int16_t ring_[kRing] = {};
  std::atomic<uint64_t> writeCount_{0};
  uint64_t readPosition_ = 0;
  bool synced_ = false;

  int16_t far_[kFrame] = {};
  int16_t out_[kFrame] = {};
  int16_t micCopy_[kFrame] = {};
  double micEnergy_[10] = {};
  double outEnergy_[10] = {};
  double farDb_[10] = {};
  int ringNext_ = 0;

  uint32_t quietFrames_ = 1000;
  uint32_t silentFrames_ = 0;
  uint32_t frames_ = 0;
  uint32_t warmupFrames_ = 0;
  uint32_t engageCandidates_ = 0;
  uint32_t disengageCandidates_ = 0;
  uint32_t holdFrames_ = 0;
  bool warmupPending_ = true;
  bool engaged_ = false;
  bool outputEngaged_ = false;
  bool farActive_ = false;
  bool ranLast_ = false;
  double w_ = 0.0;

  std::atomic<bool> pubEngaged_{false};
  std::atomic<bool> pubIdle_{false};
  std::atomic<float> pubFarDb_{-200.0f};
  std::atomic<float> pubCoherence_{0.0f};
  std::atomic<float> pubErle_{0.0f};
  std::atomic<uint32_t> engagements_{0};
  std::atomic<uint32_t> changes_{0};
};

}  // namespace qv::voice
