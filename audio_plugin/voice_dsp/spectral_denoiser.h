#pragma once

#include <cstddef>

namespace qv::voice {

// Short-time spectral subtraction against a stored noise print. Plain data:
// a processor copies it wholesale when settings change, so it holds no
// pointers. It always runs, so it is a pure N-frame delay while off.
struct SpectralDenoiser {
  static constexpr int kMaxN = 512;
  static constexpr int kBins = kMaxN / 2 + 1;
  static constexpr int kChannels = 2;

  struct Channel {
    double delay[kMaxN];
    double ring[kMaxN];
    double ola[2 * kMaxN];
    double re[kMaxN];
    double im[kMaxN];
  };

  int n;
  int hop;
  int inPos;
  int hopCount;
  int outPos;
  int warmup;
  bool prevActive;
  int holdFrames;  // 180 ms of analysis frames
  int hold;
  double rate;
  double totalCoeff;    // smoothing of the total power
  double attackCoeff;   // noise-only factor rising
  double releaseCoeff;  // noise-only factor falling

  double window[kMaxN];
  int bitrev[kMaxN];
  double cosT[kMaxN / 2];
  double sinT[kMaxN / 2];  // holds -sin

  Channel ch[kChannels];
  double power[kBins];
  double rawGain[kBins];
  double smoothGain[kBins];
  double mix;
  double noiseOnly;  // A
  double smoothedTotal;

  // Clears every buffer and builds the tables; n is a power of two <= kMaxN.
  void reset(double sampleRate, int transformSize) noexcept;

  // One sample instant of both internal channels, in place.
  void processFrame(double* x, const float* noise, bool on, double mixSetting,
                    double depthDb) noexcept;

  // Per-bin power of the last analysed frame; bins above n/2 read 0.
  void readSpectrum(float* out) const noexcept;

 private:
  void analyse(const float* noise, double depthDb) noexcept;
  void fft(double* re, double* im, bool inverse) const noexcept;
};

}  // namespace qv::voice
