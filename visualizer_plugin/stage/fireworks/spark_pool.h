// The spark pool: every firework particle in parallel arrays, a primary
// ring for bursts and trail sparks and a child ring for glitter, moved once
// a frame; and the rocket smoke puffs.
#pragma once

#include "visualizer_plugin/stage/stage_state.h"

namespace qvv {

// Sizes every array for the stage's quality and empties it, with the
// explosions, the launch queue and the rockets.
void resetPools(StageState& state);

}  // namespace qvv
