/*
 * Removes acoustic howling from 48 kHz, 16-bit audio in place. HowlSuppressor::process first runs
 * a block through the input detector, which can place a notch or start a duck, then filters it and
 * feeds the result to the output detector, which adds another notch or mutes if a tone remains.
 * Ducking comes last, so the output detector does not see it. Filter state, ramps and timers carry
 * over between blocks, so blocks must arrive in order.
 */
#include "voice_core/howl_suppressor.h"

#include <algorithm>
#include <cmath>

#include "voice_core/voice_constants.h"

namespace qv::voice {

namespace {
constexpr double kPi = 3.14159265358979323846;
}

// Gathers sums for a least-squares fit of x[n] + x[n-2] = a * x[n-1], which a pure sinusoid meets
// exactly with a = 2 cos(w). A result can be true only on the last sample of a window: 0.6 s of
// tone takes 29 windows of 21.3 ms.
bool ToneDetector::feed(double x) {
  const double outer = x + x2_;
  cross_ += outer * x1_;
  energy_ += x * x;
  prev_ += x1_ * x1_;
  outer_ += outer * outer;
  x2_ = x1_;
  x1_ = x;
  windowDone_ = false;
  if (++count_ < kWindow) return false;
  finishWindow();
  return tonalSeconds_ >= 0.6 || loudSeconds_ >= 1.5;
}

void ToneDetector::finishWindow() {
  const double window = kWindow / rate_;
  rms_ = std::sqrt(energy_ / kWindow);
  const double a = cross_ / std::max(1e-20, prev_);
  const double f = std::acos(std::clamp(a / 2.0, -1.0, 1.0)) * rate_ / (2.0 * kPi);
  // Share of the energy the fit cannot explain, near 0 for a clean tone.
  const double residual = std::max(0.0, outer_ - a * cross_) / std::max(1e-20, energy_);
  // At low frequencies a nears 2 and almost any slow signal fits, so the limit shrinks: at 1000
  // Hz, 2 - a is about 0.017 and the limit about 0.000006.
  const double limit = std::min(0.002, 0.02 * (2.0 - std::fabs(a)) * (2.0 - std::fabs(a)));
  const bool tonal =
      rms_ > 0.025 && residual < limit && f > 150.0 && f < std::min(0.45 * rate_, 12000.0);
  if (tonal) {
    // A tone may drift by 5 % or 40 Hz, whichever is more, and keep its running time; a larger
    // jump starts again at one window.
    const bool sameTone =
        tonal_ && tonalSeconds_ > 0.0 && std::fabs(f - frequency_) <= std::max(40.0, 0.05 * f);
    tonalSeconds_ = sameTone ? tonalSeconds_ + window : window;
  } else {
    tonalSeconds_ = 0.0;
  }
  loudSeconds_ = rms_ > 0.5 ? loudSeconds_ + window : 0.0;
  tonal_ = tonal;
  frequency_ = f;
  ++windows_;
  windowDone_ = true;
  // x1_ and x2_ are kept, so the next window continues without a seam.
  cross_ = energy_ = prev_ = outer_ = 0.0;
  count_ = 0;
}

void ToneDetector::reset() {
  x1_ = x2_ = 0.0;
  cross_ = energy_ = prev_ = outer_ = 0.0;
  count_ = 0;
  windowDone_ = false;
  tonal_ = false;
  frequency_ = rms_ = 0.0;
  tonalSeconds_ = loudSeconds_ = 0.0;
  windows_ = 0;
}

void HowlSuppressor::reset() {
  input_.reset();
  output_.reset();
  for (auto& n : notches_) n = Notch{};
  notchCount_ = 0;
  mix_ = 0.0;
  gain_ = 1.0;
  muted_ = releasing_ = false;
  duck_ = duckTarget_ = 1.0;
  // The large values mean "long ago", so no timer holds back the first reaction. howlEvents_ is
  // not cleared and counts across resets.
  sinceCleared_ = sinceNotch_ = withoutTone_ = 1e9;
  duckRelease_ = 0.0;
  releaseHold_ = 10.0;
  lastRms_ = 0.0;
  growth_ = 0;
  active_.store(false, std::memory_order_relaxed);
}

void HowlSuppressor::addNotch(double frequency) {
  if (notchCount_ >= kMaxNotches) return;
  const double w = 2.0 * kPi * frequency / kRate;
  const double alpha = std::sin(w) / 24.0;  // Q 12
  Notch& n = notches_[notchCount_++];
  n.b0 = n.b2 = 1.0 / (1.0 + alpha);
  n.b1 = n.a1 = -2.0 * std::cos(w) / (1.0 + alpha);
  n.a2 = (1.0 - alpha) / (1.0 + alpha);
  n.z1 = n.z2 = 0.0;
  n.frequency = frequency;
}

bool HowlSuppressor::nearNotch(double f, double fraction) const {
  for (int i = 0; i < notchCount_; ++i) {
    if (std::fabs(notches_[i].frequency - f) <= std::max(40.0, fraction * f)) return true;
  }
  return false;
}

void HowlSuppressor::onInputWindow(double windowSeconds) {
  const double rms = input_.rms();
  if (input_.tonal()) {
    // Two rises above 25 % within one tonal run, or a single doubling, trigger the duck: 0.04,
    // 0.052, 0.068 is enough. The 1e-4 floor ignores a start from silence.
    const bool grew = lastRms_ > 1e-4 && rms > 1.25 * lastRms_;
    const bool jumped = lastRms_ > 1e-4 && rms > 2.0 * lastRms_;
    if (grew) ++growth_;
    if (growth_ >= 2 || jumped) {
      countEvent();
      duckTarget_ = 0.1;
      growth_ = 0;
    }
    duckRelease_ = 0.0;
    withoutTone_ = 0.0;
  } else {
    growth_ = 0;
    duckRelease_ += windowSeconds;
    if (duckRelease_ >= 1.5) duckTarget_ = 1.0;
    withoutTone_ += windowSeconds;
  }
  lastRms_ = rms;
}

void HowlSuppressor::onOutputWindow() {
  // The wait of 0.3 s gives a fresh notch time to work before the output is judged again.
  if (muted_ || notchCount_ == 0 || sinceNotch_ < 0.3 || !output_.tonal() ||
      output_.tonalSeconds() < 0.3) {
    return;
  }
  const double f = output_.frequency();
  if (!nearNotch(f, 0.15) && notchCount_ < kMaxNotches) {
    addNotch(f);
    sinceNotch_ = 0.0;
    output_.reset();
  } else {
    // The howl survives its notches, or a fourth one appeared.
    muted_ = true;
  }
  countEvent();
}

void HowlSuppressor::process(int16_t* x, uint32_t n) {
  const double window = ToneDetector::kWindow / kRate;
  const double frame = n / kRate;
  bool marked = false;
  double markedHz = 0.0;
  for (uint32_t i = 0; i < n; ++i) {
    if (input_.feed(x[i] / 32768.0)) {
      marked = true;
      markedHz = input_.frequency();
    }
    if (input_.windowDone()) onInputWindow(window);
  }
  sinceCleared_ += frame;
  sinceNotch_ += frame;

  if (marked && notchCount_ < kMaxNotches && !nearNotch(markedHz, 0.05)) {
    if (notchCount_ == 0) {
      // A howl that returns within 60 s of the last release keeps its notches for 60 s without
      // tone instead of 10.
      releaseHold_ = (sinceCleared_ < 60.0 && howlEvents() > 0) ? 60.0 : 10.0;
    }
    addNotch(markedHz);
    countEvent();
    sinceNotch_ = 0.0;
    releasing_ = false;
  }

  if (muted_ && withoutTone_ >= 1.0) muted_ = false;
  if (notchCount_ > 0 && !muted_) {
    if (withoutTone_ >= releaseHold_) {
      releasing_ = true;
    } else if (releasing_) {
      releasing_ = false;  // the howl came back before the notches faded
    }
  }

  const bool engaged = notchCount_ > 0 && !releasing_;
  // Also runs while a ramp is unfinished, so mix and gain reach their end values.
  if (notchCount_ > 0 || mix_ > 0.0 || muted_ || gain_ < 1.0) {
    // A full ramp takes 480 samples, 10 ms.
    constexpr double step = 1.0 / 480.0;
    for (uint32_t i = 0; i < n; ++i) {
      const double in = x[i];
      double v = in;
      // The notches run in series and keep filtering during the fade, so their state matches the
      // signal.
      for (int k = 0; k < notchCount_; ++k) {
        Notch& q = notches_[k];
        const double y = q.b0 * v + q.z1;
        q.z1 = q.b1 * v - q.a1 * y + q.z2;
        q.z2 = q.b2 * v - q.a2 * y;
        v = y;
      }
      mix_ = engaged ? std::min(1.0, mix_ + step) : std::max(0.0, mix_ - step);
      gain_ = muted_ ? std::max(0.0, gain_ - step) : std::min(1.0, gain_ + step);
      const int16_t out = roundSat16(static_cast<float>(gain_ * (in + (v - in) * mix_)));
      x[i] = out;
      output_.feed(out / 32768.0);
      if (output_.windowDone()) onOutputWindow();
    }
    // Cleared only once the filtered share is 0, so dropping the notches makes no step.
    if (releasing_ && mix_ <= 0.0) {
      for (auto& q : notches_) q = Notch{};
      notchCount_ = 0;
      releasing_ = false;
      releaseHold_ = 10.0;
      sinceCleared_ = 0.0;
      output_.reset();
    }
  }

  active_.store(notchCount_ > 0 || muted_, std::memory_order_relaxed);
  if (duck_ != 1.0 || duckTarget_ != 1.0) {
    // Falls from 1.0 to 0.1 in 5 ms but takes a full second to climb back.
    const double down = 0.9 / (0.005 * kRate);
    const double up = 0.9 / kRate;
    for (uint32_t i = 0; i < n; ++i) {
      duck_ = duck_ > duckTarget_ ? std::max(duckTarget_, duck_ - down)
                                  : std::min(duckTarget_, duck_ + up);
      x[i] = roundSat16(static_cast<float>(x[i] * duck_));
    }
  }
}

}  // namespace qv::voice
