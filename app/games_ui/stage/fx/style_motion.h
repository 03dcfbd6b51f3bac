// The motion constants of each liquid style: how a pressed surface springs
// back, how surfaces enter (curve, length, stagger), how far a press
// squashes and how much a surface breathes while idle.
#pragma once

#include <optional>

#include "games_ui/stage/fx/easing.h"
#include "games_ui/stage/model/stage_enums.h"

namespace qv::stage {

struct MotionSpring {
  double mass = 1;
  double stiffness = 0;
  double damping = 0;
  friend bool operator==(const MotionSpring&, const MotionSpring&) = default;
};

struct MotionSpec {
  MotionSpring spring;
  EaseCurve entrance;
  int entranceMs = 0;
  int staggerMs = 0;
  double press = 0;
  double breathe = 0;

  // No style (flat, or off the stage): the neon row.
  static const MotionSpec& of(std::optional<LiquidStyle> style) noexcept;
  friend bool operator==(const MotionSpec&, const MotionSpec&) = default;
};

}  // namespace qv::stage
