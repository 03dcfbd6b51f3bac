#pragma once

#include <atomic>
#include <cstdint>

namespace qv::voice {

// A gain that dips the output on a trigger, holds, releases, and after
// repeated triggers settles at a lower ceiling that recovers slowly.
class OutputGainRamp {
 public:
  OutputGainRamp() { rest(); }

  void rest();
  void trigger(double levelDb);
  void run(int16_t* x, uint32_t n);
  bool atRest() const { return state_ == kIdle && ceilingDb_ >= 0.0; }
  bool attacking() const { return state_ == kAttack; }
  double gain() const { return gain_; }
  double ceilingDb() const { return ceilingDb_; }
  double secondaryCeilingDb() const { return secondaryDb_; }
  double lastTriggerDb() const { return lastTriggerDb_; }
  double sinceTrigger() const { return sinceTrigger_; }
  // Within the given seconds of the end of a release (or still releasing).
  bool nearRelease(double seconds) const {
    return state_ == kRelease || (state_ == kIdle && sinceIdle_ < seconds);
  }
  int state() const { return state_; }

  bool limiter = false;

 private:
  static constexpr int kIdle = 0, kAttack = 1, kRelease = 2;
  static constexpr double kRate = 48000.0;
  static constexpr double kFloor = 0.1;  // 20 dB
  static constexpr double kHoldBase = 1.0;
  static constexpr double kDefaultRelease = 0.5;

  double gain_ = 1.0;
  double limiterGain_ = 1.0;
  double ceilingDb_ = 0.0;
  double secondaryDb_ = 0.0;
  double releaseTime_ = kDefaultRelease;
  double lastTriggerDb_ = -200.0;
  double lastHold_ = 0.0;
  double holdRemaining_ = 0.0;
  double sinceIdle_ = 1e9;
  double sinceTrigger_ = 1e9;
  double stepAccumulator_ = 0.0;
  int state_ = kIdle;
};

// Protects the room against acoustic feedback on the playout path: watches
// 20 ms block energies for a rising or sustained tone while the microphone is
// quiet, and dips the output through the ramp.
class PlayoutEchoGuard {
 public:
  PlayoutEchoGuard() { rest(); }

  // mid is the block's output; side (or null) is scaled along.
  void process(int16_t* mid, int16_t* side, uint32_t n, uint32_t aecMode, float nearEndDb);
  void rest();

  const OutputGainRamp& ramp() const { return ramp_; }
  uint32_t triggers() const { return triggers_.load(std::memory_order_relaxed); }

 private:
  bool risingTest(double& a6) const;
  bool sustainedTest() const;
  double blockDb(int back) const;

  OutputGainRamp ramp_;
  uint32_t accCount_ = 0;
  double accSum_ = 0.0;
  double blocks_[25] = {};
  int blockCount_ = 0;
  int next_ = 0;
  std::atomic<uint32_t> triggers_{0};
};

}  // namespace qv::voice
