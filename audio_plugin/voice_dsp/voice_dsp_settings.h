#pragma once

#include <array>
#include <cstddef>

namespace qv::voice {

// Indices of the 70 profile values.
enum VoiceDspIndex : int {
  kDcBlockOn = 0,
  kDcBlockHz,
  kHighPassOn,
  kHighPassHz,
  kHighPassOrder,
  kEqOn,
  kEqHz,
  kEqGainDb,
  kEqQ,
  kDenoiseOn,
  kDenoiseMix,  // 10
  kDenoiseDepthDb,
  kGateMode,
  kGateThresholdDb,
  kGateRatio,
  kGateRangeDb,
  kGateKneeDb,
  kGateAttackMs,
  kGateHoldMs,
  kGateReleaseMs,
  kGateHysteresisDb,  // 20
  kGateLowThresholdDb,
  kGateMidThresholdDb,
  kGateHighThresholdDb,
  kGateLowRatio,
  kGateMidRatio,
  kGateHighRatio,
  kGateLowRangeDb,
  kGateMidRangeDb,
  kGateHighRangeDb,
  kDeessMode,  // 30
  kDeessHz,
  kDeessQ,
  kDeessSplitHz,
  kDeessThresholdDb,
  kDeessShare,
  kDeessDepthDb,
  kDeessAttackMs,
  kDeessReleaseMs,
  kDeessListen,
  kCompOn,  // 40
  kCompThresholdDb,
  kCompRatio,
  kCompKneeDb,
  kCompAttackMs,
  kCompReleaseMs,
  kCompSlowReleaseMs,
  kCompAdaptiveRelease,
  kLiftDb,
  kLiftFromDb,
  kLiftToDb,  // 50
  kLiftSmoothMs,
  kOutputGainDb,
  kAutoLevelOn,
  kAutoLevelTargetDb,
  kAutoLevelMaxBoostDb,
  kFloorDb,
  kAutoLevelRiseMs,
  kPlosiveOn,
  kPlosiveDepthDb,
  kDeessFocusOn,  // 60
  kChangeFadeMs,
  kClarityOn,
  kClarityAmount,
  kReserved64,
  kCeilingDb,
  kClipKneeDb,
  kReserved67,
  kReserved68,
  kDryMix,
  kVoiceDspValueCount  // 70
};

inline constexpr std::size_t kVoiceDspNoiseBins = 257;

// The voice enhancement configuration: 329 floats, laid out exactly as the
// application sends it.
struct VoiceDspSettings {
  float values[kVoiceDspValueCount];
  float noise[kVoiceDspNoiseBins];
  float loudBaselineThreshold;
  float loudBaselineRatio;

  VoiceDspSettings() noexcept;  // defaults, silent noise print
};
static_assert(sizeof(VoiceDspSettings) == 329 * sizeof(float));

struct VoiceDspLimit {
  float minValue;
  float maxValue;
  bool integer;
};

float voiceDspDefault(int index) noexcept;
const VoiceDspLimit& voiceDspLimit(int index) noexcept;

// The record the DSP manager starts with.
VoiceDspSettings voiceDspStartupSettings() noexcept;

// What a processor does to its own copy before use: all-zero values become
// the defaults, non-finite values their default, and non-positive Q and
// ratio values their default. Nothing else is clamped.
void sanitiseVoiceDspValues(float* values) noexcept;

// The limits a record must meet to be accepted from outside.
bool voiceDspSettingsWithinLimits(const VoiceDspSettings& s) noexcept;

}  // namespace qv::voice
