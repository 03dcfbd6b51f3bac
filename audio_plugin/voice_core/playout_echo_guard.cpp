/*
 * Watches the energy of outgoing audio in 20 ms blocks and lowers the volume when a loud, steady
 * level appears while the microphone is quiet. The guard's process fills a ring of 25 block
 * energies, runs the rising and sustained tests when a block completes, and fires the ramp if one
 * passes. The ramp then shapes each sample through attack, hold and release, and remembers earlier
 * triggers so that repeats cut deeper and last longer. Energies are taken before the ramp runs, so
 * the tests see the input level and not the dipped one.
 */
#include "voice_core/playout_echo_guard.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "voice_core/voice_constants.h"

namespace qv::voice {

namespace {
// The small bias keeps the logarithm finite: a block of zeros reads as -120 dB, and full scale
// energy of 1.0 as 0 dB.
double toDb(double energy) {
  return 10.0 * std::log10(energy + 1e-12);
}
}  // namespace

void OutputGainRamp::rest() {
  gain_ = limiterGain_ = 1.0;
  ceilingDb_ = secondaryDb_ = 0.0;
  lastHold_ = holdRemaining_ = 0.0;
  releaseTime_ = kDefaultRelease;
  // Huge ages make the next trigger count as a first one, and the -200 dB level below lets any
  // rise pass the 3 dB comparison in process.
  sinceIdle_ = sinceTrigger_ = 1e9;
  lastTriggerDb_ = -200.0;
  stepAccumulator_ = 0.0;
  state_ = kIdle;
}

void OutputGainRamp::trigger(double levelDb) {
  lastTriggerDb_ = levelDb;
  const bool releasingOrRecent = state_ == kRelease || (state_ == kIdle && sinceIdle_ < 1.0);
  double hold;
  // First repeat, during a release or within a second of its end: the ceiling drops from 0 to -12
  // dB, the release stretches from 0.5 to 1.25 s and the hold becomes 2 s.
  if (ceilingDb_ >= 0.0 && releasingOrRecent) {
    ceilingDb_ = -12.0;
    secondaryDb_ = -6.0;
    releaseTime_ = std::min(releaseTime_ * 2.5, 10.0);
    hold = std::min(kHoldBase * 2.0, 4.0);
  } else if (ceilingDb_ < 0.0 && (state_ == kRelease || (state_ == kIdle && sinceIdle_ < 10.0))) {
    // Further repeats cut 6 dB more. The secondary ceiling must be worked out from the old
    // ceiling, so it comes first: from -12 and -6 dB this gives a secondary of -15 and a ceiling
    // of -18 dB.
    secondaryDb_ = std::min(secondaryDb_, ceilingDb_ - 3.0);
    ceilingDb_ = std::max(ceilingDb_ - 6.0, -30.0);
    releaseTime_ = std::min(releaseTime_ * 2.5, 10.0);
    hold = std::min(std::max(lastHold_, kHoldBase) * 2.0, 4.0);
  } else {
    hold = ceilingDb_ < 0.0 ? std::max(lastHold_, kHoldBase) : kHoldBase;
  }
  lastHold_ = holdRemaining_ = hold;
  sinceTrigger_ = 0.0;
  stepAccumulator_ = 0.0;
  state_ = kAttack;
}

void OutputGainRamp::run(int16_t* x, uint32_t n) {
  const double t = n / kRate;
  sinceTrigger_ += t;
  if (state_ == kIdle) {
    sinceIdle_ += t;
    // After 15 s without a trigger the ceiling climbs 3 dB for each 5 s of idling, but stops at
    // the secondary ceiling: -12 dB returns to -6 dB in two steps.
    if (ceilingDb_ < secondaryDb_ && sinceTrigger_ > 15.0) {
      stepAccumulator_ += t;
      while (stepAccumulator_ >= 5.0) {
        stepAccumulator_ -= 5.0;
        ceilingDb_ = std::min(ceilingDb_ + 3.0, secondaryDb_);
      }
    }
    if (ceilingDb_ >= 0.0) releaseTime_ = kDefaultRelease;
    // At unity gain without the limiter the samples stay untouched and the loop is skipped.
    if (ceilingDb_ >= 0.0 && !limiter && std::fabs(gain_ - 1.0) < 1e-12) return;
  }
  const double target = std::pow(10.0, ceilingDb_ / 20.0);
  // The dip reaches at least 20 dB, or the ceiling itself once that lies lower: -12 dB still dips
  // to 0.1, -30 dB to about 0.032.
  const double attackFloor = std::min(target, kFloor);
  // Per-sample factors: the attack falls 20 dB in 480 samples, or 10 ms, and the release climbs 20
  // dB in releaseTime_ seconds.
  const double attackFactor = std::pow(0.1, 1.0 / 480.0);
  const double releaseFactor = std::pow(kFloor, -1.0 / (kRate * releaseTime_));
  for (uint32_t i = 0; i < n; ++i) {
    switch (state_) {
      case kAttack:
        gain_ = std::max(gain_ * attackFactor, attackFloor);
        if (gain_ <= attackFloor) {
          // Hold time runs down only after the gain has reached the floor.
          holdRemaining_ -= 1.0 / kRate;
          if (holdRemaining_ <= 0.0) state_ = kRelease;
        }
        break;
      case kRelease:
        gain_ *= releaseFactor;
        if (gain_ >= target) {
          gain_ = target;
          state_ = kIdle;
          sinceIdle_ = 0.0;
        }
        break;
      default:
        gain_ += (target - gain_) * 0.0005;
        // The exponential glide would not land exactly on its target, and the early return above
        // needs a gain of 1.
        if (std::fabs(target - gain_) < 0.0001) gain_ = target;
        break;
    }
    double v = x[i] * gain_;
    if (limiter) {
      if (std::fabs(v * limiterGain_) > 23197.0) {
        // The reduction is immediate, so a value of 30000 gives a limiter gain of about 0.773;
        // recovery is linear and takes 2400 samples, 50 ms, from zero to one.
        limiterGain_ = 23197.0 / std::fabs(v);
      } else {
        limiterGain_ = std::min(1.0, limiterGain_ + 1.0 / 2400.0);
      }
      v *= limiterGain_;
    }
    x[i] = roundSat16(static_cast<float>(v));
  }
}

void PlayoutEchoGuard::rest() {
  ramp_.rest();
  // Old energies stay in blocks_, but a zero blockCount_ keeps the tests from reading them. The
  // trigger total carries on.
  accCount_ = 0;
  accSum_ = 0.0;
  blockCount_ = 0;
  next_ = 0;
}

double PlayoutEchoGuard::blockDb(int back) const {
  // back 0 is the newest block.
  return toDb(blocks_[((next_ - 1 - back) % 25 + 25) % 25]);
}

bool PlayoutEchoGuard::risingTest(double& a6) const {
  // Passes when the six newest blocks lie within 3 dB at -12 dB or more, and some earlier run of
  // three was at least 12 dB quieter. Twelve blocks are the minimum, so that the search from 8
  // back has runs to look at.
  if (blockCount_ <= 11) return false;
  double lo = 1e9, hi = -1e9, mean = 0.0;
  for (int b = 0; b < 6; ++b) {
    const double db = blockDb(b);
    lo = std::min(lo, db);
    hi = std::max(hi, db);
    mean += blocks_[((next_ - 1 - b) % 25 + 25) % 25];
  }
  a6 = toDb(mean / 6.0);
  if (hi - lo > 3.0 || a6 < -12.0) return false;
  // The quiet stretch before the rise: three consecutive blocks from 8 back.
  double quietest = 1e9;
  for (int start = 8; start + 2 < blockCount_; ++start) {
    double e = 0.0;
    for (int k = 0; k < 3; ++k) e += blocks_[((next_ - 1 - start - k) % 25 + 25) % 25];
    quietest = std::min(quietest, toDb(e / 3.0));
  }
  if (quietest > a6 - 12.0) return false;
  const int span = std::min(20, blockCount_ - 1);
  for (int b = 0; b < span; ++b) {
    // One step of more than 8 dB between neighbours is an abrupt onset and not a gradual rise.
    if (blockDb(b) > blockDb(b + 1) + 8.0) return false;
  }
  return true;
}

bool PlayoutEchoGuard::sustainedTest() const {
  // Needs the full 500 ms of history, with each block at -14 dB or above and all within 3 dB.
  if (blockCount_ < 25) return false;
  double lo = 1e9, hi = -1e9;
  for (int b = 0; b < 25; ++b) {
    const double db = blockDb(b);
    if (db < -14.0) return false;
    lo = std::min(lo, db);
    hi = std::max(hi, db);
  }
  return hi - lo <= 3.0;
}

void PlayoutEchoGuard::process(int16_t* mid, int16_t* side, uint32_t n, uint32_t aecMode,
                               float nearEndDb) {
  if (aecMode == 0) {
    if (!ramp_.atRest() || blockCount_ != 0 || ramp_.gain() != 1.0) rest();
    return;
  }
  double s0 = 0.0;
  if (side != nullptr && !ramp_.atRest()) {
    for (uint32_t i = 0; i < n; ++i) s0 += std::abs(mid[i]);
  }
  bool completed = false;
  for (uint32_t i = 0; i < n; ++i) {
    const double v = mid[i] / 32768.0;
    accSum_ += v * v;
    // The sum and count persist between calls, so blocks of 960 samples form whatever size n has.
    if (++accCount_ == 960) {
      blocks_[next_] = accSum_ / 960.0;
      next_ = (next_ + 1) % 25;
      blockCount_ = std::min(blockCount_ + 1, 25);
      accSum_ = 0.0;
      accCount_ = 0;
      completed = true;
    }
  }
  // Testing during an attack would restart the dip that is already under way.
  if (completed && !ramp_.attacking() && nearEndDb < -55.0f) {
    double a6 = -200.0;
    bool fire = false;
    if (risingTest(a6)) {
      // A rise soon after the last trigger has to be more than 3 dB louder: after one at -8 dB,
      // within 10 s, it must exceed -5 dB.
      fire = a6 > ramp_.lastTriggerDb() + 3.0 || ramp_.sinceTrigger() >= 10.0;
    } else if (sustainedTest()) {
      double mean = 0.0;
      for (int b = 0; b < 6; ++b) mean += blocks_[((next_ - 1 - b) % 25 + 25) % 25];
      a6 = toDb(mean / 6.0);
      fire = true;
    }
    if (fire) {
      ramp_.trigger(a6);
      triggers_.fetch_add(1, std::memory_order_relaxed);
    }
  }
  ramp_.run(mid, n);
  if (s0 > 0.0) {
    double s1 = 0.0;
    for (uint32_t i = 0; i < n; ++i) s1 += std::abs(mid[i]);
    if (s1 < 0.9999 * s0) {
      // Side follows the average cut of mid, which keeps the stereo width in proportion:
      // magnitudes of 100000 before and 25000 after scale it by 0.25.
      const double k = s1 / s0;
      for (uint32_t i = 0; i < n; ++i) side[i] = static_cast<int16_t>(side[i] * k);
    }
  }
}

}  // namespace qv::voice
