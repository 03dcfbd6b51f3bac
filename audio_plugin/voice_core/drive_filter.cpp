/*
 * Sends the high-passed voice two ways: into a 20 ms delay line that carries the sound, and into a
 * side chain that measures it. Every 240 samples the side chain's sums become a level, a noise
 * floor and a speech verdict, which sets a hold counter. While the hold runs the gain climbs to 0
 * dB, otherwise it sinks to the chosen depth. Acting on delayed sound, it can open before the
 * speech that triggered it comes out. A separate mix fades the whole effect in and out.
 */
#include "voice_core/drive_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qv::voice {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 48000.0;
constexpr uint32_t kAnalysis = 240;    // 5 ms
constexpr double kSilentBand = 1e-12;  // -120 dBFS, below any microphone
}  // namespace

DriveFilter::Biquad DriveFilter::highPass(double hz, double q) {
  const double w = 2.0 * kPi * hz / kRate;
  const double alpha = std::sin(w) / (2.0 * q);
  const double c = std::cos(w);
  const double a0 = 1.0 + alpha;
  Biquad b;
  b.b0 = (1.0 + c) / 2.0 / a0;
  b.b1 = -(1.0 + c) / a0;
  b.b2 = b.b0;
  b.a1 = -2.0 * c / a0;
  b.a2 = (1.0 - alpha) / a0;
  return b;
}

DriveFilter::Biquad DriveFilter::lowPass(double hz, double q) {
  const double w = 2.0 * kPi * hz / kRate;
  const double alpha = std::sin(w) / (2.0 * q);
  const double c = std::cos(w);
  const double a0 = 1.0 + alpha;
  Biquad b;
  b.b0 = (1.0 - c) / 2.0 / a0;
  b.b1 = (1.0 - c) / a0;
  b.b2 = b.b0;
  b.a1 = -2.0 * c / a0;
  b.a2 = (1.0 - alpha) / a0;
  return b;
}

// The two Q values are those of a fourth-order Butterworth filter split into two sections.
// Assigning fresh sections also zeroes their memory, so this runs only when the cutoff changes.
void DriveFilter::design(float hpfHz) {
  hp1_ = highPass(hpfHz, 0.5412);
  hp2_ = highPass(hpfHz, 1.3066);
  designedHz_ = hpfHz;
}

void DriveFilter::reset() {
  // designedHz_ is -1 until the first design; from then on the coefficients stay and only the
  // filter memory is cleared.
  if (designedHz_ > 0.0f) {
    hp1_.clear();
    hp2_.clear();
  }
  bandHp_ = highPass(300.0, 0.7071);
  bandLp_ = lowPass(3400.0, 0.7071);
  top_ = highPass(3500.0, 0.7071);
  sumBand_ = sumTop_ = sumFull_ = 0.0;
  sums_ = 0;
  decim_ = 0.0;
  decimCount_ = 0;
  bandCount_ = 0;
  floorDb_ = -200.0;
  hold_ = 0;
  gainDb_ = 0.0;
  linear_ = 1.0;
  mix_ = 0.0;
  std::memset(band_, 0, sizeof band_);
  std::memset(delay_, 0, sizeof delay_);
  std::memset(delay2_, 0, sizeof delay2_);
  delayPos_ = 0;
}

// Returns the best normalised correlation over the lags, near 1 for a steady voiced sound and 0
// when none is positive. The longest lag reads 150 samples before the window, so band_ must hold
// at least 240 + 150 = 390.
double DriveFilter::periodicity() const {
  // The newest 240 samples of the 12 kHz speech band against lags of
  // 30..150 samples (400 down to 80 Hz).
  const float* x = band_ + bandCount_ - kAnalysis;
  double e0 = 0.0;
  for (uint32_t i = 0; i < kAnalysis; ++i) e0 += static_cast<double>(x[i]) * x[i];
  if (e0 < 1e-12) return 0.0;
  double best = 0.0;
  // Energy of the lagged window, slid one sample per lag.
  double e1 = 0.0;
  for (int j = -30; j < static_cast<int>(kAnalysis) - 30; ++j)
    e1 += static_cast<double>(x[j]) * x[j];
  for (int lag = 30; lag <= 150; ++lag) {
    if (lag > 30) {
      const double in = x[-lag];
      const double out = x[static_cast<int>(kAnalysis) - lag];
      // Going from lag 30 to 31 adds x[-31] and drops x[209]; the clamp keeps rounding from
      // leaving a negative energy.
      e1 = std::max(0.0, e1 + in * in - out * out);
    }
    const float* y = x - lag;
    // Four partial sums keep the multiply-adds independent.
    double c0 = 0.0, c1 = 0.0, c2 = 0.0, c3 = 0.0;
    for (uint32_t i = 0; i < kAnalysis; i += 4) {
      c0 += static_cast<double>(x[i]) * y[i];
      c1 += static_cast<double>(x[i + 1]) * y[i + 1];
      c2 += static_cast<double>(x[i + 2]) * y[i + 2];
      c3 += static_cast<double>(x[i + 3]) * y[i + 3];
    }
    const double c = (c0 + c1) + (c2 + c3);
    if (c <= 0.0 || e1 <= 0.0) continue;
    best = std::max(best, c / std::sqrt(e0 * e1));
  }
  return best;
}

void DriveFilter::analyse(uint32_t holdSamples) {
  const double level = 10.0 * std::log10(sumBand_ / kAnalysis + 1e-10);
  const double topRatio = sumTop_ / (sumFull_ + 1e-12);
  // Digital silence (a processing delay, a muted start, the tail of the
  // filters) says nothing about the room: it leaves the floor where it is, so
  // that the floor is not taken far below the noise that follows and then
  // has to climb at the slow rate for minutes.
  if (sumBand_ / kAnalysis > kSilentBand) {
    if (floorDb_ < -150.0) floorDb_ = std::max(-90.0, level);
    // Falls fast and climbs slowly. From -50 dB, one block at -70 takes the floor to -55; a block
    // above it lifts it by only 3 dB per second, or 0.3 when more than 8 dB above, so that speech
    // hardly raises it.
    if (level < floorDb_) {
      floorDb_ += (level - floorDb_) * 0.25;
    } else {
      floorDb_ += 0.005 * (level - floorDb_ <= 8.0 ? 3.0 : 0.3);
    }
  }
  const bool unset = floorDb_ < -150.0;
  if (!unset) floorDb_ = std::max(floorDb_, -95.0);
  const double d = unset ? 0.0 : level - floorDb_;
  double period = 0.0;
  if (d > 6.0 && bandCount_ > 389) period = periodicity();
  // Voiced sound passes by its pitch, hissing consonants by their share above 3500 Hz, and loud
  // sound with a weaker pitch. While the floor is unset d is 0 and nothing passes.
  const bool speech =
      (d > 8.0 && (period > 0.5 || (topRatio > 0.3 && d > 10.0))) || (d > 20.0 && period > 0.3);
  if (speech) {
    if (hold_ == 0) ++speechEvents_;
    // The extra block lasts until the next verdict, so even a hold of 0 ms leaves no gap between
    // two speech blocks.
    hold_ = holdSamples + kAnalysis;
  }
  sumBand_ = sumTop_ = sumFull_ = 0.0;
  sums_ = 0;
}

void DriveFilter::process(float* x, float* second, uint32_t n, bool on, float floorDb, float holdMs,
                          float hpfHz) {
  if (!on && mix_ <= 0.0) {
    lastOn_ = false;
    return;
  }
  if (on && !lastOn_ && mix_ <= 0.0) reset();
  lastOn_ = on;
  const float hz = std::clamp(std::isfinite(hpfHz) ? hpfHz : 120.0f, 40.0f, 300.0f);
  if (hz != designedHz_) design(hz);
  depthDb_ = std::clamp(std::isfinite(floorDb) ? -static_cast<double>(floorDb) : 30.0, 6.0, 60.0);
  const double holdClamped = std::clamp(std::isfinite(holdMs) ? holdMs : 250.0f, 0.0f, 5000.0f);
  const uint32_t holdSamples = static_cast<uint32_t>(holdClamped * 48.0);
  // A full opening takes 240 samples (5 ms) and a full closing 5760 (120 ms) at any depth; 30 dB
  // gives 0.125 dB per sample upwards.
  const double rise = depthDb_ / 240.0;
  const double fall = depthDb_ / 5760.0;
  const double mixStep = 1.0 / 960.0;
  constexpr double kDbToLn = 0.11512925464970229;  // ln(10) / 20
  const double riseFactor = std::exp(rise * kDbToLn);
  const double fallFactor = std::exp(-fall * kDbToLn);
  if (depthDb_ != lastDepth_) {
    // A new floor depth: start the factor chain from the exact gain.
    gainDb_ = std::max(gainDb_, -depthDb_);
    linear_ = std::exp(gainDb_ * kDbToLn);
    lastDepth_ = depthDb_;
  }

  for (uint32_t i = 0; i < n; ++i) {
    const double in = x[i];
    const double h = hp2_.run(hp1_.run(in));
    const double b = bandLp_.run(bandHp_.run(h));
    const double t = top_.run(h);
    sumBand_ += b * b;
    sumTop_ += t * t;
    sumFull_ += h * h;
    decim_ += b;
    if (++decimCount_ == 4) {
      if (bandCount_ == kBand) {
        // Dropping 60 at a time avoids a move per sample and leaves 452, still enough for
        // periodicity().
        std::memmove(band_, band_ + 60, (kBand - 60) * sizeof(float));
        bandCount_ -= 60;
      }
      band_[bandCount_++] = static_cast<float>(decim_ / 4.0);
      decim_ = 0.0;
      decimCount_ = 0;
    }
    if (++sums_ == kAnalysis) analyse(holdSamples);

    // The gain moves in equal dB steps, so the linear gain moves by a constant
    // factor; it is recomputed exactly only where it stops.
    if (hold_ > 0) {
      --hold_;
      if (gainDb_ < 0.0) {
        gainDb_ += rise;
        if (gainDb_ >= 0.0) {
          gainDb_ = 0.0;
          linear_ = 1.0;
        } else {
          linear_ *= riseFactor;
        }
      }
    } else if (gainDb_ > -depthDb_) {
      gainDb_ -= fall;
      if (gainDb_ <= -depthDb_) {
        gainDb_ = -depthDb_;
        linear_ = std::exp(gainDb_ * kDbToLn);
      } else {
        linear_ *= fallFactor;
      }
    }
    const double g = linear_;
    const double delayed = delay_[delayPos_];
    delay_[delayPos_] = static_cast<float>(h);
    mix_ = on ? std::min(1.0, mix_ + mixStep) : std::max(0.0, mix_ - mixStep);
    // Mix 0 gives the raw, undelayed input and mix 1 the delayed, gated voice.
    x[i] = static_cast<float>(in + (delayed * g - in) * mix_);
    // The second signal shares the gain, delay and mix, which keeps the two aligned, but it isn't
    // high-passed.
    if (second) {
      const double in2 = second[i];
      const double delayed2 = delay2_[delayPos_];
      delay2_[delayPos_] = static_cast<float>(in2);
      second[i] = static_cast<float>(in2 + (delayed2 * g - in2) * mix_);
    }
    delayPos_ = delayPos_ + 1 == kDelay ? 0 : delayPos_ + 1;
  }
}

}  // namespace qv::voice
