/*
 * Turns progress values into the pose of a flipping card and the offsets of a shaking one. A table
 * with one row of constants per style is built on first use and only read afterwards, so equal
 * inputs give equal results. A flip is split into windup, turn and settling by their shares of the
 * total time, each stage starting at the angle where the last one ended.
 */
#include "games_ui/stage/memory_cards/memory_flip.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qv::stage {

namespace {

using L = LiquidStyle;

// Fills the struct by position, so the arguments must keep the order of its members; two swapped
// doubles would still compile.
MemoryFlip row(int w, int t, int s, double wa, double qx, double qy, EaseCurve curve, double o,
               double cycles, double lift, int shakeMs, double shakeCycles, double shift,
               double tilt) {
  return {w, t, s, wa, qx, qy, curve, o, cycles, lift, shakeMs, shakeCycles, shift, tilt};
}

const std::array<MemoryFlip, kLiquidStyleCount>& table() {
  static const auto t = [] {
    const EaseCurve outCubic = EaseCurve::named(Easing::easeOutCubic);
    const EaseCurve inOutCubic = EaseCurve::named(Easing::easeInOutCubic);
    const EaseCurve outQuart = EaseCurve::named(Easing::easeOutQuart);
    const EaseCurve retro = retroStep(3, EaseCurve::named(Easing::linear));
    // Indexed by the enum's value. A style given no row would keep the defaults: no duration, no
    // squash.
    std::array<MemoryFlip, kLiquidStyleCount> a{};
    a[int(L::neon)] =
        row(60, 200, 90, 0.05, 0.97, 0.97, outCubic, 0.04, 1.0, 0.02, 260, 3.0, 5.0, 0.0);
    a[int(L::glass)] =
        row(150, 520, 320, 0.1, 1.02, 1.02, inOutCubic, 0.035, 1.0, 0.07, 480, 1.2, 2.0, 0.05);
    a[int(L::paper)] =
        row(50, 220, 150, 0.03, 0.99, 0.99, outCubic, 0.07, 1.5, 0.04, 230, 2.0, 3.5, 0.0);
    a[int(L::ink)] =
        row(90, 320, 260, 0.05, 0.99, 0.985, inOutCubic, 0.02, 1.0, 0.03, 420, 1.5, 2.5, 0.03);
    a[int(L::candy)] =
        row(110, 340, 440, 0.12, 1.08, 0.9, outCubic, 0.12, 2.5, 0.06, 560, 2.5, 2.0, 0.1);
    a[int(L::cosmic)] =
        row(140, 560, 380, 0.08, 1.02, 1.02, inOutCubic, 0.03, 1.0, 0.08, 520, 1.2, 3.0, 0.04);
    a[int(L::holo)] =
        row(40, 180, 80, 0.02, 0.985, 0.985, outCubic, 0.0, 1.0, 0.01, 240, 2.0, 4.0, 0.0);
    a[int(L::retro)] = row(66, 200, 132, 0.0, 1.0, 1.0, retro, 0.0, 0.0, 0.0, 266, 2.0, 4.0, 0.0);
    a[int(L::stained)] =
        row(160, 640, 420, 0.04, 1.01, 1.01, inOutCubic, 0.03, 1.0, 0.05, 640, 1.2, 3.0, 0.0);
    a[int(L::clay)] =
        row(130, 400, 560, 0.08, 1.06, 0.93, inOutCubic, 0.09, 2.0, 0.05, 620, 2.0, 2.5, 0.07);
    a[int(L::blueprint)] =
        row(40, 200, 120, 0.0, 0.99, 0.99, outQuart, 0.0, 1.0, 0.03, 220, 2.0, 3.0, 0.0);
    a[int(L::sunset)] =
        row(160, 560, 380, 0.06, 1.015, 1.015, inOutCubic, 0.02, 1.0, 0.06, 560, 1.2, 2.5, 0.03);
    a[int(L::origami)] =
        row(50, 230, 140, 0.03, 0.99, 0.99, outCubic, 0.03, 1.0, 0.02, 230, 2.0, 3.0, 0.0);
    return a;
  }();
  return t;
}

// Styles whose shake snaps towards its extremes instead of swinging smoothly.
bool squaredShake(LiquidStyle s) noexcept {
  return s == L::neon || s == L::paper || s == L::retro || s == L::blueprint || s == L::origami ||
         s == L::holo;
}

}  // namespace

const MemoryFlip& MemoryFlip::of(LiquidStyle style) noexcept {
  return table()[static_cast<std::size_t>(style)];
}

FlipPose flipPoseAt(const MemoryFlip& f, double from, double to, double x, double k) noexcept {
  const double dir = to >= from ? 1.0 : -1.0;
  // At least 1, so a row with no duration does not divide by zero.
  const double total = std::max(1, f.totalMs());
  // Candy's 110, 340 and 440 ms give h = 110 / 890, about 0.124, and g = 450 / 890, about 0.506.
  const double h = f.windupMs / total;
  const double g = (f.windupMs + f.turnMs) / total;
  const double w = f.windupAngle * k * dir;
  FlipPose p;
  if (x < h) {
    const double e = ease(Easing::easeOut, std::clamp(x / h, 0.0, 1.0));
    p.angle = from - w * e;
    p.sx = 1 + (f.squashX - 1) * e;
    p.sy = 1 + (f.squashY - 1) * e;
    return p;
  }
  if (x < g) {
    const double m = std::clamp((x - h) / (g - h), 0.0, 1.0);
    const double e = f.turnCurve.transform(m);
    const double start = from - w;
    // Runs from the wound-back angle to past the target: for candy at k = 1, from -0.12 to π +
    // 0.12 on a flip from 0 to π.
    p.angle = start + (to + dir * f.overshoot * k - start) * e;
    p.sx = f.squashX + (1 - f.squashX) * m;
    p.sy = f.squashY + (1 - f.squashY) * m;
    // A share from 0 up to 1 and back; f.lift is not multiplied in here.
    p.lift = std::sin(std::numbers::pi * m);
    return p;
  }
  // With no settling time g is 1, and the division would be by zero.
  const double m = g >= 1 ? 1.0 : std::clamp((x - g) / (1 - g), 0.0, 1.0);
  // Falls to about 0.004 at m = 1, so candy ends within 0.0005 rad of its target, not exactly on
  // it.
  const double d = std::exp(-5.5 * m);
  const double phi = 2 * std::numbers::pi * f.settleCycles * m;
  p.angle = to + dir * f.overshoot * k * d * std::cos(phi);
  // Starts at 0, so the scale carries on from the turn's 1. Neon's 0.03 squash stays still,
  // candy's 0.08 wobbles; squashX decides for both axes.
  const double j = std::abs(f.squashX - 1) > 0.05 ? d * std::sin(phi) : 0.0;
  p.sx = 1 + (f.squashX - 1) * 0.8 * j;
  p.sy = 1 + (f.squashY - 1) * 0.8 * j;
  return p;
}

ShakeValues shakeAt(LiquidStyle style, double v, double k) noexcept {
  const MemoryFlip& f = MemoryFlip::of(style);
  // Reaches 0 at v = 1 but would grow again beyond it, so v has to stay within 0 to 1.
  const double decay = (1 - v) * (1 - v);
  double wave = std::sin(2 * std::numbers::pi * f.shakeCycles * v);
  if (squaredShake(style))
    wave = (wave > 0 ? 1.0 : wave < 0 ? -1.0 : 0.0) * std::sqrt(std::abs(wave));
  ShakeValues s;
  s.shift = f.shakeShift * k * wave * decay;
  s.tilt = f.shakeTilt * k * wave * decay;
  if (style == L::candy) s.squeeze = 1 + 0.05 * k * std::sin(5 * std::numbers::pi * v) * decay;
  return s;
}

double cardMotionFactor(double motionScale) noexcept {
  return std::clamp(motionScale, 0.45, 1.2);
}

int memoryFaceIndex(std::string_view name) noexcept {
  // An exact match; an unknown name cannot be told from "heart", which is also 0.
  const auto it = std::find(kMemoryFaces.begin(), kMemoryFaces.end(), name);
  return it == kMemoryFaces.end() ? 0 : static_cast<int>(it - kMemoryFaces.begin());
}

int memoryRing(int index, int columns, int rows) noexcept {
  if (columns <= 0) return 0;
  const int column = ((index % columns) + columns) % columns;
  const int row = index / columns;
  // Centres may fall between cells: with 4 columns and 5 rows, cell 5 has dx 0.5 and dy 1, giving
  // ring 1, and cell 0 has 1.5 and 2, giving ring 2.
  const double dx = std::abs(column - (columns - 1) / 2.0);
  const double dy = std::abs(row - (rows - 1) / 2.0);
  return static_cast<int>(std::ceil(std::max(dx, dy)));
}

}  // namespace qv::stage
