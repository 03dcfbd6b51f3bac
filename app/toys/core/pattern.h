// The six output patterns: each gives a level 0..1 for the time since it
// started. Built from named fields, so no caller can swap two of them.
#pragma once

#include <optional>
#include <variant>

#include "toys/core/toy_clock.h"

namespace qv::toys {

struct ConstantPattern {
  double level = 0;
};
struct SinePattern {
  double frequencyHz = 1;
  double minimum = 0;
  double maximum = 1;
  double phase = 0;  // carried for the peers' form; does not change the level
};
struct PulsePattern {
  double frequencyHz = 1;
  double duty = 0.5;  // share of each period spent high, 0..1
  double high = 1;
  double low = 0;
};
struct RampPattern {
  Micros period = std::chrono::seconds(1);
  bool repeat = true;  // without it the ramp holds `to` after one period
  double from = 0;
  double to = 1;
};
// Straight lines between pseudo-random points, one per step.
struct RandomPattern {
  int seed = 7;
  Micros step = std::chrono::milliseconds(500);
  double minimum = 0;
  double maximum = 1;
  bool smooth = true;  // without it the level jumps from point to point
};
// Up and down once per period.
struct StrokePattern {
  Micros period = std::chrono::seconds(1);
  double minimum = 0;
  double maximum = 1;
};

using Pattern = std::variant<ConstantPattern, SinePattern, PulsePattern, RampPattern, RandomPattern,
                             StrokePattern>;

// The level t after the start, clamped to 0..1 (not-a-number reads as 0).
double levelAt(const Pattern& pattern, Micros t) noexcept;
// The random pattern's point of step n: minimum + (maximum − minimum) × the
// first value of a generator seeded with seed × 1000003 + n.
double randomPoint(const RandomPattern& pattern, long long n) noexcept;
bool isStroke(const Pattern& pattern) noexcept;
// One stroke's time: a stroke pattern's period / 2, in ms; none otherwise.
std::optional<int> strokeDurationMs(const Pattern& pattern) noexcept;

}  // namespace qv::toys
