/*
 * Turns blocks of audio samples into smoothed voice features. Each block's RMS is placed between a
 * moving floor and peak to give the level, which in turn drives activity, energy and speaking.
 * Pitch is detected at most 15 times a second and eased towards on every block. A null block lets
 * level, activity and speaking fall while pitch holds.
 */
#include "visualizer_plugin/stage/voice_analyser.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qvv {

namespace {

constexpr double kPitchInterval = 1.0 / 15;
constexpr double kBreathTurn = 2 * std::numbers::pi;

// The share of the remaining distance to cover in dt: about 0.63 when dt equals tau. Two half
// steps cover as much as one whole step, so smoothing does not depend on the frame rate.
double approach(double dt, double tau) {
  return 1 - std::exp(-dt / tau);
}

}  // namespace

VoiceAnalyser::VoiceAnalyser() : VoiceAnalyser(clockSeed()) {}

VoiceAnalyser::VoiceAnalyser(std::uint32_t seed) : random_{seed, 0, 0} {}

// The breathing phase, the variation index with its timer, and the random stream carry on
// unchanged.
void VoiceAnalyser::resetAnalyser(bool enabled) {
  enabled_ = enabled;
  level_ = 0;
  energy_ = 0;
  pitchPosition_ = 0.5;
  speaking_ = 0;
  pitchHz_ = 160;
  peak_ = 0.08;
  floor_ = 0.005;
  rms_ = 0;
  lastPitch_ = 0;
  activity_ = 0;
  pitchTimer_ = 0;
  latestPitch_ = -1;
  pitchPending_ = false;
  pitchReady_ = false;
  pendingResult_ = -1;
}

VoiceFeatures VoiceAnalyser::features() const {
  return {level_, energy_, pitchPosition_, speaking_, variationIndex_, breathingPhase_};
}

void VoiceAnalyser::fallActivity(double dt, const AnalyserTuning& tuning) {
  // With a decay of 2 the fall is 0.5 a second, 0.8 above 0.75 and 0.25 below 0.25.
  double rate = 1 / tuning.activityDecay;
  if (activity_ > 0.75) rate *= 1.6;
  if (activity_ < 0.25) rate *= 0.5;
  activity_ = std::max(0.0, activity_ - rate * dt);
}

void VoiceAnalyser::analyse(double dt, const float* samples, double sampleRate,
                            const AnalyserTuning& tuning) {
  const auto energyStep = [&] {
    // Breathing lowers the target by at most 2 percent of the activity.
    const double target = (1 - (1 - std::cos(breathingPhase_)) * 0.01) * activity_;
    energy_ += (target - energy_) * approach(dt, tuning.energyTime);
  };
  if (!samples) {
    breathingPhase_ += 0.45 * dt;
    level_ = std::max(0.0, level_ - 1.5 * dt);
    fallActivity(dt, tuning);
    speaking_ = std::max(0.0, speaking_ - dt / tuning.speakingTime);
    energyStep();
    return;
  }
  // A detected pitch is taken up on the next call that has samples, one block late.
  if (pitchReady_) {
    latestPitch_ = pendingResult_;
    pitchReady_ = false;
    pitchPending_ = false;
  }
  double sum = 0;
  for (int i = 0; i < kBlock; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  rms_ = std::sqrt(sum / kBlock);
  // The floor drops at once to 95 percent of a quiet block but rises by a tiny step per call. It
  // stays below the peak, which is at least 0.045, so the division below has a positive divisor.
  floor_ = std::min(0.95 * rms_, floor_ + 0.00008);
  peak_ = std::max({0.998 * peak_, rms_, 0.045});
  const double n = std::clamp((rms_ - floor_) / (peak_ - floor_), 0.0, 1.0);
  level_ += (n - level_) * approach(dt, n > level_ ? 0.04 : 0.22);

  pitchTimer_ += dt;
  if (pitchTimer_ >= kPitchInterval) {
    // Keeps the remainder, so a long dt causes one detection rather than a burst.
    pitchTimer_ = std::fmod(pitchTimer_, kPitchInterval);
    if (!pitchPending_) {
      pendingResult_ = detectPitch(samples, kBlock, sampleRate);
      pitchPending_ = true;
      pitchReady_ = true;
    }
  }
  followPitch(latestPitch_, dt, tuning);

  variationTimer_ += dt;
  if (variationTimer_ > 6) {
    variationTimer_ = 0;
    variationIndex_ = static_cast<std::int32_t>(std::floor(5 * nextRandom(random_)));
  }

  if (level_ > 0.15) {
    activity_ = std::min(1.0, activity_ + dt * tuning.activityRise * (level_ + 0.2));
  } else {
    fallActivity(dt, tuning);
  }
  breathingPhase_ = std::fmod(breathingPhase_ + dt * kBreathTurn * 0.125, kBreathTurn);
  energyStep();
  speaking_ += ((level_ > 0.2 ? 1.0 : 0.0) - speaking_) * approach(dt, tuning.speakingTime);
}

void VoiceAnalyser::followPitch(double hz, double dt, const AnalyserTuning& tuning) {
  // Rejects the detector's -1 as well, so the last pitch position holds through unvoiced blocks.
  if (!(hz > 80 && hz < 450)) return;
  lastPitch_ = hz;
  // 205 Hz maps to 0.5. Mapping 1 snaps to quarters, so 0.6 becomes 0.5.
  double t = std::clamp((hz - 90) / 230, 0.0, 1.0);
  if (tuning.pitchMapping == 1) t = std::floor(4 * t + 0.5) / 4;
  if (tuning.pitchMapping == 2) t = 1 - t;
  const double k = approach(dt, tuning.pitchTime);
  pitchPosition_ += (t - pitchPosition_) * k;
  pitchHz_ += (hz - pitchHz_) * k;
}

// Finds the lag at which the block best matches itself. At 48000 Hz it tries lags 114 to 564, and
// a best lag of 240 means 200 Hz.
double VoiceAnalyser::detectPitch(const float* x, int count, double sampleRate) {
  if (!x || count < 2 || !(sampleRate > 0)) return -1;
  double e = 0;
  for (int i = 0; i < count; ++i) e += static_cast<double>(x[i]) * x[i];
  if (std::sqrt(e / count) < 0.012) return -1;
  const int shortest = static_cast<int>(std::floor(sampleRate / 420));
  // The longest lag stays inside the block (at high rates floor(rate / 85)
  // would pass it).
  const int longest = std::min(static_cast<int>(std::floor(sampleRate / 85)), count - 2);
  if (longest < shortest || shortest < 1) return -1;
  int best = -1;
  double bestSum = 0;
  for (int lag = shortest; lag <= longest; ++lag) {
    // Four partial sums, so the loop vectorises.
    const int n = count - lag;
    double part[4] = {0, 0, 0, 0};
    int i = 0;
    for (; i + 4 <= n; i += 4) {
      for (int k = 0; k < 4; ++k) part[k] += static_cast<double>(x[i + k]) * x[i + k + lag];
    }
    for (; i < n; ++i) part[0] += static_cast<double>(x[i]) * x[i + lag];
    const double c = (part[0] + part[1]) + (part[2] + part[3]);
    // The strict comparison keeps the shorter lag, and so the higher pitch, on a tie.
    if (c > bestSum) {
      bestSum = c;
      best = lag;
    }
  }
  // The match must exceed 46 percent of the block's energy, which the loudness check above has
  // kept from being zero.
  if (best > 0 && bestSum / e > 0.46) return sampleRate / best;
  return -1;
}

}  // namespace qvv
