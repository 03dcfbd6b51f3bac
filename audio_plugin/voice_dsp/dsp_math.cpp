/*
 * Converts between decibels and linear values by interpolating in two precomputed tables, and
 * designs second-order filters. Both conversions fetch their table through tables(), which builds
 * the pair on the first call. Each filter design turns its frequency into an angle w0 and a width
 * term alpha, then passes six raw coefficients to set, which scales them for Biquad::run.
 */
#include "voice_dsp/dsp_math.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <numbers>
#include <vector>

namespace qv::voice {
namespace {

// Steps of 1/160 dB from -120 to +30 dB make 24000 intervals, and the extra entry closes the last
// one. The log table likewise has 8192 intervals over a mantissa from 1 to 2.
constexpr int kGainEntries = 24001;
constexpr int kLogEntries = 8193;

struct DbTables {
  std::vector<double> gain;
  std::vector<double> log;
  DbTables() : gain(kGainEntries), log(kLogEntries) {
    for (int j = 0; j < kGainEntries; ++j) gain[j] = std::pow(10.0, (j * 0.00625 - 120.0) * 0.05);
    for (int j = 0; j < kLogEntries; ++j) log[j] = 10.0 * std::log10(1.0 + j / 8192.0);
  }
};

const DbTables& tables() noexcept {
  static const DbTables t;  // thread-safe static initialisation
  return t;
}

}  // namespace

void warmDbTables() noexcept {
  (void)tables();
}

// Any non-finite input gives gain 0, even plus infinity. Finite input is clamped to the table, so
// -200 dB gives 1e-6 and not 0. For -6 dB the position is 114 * 160 = 18240.
double dbToGain(double db) noexcept {
  if (!std::isfinite(db)) return 0.0;
  const auto& t = tables().gain;
  double i = (db + 120.0) * 160.0;
  if (i < 0) i = 0;
  if (i > 24000) i = 24000;
  const int k = static_cast<int>(i);
  // Only the upper clamp reaches 24000, where reading t[k + 1] would run past the table.
  if (k > 23999) return t[kGainEntries - 1];
  const double f = i - k;
  return t[k] + (t[k + 1] - t[k]) * f;
}

double powerToDb(double p) noexcept {
  // The negated comparison also catches NaN. 1e-16 is itself -160 dB, so the floor joins the curve
  // without a jump.
  if (!(p >= 1e-16)) return -160.0;
  if (std::isinf(p)) p = 1.0e300;
  // p is a normal number here: its exponent and mantissa come from its
  // bits, as frexp would give them but without a library call (this runs
  // several times a sample).
  const auto bits = std::bit_cast<std::uint64_t>(p);
  const int e = static_cast<int>((bits >> 52) & 0x7ff) - 1023;
  const double m =  // 1 <= m < 2
      std::bit_cast<double>((bits & 0x000fffffffffffffULL) | 0x3ff0000000000000ULL);
  const auto& t = tables().log;
  const double pos = (m - 1.0) * 8192.0;
  double v;
  if (pos >= 8192.0) {
    v = t[kLogEntries - 1];
  } else {
    const int k = static_cast<int>(pos);
    v = t[k] + (t[k + 1] - t[k]) * (pos - k);
  }
  // Each power of two adds 10*log10(2) dB. For p = 3, e is 1 and m is 1.5, so 3.01 + 1.76 gives
  // 4.77 dB.
  return e * 3.010299956639812 + v;
}

// Negative zero has its sign bit set and so counts as non-zero. The memcpy lets p have any
// alignment.
bool allBitsZero(const void* p, std::size_t bytes) noexcept {
  const auto* b = static_cast<const unsigned char*>(p);
  std::uint64_t any = 0;
  std::size_t i = 0;
  for (; i + 8 <= bytes; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, b + i, sizeof word);
    any |= word;
  }
  for (; i < bytes; ++i) any |= b[i];
  return any == 0;
}

void Biquad::set(double nb0, double nb1, double nb2, double a0, double na1, double na2) noexcept {
  b0 = nb0 / a0;
  b1 = nb1 / a0;
  b2 = nb2 / a0;
  a1 = na1 / a0;
  a2 = na2 / a0;
}

// Numerator and denominator both sum to 2 * (1 - c), so the gain at 0 Hz is exactly 1. The quality
// q must not be zero.
void Biquad::lowPass(double f, double q, double rate) noexcept {
  const double w0 = 2.0 * std::numbers::pi * f / rate;
  const double c = std::cos(w0), alpha = std::sin(w0) / (2.0 * q);
  set((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha);
}

void Biquad::highPass(double f, double q, double rate) noexcept {
  const double w0 = 2.0 * std::numbers::pi * f / rate;
  const double c = std::cos(w0), alpha = std::sin(w0) / (2.0 * q);
  set((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha);
}

void Biquad::bandPass(double f, double q, double rate) noexcept {
  const double w0 = 2.0 * std::numbers::pi * f / rate;
  const double c = std::cos(w0), alpha = std::sin(w0) / (2.0 * q);
  set(alpha, 0, -alpha, 1 + alpha, -2 * c, 1 - alpha);
}

// A is the square root of the linear gain, because the numerator is widened by A and the
// denominator by 1 / A. At 6 dB, A is about 1.41 and the peak gain about 2; at 0 dB both sides
// match and the signal passes unchanged.
void Biquad::peaking(double f, double q, double gainDb, double rate) noexcept {
  const double A = std::pow(10.0, gainDb / 40.0);
  const double w0 = 2.0 * std::numbers::pi * f / rate;
  const double c = std::cos(w0), alpha = std::sin(w0) / (2.0 * q);
  set(1 + alpha * A, -2 * c, 1 - alpha * A, 1 + alpha / A, -2 * c, 1 - alpha / A);
}

// The slope is fixed: dividing by sqrt(2) equals a q of 0.707. Gain is A * A at 0 Hz and 1 at half
// the sample rate.
void Biquad::lowShelf(double f, double gainDb, double rate) noexcept {
  const double A = std::pow(10.0, gainDb / 40.0);
  const double w0 = 2.0 * std::numbers::pi * f / rate;
  const double c = std::cos(w0), alpha = std::sin(w0) / std::sqrt(2.0);
  const double sq = 2.0 * std::sqrt(A) * alpha;
  set(A * ((A + 1) - (A - 1) * c + sq), 2 * A * ((A - 1) - (A + 1) * c),
      A * ((A + 1) - (A - 1) * c - sq), (A + 1) + (A - 1) * c + sq, -2 * ((A - 1) + (A + 1) * c),
      (A + 1) + (A - 1) * c - sq);
}

// The low shelf with the sign of c reversed, which moves the A * A gain to half the sample rate
// and leaves 0 Hz at 1.
void Biquad::highShelf(double f, double gainDb, double rate) noexcept {
  const double A = std::pow(10.0, gainDb / 40.0);
  const double w0 = 2.0 * std::numbers::pi * f / rate;
  const double c = std::cos(w0), alpha = std::sin(w0) / std::sqrt(2.0);
  const double sq = 2.0 * std::sqrt(A) * alpha;
  set(A * ((A + 1) + (A - 1) * c + sq), -2 * A * ((A - 1) + (A + 1) * c),
      A * ((A + 1) + (A - 1) * c - sq), (A + 1) - (A - 1) * c + sq, 2 * ((A - 1) - (A + 1) * c),
      (A + 1) - (A - 1) * c - sq);
}

}  // namespace qv::voice
