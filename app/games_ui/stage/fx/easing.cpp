/*
 * Finds the y of a cubic Bézier at the x that equals the given time, for curves passed in or
 * looked up by enum value. ease() takes a curve from the kCurves table and hands the time to
 * CubicBezier::transform, which solves x(s) = t for the parameter s and then evaluates y at that
 * s. EaseCurve::transform adds the optional cut into steps to that result. Nothing here keeps
 * state between calls.
 */
#include "games_ui/stage/fx/easing.h"

#include <array>
#include <cmath>

namespace qv::stage {

namespace {

struct NamedCurve {
  std::string_view name;
  CubicBezier bezier;
};

// The published control points of the standard easings, in enum order.
constexpr std::array<NamedCurve, kEasingCount> kCurves = {{
    {"linear", {0, 0, 1, 1}},
    {"ease", {0.25, 0.1, 0.25, 1.0}},
    {"easeIn", {0.42, 0, 1.0, 1.0}},
    {"easeOut", {0, 0, 0.58, 1.0}},
    {"easeInOut", {0.42, 0, 0.58, 1.0}},
    {"easeInSine", {0.47, 0, 0.745, 0.715}},
    {"easeOutSine", {0.39, 0.575, 0.565, 1.0}},
    {"easeInOutSine", {0.445, 0.05, 0.55, 0.95}},
    {"easeInQuad", {0.55, 0.085, 0.68, 0.53}},
    {"easeOutQuad", {0.25, 0.46, 0.45, 0.94}},
    {"easeInOutQuad", {0.455, 0.03, 0.515, 0.955}},
    {"easeInCubic", {0.55, 0.055, 0.675, 0.19}},
    {"easeOutCubic", {0.215, 0.61, 0.355, 1.0}},
    {"easeInOutCubic", {0.645, 0.045, 0.355, 1.0}},
    {"easeInQuart", {0.895, 0.03, 0.685, 0.22}},
    {"easeOutQuart", {0.165, 0.84, 0.44, 1.0}},
    {"easeInOutQuart", {0.77, 0, 0.175, 1.0}},
    {"easeInQuint", {0.755, 0.05, 0.855, 0.06}},
    {"easeOutQuint", {0.23, 1.0, 0.32, 1.0}},
    {"easeInOutQuint", {0.86, 0, 0.07, 1.0}},
    {"easeInExpo", {0.95, 0.05, 0.795, 0.035}},
    {"easeOutExpo", {0.19, 1.0, 0.22, 1.0}},
    {"easeInOutExpo", {1.0, 0, 0, 1.0}},
    {"easeInCirc", {0.6, 0.04, 0.98, 0.335}},
    {"easeOutCirc", {0.075, 0.82, 0.165, 1.0}},
    {"easeInOutCirc", {0.785, 0.135, 0.15, 0.86}},
    {"easeInBack", {0.6, -0.28, 0.735, 0.045}},
    {"easeOutBack", {0.175, 0.885, 0.32, 1.275}},
    {"easeInOutBack", {0.68, -0.55, 0.265, 1.55}},
    {"fastOutSlowIn", {0.4, 0, 0.2, 1.0}},
    {"slowMiddle", {0.15, 0.85, 0.85, 0.15}},
    {"linearToEaseOut", {0.35, 0.91, 0.33, 0.97}},
    {"easeInToLinear", {0.67, 0.03, 0.65, 0.09}},
    {"fastLinearToSlowEaseIn", {0.18, 1.0, 0.04, 1.0}},
}};

// One coordinate of the curve at parameter s (the ends are 0 and 1).
double bezierAt(double a, double b, double s) noexcept {
  const double u = 1 - s;
  return 3 * a * u * u * s + 3 * b * u * s * s + s * s * s;
}

// Derivative of bezierAt with respect to s, the divisor in the Newton step.
double bezierSlope(double a, double b, double s) noexcept {
  const double u = 1 - s;
  return 3 * a * u * u + 6 * (b - a) * u * s + 3 * (1 - b) * s * s;
}

}  // namespace

double CubicBezier::transform(double t) const noexcept {
  // Written as a negation so that a NaN time also gives 0.
  if (!(t > 0)) return 0;
  if (t >= 1) return 1;
  // With both control points on the diagonal, x(s) and y(s) are the same function, so the answer
  // is t itself.
  if (x1 == y1 && x2 == y2) return t;
  // Newton from s = t, then bisection where the slope is too flat: x(s) is
  // monotone for control x values in 0..1.
  double s = t;
  // easeInOut at t = 0.5 starts with x(0.5) = 0.1575 + 0.2175 + 0.125 = 0.5, so the error is 0 and
  // the first pass returns y(0.5) = 0.5.
  for (int i = 0; i < 8; ++i) {
    const double err = bezierAt(x1, x2, s) - t;
    if (std::abs(err) < 1e-9) return bezierAt(y1, y2, s);
    const double d = bezierSlope(x1, x2, s);
    // In easeInOutExpo the slope at s = 0.5 is 0.75 - 1.5 + 0.75 = 0; dividing by a value that
    // small would throw s far away.
    if (std::abs(d) < 1e-6) break;
    s -= err / d;
    if (s < 0 || s > 1) break;
  }
  // Starts afresh, whatever Newton left in s. The root lies in 0..1 because x runs from 0 to 1,
  // and each pass halves that range.
  double lo = 0, hi = 1;
  s = t;
  for (int i = 0; i < 60; ++i) {
    const double x = bezierAt(x1, x2, s);
    if (std::abs(x - t) < 1e-9) break;
    if (x < t) {
      lo = s;
    } else {
      hi = s;
    }
    s = (lo + hi) / 2;
  }
  return bezierAt(y1, y2, s);
}

// The enum value is the table index, so the enum and kCurves must keep the same order and length.
const CubicBezier& bezierOf(Easing easing) noexcept {
  return kCurves[static_cast<std::size_t>(easing)].bezier;
}

std::string_view nameOf(Easing easing) noexcept {
  return kCurves[static_cast<std::size_t>(easing)].name;
}

double ease(Easing easing, double t) noexcept {
  return bezierOf(easing).transform(t);
}

double EaseCurve::transform(double t) const noexcept {
  const double v = bezier.transform(t);
  if (steps <= 0) return v;
  // The small addend keeps a value that rounding left just under a step on that step. With 4
  // steps, 0.74 gives floor(2.960001) / 4 = 0.5.
  return std::floor(v * steps + 0.000001) / steps;
}

// Takes only the Bézier of inner; a step count already set there is replaced, not applied as well.
EaseCurve retroStep(int steps, const EaseCurve& inner) {
  return EaseCurve(inner.bezier, steps);
}

}  // namespace qv::stage
