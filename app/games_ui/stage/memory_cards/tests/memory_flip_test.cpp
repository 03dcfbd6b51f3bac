#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>

#include "games_ui/stage/memory_cards/memory_flip.h"

namespace qv::stage {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr LiquidStyle kStyles[] = {
    LiquidStyle::neon,    LiquidStyle::glass,  LiquidStyle::paper,     LiquidStyle::ink,
    LiquidStyle::candy,   LiquidStyle::cosmic, LiquidStyle::holo,      LiquidStyle::retro,
    LiquidStyle::stained, LiquidStyle::clay,   LiquidStyle::blueprint, LiquidStyle::sunset,
    LiquidStyle::origami};

// Angles over a flip from back to face, sampled every millisecond.
std::vector<double> sweep(LiquidStyle style, double k = 1) {
  const MemoryFlip& f = MemoryFlip::of(style);
  std::vector<double> out;
  for (int ms = 0; ms <= f.totalMs(); ++ms) {
    out.push_back(flipPoseAt(f, 0, kPi, ms / double(f.totalMs()), k).angle);
  }
  return out;
}

TEST(MemoryFlip, EveryStyleStartsAtItsFromAngleAndSettlesOnItsTarget) {
  for (const auto style : kStyles) {
    SCOPED_TRACE(static_cast<int>(style));
    const MemoryFlip& f = MemoryFlip::of(style);
    EXPECT_GT(f.totalMs(), 0);
    EXPECT_NEAR(flipPoseAt(f, 0, kPi, 0, 1).angle, 0, 1e-9);
    EXPECT_NEAR(flipPoseAt(f, 0, kPi, 1, 1).angle, kPi, 0.01);
    EXPECT_NEAR(flipPoseAt(f, kPi, 0, 1, 1).angle, 0, 0.01);
    // Turning back runs the other way round.
    const FlipPose mid = flipPoseAt(f, kPi, 0, 0.6, 1);
    EXPECT_LT(mid.angle, kPi);
  }
}

TEST(MemoryFlip, RetroTurnsInThreeStepsWithoutWindupOrOvershoot) {
  const auto angles = sweep(LiquidStyle::retro);
  std::set<long> levels;
  for (const double a : angles) {
    EXPECT_GE(a, -1e-9);
    EXPECT_LE(a, kPi + 1e-9);
    levels.insert(std::lround(a / kPi * 3));
  }
  EXPECT_EQ(levels, (std::set<long>{0, 1, 2, 3}));
  // Never between steps.
  for (const double a : angles) EXPECT_NEAR(a / kPi * 3, std::round(a / kPi * 3), 1e-6);
  const FlipPose settle = flipPoseAt(MemoryFlip::of(LiquidStyle::retro), 0, kPi, 0.9, 1.2);
  EXPECT_DOUBLE_EQ(settle.sx, 1);
  EXPECT_DOUBLE_EQ(settle.lift, 0);
}

TEST(MemoryFlip, OvershootAndWindupFollowTheTable) {
  for (const auto style : {LiquidStyle::holo, LiquidStyle::blueprint}) {
    for (const double a : sweep(style, 1.2)) EXPECT_LE(a, kPi + 1e-9);
  }
  // Blueprint does not wind up either; holo does, a little.
  for (const double a : sweep(LiquidStyle::blueprint, 1.2)) EXPECT_GE(a, -1e-9);
  const auto holo = sweep(LiquidStyle::holo);
  EXPECT_LT(*std::min_element(holo.begin(), holo.end()), 0);
  // Candy winds up, overshoots and wobbles its squash while settling.
  const auto candy = sweep(LiquidStyle::candy);
  EXPECT_NEAR(*std::min_element(candy.begin(), candy.end()), -0.12, 0.005);
  EXPECT_GT(*std::max_element(candy.begin(), candy.end()), kPi + 0.1);
  const MemoryFlip& c = MemoryFlip::of(LiquidStyle::candy);
  const double g = double(c.windupMs + c.turnMs) / c.totalMs();
  EXPECT_NE(flipPoseAt(c, 0, kPi, g + 0.05, 1).sx, 1);
  // Neon's squash is too small to wobble.
  const MemoryFlip& n = MemoryFlip::of(LiquidStyle::neon);
  const double gn = double(n.windupMs + n.turnMs) / n.totalMs();
  EXPECT_EQ(flipPoseAt(n, 0, kPi, gn + 0.05, 1).sx, 1);
}

TEST(MemoryFlip, WindupAndOvershootScaleWithTheHeldIntensity) {
  EXPECT_DOUBLE_EQ(cardMotionFactor(1.45), 1.2);
  EXPECT_DOUBLE_EQ(cardMotionFactor(0.2), 0.45);
  EXPECT_DOUBLE_EQ(cardMotionFactor(1.0), 1.0);
  const MemoryFlip& f = MemoryFlip::of(LiquidStyle::glass);
  const double h = double(f.windupMs) / f.totalMs();
  EXPECT_NEAR(flipPoseAt(f, 0, kPi, h - 1e-9, 1.2).angle, -0.1 * 1.2, 1e-6);
}

TEST(MemoryFlip, ShakeSquaredOffForSixStylesAndCandySqueezes) {
  // Squared-off waves reach √|sin|: at v where sin is 0.25 the shift is half
  // the amplitude times decay, not a quarter.
  const double v = std::asin(0.25) / (2 * kPi * 3.0);  // neon: 3 cycles
  const double decay = (1 - v) * (1 - v);
  EXPECT_NEAR(shakeAt(LiquidStyle::neon, v, 1).shift, 5.0 * 0.5 * decay, 1e-9);
  const double vg = std::asin(0.25) / (2 * kPi * 1.2);  // glass: 1.2 cycles
  EXPECT_NEAR(shakeAt(LiquidStyle::glass, vg, 1).shift, 2.0 * 0.25 * (1 - vg) * (1 - vg), 1e-9);
  EXPECT_NE(shakeAt(LiquidStyle::candy, 0.1, 1).squeeze, 1);
  EXPECT_EQ(shakeAt(LiquidStyle::clay, 0.1, 1).squeeze, 1);
  EXPECT_EQ(shakeAt(LiquidStyle::neon, 1, 1).shift, 0);
}

TEST(MemoryFlip, FaceNamesAndRings) {
  EXPECT_EQ(memoryFaceIndex("heart"), 0);
  EXPECT_EQ(memoryFaceIndex("smile"), 23);
  EXPECT_EQ(memoryFaceIndex("crown"), 12);
  EXPECT_EQ(memoryFaceIndex("dragon"), 0);
  // 4 × 4: the centre four are ring 1, the rest ring 2.
  const std::set<int> centre = {5, 6, 9, 10};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(memoryRing(i, 4, 4), centre.count(i) ? 1 : 2) << i;
  // 4 × 5: the middle columns of the three middle rows are ring 1.
  const std::set<int> inner = {5, 6, 9, 10, 13, 14};
  for (int i = 0; i < 20; ++i) EXPECT_EQ(memoryRing(i, 4, 5), inner.count(i) ? 1 : 2) << i;
}

}  // namespace
}  // namespace qv::stage
