// The stage's ear: from the newest 1024 samples of room audio each frame,
// a speech level with its own noise floor and peak, the speaker's pitch on
// a 0–1 scale, an activity that builds while people speak, a breathing
// energy derived from it, a speaking indicator and a variation index that
// changes every six seconds. Allocates nothing.
#pragma once

#include <cstdint>

#include "visualizer_plugin/stage/stage_random.h"

namespace qvv {

struct AnalyserTuning {
  double activityDecay = 3.5;     // seconds
  double activityRise = 0.45;     // per second, scaled by the level
  double energyTime = 1.8;        // seconds
  double pitchTime = 2.5;         // seconds
  double speakingTime = 3.8;      // seconds
  double buoyancyBoost = 1.5;     // not read here (background coupling)
  double particleLiftGain = 1.0;  // not read here (text layers)
  std::int32_t pitchMapping = 0;  // 0 linear, 1 five steps, 2 inverted
  std::int32_t couplingOption = 0;
};

struct VoiceFeatures {
  double level = 0;
  double energy = 0;
  double pitchPosition = 0.5;
  double speaking = 0;
  std::int32_t variationIndex = 0;
  double breathingPhase = 0;
};

class VoiceAnalyser {
 public:
  static constexpr int kBlock = 1024;

  VoiceAnalyser();
  explicit VoiceAnalyser(std::uint32_t seed);

  // Puts the smoothed values back to their start; the breathing phase, the
  // variation timer and index and the generator stay.
  void resetAnalyser(bool enabled);
  // One step a frame; samples are the newest kBlock, or null while disabled.
  void analyse(double dt, const float* samples, double sampleRate, const AnalyserTuning& tuning);
  // Takes a detected pitch into the pitch position and pitch Hz (ignored
  // outside 80–450 Hz).
  void followPitch(double hz, double dt, const AnalyserTuning& tuning);
  // Autocorrelation over 85–420 Hz: Hz, or -1 for none.
  static double detectPitch(const float* samples, int count, double sampleRate);

  bool enabled() const { return enabled_; }
  VoiceFeatures features() const;
  double pitchHz() const { return pitchHz_; }
  double latestPitch() const { return latestPitch_; }
  double lastPitch() const { return lastPitch_; }
  double activity() const { return activity_; }
  double floor() const { return floor_; }
  double peak() const { return peak_; }

 private:
  void fallActivity(double dt, const AnalyserTuning& tuning);

  bool enabled_ = false;
  double level_ = 0;
  double energy_ = 0;
  double pitchPosition_ = 0.5;
  double speaking_ = 0;
  double pitchHz_ = 160;
  double peak_ = 0.08;
  double floor_ = 0.005;
  double rms_ = 0;
  double lastPitch_ = 0;
  double activity_ = 0;
  double breathingPhase_ = 0;
  double pitchTimer_ = 0;
  double latestPitch_ = -1;
  double variationTimer_ = 0;
  std::int32_t variationIndex_ = 0;
  bool pitchPending_ = false;
  bool pitchReady_ = false;
  double pendingResult_ = -1;
  StageRandom random_;
};

}  // namespace qvv
