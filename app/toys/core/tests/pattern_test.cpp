/*
 * Checks what a pattern yields at a given time since its start: levels, random points and the move
 * time of a stroke. The results depend on the pattern and the time alone, so no clock is needed
 * and a moment can be asked for directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "toys/core/pattern.h"

namespace qv::toys {
namespace {

using namespace std::chrono_literals;

TEST(Pattern, LevelsOverTime) {
  struct Case {
    const char* what;
    Pattern pattern;
    Micros t;
    double expected;
  };
  // The sine starts in the middle of its range, (0.2 + 0.6) / 2 = 0.4, and peaks after a quarter
  // period; at 2 Hz a period lasts 500 ms, so the trough falls at 375 ms. The pulse is high for
  // the first half of its period, and the edge at 250 ms already counts as low.
  const Case cases[] = {
      {"constant", ConstantPattern{0.3}, 5s, 0.3},
      {"constant clamped", ConstantPattern{1.5}, 0s, 1.0},
      {"constant nan", ConstantPattern{std::numeric_limits<double>::quiet_NaN()}, 0s, 0.0},
      {"sine at 0", SinePattern{.frequencyHz = 1, .minimum = 0.2, .maximum = 0.6}, 0s, 0.4},
      {"sine peak", SinePattern{.frequencyHz = 1, .minimum = 0.2, .maximum = 0.6}, 250ms, 0.6},
      {"sine trough", SinePattern{.frequencyHz = 2, .minimum = 0.2, .maximum = 0.6}, 375ms, 0.2},
      {"pulse high", PulsePattern{.frequencyHz = 2, .high = 0.8}, 249ms, 0.8},
      {"pulse low", PulsePattern{.frequencyHz = 2, .high = 0.8}, 250ms, 0.0},
      {"pulse next period", PulsePattern{.frequencyHz = 2, .high = 0.8}, 500ms, 0.8},
      {"pulse duty", PulsePattern{.frequencyHz = 1, .duty = 0.1, .high = 1}, 150ms, 0.0},
      {"ramp", RampPattern{.period = 2s, .to = 1}, 500ms, 0.25},
      {"ramp restarts", RampPattern{.period = 2s, .to = 1}, 2500ms, 0.25},
      {"ramp down", RampPattern{.period = 1s, .from = 1, .to = 0}, 250ms, 0.75},
      {"ramp once", RampPattern{.period = 1s, .repeat = false, .to = 0.5}, 3s, 0.5},
      {"stroke start", StrokePattern{.period = 2s, .maximum = 1}, 0s, 0.0},
      {"stroke top", StrokePattern{.period = 2s, .maximum = 1}, 1s, 1.0},
      {"stroke end", StrokePattern{.period = 2s, .maximum = 1}, 2s, 0.0},
      {"stroke down", StrokePattern{.period = 2s, .minimum = 0.2, .maximum = 1}, 1500ms, 0.6},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(levelAt(c.pattern, c.t), c.expected, 1e-9) << c.what;
  }
}

TEST(Pattern, RandomIsDeterministicPerStepAndInterpolates) {
  const RandomPattern p{.step = 100ms, .minimum = 0.2, .maximum = 0.8};
  const double a = randomPoint(p, 3);
  const double b = randomPoint(p, 4);
  EXPECT_EQ(a, randomPoint(p, 3));
  // Does not vary between runs, because the points follow from the seed and the step number.
  EXPECT_NE(a, b);
  EXPECT_GE(a, 0.2);
  EXPECT_LE(a, 0.8);
  EXPECT_DOUBLE_EQ(levelAt(p, 300ms), a);
  // With steps of 100 ms, point 3 sits at 300 ms and point 4 at 400 ms, so 325 ms lies a quarter
  // of the way.
  EXPECT_NEAR(levelAt(p, 325ms), a + (b - a) * 0.25, 1e-12);
  // Another seed gives other points; no smoothing holds the step's point.
  EXPECT_NE(randomPoint(RandomPattern{.seed = 8, .step = 100ms}, 3), randomPoint(p, 3));
  RandomPattern stepped = p;
  stepped.smooth = false;
  EXPECT_DOUBLE_EQ(levelAt(stepped, 399ms), a);
}

TEST(Pattern, StrokeDuration) {
  // A stroke goes up and down within its period, so one move takes half of it.
  EXPECT_EQ(strokeDurationMs(StrokePattern{.period = 2s}), 1000);
  // Half the period is 999.9995 ms, which is cut to 999 and not rounded up.
  EXPECT_EQ(strokeDurationMs(StrokePattern{.period = Micros(1'999'999)}), 999);
  EXPECT_EQ(strokeDurationMs(SinePattern{}), std::nullopt);
  EXPECT_TRUE(isStroke(StrokePattern{}));
  EXPECT_FALSE(isStroke(RampPattern{}));
}

}  // namespace
}  // namespace qv::toys
