/*
 * Pins the numbers that animation and scatter code depend on: easing curves at their ends and at
 * sampled times, stepped curves at their jumps, chosen rows of the motion table, and exact hash
 * results. Expected values are written out as literals, so a change to a curve, a row or the hash
 * arithmetic shows up here as a failure.
 */
#include "games_ui/stage/fx/easing.h"

#include <gtest/gtest.h>

#include "games_ui/stage/fx/style_motion.h"
#include "games_ui/stage/fx/stage_hash.h"

namespace qv::stage {
namespace {

TEST(StageEasing, EveryNamedCurveRunsFromZeroToOneAndSymmetricOnesPassTheMiddle) {
  for (int i = 0; i < kEasingCount; ++i) {
    const auto e = Easing(i);
    SCOPED_TRACE(std::string(nameOf(e)));
    EXPECT_EQ(ease(e, 0), 0);
    EXPECT_EQ(ease(e, 1), 1);
    EXPECT_EQ(ease(e, -0.5), 0);
    EXPECT_EQ(ease(e, 1.5), 1);
    const CubicBezier& b = bezierOf(e);
    // Control points that mirror each other through the centre put the curve at 0.5 at half time;
    // easeOutCubic, already near 0.875 there, is not such a curve.
    if (b.x1 == 1 - b.x2 && b.y1 == 1 - b.y2) {
      EXPECT_NEAR(ease(e, 0.5), 0.5, 1e-6);
    }
  }
}

TEST(StageEasing, CurvesMatchTheirBezierPointsIncludingOvershoot) {
  // Values from an independent bisection of the same control points.
  struct Case {
    EaseCurve curve;
    double t;
    double y;
  };
  // The two back curves leave 0..1 on purpose, above 1 at 0.6 and below 0 at 0.2, so clamping the
  // output would fail here.
  const Case cases[] = {
      {EaseCurve::named(Easing::easeOutCubic), 0.25, 0.6003000532022031},
      {EaseCurve::named(Easing::easeOutCubic), 0.5, 0.8750941162570911},
      {EaseCurve::named(Easing::easeOutBack), 0.6, 1.0857870374522554},
      {EaseCurve::named(Easing::easeInBack), 0.2, -0.07544218958199046},
      {EaseCurve({0.2, 1.8, 0.4, 1.0}), 0.3, 1.1567082770611639},
      {EaseCurve::named(Easing::linear), 0.37, 0.37},
  };
  for (const Case& c : cases) EXPECT_NEAR(c.curve.transform(c.t), c.y, 1e-6) << c.t;
}

TEST(StageEasing, RetroStepCutsACurveIntoEvenSteps) {
  const EaseCurve steps = retroStep(4, EaseCurve::named(Easing::linear));
  // Each step holds its starting value: 0.2499 × 4 is still below 1 and gives 0, 0.25 jumps to
  // 0.25, and 0.999 stays at 0.75 until t reaches 1.
  const std::pair<double, double> cases[] = {{0, 0},       {0.2499, 0},   {0.25, 0.25},
                                             {0.49, 0.25}, {0.5, 0.5},    {0.74, 0.5},
                                             {0.75, 0.75}, {0.999, 0.75}, {1, 1}};
  for (const auto& [t, y] : cases) EXPECT_DOUBLE_EQ(steps.transform(t), y) << t;
}

TEST(StageMotionSpec, RowsByStyleAndTheNeonRowWithoutOne) {
  // Compares addresses: no style must yield the neon row itself, not an equal copy.
  EXPECT_EQ(&MotionSpec::of(std::nullopt), &MotionSpec::of(LiquidStyle::neon));
  const MotionSpec& neon = MotionSpec::of(LiquidStyle::neon);
  EXPECT_EQ(neon.spring, (MotionSpring{1, 520, 30}));
  EXPECT_EQ(neon.entrance, EaseCurve::named(Easing::easeOutCubic));
  EXPECT_EQ(neon.entranceMs, 380);
  const MotionSpec& retro = MotionSpec::of(LiquidStyle::retro);
  EXPECT_EQ(retro.entrance.steps, 5);
  // Still inside the first of five steps, where the smooth curve would already have risen.
  EXPECT_DOUBLE_EQ(retro.entrance.transform(0.05), 0);
  const MotionSpec& stained = MotionSpec::of(LiquidStyle::stained);
  // The one row whose mass is not 1.
  EXPECT_EQ(stained.spring, (MotionSpring{1.6, 120, 24}));
  EXPECT_EQ(stained.staggerMs, 110);
  const MotionSpec& candy = MotionSpec::of(LiquidStyle::candy);
  EXPECT_EQ(candy.entrance.bezier, (CubicBezier{0.2, 1.8, 0.4, 1.0}));
  EXPECT_DOUBLE_EQ(candy.press, 0.09);
  // The table's last row, so a row dropped or inserted above it would show here.
  EXPECT_EQ(MotionSpec::of(LiquidStyle::origami).entrance.bezier,
            (CubicBezier{0.2, 0.85, 0.3, 1.07}));
}

TEST(StageHash, GoldensOnWrappingSixtyFourBitArithmetic) {
  // From a separate implementation on unbounded integers reduced mod 2^64.
  struct Case {
    std::int64_t a, b;
    // The hash keeps 16 bits, so a whole number from 0 to 65535 states it exactly: (0, 1) ends at
    // 42021, about 0.641.
    int units;  // result × 65535
  };
  // Negative inputs exercise the signed shifts and the huge ones overflow the products; (0, 1) and
  // (1, 0) show that argument order matters.
  const Case cases[] = {{0, 0, 0},
                        {0, 1, 42021},
                        {1, 0, 29142},
                        {3, 30, 14730},
                        {7, 60, 51659},
                        {-5, 12, 45322},
                        {1099511627776, 3, 55795},
                        {-4611686018427387904, -7, 52028},
                        {123456789, 987654321, 56243}};
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(stageHash(c.a, c.b), c.units / 65535.0) << c.a << "," << c.b;
  }
  // Also proves the hash can run at compile time; zero passes unchanged through every multiply,
  // shift and xor.
  static_assert(stageHash(0, 0) == 0.0);
}

}  // namespace
}  // namespace qv::stage
