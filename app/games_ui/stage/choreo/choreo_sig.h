// The motion signature of a liquid style: how its pieces wind up, fly,
// land and settle, and how long its elements jolt. Game views read it for
// their own piece motion too.
#pragma once

#include <optional>

#include "games_ui/stage/fx/easing.h"
#include "games_ui/stage/model/stage_enums.h"

namespace qv::stage {

struct ChoreoSig {
  int windUpMs = 70;
  int travelMs = 300;
  EaseCurve curve;
  double peakScale = 1.2;
  double arc = 0.1;  // of the flight distance, at mid-flight
  double stretch = 0;
  int trail = 3;  // trail points kept in flight; 0 for none
  double squash = 0.1;
  double damping = 9;  // per second
  double wobble = 12;  // radians per second
  int hitStopMs = 30;
  int reactMs = 320;

  // The style's constant; the last row of the table without a style.
  static const ChoreoSig& of(std::optional<LiquidStyle> style) noexcept;
};

}  // namespace qv::stage
