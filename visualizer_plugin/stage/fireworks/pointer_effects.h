// Touches that hold fireworks, the hovering pointer's smoothed point, the
// click effect choice and the seeded reaction blasts of other participants.
#pragma once

#include "visualizer_plugin/stage/stage_state.h"

namespace qvv {

// Part of the stage configure: pointers, hover, tracked points and any show
// plan are forgotten (without a status event).
void resetFireworksState(StageState& state);

}  // namespace qvv
