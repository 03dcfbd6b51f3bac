// The stage's easing curves: the standard named easings as one table of
// cubic-Bézier control points, Béziers of a pack's own, and the retro
// look's stepped form of any of them. Every stage painter and animation
// eases through these, so one name is one curve everywhere.
#pragma once

#include <string_view>

namespace qv::stage {

enum class Easing {
  linear,
  ease,
  easeIn,
  easeOut,
  easeInOut,
  easeInSine,
  easeOutSine,
  easeInOutSine,
  easeInQuad,
  easeOutQuad,
  easeInOutQuad,
  easeInCubic,
  easeOutCubic,
  easeInOutCubic,
  easeInQuart,
  easeOutQuart,
  easeInOutQuart,
  easeInQuint,
  easeOutQuint,
  easeInOutQuint,
  easeInExpo,
  easeOutExpo,
  easeInOutExpo,
  easeInCirc,
  easeOutCirc,
  easeInOutCirc,
  easeInBack,
  easeOutBack,
  easeInOutBack,
  fastOutSlowIn,
  slowMiddle,
  linearToEaseOut,
  easeInToLinear,
  fastLinearToSlowEaseIn,
};
inline constexpr int kEasingCount = 34;

// y may leave 0..1 (overshoot); x1 and x2 stay within 0..1.
struct CubicBezier {
  double x1 = 0, y1 = 0, x2 = 1, y2 = 1;

  // 0 at t ≤ 0 and 1 at t ≥ 1; between, y at the x that equals t.
  double transform(double t) const noexcept;
  friend constexpr bool operator==(const CubicBezier&, const CubicBezier&) = default;
};

// The control points of a named curve; linear is (0, 0, 1, 1).
const CubicBezier& bezierOf(Easing easing) noexcept;
std::string_view nameOf(Easing easing) noexcept;
double ease(Easing easing, double t) noexcept;

// A curve as the stage passes it around: a Bézier, optionally cut into
// `steps` even steps (the retro look's stepped easing).
struct EaseCurve {
  CubicBezier bezier;
  int steps = 0;

  constexpr EaseCurve() = default;
  constexpr explicit EaseCurve(CubicBezier b, int n = 0) : bezier(b), steps(n) {}
  static EaseCurve named(Easing easing) noexcept { return EaseCurve(bezierOf(easing)); }

  double transform(double t) const noexcept;
  friend constexpr bool operator==(const EaseCurve&, const EaseCurve&) = default;
};

// floor(c(t) × n + 0.000001) / n: any curve in n even steps.
EaseCurve retroStep(int steps, const EaseCurve& inner);

}  // namespace qv::stage
