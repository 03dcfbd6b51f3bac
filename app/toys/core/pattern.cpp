/*
 * Computes a pattern's level from the time since its start, with no state kept between calls.
 * levelAt lets LevelOf pick the formula for the pattern held in the variant and clamps the result,
 * so times may be asked for in any order and repeated.
 */
#include "toys/core/pattern.h"

#include <cmath>
#include <cstdint>

#include "toys/core/toy_values.h"

namespace qv::toys {

namespace {

constexpr double kTwoPi = 6.283185307179586;

double seconds(Micros t) noexcept {
  return static_cast<double>(t.count()) / 1e6;
}

// Rounding down rather than toward zero makes a negative x wrap forward: -0.25 gives 0.75.
double fraction(double x) noexcept {
  if (!std::isfinite(x)) return 0;
  return x - std::floor(x);
}

// Phase of a period-based pattern.
double periodPhase(Micros t, Micros period) noexcept {
  // Avoids dividing by zero; a repeating ramp then holds `from` and a stroke its minimum.
  if (period.count() <= 0) return 0;
  return fraction(static_cast<double>(t.count()) / static_cast<double>(period.count()));
}

// SplitMix64: a small generator whose first output depends on every seed bit.
double firstUnit(std::uint64_t seed) noexcept {
  std::uint64_t z = seed + 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  z ^= z >> 31;
  return static_cast<double>(z >> 11) * 0x1.0p-53;
}

struct LevelOf {
  Micros t;
  double operator()(const ConstantPattern& p) const noexcept { return p.level; }
  double operator()(const SinePattern& p) const noexcept {
    const double phase = fraction(seconds(t) * p.frequencyHz);
    return p.minimum + (p.maximum - p.minimum) * (1 + std::sin(kTwoPi * phase)) / 2;
  }
  double operator()(const PulsePattern& p) const noexcept {
    const double phase = fraction(seconds(t) * p.frequencyHz);
    // At 2 Hz with duty 0.25 the level is high for the first 125 ms of each 500 ms.
    return phase < clampLevel(p.duty) ? p.high : p.low;
  }
  double operator()(const RampPattern& p) const noexcept {
    // Tested before the phase, which drops back to 0 at t == period and would send the ramp back
    // to `from`.
    if (!p.repeat && t >= p.period) return p.to;
    return p.from + (p.to - p.from) * periodPhase(t, p.period);
  }
  double operator()(const RandomPattern& p) const noexcept {
    if (p.step.count() <= 0) return randomPoint(p, 0);
    const double steps = static_cast<double>(t.count()) / static_cast<double>(p.step.count());
    const auto n = static_cast<long long>(std::floor(steps));
    const double a = randomPoint(p, n);
    if (!p.smooth) return a;
    // With a 500 ms step, t = 750 ms gives steps 1.5 and n 1, halfway between points 1 and 2.
    // Neighbouring lines share a point, so the level does not jump at a step.
    return a + (randomPoint(p, n + 1) - a) * (steps - static_cast<double>(n));
  }
  double operator()(const StrokePattern& p) const noexcept {
    const double phase = periodPhase(t, p.period);
    const double triangle = phase < 0.5 ? 2 * phase : 2 * (1 - phase);
    return p.minimum + (p.maximum - p.minimum) * triangle;
  }
};

}  // namespace

double randomPoint(const RandomPattern& p, long long n) noexcept {
  // The product needs 64 bits, as a 32-bit int would overflow from seed 2148 on. Seed 7 and n 2
  // give 7000023.
  const auto seed = static_cast<std::uint64_t>(static_cast<std::int64_t>(p.seed) * 1000003LL + n);
  return p.minimum + (p.maximum - p.minimum) * firstUnit(seed);
}

double levelAt(const Pattern& pattern, Micros t) noexcept {
  return clampLevel(std::visit(LevelOf{t}, pattern));
}

bool isStroke(const Pattern& pattern) noexcept {
  return std::holds_alternative<StrokePattern>(pattern);
}

std::optional<int> strokeDurationMs(const Pattern& pattern) noexcept {
  if (const auto* s = std::get_if<StrokePattern>(&pattern)) {
    // Microseconds to milliseconds and halved in one division: a 1 s period gives 500, one under 2
    // ms gives 0.
    return static_cast<int>(s->period.count() / 2000);
  }
  return std::nullopt;
}

}  // namespace qv::toys
