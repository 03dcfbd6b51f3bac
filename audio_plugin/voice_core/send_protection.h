#pragma once

#include <atomic>
#include <cstdint>

namespace qv::voice {

// Notices the user's own sent voice coming back into the microphone 100 ms to
// 1 s later, by correlating 2 kHz envelopes, and ducks the send level.
class SelfEchoDetector {
 public:
  static constexpr uint32_t kRing = 4096;

  void feedMicrophone(const int16_t* frame, uint32_t n);
  void shapeOutgoing(int16_t* frame, uint32_t n);
  void reset();

  // Consumed by the send gate's reduction step.
  bool takePresent() {
    const bool p = present_;
    present_ = false;
    return p;
  }
  double duckDb() const { return duckDb_; }
  double appliedGain() const { return applied_; }
  uint32_t ducks() const { return ducks_.load(std::memory_order_relaxed); }
  int32_t lagMs() const { return lagMs_.load(std::memory_order_relaxed); }
  float correlation() const { return correlation_.load(std::memory_order_relaxed); }
  float loopGain() const { return loopGain_.load(std::memory_order_relaxed); }

 private:
  struct Envelope {
    float ring[kRing] = {};
    uint32_t count = 0;  // samples written since reset
    double acc = 0.0;
    uint32_t accCount = 0;
    double dc = 0.0;
    void feed(const int16_t* x, uint32_t n);
    float at(uint32_t back) const { return ring[(count - 1 - back) % kRing]; }
  };
  void correlate();

  Envelope out_;
  Envelope mic_;
  float work_[2240] = {};
  float score_[2001] = {};
  double cross_[2001] = {};
  double energy_[2001] = {};
  double duckDb_ = 0.0;
  double applied_ = 1.0;
  double sinceDetection_ = 1e9;
  int lastLag_ = -100;
  int repeats_ = 0;
  bool present_ = false;
  std::atomic<uint32_t> ducks_{0};
  std::atomic<int32_t> lagMs_{0};
  std::atomic<float> correlation_{0.0f};
  std::atomic<float> loopGain_{0.0f};
};

// Passes the microphone only while it is clearly louder than the playout.
// Delays the signal by three frames.
class SendGate {
 public:
  SendGate() { reset(); }
  void process(int16_t* frame, uint32_t n, float thresholdDb);
  // One reduction step (self-echo or capture echo guard), while open.
  void reduce();
  void reset();

  bool open() const { return open_.load(std::memory_order_relaxed); }
  uint32_t opens() const { return opens_.load(std::memory_order_relaxed); }
  uint32_t closes() const { return closes_.load(std::memory_order_relaxed); }
  uint32_t reductions() const { return reductions_.load(std::memory_order_relaxed); }
  double reductionDb() const { return reductionDb_; }

 private:
  static constexpr uint32_t kDelay = 3 * 960;
  std::atomic<bool> open_{false};
  int above_ = 0;
  double holdMs_ = 0.0;
  double fade_ = 0.0;
  double reductionDb_ = 0.0;
  double gain_ = 1.0;
  double sinceLoudPair_ = 1e9;
  double sinceReduction_ = 1e9;
  int loudRun_ = 0;
  double lastLevel_ = -120.0;
  int16_t delay_[kDelay] = {};
  uint32_t delayPos_ = 0;
  std::atomic<uint32_t> opens_{0};
  std::atomic<uint32_t> closes_{0};
  std::atomic<uint32_t> reductions_{0};
};

// Warm-up after the canceller comes on (silence, then a fade-in) and a send
// ceiling that drops on echo-guard and howl events and recovers slowly.
class SendCeiling {
 public:
  void process(int16_t* frame, uint32_t n, bool remoteAudio, bool echoEngaged,
               uint32_t guardDetections, uint32_t howlEvents);
  void restart();
  void off();
  double ceilingDb() const { return ceilingDb_; }
  double gain() const { return gain_; }

 private:
  uint32_t warmup_ = 0;
  uint32_t fadeIn_ = 0;
  double ceilingDb_ = -15.0;
  double sinceChange_ = 0.0;
  double postWarmup_ = 0.0;
  double gain_ = 0.0;
  uint32_t seenGuard_ = 0;
  uint32_t seenHowl_ = 0;
  bool initialised_ = false;
};

}  // namespace qv::voice
