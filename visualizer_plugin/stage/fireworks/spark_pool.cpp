/*
 * Simulates the sparks and the rocket smoke puffs in pools of fixed size that are reused rather
 * than grown. resetPools must run first, since it sizes the arrays and places the cursors. The
 * emitters write new particles into slots, and updateSparks and updateSmokePuffs move and fade
 * them, reading the wind and smoke fields without changing them. A spark is alive while its life
 * is above zero, a puff while its density is above 0.0002. Sparks are updated in parallel, but
 * children are spawned afterwards on the calling thread.
 */
#include "visualizer_plugin/stage/fireworks/spark_pool.h"

#include <algorithm>
#include <cmath>

#include "visualizer_plugin/stage/camera.h"

namespace qvv {

namespace {

// The per-frame factors, computed once from dt and read by every slot.
struct SparkStep {
  double dt = 0;
  double t = 0;  // stage spark time
  double energy = 0;
  float drag[5] = {};
  float windK[5] = {};  // by class; class 0 of type 12 apart
  float windKPeony = 0;
  float sizeDecayPeony = 0;
  float sizeDecayPlain = 0;
  float sizeDecayOther = 0;
  // The world size is kept in both precisions: the double goes into the grid lookup, the float
  // into the velocity sums.
  double worldWidth = 1;
  double worldHeight = 1;
  float worldWidthF = 1;
  float worldHeightF = 1;
  float jitterTime = 0;   // t · 1.4
  float twinkleTime = 0;  // 9 t
  int gridWidth = 0;
  int gridHeight = 0;
  const WindState* wind = nullptr;
  const SmokeState* smoke = nullptr;
};

// Vertical acceleration in world units per second squared, positive upward. Class 0 rises unless
// its type says otherwise, faster with a louder voice: 1.2 at energy 0, 1.8 at energy 1.
double gravity(std::uint8_t sparkClass, float type, double energy) {
  switch (sparkClass) {
    case 0:
      if (type == 12) return -0.12;
      if (type == 11) return -1.8;
      if (type == 8) return -1.5;
      return 1.2 + 0.6 * energy;  // buoyant
    case 1:
      return -4.5;
    case 2:
      return -0.8;
    case 3:
      return -2.6;
    default:
      return -0.45;
  }
}

// Single precision throughout: the pool's own precision, and half the cost
// of the transcendental functions for 30,000 sparks a frame.
void updateSlot(SparkPool& p, std::size_t i, const SparkStep& k) {
  // Written as a negation so that a NaN life counts as dead too. A dead slot gives up its firework
  // reference, so the pool does not keep a finished firework in memory. The function writes to
  // slot i alone, which is what allows the parallel loop.
  if (!(p.life[i] > 0)) {
    p.brightness[i] = 0;
    p.explosion[i].reset();
    return;
  }
  const float dt = static_cast<float>(k.dt);
  p.life[i] -= dt;
  // Life may drop below zero in this step. The cap at 1 then makes the brightness zero in the same
  // frame and keeps the base of the power below from going negative.
  const float age = std::min(1.0f, 1.0f - p.life[i] / p.maxLife[i]);
  // The factor tables have five entries, so a higher class uses the last one.
  const std::uint8_t c = std::min<std::uint8_t>(p.sparkClass[i], 4);
  const float type = p.type[i];
  float* v = &p.velocity[i * 3];
  float* x = &p.position[i * 3];
  v[0] *= k.drag[c];
  v[1] *= k.drag[c];
  if (type == 12) v[2] *= k.drag[c];
  // The random phase keeps neighbouring sparks from swaying together. Classes 2 and 4, the glitter
  // children, sway a fifth as much.
  v[0] += std::sin(p.phase[i] + k.jitterTime) * dt * (c == 2 || c == 4 ? 0.18f : 0.9f);
  v[1] += static_cast<float>(gravity(c, type, k.energy)) * dt;
  const int cell =
      gridCell(x[0] / k.worldWidth + 0.5, x[1] / k.worldHeight + 0.5, k.gridWidth, k.gridHeight);
  // A negative cell means outside the grid, where neither wind nor smoke acts on the spark.
  if (cell >= 0) {
    const auto ci = static_cast<std::size_t>(cell);
    const float wk = (c == 0 && type == 12) ? k.windKPeony : k.windK[c];
    // Closes part of the gap between the spark's velocity and the wind's, which is stored in view
    // widths per second and so scaled to world units. In a step of 0.05 s class 2 closes 1 -
    // exp(-0.09), about 8.6%, and type 12 about 1%.
    v[0] += (k.wind->u[ci] * k.worldWidthF - v[0]) * wk;
    v[1] += (k.wind->v[ci] * k.worldHeightF - v[1]) * wk;
    // This is 1 - exp(-x), but expm1 keeps its digits when x is tiny, as it is here in single
    // precision. Denser smoke drags the spark along more strongly, and zero density not at all.
    const float sc = -std::expm1(-k.smoke->density[ci] * dt * 0.22f);
    v[0] += (k.smoke->u[ci] * k.worldWidthF - v[0]) * sc;
    v[1] += (k.smoke->v[ci] * k.worldHeightF - v[1]) * sc;
  }
  if (const std::shared_ptr<Explosion>& e = p.explosion[i]) {
    if (e->held) {
      v[0] += static_cast<float>(e->pullX) * dt;
      v[1] += static_cast<float>(e->pullY) * dt;
    } else {
      // Once the firework is let go the spark drops it for good and flies free. The reference e
      // names this same slot, so it must not be used after the reset.
      p.explosion[i].reset();
    }
  }
  x[0] += v[0] * dt;
  x[1] += v[1] * dt;
  x[2] += v[2] * dt;
  const float rest = 1 - age;
  p.temperature[i] = std::max(0.0f, std::pow(rest, 0.85f));
  // (1 − age)^1.5 · min(1, 18 age) · 0.5
  float brightness =
      std::max(0.0f, rest * std::sqrt(std::max(rest, 0.0f)) * std::min(1.0f, 18 * age) * 0.5f);
  if (c != 0) {
    // The sixth power turns the sine into short flashes over a dim base: the factor is 1.6 at the
    // peak, but only about 0.58 at w = 0.5.
    const float w = 0.5f + 0.5f * std::sin(p.phase[i] + k.twinkleTime);
    const float w3 = w * w * w;
    brightness *= (0.35f + 0.65f * w3 * w3) * 1.6f;
  }
  // Replaces the value above, twinkle included, with a curve that stays bright until late: at half
  // its life a type 12 spark has 0.74, a plain class 0 spark 0.18.
  if (type == 12) {
    const float a3 = age * age * age;
    brightness = (1 - a3 * a3) * std::min(1.0f, 15 * age) * 0.75f;
  }
  p.brightness[i] = brightness;
  p.size[i] *= type == 12 ? k.sizeDecayPeony : (c == 0 ? k.sizeDecayPlain : k.sizeDecayOther);
}

}  // namespace

void resetPools(StageState& state) {
  FireworksState& f = state.fireworks;
  SparkPool& s = f.sparks;
  const std::size_t n = sparkCapacity(state.lite);
  // Assigning an empty pool first drops the old arrays together with the firework references in
  // them.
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
  // Children have a ring of their own, slots 18000 to 29999 in full quality and 1800 to 2999 in
  // lite, so glitter can't push out primary sparks.
  s.childCursor = s.primary;

  SmokePuffs& p = f.puffs;
  const std::size_t puffs = puffCapacity(state.lite);
  p = SmokePuffs{};
  p.capacity = puffs;
  p.position.assign(puffs * 3, 0.0f);
  p.age.assign(puffs, 100.0f);
  p.size.assign(puffs, 0.0f);
  p.birthSize.assign(puffs, 0.0f);
  // Zero density is what marks a puff as free for emitSmokeTrail.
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

// Hands out slots in a ring without checking whether they are alive, so a full pool loses its
// oldest primary spark. The primary count must not be zero, as it is the divisor.
std::size_t takePrimarySlot(SparkPool& pool) {
  const std::size_t slot = pool.primaryCursor;
  pool.primaryCursor = (pool.primaryCursor + 1) % pool.primary;
  return slot;
}

void emitTrailSpark(StageState& state, double x, double y, double vx, double vy) {
  SparkPool& p = state.fireworks.sparks;
  StageRandom& r = state.random;
  const std::size_t i = takePrimarySlot(p);
  const double speed = std::hypot(vx, vy);
  double nx = 1;
  double ny = 0;
  // (nx, ny) is the unit vector across the flight path. A nearly motionless source keeps (1, 0),
  // which avoids dividing by zero.
  if (speed > 0.001) {
    nx = -vy / speed;
    ny = vx / speed;
  }
  const double offset = (nextRandom(r) - 0.5) * FireworksState::kTrailWidth * 0.3;
  p.position[i * 3] = static_cast<float>(x + nx * offset);
  p.position[i * 3 + 1] = static_cast<float>(y + ny * offset);
  p.position[i * 3 + 2] = 0;
  const double side = (nextRandom(r) - 0.5) * 0.72;
  p.velocity[i * 3] = static_cast<float>(nx * side - 0.025 * vx);
  // The absolute value sends the spark downward whether the rocket climbs or falls: vy = 40 or -40
  // both give -1.4 before the sideways part.
  p.velocity[i * 3 + 1] = static_cast<float>(ny * side - 0.025 * std::abs(vy) - 0.4);
  p.velocity[i * 3 + 2] = 0;
  p.color[i * 3] = 1;
  p.color[i * 3 + 1] = static_cast<float>(0.58 + 0.2 * nextRandom(r));
  p.color[i * 3 + 2] = 0.12f;
  p.life[i] = p.maxLife[i] = static_cast<float>(0.45 + 0.45 * nextRandom(r));
  p.size[i] = static_cast<float>(0.8 + 0.35 * nextRandom(r));
  p.temperature[i] = 0.85f;
  p.type[i] = 8;
  p.sparkClass[i] = 0;
  // A reused slot still holds its former spark's values, so the crackle flag and the firework
  // reference have to be cleared as well.
  p.crackles[i] = 0;
  p.crackleTimer[i] = 0;
  p.explosion[i].reset();
  p.phase[i] = static_cast<float>(100 * nextRandom(r));
  p.strobePhase[i] = 0;
  p.brightness[i] = 0.6f;
}

// Drops one child where the parent was overshoot seconds ago, going back along its current
// velocity. The parent must be a primary slot, so that the child's slot can't be the same one.
void spawnGlitter(StageState& state, std::size_t parent, double overshoot) {
  SparkPool& p = state.fireworks.sparks;
  StageRandom& r = state.random;
  const std::size_t i = p.childCursor;
  p.childCursor = p.childCursor + 1 >= p.capacity ? p.primary : p.childCursor + 1;
  for (int k = 0; k < 3; ++k) {
    const std::size_t a = parent * 3 + static_cast<std::size_t>(k);
    const std::size_t b = i * 3 + static_cast<std::size_t>(k);
    p.position[b] = static_cast<float>(p.position[a] - p.velocity[a] * overshoot);
    p.velocity[b] = p.velocity[a] * 0.12f;
    p.color[b] = p.color[a];
  }
  // Makes the child fall at 0.3 or more even if its parent is still climbing.
  p.velocity[i * 3 + 1] = std::min(p.velocity[i * 3 + 1], -0.3f);
  p.type[i] = p.type[parent];
  const bool brocade = p.sparkClass[parent] == 3;
  p.life[i] = p.maxLife[i] =
      static_cast<float>(brocade ? 3.5 + 2 * nextRandom(r) : 1.5 + 1.1 * nextRandom(r));
  p.size[i] = static_cast<float>(0.8 + 0.5 * nextRandom(r));
  p.temperature[i] = 0.6f;
  p.phase[i] = static_cast<float>(100 * nextRandom(r));
  p.strobePhase[i] = 0;
  p.sparkClass[i] = brocade ? 4 : 2;
  // Children never crackle themselves, so glitter can't multiply.
  p.crackles[i] = 0;
  p.crackleTimer[i] = 0;
  p.explosion[i].reset();
  p.brightness[i] = 0.45f;
}

void updateSparks(StageState& state, double dt) {
  FireworksState& f = state.fireworks;
  SparkPool& p = f.sparks;
  SparkStep k;
  k.dt = dt;
  k.t = f.sparkTime;
  k.energy = state.voice.energy;
  const double drag[5] = {1.4, 0.65, 1.1, 0.65, 1.1};
  const double wind[5] = {0.9, 0.65, 1.8, 0.65, 1.8};
  for (int c = 0; c < 5; ++c) {
    // The exponentials make the result independent of the frame rate: two steps of 0.01 s slow a
    // spark exactly as much as one of 0.02 s, apart from rounding.
    k.drag[c] = static_cast<float>(std::exp(-drag[c] * dt));
    k.windK[c] = static_cast<float>(1 - std::exp(-wind[c] * dt));
  }
  k.windKPeony = static_cast<float>(1 - std::exp(-0.2 * dt));
  k.sizeDecayPeony = static_cast<float>(std::exp(-0.015 * dt));
  k.sizeDecayPlain = static_cast<float>(std::exp(-0.22 * dt));
  k.sizeDecayOther = static_cast<float>(std::exp(-0.08 * dt));
  k.worldWidth = state.look.worldSize[0];
  k.worldHeight = state.look.worldSize[1];
  k.worldWidthF = static_cast<float>(k.worldWidth);
  k.worldHeightF = static_cast<float>(k.worldHeight);
  k.jitterTime = static_cast<float>(k.t * 1.4);
  k.twinkleTime = static_cast<float>(9 * k.t);
  k.gridWidth = state.fieldWidth;
  k.gridHeight = state.fieldHeight;
  k.wind = &state.wind;
  k.smoke = &state.smoke;
  // This has to finish before the crackle loop, which reads the moved parents and writes child
  // slots.
  parallelFor(p.capacity, [&p, &k](std::size_t i) { updateSlot(p, i, k); });
  // Crackle on this thread: children take the child ring's cursor.
  const double interval = crackleInterval(state);
  for (std::size_t i = 0; i < p.primary; ++i) {
    if (!p.crackles[i] || !(p.life[i] > 0)) continue;
    double timer = p.crackleTimer[i] + dt;
    // A long frame may owe several children. With an interval of 0.05 and a timer of 0.12 they are
    // placed 0.07 and 0.02 s back along the path, and 0.02 is carried over. The interval must be
    // above zero for the loop to end.
    while (timer >= interval) {
      timer -= interval;
      spawnGlitter(state, i, timer);
    }
    p.crackleTimer[i] = static_cast<float>(timer);
  }
  f.sparkTime += dt;
}

void emitSmokeTrail(StageState& state, double x0, double y0, double x1, double y1) {
  SmokePuffs& p = state.fireworks.puffs;
  if (p.capacity == 0) return;
  const double length = std::hypot(x1 - x0, y1 - y0);
  // One puff per 4 pixels of a view 1080 high: a stretch of a tenth of the view height gets 27
  // puffs, and one of no length still gets 1.
  const int count =
      std::max(1, static_cast<int>(std::ceil(length / state.look.worldSize[1] * 1080 * 0.25)));
  for (int i = 0; i < count; ++i) {
    std::size_t found = p.capacity;
    // The search starts after the puff placed last, where a free slot is likely, and goes round
    // the pool once at most.
    for (std::size_t n = 0; n < p.capacity; ++n) {
      const std::size_t at = (p.cursor + n) % p.capacity;
      if (p.density[at] <= 0.0002f) {
        found = at;
        break;
      }
    }
    if (found == p.capacity) return;  // every puff in use: nothing is overwritten
    // Puffs sit in the middle of equal parts, two of them at 0.25 and 0.75, so joining stretches
    // don't double up at their ends.
    const double t = (i + 0.5) / count;
    p.position[found * 3] = static_cast<float>(x0 + (x1 - x0) * t);
    p.position[found * 3 + 1] = static_cast<float>(y0 + (y1 - y0) * t);
    p.position[found * 3 + 2] = 0;
    p.age[found] = 0;
    p.size[found] = p.birthSize[found] = static_cast<float>(3 + 3 * nextRandom(state.random));
    p.density[found] = 0.18f;
    p.cursor = (found + 1) % p.capacity;
  }
}

void updateSmokePuffs(StageState& state, double dt) {
  FireworksState& f = state.fireworks;
  SmokePuffs& p = f.puffs;
  f.smokePassScale = state.height / 1080 * state.camera.drawnScale();
  const double W = state.look.worldSize[0];
  const double H = state.look.worldSize[1];
  for (std::size_t i = 0; i < p.capacity; ++i) {
    if (p.density[i] <= 0.0002f) {
      p.density[i] = 0;
      continue;
    }
    p.age[i] = static_cast<float>(p.age[i] + dt);
    float* x = &p.position[i * 3];
    const int cell = gridCell(x[0] / W + 0.5, x[1] / H + 0.5, state.fieldWidth, state.fieldHeight);
    if (cell >= 0) {
      const auto c = static_cast<std::size_t>(cell);
      // Puffs take 55% of the wind plus the whole smoke flow; the 0.002 below adds a slow rise.
      // Outside the grid they stay in place but go on ageing.
      x[0] = static_cast<float>(x[0] + (state.wind.u[c] * 0.55 + state.smoke.u[c]) * W * dt);
      x[1] =
          static_cast<float>(x[1] + (state.wind.v[c] * 0.55 + state.smoke.v[c] + 0.002) * H * dt);
    }
    p.size[i] = static_cast<float>(p.birthSize[i] + 6 * std::max(0.0, p.age[i] - 0.5));
    const double ratio = p.birthSize[i] / p.size[i];
    // Density falls with the square of the growth, as if the same smoke covered a larger area. A
    // puff born at size 4 is 16 wide at age 2.5, leaving 0.18 / 16 = 0.011. It becomes free at 30
    // times its birth size, after about 15 s for size 3 and 29.5 s for size 6.
    p.density[i] = static_cast<float>(0.18 * ratio * ratio);
  }
}

}  // namespace qvv
