#include "visualizer_plugin/stage/fireworks/spark_pool.h"

namespace qvv {

void resetPools(StageState& state) {
  FireworksState& f = state.fireworks;
  SparkPool& s = f.sparks;
  const std::size_t n = sparkCapacity(state.lite);
  s = SparkPool{};
  s.capacity = n;
  s.primary = primaryCapacity(state.lite);
  s.position.assign(n * 3, 0.0f);
  s.velocity.assign(n * 3, 0.0f);
  s.color.assign(n * 3, 0.0f);
  s.life.assign(n, 0.0f);
  s.maxLife.assign(n, 0.0f);
  s.size.assign(n, 0.0f);
  s.temperature.assign(n, 0.0f);
  s.type.assign(n, 0.0f);
  s.sparkClass.assign(n, 0);
  s.crackles.assign(n, 0);
  s.crackleTimer.assign(n, 0.0f);
  s.explosion.assign(n, nullptr);
  s.phase.assign(n, 0.0f);
  s.strobePhase.assign(n, 0.0f);
  s.brightness.assign(n, 0.0f);
  s.primaryCursor = 0;
  s.childCursor = s.primary;

  SmokePuffs& p = f.puffs;
  const std::size_t puffs = puffCapacity(state.lite);
  p = SmokePuffs{};
  p.capacity = puffs;
  p.position.assign(puffs * 3, 0.0f);
  p.age.assign(puffs, 100.0f);
  p.size.assign(puffs, 0.0f);
  p.birthSize.assign(puffs, 0.0f);
  p.density.assign(puffs, 0.0f);

  f.sparkTime = 0;
  f.active.clear();
  f.launchQueue.clear();
  f.rockets.clear();
  f.maxRockets = rocketCapacity(state.lite);
  RocketRender& r = f.rocketRender;
  const std::size_t rockets = f.maxRockets;
  r = RocketRender{};
  r.capacity = rockets;
  r.position.assign(rockets * 3, 0.0f);
  r.color.assign(rockets * 3, 0.0f);
  r.size.assign(rockets, 0.0f);
  r.brightness.assign(rockets, 0.0f);
  r.temperature.assign(rockets, 0.0f);
  r.type.assign(rockets, 0.0f);
  r.phase.assign(rockets, 0.0f);
  r.strobePhase.assign(rockets, 0.0f);
  f.lights = BurstLights{};
  state.look.warpCount = 0;
}

}  // namespace qvv
