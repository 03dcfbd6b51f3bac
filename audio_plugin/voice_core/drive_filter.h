#pragma once

#include <cstdint>

namespace qv::voice {

// The speech gate of drive mode: high-passes the voice, follows the noise
// floor, opens on voiced speech and pulls everything else down to a floor.
// 48 kHz, samples on the ±1 scale, 20 ms of look-ahead.
class DriveFilter {
 public:
  static constexpr uint32_t kDelay = 960;
  static constexpr uint32_t kBand = 512;

  DriveFilter() { reset(); }

  void process(float* samples, float* second, uint32_t n, bool on, float floorDb, float holdMs,
               float hpfHz);
  void reset();

  double mix() const { return mix_; }
  double gainDb() const { return gainDb_; }
  double noiseFloorDb() const { return floorDb_; }
  uint32_t speechEvents() const { return speechEvents_; }

 private:
  struct Biquad {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double z1 = 0.0, z2 = 0.0;
    double run(double x) {
      const double y = b0 * x + z1;
      z1 = b1 * x - a1 * y + z2;
      z2 = b2 * x - a2 * y;
      return y;
    }
    void clear() { z1 = z2 = 0.0; }
  };
  static Biquad highPass(double hz, double q);
  static Biquad lowPass(double hz, double q);
  void design(float hpfHz);
  void analyse(uint32_t holdSamples);
  double periodicity() const;

  Biquad hp1_, hp2_, bandHp_, bandLp_, top_;
  float designedHz_ = -1.0f;
  double sumBand_ = 0.0, sumTop_ = 0.0, sumFull_ = 0.0;
  uint32_t sums_ = 0;
  double decim_ = 0.0;
  uint32_t decimCount_ = 0;
  float band_[kBand] = {};
  uint32_t bandCount_ = 0;
  double floorDb_ = -200.0;
  uint32_t hold_ = 0;
  double gainDb_ = 0.0;
  double linear_ = 1.0;
  double depthDb_ = 30.0;
  double lastDepth_ = -1.0;
  double mix_ = 0.0;
  bool lastOn_ = false;
  float delay_[kDelay] = {};
  float delay2_[kDelay] = {};
  uint32_t delayPos_ = 0;
  uint32_t speechEvents_ = 0;
};

}  // namespace qv::voice
