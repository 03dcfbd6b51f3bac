/*
 * Converts a float stream between sample rates by computing each output as a weighted sum of
 * recent inputs. Configuring designs the filters: one per possible fractional position when these
 * are few, otherwise a fine grid to interpolate in. Processing stores each input and then emits
 * every output whose position it completes. Integer counters of inputs and outputs fix the timing,
 * so it does not drift or depend on how calls split the stream. Configure before processing, since
 * it also clears the history.
 */
#include "voice_core/stream_resampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qv::voice {

namespace {

// Common factors of two are taken out first and shifted back at the end. For 48000 and 44100 the
// shift is 2, the odd parts give 75, and the result is 300.
uint32_t steinGcd(uint32_t a, uint32_t b) {
  if (a == 0) return b;
  if (b == 0) return a;
  int shift = 0;
  while (((a | b) & 1u) == 0) {
    a >>= 1;
    b >>= 1;
    ++shift;
  }
  while ((a & 1u) == 0) a >>= 1;
  do {
    while ((b & 1u) == 0) b >>= 1;
    if (a > b) std::swap(a, b);
    b -= a;
  } while (b != 0);
  return a << shift;
}

// Four partial sums break the dependency chain of one long sum.
template <typename Coefficient>
double dot(const float* x, Coefficient&& c, int n) {
  double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
  int k = 0;
  for (; k + 4 <= n; k += 4) {
    a0 += x[k] * c(k);
    a1 += x[k + 1] * c(k + 1);
    a2 += x[k + 2] * c(k + 2);
    a3 += x[k + 3] * c(k + 3);
  }
  // Up to three leftover taps, such as the last of 97.
  for (; k < n; ++k) a0 += x[k] * c(k);
  return (a0 + a1) + (a2 + a3);
}

}  // namespace

StreamResampler::StreamResampler() = default;

// The shifted layout drops the oldest input and uses 96 taps. With offsets from 0 to 1, x stays
// within -48 to 48, the span of the Blackman window.
void StreamResampler::design(Filter& f, double offset, double cutoff, bool shifted) {
  constexpr double pi = std::numbers::pi;
  const int taps = shifted ? kTaps - 1 : kTaps;
  double sum = 0.0;
  for (int k = 0; k < kTaps; ++k) {
    if (k >= taps) {
      f[k] = 0.0;
      continue;
    }
    const double x = k + (shifted ? 1.0 : 0.0) - 48.0 - offset;
    const double arg = pi * x * cutoff;
    const double sinc = std::fabs(arg) < 1e-12 ? 1.0 : std::sin(arg) / arg;
    const double window =
        0.42 + 0.5 * std::cos(pi * x / 48.0) + 0.08 * std::cos(2.0 * pi * x / 48.0);
    f[k] = cutoff * sinc * window;
    sum += f[k];
  }
  // Unit sum gives every phase the same gain for a constant signal; otherwise the level would
  // ripple from output to output.
  if (sum != 0.0) {
    for (int k = 0; k < taps; ++k) f[k] /= sum;
  }
}

bool StreamResampler::configure(int inputRate, int outputRate) {
  if (inputRate < kMinRate || inputRate > kMaxRate || outputRate < kMinRate ||
      outputRate > kMaxRate) {
    return false;
  }
  inputRate_ = inputRate;
  outputRate_ = outputRate;
  clearHistory();
  // Lowering the rate also lowers the cutoff to limit aliasing: 48000 to 16000 gives 0.3 of the
  // input's half rate.
  cutoff_ = 0.9 * std::min(1.0, static_cast<double>(outputRate) / inputRate);
  gcd_ = steinGcd(static_cast<uint32_t>(inputRate), static_cast<uint32_t>(outputRate));
  phases_ = static_cast<uint32_t>(outputRate) / gcd_;
  identity_ = inputRate == outputRate;
  table_.clear();
  if (identity_) return true;
  design(zeroFilter_, 0.0, cutoff_, false);
  if (phases_ <= kMaxExactPhases) {
    table_.resize(phases_);
    // Not read by process, which takes zeroFilter_ for offset zero, but it keeps the index equal
    // to the phase.
    table_[0] = zeroFilter_;
    for (uint32_t i = 1; i < phases_; ++i) {
      design(table_[i], static_cast<double>(i) * gcd_ / outputRate, cutoff_, true);
    }
  } else {
    // Fine entries are only used for non-zero offsets, so all of them take the
    // shifted 96-tap layout; entry 0 is the offset-zero filter in that layout.
    table_.resize(kFineSteps + 1);
    for (int j = 0; j <= kFineSteps; ++j) {
      design(table_[j], static_cast<double>(j) / kFineSteps, cutoff_, true);
    }
  }
  return true;
}

void StreamResampler::clearHistory() {
  history_.fill(0.0f);
  received_ = 0;
  produced_ = 0;
}

size_t StreamResampler::process(const float* in, size_t count, float* out, size_t capacity) {
  if (identity_) {
    const size_t n = std::min(count, capacity);
    std::copy(in, in + n, out);
    return n;
  }
  const uint64_t inRate = static_cast<uint64_t>(inputRate_);
  const uint64_t outRate = static_cast<uint64_t>(outputRate_);
  size_t written = 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t slot = received_ % kHistory;
    history_[slot] = in[i];
    history_[slot + kHistory] = in[i];
    ++received_;
    // Inputs before the stream start are the zeroed history, which is what
    // skipping them would give.
    const float* newest = &history_[slot + kHistory];
    // From 24000 to 48000 each input yields two outputs, at offsets 0 and 0.5. From 48000 to 16000
    // only every third input yields one.
    while (produced_ * inRate < outRate * received_) {
      // The output's newest input is always the one just received.
      const uint64_t r = (produced_ * inRate) % outRate;
      double acc = 0.0;
      if (r == 0) {
        const Filter& f = zeroFilter_;
        acc = dot(
            newest - 96, [&](int k) { return f[k]; }, kTaps);
      } else if (phases_ <= kMaxExactPhases) {
        // Both rates are multiples of gcd_, so r is too and the division is exact.
        const Filter& f = table_[r / gcd_];
        acc = dot(
            newest - 95, [&](int k) { return f[k]; }, kTaps - 1);
      } else {
        const double pos = static_cast<double>(r) / outRate * kFineSteps;
        // The clamp keeps lower + 1 inside the table should rounding bring pos up to 1024.
        const int lower = std::min(static_cast<int>(pos), kFineSteps - 1);
        const double frac = pos - lower;
        const Filter& a = table_[lower];
        const Filter& b = table_[lower + 1];
        acc = dot(
            newest - 95, [&](int k) { return a[k] + (b[k] - a[k]) * frac; }, kTaps - 1);
      }
      if (written < capacity) out[written++] = static_cast<float>(acc);
      // Counts outputs that did not fit as well, so those that follow keep their place in time.
      ++produced_;
    }
  }
  return written;
}

}  // namespace qv::voice
