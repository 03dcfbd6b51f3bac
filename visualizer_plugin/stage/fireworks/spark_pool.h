// The spark pool: every firework particle in parallel arrays, a primary
// ring for bursts and trail sparks and a child ring for glitter, moved once
// a frame; and the rocket smoke puffs.
#pragma once

#include "visualizer_plugin/stage/stage_state.h"

namespace qvv {

// Sizes every array for the stage's quality and empties it, with the
// explosions, the launch queue and the rockets.
void resetPools(StageState& state);

// One primary slot: the one the cursor points at, the cursor advanced.
std::size_t takePrimarySlot(SparkPool& pool);
// A trail spark of a rocket at (x, y) moving with (vx, vy).
void emitTrailSpark(StageState& state, double x, double y, double vx, double vy);
// A glitter child of a crackling spark, placed back along its path.
void spawnGlitter(StageState& state, std::size_t parent, double overshoot);
// Steps 5 to 7 of the sparks phase: every slot (in parallel in full
// quality), crackle, and the stage spark time.
void updateSparks(StageState& state, double dt);
// Puffs along a rocket's path of this frame, one per 4 pixels of a
// 1080-pixel view; none overwritten when all are in use.
void emitSmokeTrail(StageState& state, double x0, double y0, double x1, double y1);
void updateSmokePuffs(StageState& state, double dt);

inline double crackleInterval(const StageState& state) {
  return state.lite ? 0.125 : 0.08;
}

}  // namespace qvv
