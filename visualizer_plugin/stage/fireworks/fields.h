// The wind and smoke fields: a swinging breeze with gusts and drifting
// eddies that carries sparks, smoke and rockets, and a smoke density that
// sparks deposit, the wind carries away, that spreads and fades. Both step
// at 20 a second (12 in lite quality) and hand the GPU small RGBA8 images.
#pragma once

#include "visualizer_plugin/stage/stage_state.h"

namespace qvv {

void resetFields(StageState& state);
void stepWind(StageState& state, double dt);
void stepSmoke(StageState& state, double dt);

inline double fieldStep(const StageState& state) {
  return state.lite ? 1.0 / 12 : 1.0 / 20;
}

}  // namespace qvv
