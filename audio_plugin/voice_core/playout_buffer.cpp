/*
 * Evens out irregular arrival of 48 kHz voice audio. push appends samples to a ring and
 * enforceLimits shortens a backlog; pull waits for a priming level, then plays from the ring and
 * crossfades to room tone when it runs dry. target_ is the delay aimed for: underruns in speech
 * raise it and calm stretches lower it. The mid, side and voiced arrays share one set of indices,
 * and nothing here locks, so calls from different threads need outside synchronisation.
 */
#include "voice_core/playout_buffer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace qv::voice {

namespace {

constexpr uint32_t kTrimOverlap = 240;
constexpr uint32_t kMaxTrim = 960;
constexpr uint32_t kPrimeFloorSamples = 5760;    // 120 ms
constexpr uint32_t kKeepVoicedBelow = 19200;     // 400 ms
constexpr uint64_t kDecayAfterSamples = 192000;  // 4 s without a voiced underrun
// The comparison in fillSample is strict, so a tone needs at least 96000 samples, 2 s.
constexpr uint32_t kToneMinLength = 95999;
constexpr uint32_t kToneCycle = 384000;

const std::array<float, kTrimOverlap>& trimWeights() {
  static const std::array<float, kTrimOverlap> weights = [] {
    std::array<float, kTrimOverlap> w{};
    for (uint32_t j = 0; j < kTrimOverlap; ++j) {
      // Raised cosine from 0 to 1; a blend with w and 1 - w keeps the level of matching signals.
      w[j] = static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * j / (kTrimOverlap - 1)));
    }
    return w;
  }();
  return weights;
}

}  // namespace

PlayoutBuffer::PlayoutBuffer()
    : mid_(zeroedBuffer<float>(kCapacity)),
      side_(zeroedBuffer<int16_t>(kCapacity)),
      voiced_(zeroedBuffer<uint8_t>(kCapacity)) {
  // Builds the table now, so the first trim during playback does not have to.
  trimWeights();
}

uint32_t PlayoutBuffer::samplesFor(double ms) {
  // Rounds to the nearest sample; 80 ms gives 3840.
  const double s = std::floor(ms * 48000.0 / 1000.0 + 0.5);
  return s <= 0.0 ? 0u : static_cast<uint32_t>(s);
}

void PlayoutBuffer::push(const int16_t* mid, uint32_t n, bool voiced, bool silenceAfterGap,
                         const int16_t* side) {
  // The first push after a raise decides whether the raise stands. With a base of 40, a target
  // raised from 40 to 80 falls back to 40 if the gap was a pause.
  if (pendingLower_) {
    pendingLower_ = false;
    if (silenceAfterGap) {
      // The gap behind the last raise was the sender pausing, not the network.
      if (voicedUnderruns_ > 0) --voicedUnderruns_;
      ++unvoicedUnderruns_;
      target_ = std::max(target_ - lastRaise_, std::min(base_, 80.0));
    }
  }
  enabled_ = true;
  // With the ring full, the rest of the new samples is dropped.
  for (uint32_t i = 0; i < n && count_ < kCapacity; ++i) {
    mid_[write_] = static_cast<float>(mid[i]) * (1.0f / 32768.0f);
    voiced_[write_] = voiced ? 1 : 0;
    side_[write_] = side ? side[i] : 0;
    if (++write_ == kCapacity) write_ = 0;
    ++count_;
  }
  enforceLimits();
}

void PlayoutBuffer::enforceLimits() {
  const uint32_t e = samplesFor(target_);
  const uint32_t m = samplesFor(maximum_);
  // The 30 ms of slack avoids trimming for small swings: a 40 ms target is 1920 samples, and
  // trimming starts above 3360.
  if (primed_ && !filling_ && count_ > e + 1440) trim(count_ - e);
  if (count_ <= m) return;
  // One trim removes at most 960 samples, so a large backlog takes several; 0 means that nothing
  // more can go.
  for (int i = 0; i < 32; ++i) {
    if (count_ <= e) break;
    if (trim(count_ - e) == 0) break;
  }
  if (count_ <= m) return;
  // Never cut into speech unless the backlog is beyond 400 ms.
  if (voiced_[read_] && count_ <= std::max(m, kKeepVoicedBelow)) return;
  const uint32_t drop = count_ - m;
  read_ = (read_ + drop) % kCapacity;
  count_ = m;
  // Counted in 10 ms units, rounded up: 500 samples count as 2.
  capDrops_ += (drop + 479) / 480;
  // The jump in the signal is hidden by fading from the last played sample.
  fadeIn_ = kCrossfade;
  fadeFromMid_ = lastMid_;
  fadeFromSide_ = lastSide_;
}

// Shortens the backlog by blending its start into a similar stretch further on and skipping what
// lies between. Returns the samples removed, or 0 when a crossfade is running or too little
// non-voiced audio is at the front.
uint32_t PlayoutBuffer::trim(uint32_t k) {
  if (crossfade_ > 0 || count_ < kTrimOverlap) return 0;
  // The 240 samples held back are the ones the blend writes to, behind the removed stretch.
  uint32_t span = std::min({k, kMaxTrim, count_ - kTrimOverlap});
  if (span < kTrimOverlap) return 0;
  // Only non-voiced audio may be removed.
  for (uint32_t p = 0; p < span + kTrimOverlap; ++p) {
    if (voiced_[(read_ + p) % kCapacity]) {
      if (p < kTrimOverlap) return 0;
      // Keeps the blend clear of speech as well: a voiced sample at 600 limits the cut to 360.
      span = std::min(span, p - kTrimOverlap);
      break;
    }
  }
  if (span < kTrimOverlap) return 0;
  uint32_t bestLag = kTrimOverlap;
  double bestDistance = HUGE_VAL;
  for (uint32_t lag = kTrimOverlap; lag <= span; lag += 4) {
    double d = 0.0;
    for (uint32_t i = 0; i < kTrimOverlap; i += 4) {
      const double diff = static_cast<double>(midAt(i)) - midAt(i + lag);
      d += 2.0 * diff * diff;
    }
    // On a tie the longer lag wins, so plain digital silence is cut by nearly the full span.
    if (d <= bestDistance) {
      bestDistance = d;
      bestLag = lag;
    }
  }
  const auto& w = trimWeights();
  for (uint32_t j = 0; j < kTrimOverlap; ++j) {
    // The blend starts at weight 0 with the sample that was due next, so moving read_ to it makes
    // no step.
    float& dst = midAt(bestLag + j);
    dst = midAt(j) * (1.0f - w[j]) + dst * w[j];
    int16_t& sdst = sideAt(bestLag + j);
    sdst = static_cast<int16_t>(std::lround(sideAt(j) * (1.0f - w[j]) + sdst * w[j]));
  }
  count_ -= bestLag;
  read_ = (read_ + bestLag) % kCapacity;
  return bestLag;
}

float PlayoutBuffer::pop() {
  // lastVoiced_ keeps the value of the last real sample, which is how pull tells an underrun in
  // speech from one in a pause.
  if (count_ == 0) {
    lastSideRead_ = 0.0f;
    return 0.0f;
  }
  const float v = mid_[read_];
  lastSideRead_ = static_cast<float>(side_[read_]) * (1.0f / 32768.0f);
  lastVoiced_ = voiced_[read_] != 0;
  --count_;
  if (++read_ == kCapacity) read_ = 0;
  return v;
}

float PlayoutBuffer::fillSample(const RoomToneSource* tone) {
  if (tone == nullptr || tone->sample == nullptr || tone->length <= kToneMinLength) return 0.0f;
  // Past the end of the tone the fill is silent until the 8 s cycle starts over.
  const float v = tonePosition_ < tone->length ? tone->sample(tone->context, tonePosition_) : 0.0f;
  tonePosition_ = (tonePosition_ + 1) % kToneCycle;
  return v;
}

void PlayoutBuffer::pull(float* mid, uint32_t n, const RoomToneSource* tone, float* side) {
  if (n == 0) return;
  if (side) std::fill(side, side + n, 0.0f);
  if (!enabled_) {
    std::fill(mid, mid + n, 0.0f);
    return;
  }
  const uint32_t maxSamples = samplesFor(maximum_);
  if (!primed_) {
    // Asks for at least 120 ms but no more than the maximum: a 40 ms target with a maximum of 100
    // needs 4800 samples.
    const uint32_t need = std::min(std::max(samplesFor(target_), kPrimeFloorSamples), maxSamples);
    if (count_ < need) {
      std::fill(mid, mid + n, 0.0f);
      return;
    }
    primed_ = true;
    // A backlog (frames that came before the device played) that was
    // already cut at the maximum starts at the priming level: its speech
    // was cut anyway, and a start on the maximum keeps the rest of the talk
    // spurt that much later than the target, since speech is never
    // trimmed. A backlog that was not cut plays whole.
    if (capDrops_ > 0 && count_ > need) {
      read_ = (read_ + count_ - need) % kCapacity;
      count_ = need;
    }
  }
  uint32_t e = samplesFor(target_);
  if (capAtMax_) e = std::min(e, maxSamples);
  pulledSinceVoicedUnderrun_ += n;
  if (adaptive_ && pulledSinceVoicedUnderrun_ > kDecayAfterSamples) {
    const double v = std::max(80.0, std::min(floor_, maximum_));
    // Lowers the target by 1.5 ms per second of audio pulled, slowly enough that trims in pauses
    // can follow.
    if (target_ > v) target_ = std::max(v, target_ - n * 1.5 / 48000.0);
  }
  if (count_ > e + kMaxTrim && !filling_ && crossfade_ == 0) trim(count_ - e);
  // A fill, after speech or after the sender's pause, ends at the target:
  // a talk spurt started on less runs dry at the first late frame, and the
  // delay then grows in the middle of a word instead of before it.
  const uint32_t refill = std::min(std::max(e, 1088u), maxSamples);

  constexpr double halfPi = std::numbers::pi / 2.0;
  for (uint32_t i = 0; i < n; ++i) {
    if (!filling_ && count_ == 0) {
      filling_ = true;
      // Hold the sample just played (not the previous block's last one), so
      // an underrun in the middle of a block fades out without a step.
      if (i > 0) {
        lastMid_ = mid[i - 1];
        lastSide_ = side ? side[i - 1] : 0.0f;
      }
      if (!lastVoiced_) {
        ++unvoicedUnderruns_;
      } else {
        ++voicedUnderruns_;
        pulledSinceVoicedUnderrun_ = 0;
        if (adaptive_ && target_ < maximum_ - 20.0) {
          // Rises by 40 ms but stops 10 ms short of the maximum: 60 with a maximum of 100 becomes
          // 90, and lastRaise_ records 30 so that push can undo exactly that.
          const double raised = std::min(target_ + 40.0, maximum_ - 10.0);
          lastRaise_ = raised - target_;
          target_ = raised;
          pendingLower_ = true;
        }
      }
      crossfade_ = kCrossfade;
      intoFill_ = true;
    }
    if (filling_) {
      ++fillRun_;
      // Audio resumes only after the fade into the fill has ended, so the two crossfades do not
      // overlap.
      if (crossfade_ == 0 && count_ >= refill) {
        filling_ = false;
        fillRun_ = 0;
        crossfade_ = kCrossfade;
        intoFill_ = false;
      }
    }
    ++samplesPlayed_;
    if (count_ == 0 || (filling_ && crossfade_ == 0)) ++samplesFromFill_;
    float out = 0.0f;
    float sideOut = 0.0f;
    if (crossfade_ == 0) {
      if (!filling_) {
        out = pop();
        sideOut = lastSideRead_;
      } else {
        out = fillSample(tone);
      }
    } else {
      // Sine and cosine weights keep the summed power constant, which suits unrelated signals such
      // as speech and room tone.
      const double t = (1.0 - static_cast<double>(crossfade_) / kCrossfade) * halfPi;
      const float gIn = static_cast<float>(std::sin(t));
      const float gOut = static_cast<float>(std::cos(t));
      const float fill = fillSample(tone);
      const bool has = count_ > 0;
      if (intoFill_) {
        // Audio that arrives during the fade out is played under it; otherwise the held sample
        // fades away.
        const float base = has ? pop() : lastMid_;
        out = base * gOut + fill * gIn;
        sideOut = (has ? lastSideRead_ : lastSide_) * gOut;
      } else {
        const float base = has ? pop() : 0.0f;
        out = fill * gOut + base * gIn;
        sideOut = has ? lastSideRead_ * gIn : 0.0f;
      }
      --crossfade_;
    }
    mid[i] = out;
    if (side) side[i] = sideOut;
  }
  // Runs after a hard cut in enforceLimits; fadeIn_ carries over, so the fade may span several
  // blocks.
  for (uint32_t i = 0; i < n && fadeIn_ > 0; ++i) {
    const float w = 1.0f - static_cast<float>(fadeIn_) / kCrossfade;
    mid[i] = fadeFromMid_ * (1.0f - w) + mid[i] * w;
    if (side) side[i] = fadeFromSide_ * (1.0f - w) + side[i] * w;
    --fadeIn_;
  }
  lastMid_ = mid[n - 1];
  lastSide_ = side ? side[n - 1] : 0.0f;
}

void PlayoutBuffer::configure(bool adaptive, double targetMs, double maxMs, bool capAtMax) {
  // Repeating the same settings must not throw away an adapted target. The comparison is with the
  // stored values, after defaults and clamping.
  if (enabled_ && adaptive == adaptive_ && capAtMax == capAtMax_ && targetMs == base_ &&
      maxMs == maximum_) {
    return;
  }
  adaptive_ = adaptive;
  capAtMax_ = capAtMax;
  double base = (std::isfinite(targetMs) && targetMs != 0.0) ? targetMs : 40.0;
  base = std::clamp(base, 5.0, 500.0);
  double maximum = (std::isfinite(maxMs) && maxMs != 0.0) ? maxMs : 100.0;
  // The maximum gives way to the base: a base of 200 with a maximum of 100 stores 200 for both.
  maximum = std::max(std::min(maximum, 600.0), base);
  base_ = base;
  maximum_ = maximum;
  target_ = base;
  if (adaptive_ && floor_ > base_) target_ = std::min(floor_, maximum_);
  enforceLimits();
}

void PlayoutBuffer::setFloor(double ms) {
  floor_ = std::isfinite(ms) ? std::max(ms, 0.0) : 0.0;
  // A higher floor acts at once, while a lower one leaves the target to the slow decay in pull.
  if (adaptive_ && floor_ > target_) target_ = std::min(floor_, maximum_);
}

// Keeps the configuration and the floor but drops audio and counters. pull then gives silence
// until the next push, and priming starts afresh.
void PlayoutBuffer::reset() {
  target_ = (adaptive_ && floor_ > base_) ? std::min(floor_, maximum_) : base_;
  read_ = write_ = count_ = 0;
  tonePosition_ = 0;
  fillRun_ = 0;
  capDrops_ = 0;
  filling_ = false;
  crossfade_ = 0;
  fadeIn_ = 0;
  fadeFromMid_ = fadeFromSide_ = 0.0f;
  lastMid_ = lastSide_ = lastSideRead_ = 0.0f;
  primed_ = false;
  enabled_ = false;
  pulledSinceVoicedUnderrun_ = 0;
  voicedUnderruns_ = unvoicedUnderruns_ = 0;
  lastVoiced_ = false;
  pendingLower_ = false;
  samplesPlayed_ = samplesFromFill_ = 0;
  intoFill_ = true;
}

}  // namespace qv::voice
