/*
 * Reduces steady noise by scaling frequency bins in overlapping windows. processFrame stores each
 * input sample in ring, and once per hop analyse transforms the last n samples, derives one gain
 * curve for both channels and adds the result into ola, from which later processFrame calls read.
 * The delay array holds the dry signal back by the same n samples, so mix can fade between the two
 * without a time offset. reset must run first, as it sets the sizes, tables and positions the rest
 * relies on.
 */
#include "voice_dsp/spectral_denoiser.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "voice_dsp/dsp_math.h"

namespace qv::voice {

void SpectralDenoiser::reset(double sampleRate, int transformSize) noexcept {
  std::memset(static_cast<void*>(this), 0, sizeof(*this));
  n = transformSize;
  // A quarter hop puts four windows over every sample. With n = 256 at 48000 Hz the hop is 64
  // samples, and holdFrames becomes 8640 / 64 = 135.
  hop = n / 4;
  rate = sampleRate;
  const double hopSeconds = hop / rate;
  totalCoeff = std::exp(-hopSeconds / 0.025);
  attackCoeff = std::exp(-hopSeconds / 0.003);
  releaseCoeff = std::exp(-hopSeconds / 0.12);
  holdFrames = static_cast<int>(0.18 * rate / hop);
  int bits = 0;
  while ((1 << bits) < n) ++bits;
  for (int m = 0; m < n; ++m) {
    window[m] = std::sqrt(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * m / n));
    int r = 0;
    // Reverses the index bits: for n = 8, index 1 (001) maps to 4 (100).
    for (int b = 0; b < bits; ++b) r |= ((m >> b) & 1) << (bits - 1 - b);
    bitrev[m] = r;
  }
  for (int k = 0; k < n / 2; ++k) {
    cosT[k] = std::cos(2.0 * std::numbers::pi * k / n);
    sinT[k] = -std::sin(2.0 * std::numbers::pi * k / n);
  }
  for (int k = 0; k < kBins; ++k) {
    rawGain[k] = 1.0;
    smoothGain[k] = 1.0;
  }
  noiseOnly = 1.0;
}

void SpectralDenoiser::fft(double* re, double* im, bool inverse) const noexcept {
  for (int i = 0; i < n; ++i) {
    const int j = bitrev[i];
    // Each pair is swapped once; without this test the second visit would undo the first.
    if (j > i) {
      std::swap(re[i], re[j]);
      std::swap(im[i], im[j]);
    }
  }
  const double sign = inverse ? -1.0 : 1.0;
  for (int len = 2; len <= n; len <<= 1) {
    const int half = len >> 1;
    // The sine and cosine tables are built for length n, so shorter stages stride through them.
    const int step = n / len;
    for (int start = 0; start < n; start += len) {
      for (int k = 0; k < half; ++k) {
        const double wr = cosT[k * step];
        const double wi = sign * sinT[k * step];
        const int a = start + k, b = a + half;
        const double tr = re[b] * wr - im[b] * wi;
        const double ti = re[b] * wi + im[b] * wr;
        re[b] = re[a] - tr;
        im[b] = im[a] - ti;
        re[a] += tr;
        im[a] += ti;
      }
    }
  }
  if (inverse) {
    const double scale = 1.0 / n;
    for (int i = 0; i < n; ++i) {
      re[i] *= scale;
      im[i] *= scale;
    }
  }
}

void SpectralDenoiser::processFrame(double* x, const float* noise, bool on, double mixSetting,
                                    double depthDb) noexcept {
  // After switching off, analysis goes on until mix has decayed below the threshold, about 11500
  // samples from full, so the wet signal fades out instead of stopping.
  const bool active = on || mix > 0.00001;
  // Until n samples have passed, ring and ola hold incomplete data, so the mix target stays 0 for
  // that time.
  if (active && !prevActive) warmup = n;
  prevActive = active;
  double target = 0.0;
  if (on && warmup == 0) {
    target = mixSetting;
  } else if (warmup > 0) {
    --warmup;
  }
  mix += (target - mix) * 0.001;

  for (int c = 0; c < kChannels; ++c) {
    Channel& h = ch[c];
    // Read before being overwritten, this slot still holds the sample from n calls ago.
    const double d = h.delay[inPos];
    h.delay[inPos] = x[c];
    h.ring[inPos] = x[c];
    x[c] = mix * h.ola[outPos] + (1.0 - mix) * d;
    // The slot must be empty before analyse adds to it on the next lap.
    h.ola[outPos] = 0.0;
  }
  inPos = (inPos + 1) % n;
  outPos = (outPos + 1) % (2 * n);
  hopCount = (hopCount + 1) % hop;
  // Runs after the positions advance: inPos then points at the oldest sample and outPos at the
  // next one to be played.
  if (hopCount == 0 && active) analyse(noise, depthDb);
}

void SpectralDenoiser::analyse(const float* noise, double depthDb) noexcept {
  const int half = n / 2;
  const double invN2 = 1.0 / (double(n) * double(n));
  for (int k = 0; k <= half; ++k) power[k] = 0.0;
  // A channel whose whole window is silence adds no power and nothing to the
  // overlap-add, so its transforms are skipped: a mono input leaves the
  // second channel so for good, and the transforms are most of the work.
  bool silent[kChannels];
  for (int c = 0; c < kChannels; ++c) {
    Channel& h = ch[c];
    silent[c] = allBitsZero(h.ring, sizeof(double) * static_cast<std::size_t>(n));
    if (silent[c]) continue;
    for (int m = 0; m < n; ++m) {
      int idx = m + inPos;
      if (idx >= n) idx -= n;
      h.re[m] = h.ring[idx] * window[m];
      h.im[m] = 0.0;
    }
    fft(h.re, h.im, false);
    for (int k = 0; k <= half; ++k) {
      const double p = (h.re[k] * h.re[k] + h.im[k] * h.im[k]) * invN2;
      // Taking the louder channel per bin gives both the same gain, which keeps the stereo
      // balance.
      if (p > power[k]) power[k] = p;
    }
  }
  double total = 0.0, noiseSum = 0.0;
  for (int k = 0; k <= half; ++k) {
    total += power[k];
    noiseSum += noise[k];
  }
  // Above 6 dB the per-bin cut stops at 6 dB, and a factor over the whole spectrum takes over in
  // noise-only frames. With depthDb 12, that factor heads for -12 dB once hold has run out.
  const bool noiseOnlyApplies = depthDb > 6.0 && noiseSum > 1e-18;
  smoothedTotal = (1.0 - totalCoeff) * total + totalCoeff * smoothedTotal;
  if (total > 3.5 * noiseSum || smoothedTotal > 2.5 * noiseSum) {
    hold = holdFrames;
  } else if (hold > 0) {
    --hold;
  }
  const double wTarget = (noiseOnlyApplies && hold == 0) ? dbToGain(-depthDb) : 1.0;
  // Rising uses the 3 ms coefficient so that onsets are not swallowed; falling takes 120 ms.
  const double r = wTarget > noiseOnly ? attackCoeff : releaseCoeff;
  noiseOnly = (1.0 - r) * wTarget + r * noiseOnly;
  const double floor = noiseOnlyApplies ? dbToGain(-std::min(depthDb, 6.0)) : dbToGain(-depthDb);
  for (int k = 0; k <= half; ++k) {
    // A bin with four times the noise power gets 1 - 0.25 = 0.75. The 1e-20 prevents division by
    // zero in an empty bin.
    rawGain[k] = std::max(floor, 1.0 - noise[k] / std::max(power[k], 1e-20));
  }
  for (int k = 0; k <= half; ++k) {
    const double lo = rawGain[k == 0 ? 0 : k - 1];
    const double hi = rawGain[k == half ? half : k + 1];
    // The weights add up to 0.25 + 0.75 = 1, so a steady, even gain passes unchanged. Edge bins
    // stand in for their missing neighbour.
    smoothGain[k] = 0.0625 * (2.0 * rawGain[k] + lo + hi) + 0.75 * smoothGain[k];
  }
  const double b = noiseOnlyApplies ? noiseOnly : 1.0;
  for (int c = 0; c < kChannels; ++c) {
    if (silent[c]) continue;
    Channel& h = ch[c];
    for (int f = 0; f < n; ++f) {
      // Bins above half mirror the lower ones (n = 256, f = 200 uses bin 56), which keeps the
      // inverse transform real.
      const double g = b * smoothGain[f <= half ? f : n - f];
      h.re[f] *= g;
      h.im[f] *= g;
    }
    fft(h.re, h.im, true);
    const int olaSize = 2 * n;
    for (int j = 0; j < n; ++j) {
      int idx = j + outPos;
      if (idx >= olaSize) idx -= olaSize;
      // The window is applied on the way in and again here. Its squares sum to 2 across four
      // overlapping frames, and 0.5 restores unity.
      h.ola[idx] += h.re[j] * window[j] * 0.5;
    }
  }
}

// These are input powers before any gain, and they keep their last values while analysis is idle.
void SpectralDenoiser::readSpectrum(float* out) const noexcept {
  const int half = n / 2;
  for (int k = 0; k < kBins; ++k) out[k] = k <= half ? static_cast<float>(power[k]) : 0.0f;
}

}  // namespace qv::voice
