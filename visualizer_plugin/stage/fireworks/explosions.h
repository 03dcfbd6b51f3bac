// Fireworks: the explosion factory (from a touch, a reaction blast or a
// show cue), rockets that fly each explosion from the bottom centre to its
// burst point, bursts that fill the spark pool by pattern and shell kind,
// and the active explosions that pull, sub-burst, emit and light the scene.
#pragma once

#include <cstdint>
#include <memory>

#include "visualizer_plugin/stage/stage_state.h"

namespace qvv {

inline constexpr int kShellKinds = 8;
inline constexpr int kBurstPatterns = 10;
// Queued explosions waiting for a rocket; the oldest that is not a show
// cue goes when a flood of blasts would pass this.
inline constexpr std::size_t kMaxQueuedExplosions = 64;

const char* shellKindName(int kind);
const char* burstPatternName(int pattern);
double patternHue(int pattern);

// The random shell of step 1 (kind, size, speed, angle, life, intensity, a
// draw not kept, spark size factor, life factor), in that draw order.
void drawShell(StageRandom& random, Explosion& shell);
// The shell colour of a pattern and kind (kind 5 takes one draw).
void shellColour(StageRandom& random, int kind, int pattern, Explosion& shell);

// x and y are viewport units from the top left; the explosion is queued for
// a rocket and announced with "click-fx-label".
std::shared_ptr<Explosion> createExplosion(StageState& state, double x, double y, bool held,
                                           const ShowCue* cue);
// count < 0: the full budget (10000, lite 1200).
void spawnBurst(StageState& state, double x, double y, int pattern, const Explosion& explosion,
                const std::shared_ptr<Explosion>& reference, int count);
void updateRockets(StageState& state, double dt);
// Steps 1 to 4 of the sparks phase: pull, sub-bursts, held emission, light.
void updateExplosions(StageState& state, double dt);

struct Point2 {
  double x = 0;
  double y = 0;
};
// Where a kind 3 explosion's cascade is at that age.
Point2 cascadePosition(const StageState& state, const Explosion& e, double age);
inline int burstBudget(const StageState& state) {
  return state.lite ? 1200 : 10000;
}

}  // namespace qvv
