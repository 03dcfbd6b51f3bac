/*
 * Keeps one table with the default and accepted range of the 70 profile values and derives the
 * default records, the limits and the repairs from it. Incoming data can meet two levels of
 * checking: voiceDspSettingsWithinLimits refuses a whole record that breaks a range or a relation
 * between values, while sanitiseVoiceDspValues repairs an array in place and lets finite numbers
 * outside their range through, apart from Q and ratio values at or below 0. A value's position in
 * the table is its index in VoiceDspIndex, so the two lists have to change together.
 */
#include "voice_dsp/voice_dsp_settings.h"

#include <cmath>

namespace qv::voice {
namespace {

struct Row {
  float def;
  float min;
  float max;
  bool integer;
};

// Row i belongs to enumerator i, and nothing but the order ties them. An extra row fails to
// compile, but a missing one shifts the rows behind the gap and leaves a zero-filled row at the
// end.
constexpr Row kRows[kVoiceDspValueCount] = {
    {1, 0, 1, true},              // dcBlockOn
    {2.5f, 1, 10, false},         // dcBlockHz
    {1, 0, 1, true},              // highPassOn
    {70, 40, 150, false},         // highPassHz
    {4, 2, 4, true},              // highPassOrder (2 or 4)
    {0, 0, 1, true},              // eqOn
    {400, 100, 8000, false},      // eqHz
    {0, -3, 2, false},            // eqGainDb
    {0.7f, 0.3f, 2, false},       // eqQ
    {0, 0, 1, true},              // denoiseOn
    {0.5f, 0, 1, false},          // denoiseMix
    {4, 0, 24, false},            // denoiseDepthDb
    {1, 0, 2, true},              // gateMode
    {-55, -100, -10, false},      // gateThresholdDb
    {1.3f, 1, 2, false},          // gateRatio
    {3, 0, 6, false},             // gateRangeDb
    {6, 0, 12, false},            // gateKneeDb
    {2, 0.5f, 20, false},         // gateAttackMs
    {80, 0, 300, false},          // gateHoldMs
    {180, 50, 600, false},        // gateReleaseMs
    {2, 0, 6, false},             // gateHysteresisDb
    {-55, -100, -10, false},      // gateLowThresholdDb
    {-55, -100, -10, false},      // gateMidThresholdDb
    {-60, -100, -10, false},      // gateHighThresholdDb
    {1.5f, 1, 2, false},          // gateLowRatio
    {1.3f, 1, 2, false},          // gateMidRatio
    {1.3f, 1, 2, false},          // gateHighRatio
    {6, 0, 6, false},             // gateLowRangeDb
    {3, 0, 6, false},             // gateMidRangeDb
    {3, 0, 6, false},             // gateHighRangeDb
    {1, 0, 2, true},              // deessMode
    {6500, 2000, 12000, false},   // deessHz
    {2, 1, 4, false},             // deessQ
    {4500, 1500, 8000, false},    // deessSplitHz
    {-35, -90, -5, false},        // deessThresholdDb
    {0.22f, 0.01f, 0.9f, false},  // deessShare
    {4, 0, 6, false},             // deessDepthDb
    {0.5f, 0.1f, 10, false},      // deessAttackMs
    {50, 20, 200, false},         // deessReleaseMs
    {0, 0, 2, true},              // deessListen
    {1, 0, 1, true},              // compOn
    {-22, -60, 0, false},         // compThresholdDb
    {2, 1, 8, false},             // compRatio
    {6, 0, 18, false},            // compKneeDb
    {10, 1, 100, false},          // compAttackMs
    {80, 40, 400, false},         // compReleaseMs
    {250, 80, 800, false},        // compSlowReleaseMs
    {1, 0, 1, true},              // compAdaptiveRelease
    {0, 0, 18, false},            // liftDb
    {-45, -100, -10, false},      // liftFromDb
    {-30, -80, 0, false},         // liftToDb
    {500, 300, 800, false},       // liftSmoothMs
    {0, -18, 36, false},          // outputGainDb
    {0, 0, 1, true},              // autoLevelOn
    {-26, -42, -20, false},       // autoLevelTargetDb
    {9, 0, 9, false},             // autoLevelMaxBoostDb
    {-60, -100, -20, false},      // floorDb
    {2500, 1000, 10000, false},   // autoLevelRiseMs
    {0, 0, 1, true},              // plosiveOn
    {6, 0, 9, false},             // plosiveDepthDb
    {1, 0, 1, true},              // deessFocusOn
    {40, 40, 1000, false},        // changeFadeMs
    {0, 0, 1, true},              // clarityOn
    {0, 0, 100, false},           // clarityAmount
    {0, 0, 1, true},              // reserved64
    {-2, -12, -0.3f, false},      // ceilingDb
    {-5, -24, -1, false},         // clipKneeDb
    {2.5f, 2, 3, false},          // reserved67
    {100, 50, 150, false},        // reserved68
    {0, 0, 1, true},              // dryMix
};

}  // namespace

// The two loud baseline values have no row in the table, so their defaults stand here and their
// limits in voiceDspSettingsWithinLimits.
VoiceDspSettings::VoiceDspSettings() noexcept
    : loudBaselineThreshold(-22.0f), loudBaselineRatio(2.0f) {
  for (int i = 0; i < kVoiceDspValueCount; ++i) values[i] = kRows[i].def;
  for (float& n : noise) n = 0.0f;
}

float voiceDspDefault(int index) noexcept {
  return (index >= 0 && index < kVoiceDspValueCount) ? kRows[index].def : 0.0f;
}

// The table is built on the first call and lives as long as the program, so the returned reference
// stays valid. An index outside 0 to 69 gets a shared limit of 0 to 0.
const VoiceDspLimit& voiceDspLimit(int index) noexcept {
  static const auto table = [] {
    std::array<VoiceDspLimit, kVoiceDspValueCount> t{};
    for (int i = 0; i < kVoiceDspValueCount; ++i)
      t[i] = {kRows[i].min, kRows[i].max, kRows[i].integer};
    return t;
  }();
  static const VoiceDspLimit none{0, 0, false};
  return (index >= 0 && index < kVoiceDspValueCount) ? table[index] : none;
}

// The result passes voiceDspSettingsWithinLimits, with the ceiling of -0.3 exactly on its upper
// limit. A lift above 0 also makes the leveller leave its automatic gain out.
VoiceDspSettings voiceDspStartupSettings() noexcept {
  VoiceDspSettings s;
  s.values[kCompThresholdDb] = -14.8f;
  s.values[kCompRatio] = 1.4f;
  s.values[kLiftDb] = 6.0f;
  s.values[kPlosiveOn] = 1.0f;
  s.values[kClarityOn] = 1.0f;
  s.values[kCeilingDb] = -0.3f;
  return s;
}

void sanitiseVoiceDspValues(float* values) noexcept {
  // A NaN compares unequal to 0, so it counts as content here and is replaced on its own below; a
  // negative zero counts as zero.
  bool allZero = true;
  for (int i = 0; i < kVoiceDspValueCount; ++i) {
    if (values[i] != 0.0f) {
      allZero = false;
      break;
    }
  }
  for (int i = 0; i < kVoiceDspValueCount; ++i) {
    if (allZero || !std::isfinite(values[i])) values[i] = kRows[i].def;
  }
  // The compressor ratio is a divisor in the leveller, where 0 would give an infinite slope.
  // Non-finite values are already gone at this point.
  for (int i : {int(kEqQ), int(kDeessQ), int(kCompRatio)}) {
    if (values[i] <= 0.0f) values[i] = kRows[i].def;
  }
}

bool voiceDspSettingsWithinLimits(const VoiceDspSettings& s) noexcept {
  for (int i = 0; i < kVoiceDspValueCount; ++i) {
    const float v = s.values[i];
    const Row& r = kRows[i];
    // The finite test is needed because a NaN gets past both range comparisons.
    if (!std::isfinite(v) || v < r.min || v > r.max) return false;
    // Rounding must change nothing: 1.5 becomes 2 and is refused, 1 stays 1 and passes.
    if (r.integer && std::nearbyint(v) != v) return false;
  }
  // An order of 3 gets through its row, being whole and between 2 and 4, but the high-pass is
  // built for 2 or 4 alone.
  if (s.values[kHighPassOrder] != 2.0f && s.values[kHighPassOrder] != 4.0f) return false;
  if (!(s.values[kLiftFromDb] < s.values[kLiftToDb])) return false;
  // The two ranges overlap, so the rows would admit a knee of -5 with a ceiling of -6. The soft
  // clip needs room between them for its curve.
  if (!(s.values[kClipKneeDb] < s.values[kCeilingDb])) return false;
  for (float n : s.noise) {
    if (!std::isfinite(n) || n < 0.0f || n > 1.0e6f) return false;
  }
  if (!std::isfinite(s.loudBaselineThreshold) || s.loudBaselineThreshold < -60.0f ||
      s.loudBaselineThreshold > 0.0f)
    return false;
  if (!std::isfinite(s.loudBaselineRatio) || s.loudBaselineRatio < 1.0f ||
      s.loudBaselineRatio > 8.0f)
    return false;
  return true;
}

}  // namespace qv::voice
