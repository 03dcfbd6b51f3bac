/*
 * Works out how long an element's reaction lasts and what pose it has at a given progress. Pulse
 * is the same for every style, pop follows the style's squash, damping and wobble, and jolt has
 * its own motion per style, in part taken from the style's art hooks.
 */
#include "games_ui/stage/choreo/choreo_cue.h"

#include <cmath>
#include <numbers>

#include "games_ui/stage/choreo/choreo_sig.h"
#include "games_ui/stage/packs/hooks/art_hooks.h"

namespace qv::stage {

int reactMsOf(ChoreoMove move, std::optional<LiquidStyle> style) noexcept {
  switch (move) {
    case ChoreoMove::jolt: return ChoreoSig::of(style).reactMs;
    case ChoreoMove::pop: return 360;
    case ChoreoMove::pulse: return 520;
  }
  return 360;
}

PiecePose reactPose(LiquidStyle style, ChoreoMove move, double v, double g) {
  const ChoreoSig& s = ChoreoSig::of(style);
  PiecePose pose;
  const double pi = std::numbers::pi;
  if (move == ChoreoMove::pulse) {
    // Starts and ends at normal size and peaks halfway, at 1.08 for a gain of 1.
    pose.sx = pose.sy = 1 + 0.08 * g * std::sin(pi * v);
    return pose;
  }
  if (move == ChoreoMove::pop) {
    // Retro moves in sixths: v = 0.4 gives 2/6. The tiny addend keeps a product that falls just
    // short of a whole number from dropping a step.
    const double t = style == LiquidStyle::retro ? std::floor(6 * v + 0.000001) / 6 : v;
    const double d = t * (s.travelMs / 1000.0) * 1.5;
    const double w = (s.squash + 0.08) * g * std::exp(-s.damping * d) * std::cos(s.wobble * d);
    pose.sx = 1 + 0.6 * w;
    pose.sy = 1 + w;
    return pose;
  }
  // Fades the swing to nothing by v = 1, so the element ends at rest without a jump.
  const double k = (1 - v) * (1 - v);
  const double phi = pi * v;
  switch (style) {
    case LiquidStyle::neon: pose.dx = std::sin(6 * phi) * 12 * g * k; break;
    case LiquidStyle::glass: pose.rotation = std::sin(4 * phi) * 0.05 * g * k; break;
    case LiquidStyle::paper:
    case LiquidStyle::blueprint: {
      // Holds fixed offsets instead of swinging: with a gain of 1 they are 7, -7, 3.5 and then 0
      // px, a quarter of the move each.
      const double q = v < 0.25 ? 1 : v < 0.5 ? -1 : v < 0.75 ? 0.5 : 0;
      pose.dx = 7 * g * q;
      break;
    }
    case LiquidStyle::candy:
    case LiquidStyle::clay: {
      const double q = style == LiquidStyle::candy ? std::sin(3 * phi) * 0.16
                                                   : std::sin(2.5 * phi) * 0.12;
      pose.sx = 1 + q * g * k;
      pose.sy = 1 - q * g * k;
      break;
    }
    case LiquidStyle::retro:
      // The elapsed time goes in as seconds but the length as milliseconds.
      pose.dx = artFor(style).retroShake(v * s.reactMs / 1000.0, 4 * g, s.reactMs);
      break;
    case LiquidStyle::stained: pose.dx = std::sin(2 * phi) * 8 * g * k; break;
    case LiquidStyle::sunset: pose.dx = std::sin(2 * phi) * 7 * g * k; break;
    case LiquidStyle::ink:
    case LiquidStyle::cosmic:
    case LiquidStyle::holo:
    case LiquidStyle::origami: pose = artFor(style).jolt(v, k, g); break;
  }
  return pose;
}

}  // namespace qv::stage
