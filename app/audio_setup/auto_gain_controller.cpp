#include "audio_setup/auto_gain_controller.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace qv::audio_setup {

namespace {
// Steps of 0.3 dB add up with rounding; the dead band is not meant to
// depend on it.
constexpr double kTolerance = 1e-9;
}  // namespace

double gainToDb(double gain) {
  return gain > 0 ? 20 * std::log10(gain) : -120;
}

double dbToGain(double db) {
  return std::pow(10.0, db / 20);
}

double AutoGainController::wantedDb() const {
  return std::clamp(kTargetDbfs - *median_, kMinGainDb, kMaxGainDb);
}

bool AutoGainController::update(double seconds, double rawPeakDbfs) {
  if (!std::isfinite(rawPeakDbfs)) {
    holding_ = true;
    return false;
  }
  const double gate = std::max(kGateFloorDb, median_.value_or(kGateFloorDb) - kGateBelowMedianDb);
  if (rawPeakDbfs < gate) {
    holding_ = true;  // a pause
    return false;
  }
  holding_ = false;
  peaks_.push_back(rawPeakDbfs);
  std::sort(peaks_.begin(), peaks_.end(), std::greater<>());
  if (peaks_.size() > kMaxPeaks) peaks_.resize(kMaxPeaks);

  const double s = std::clamp(std::isfinite(seconds) ? seconds : 0.0, 0.01, 0.2);
  elapsed_ += s;
  // A small tolerance: twenty readings of 0.1 s are two seconds.
  if (elapsed_ < kMinElapsedSeconds - kTolerance || peaks_.size() < kMinPeaks) return false;

  median_ = peaks_[peaks_.size() / 2];
  const double diff = wantedDb() - gainDb_;
  bool changed = false;
  if (std::fabs(diff) > kDeadBandDb + kTolerance) {
    gainDb_ += std::clamp(diff, -kFallDbPerSecond * s, kRiseDbPerSecond * s);
    changed = true;
  }
  retained_ = *median_ + gainDb_;
  return changed;
}

bool AutoGainController::steady() const {
  if (!median_) return false;
  return std::fabs(wantedDb() - gainDb_) <= kDeadBandDb + kTolerance;
}

}  // namespace qv::audio_setup
