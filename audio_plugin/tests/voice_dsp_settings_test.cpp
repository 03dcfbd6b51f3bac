/*
 * Checks the settings record and three functions that work on it. The startup function returns a
 * record that departs from the defaults in a few values, sanitising repairs unusable values in
 * place, and the limits check only answers yes or no for a whole record. The last two differ in
 * strictness: a finite value outside its range can survive sanitising and still be refused by the
 * limits.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "voice_dsp/voice_dsp_settings.h"

namespace qv::voice {
namespace {

TEST(VoiceDspSettings, DefaultsAndStartupRecord) {
  const VoiceDspSettings d;
  EXPECT_EQ(d.values[kHighPassOrder], 4.0f);
  EXPECT_EQ(d.values[kDeessHz], 6500.0f);
  EXPECT_EQ(d.values[kReserved68], 100.0f);
  EXPECT_EQ(d.values[kChangeFadeMs], 40.0f);
  EXPECT_EQ(d.loudBaselineThreshold, -22.0f);
  EXPECT_EQ(d.loudBaselineRatio, 2.0f);
  for (float n : d.noise) EXPECT_EQ(n, 0.0f);
  EXPECT_TRUE(voiceDspSettingsWithinLimits(d));

  const VoiceDspSettings s = voiceDspStartupSettings();
  EXPECT_EQ(s.values[kCompThresholdDb], -14.8f);
  EXPECT_EQ(s.values[kCompRatio], 1.4f);
  EXPECT_EQ(s.values[kLiftDb], 6.0f);
  EXPECT_EQ(s.values[kPlosiveOn], 1.0f);
  EXPECT_EQ(s.values[kClarityOn], 1.0f);
  EXPECT_EQ(s.values[kCeilingDb], -0.3f);
  EXPECT_EQ(s.values[kDenoiseOn], 0.0f);
  EXPECT_TRUE(voiceDspSettingsWithinLimits(s));
  int changed = 0;
  // Counts every difference from the defaults, so a seventh changed value fails the test even if
  // no line above names it.
  for (int i = 0; i < kVoiceDspValueCount; ++i) changed += s.values[i] != d.values[i];
  EXPECT_EQ(changed, 6);
}

TEST(VoiceDspSettings, SanitisingReplacesOnlyWhatItMust) {
  const VoiceDspSettings d;
  float zeros[kVoiceDspValueCount] = {};
  // An array that is zero throughout comes back as the defaults at every index, switches included.
  sanitiseVoiceDspValues(zeros);
  for (int i = 0; i < kVoiceDspValueCount; ++i) EXPECT_EQ(zeros[i], d.values[i]) << i;

  VoiceDspSettings s;
  // A ratio or Q of zero or less, and a value that is NaN or infinite, must be replaced: Q 0
  // becomes 0.7 and ratio −1 becomes 2.
  s.values[kCompRatio] = -1.0f;
  s.values[kEqHz] = std::numeric_limits<float>::quiet_NaN();
  s.values[kEqQ] = 0.0f;
  s.values[kDeessQ] = -3.0f;
  s.values[kGateRatio] = std::numeric_limits<float>::infinity();
  s.values[kDcBlockHz] = 500.0f;  // out of range, but not the processor's to clamp
  // A negative number is ordinary for a gain in dB, so −2 has to survive while a negative ratio
  // does not.
  s.values[kEqGainDb] = -2.0f;
  sanitiseVoiceDspValues(s.values);
  EXPECT_EQ(s.values[kCompRatio], 2.0f);
  EXPECT_EQ(s.values[kEqHz], 400.0f);
  EXPECT_EQ(s.values[kEqQ], 0.7f);
  EXPECT_EQ(s.values[kDeessQ], 2.0f);
  EXPECT_EQ(s.values[kGateRatio], 1.3f);
  EXPECT_EQ(s.values[kDcBlockHz], 500.0f);
  EXPECT_EQ(s.values[kEqGainDb], -2.0f);
}

// Every row starts from a default record, which is itself accepted, so a refusal is caused by the
// edit alone. The rows cover single ranges, whole-number choices, pairs that must be ordered, and
// the noise bins.
TEST(VoiceDspSettings, LimitsRefuseOutOfRangeRecords) {
  struct Case {
    const char* name;
    void (*edit)(VoiceDspSettings&);
    bool ok;
  };
  const Case cases[] = {
      {"defaults", [](VoiceDspSettings&) {}, true},
      {"order 2", [](VoiceDspSettings& s) { s.values[kHighPassOrder] = 2; }, true},
      {"order 3", [](VoiceDspSettings& s) { s.values[kHighPassOrder] = 3; }, false},
      {"fractional on/off", [](VoiceDspSettings& s) { s.values[kEqOn] = 0.5f; }, false},
      {"NaN value",
       [](VoiceDspSettings& s) { s.values[kEqHz] = std::numeric_limits<float>::quiet_NaN(); },
       false},
      {"above max", [](VoiceDspSettings& s) { s.values[kDenoiseDepthDb] = 25; }, false},
      {"below min", [](VoiceDspSettings& s) { s.values[kChangeFadeMs] = 39; }, false},
      {"lift from not below to",
       [](VoiceDspSettings& s) {
         // Equality is enough for a refusal: the lower end must lie strictly below the upper one.
         s.values[kLiftFromDb] = -30;
         s.values[kLiftToDb] = -30;
       },
       false},
      {"knee not below ceiling",
       [](VoiceDspSettings& s) {
         // The same strict order holds for the knee and the ceiling, so the soft clip keeps some
         // range between them.
         s.values[kClipKneeDb] = -2;
         s.values[kCeilingDb] = -2;
       },
       false},
      {"noise negative", [](VoiceDspSettings& s) { s.noise[5] = -1e-9f; }, false},
      {"noise too big", [](VoiceDspSettings& s) { s.noise[256] = 2e6f; }, false},
      {"noise at max", [](VoiceDspSettings& s) { s.noise[0] = 1e6f; }, true},
      {"baseline threshold", [](VoiceDspSettings& s) { s.loudBaselineThreshold = 1; }, false},
      {"baseline ratio", [](VoiceDspSettings& s) { s.loudBaselineRatio = 0.5f; }, false},
      {"reserved in range", [](VoiceDspSettings& s) { s.values[kReserved67] = 3; }, true},
  };
  for (const Case& c : cases) {
    VoiceDspSettings s;
    c.edit(s);
    EXPECT_EQ(voiceDspSettingsWithinLimits(s), c.ok) << c.name;
  }
}

}  // namespace
}  // namespace qv::voice
