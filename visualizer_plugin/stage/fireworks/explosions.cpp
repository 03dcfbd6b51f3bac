/*
 * Carries each firework from creation to burnout through the lists in state.fireworks.
 * createExplosion fills an Explosion and queues it; updateRockets flies it to its burst point,
 * moves it to the active list and fires its first burst; updateExplosions then ages it, adds later
 * sparks and drops it once its time has run out. Both updates write their bursts through
 * spawnBurst, which takes slots from the shared spark pool. Queue, rocket and active list pass on
 * one shared Explosion, so a change through one pointer shows in the others. Random values come
 * from state.random, so an added or reordered draw changes those that follow.
 */
#include "visualizer_plugin/stage/fireworks/explosions.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "visualizer_plugin/stage/fireworks/spark_pool.h"
#include "visualizer_plugin/stage/frame_driver.h"

namespace qvv {

namespace {

constexpr double kBurstPi = std::numbers::pi;
constexpr double kBurstTurn = 2 * std::numbers::pi;

// A spark's speed is base + spread × a draw between 0 and 1, so {4, 8} gives 4 to 12.
struct PatternSpeed {
  double base;
  double spread;
};
// Indexed by pattern. kBurstPatterns also sizes the name and hue tables; raising it without adding
// entries would leave zeros or null names at their ends.
constexpr PatternSpeed kPatternSpeed[kBurstPatterns] = {
    {4, 8}, {10, 18}, {6, 12}, {14, 22}, {7, 14}, {8, 10}, {3, 6}, {12, 6}, {5, 10}, {6, 12}};

// Deals each run of ten sparks 3 : 3 : 4 over the three layers: last digits 0 to 2, 3 to 5 and 6
// to 9.
int layerOf(int i) {
  const int d = i % 10;
  return d < 3 ? 0 : d < 6 ? 1 : 2;
}

// The spark's rank among those of its own layer, from 0 without gaps. Spark 17 is in layer 2 and
// gets 7 + 4 − 6 = 5, after 6, 7, 8, 9 and 16.
int indexInLayer(int i, int layer) {
  if (layer == 2) return i % 10 + 4 * (i / 10) - 6;
  return i % 10 + 3 * (i / 10) - 3 * layer;
}

// Must agree with layerOf: a count of 25 gives 9 + 8 + 8, the incomplete last ten filling layer 0
// first.
int sparksInLayer(int count, int layer) {
  const int tens = count / 10;
  const int rest = count % 10;
  if (layer == 0) return 3 * tens + std::min(rest, 3);
  if (layer == 1) return 3 * tens + std::clamp(rest - 3, 0, 3);
  return 4 * tens + std::max(rest - 6, 0);
}

// Runs after each push. When all the older entries are show cues, the entry dropped is the one
// just queued; a queue of show cues alone may outgrow the bound.
void keepQueueBounded(FireworksState& f) {
  while (f.launchQueue.size() > kMaxQueuedExplosions) {
    const auto oldest = std::find_if(f.launchQueue.begin(), f.launchQueue.end(),
                                     [](const auto& e) { return !e->fromShow; });
    if (oldest == f.launchQueue.end()) return;  // show cues are never dropped
    f.launchQueue.erase(oldest);
  }
}

}  // namespace

const char* shellKindName(int kind) {
  static const char* const names[kShellKinds] = {
      "Swirling embers",          "Hollow blast wave",         "Ember clusters",
      "Traveling spiral cascade", "Willow falling glitter",    "Brocade silver / gold",
      "Strobe clusterburst",      "Chrysanthemum double peony"};
  // An index outside the table gives an empty string, not null, so createExplosion can build its
  // label from the result.
  return kind >= 0 && kind < kShellKinds ? names[kind] : "";
}

const char* burstPatternName(int pattern) {
  static const char* const names[kBurstPatterns] = {
      "Void Singularity Embers",    "Cryogenic Frost Shards",   "Prismatic Chromatic Motes",
      "Tesla Needle Spores",        "Solar Prominence Ribbon",  "Superfluid Quantum Helix",
      "Bioluminescent Spore Bloom", "Gravitational Wave Drift", "Molten Slag Cascade",
      "Nebular Vapor Fountain"};
  return pattern >= 0 && pattern < kBurstPatterns ? names[pattern] : "";
}

double patternHue(int pattern) {
  static const double hues[kBurstPatterns] = {0.025, 0.52, 0.76, 0.61,  0.11,
                                              0.46,  0.32, 0.72, 0.065, 0.88};
  return pattern >= 0 && pattern < kBurstPatterns ? hues[pattern] : 0;
}

// Leaves the colour to shellColour, which needs the final kind, and createExplosion may still
// replace the kind drawn here.
void drawShell(StageRandom& r, Explosion& s) {
  s.kind = static_cast<std::int32_t>(std::floor(8 * nextRandom(r)));
  s.size = 0.065 + 0.075 * nextRandom(r);
  s.speed = 0.65 + 0.8 * nextRandom(r);
  s.angle = kBurstTurn * nextRandom(r);
  s.life = 4.5 + 3.5 * nextRandom(r);
  s.intensity = 0.65 + 0.45 * nextRandom(r);
  (void)nextRandom(r);  // drawn, not kept
  s.sparkSizeFactor = 0.75 + 0.5 * nextRandom(r);
  s.lifeFactor = 0.8 + 0.5 * nextRandom(r);
}

// Kinds 4 to 7 have hues of their own; the others take the pattern's. The pattern's saturation
// reaches kind 4 and the default case only.
void shellColour(StageRandom& r, int kind, int pattern, Explosion& s) {
  const double saturation = pattern == 1 ? 0.55 : 0.85;
  switch (kind) {
    case 4:
      s.hue = 0.12, s.saturation = saturation, s.lightness = 0.62;
      break;
    case 5:
      if (nextRandom(r) < 0.5) {
        s.hue = 0.12, s.saturation = 0.78, s.lightness = 0.70;  // gold
      } else {
        s.hue = 0.58, s.saturation = 0.06, s.lightness = 0.85;  // silver
      }
      break;
    case 6:
      s.hue = 0.58, s.saturation = 0.18, s.lightness = 0.80;
      break;
    case 7:
      s.hue = 0.12, s.saturation = 0.65, s.lightness = 0.72;
      break;
    default:
      s.hue = patternHue(pattern), s.saturation = saturation, s.lightness = 0.62;
  }
}

std::shared_ptr<Explosion> createExplosion(StageState& state, double x, double y, bool held,
                                           const ShowCue* cue) {
  StageRandom& r = state.random;
  auto e = std::make_shared<Explosion>();
  if (!cue) {
    // The index moves on before it is used, so with ten patterns 9 is followed by 0.
    if (state.clickCycle) state.clickIndex = (state.clickIndex + 1) % kBurstPatterns;
    e->pattern = state.clickIndex;
    drawShell(r, *e);
    // Ten patterns share eight kinds, so patterns 8 and 9 come with kinds 0 and 1.
    if (state.clickCycle) e->kind = e->pattern % kShellKinds;
    // Overrides both the drawn and the cycled kind but leaves the pattern. It has to come before
    // shellColour, which chooses the colour by kind.
    if (state.forcedClickKind >= 0) e->kind = state.forcedClickKind;
    shellColour(r, e->kind, e->pattern, *e);
  } else {
    *e = cue->shell;
    e->pattern = cue->pattern;
  }
  // Drawn for a show cue too, although only the branch without a cue uses it.
  const double r0 = nextRandom(r);
  // The second hue lies a quarter to three quarters of the colour circle from the first, so the
  // two inner layers of kind 7 never match: 0.9 with a draw of 0.5 gives 1.4, wrapped to 0.4.
  if (!cue) e->layerHues = {r0, std::fmod(r0 + 0.25 + 0.5 * nextRandom(r), 1.0), 0.12};
  const Rgb light = hslToRgb(e->hue, e->saturation, e->lightness);
  e->lightColor = {light.r, light.g, light.b};
  postWorkerEvent(state, "click-fx-label",
                  std::string(shellKindName(e->kind)) + " \xC2\xB7 " + burstPatternName(e->pattern),
                  false);
  const double W = state.width;
  const double H = state.height;
  const double top = e->kind == 6 ? 0.3 : 1.0;  // strobes burst low
  // World coordinates have their origin at the centre of the view and y pointing up, hence the
  // flip of y. In a 1000 high viewport, y = 200 becomes 0.3 of the world height above the centre,
  // or 0.2 below it for kind 6.
  e->x = (x / W - 0.5) * state.look.worldSize[0];
  e->y = (std::min(1 - y / H, top) - 0.5) * state.look.worldSize[1];
  e->intensity *= 1 + 0.2 * state.voice.energy;
  e->light = 0;
  e->remaining = e->life;
  e->age = 0;
  e->held = held;
  e->emissionCarry = 0;
  e->fromShow = cue != nullptr;
  e->birthTime = state.fireworks.sparkTime;
  e->lastBurstX = e->x;
  e->lastBurstY = e->y;
  e->lastBurstAge = 0;
  // The burst at detonation counts as the first, so updateExplosions adds five more for kind 3.
  e->burstsDone = 1;
  e->subBurstInterval = cue ? cue->subBurstInterval : 0.32 + 0.14 * nextRandom(r);
  e->anchorX = e->x;
  e->anchorY = e->y;
  e->heldTime = 0;
  e->pullX = e->pullY = 0;
  e->exploded = false;
  // A silent rocket leaves no smoke or spark trail and is drawn dimmer; its burst is unchanged.
  e->silent = cue ? cue->silent : nextRandom(r) < 0.1;
  state.fireworks.launchQueue.push_back(e);
  keepQueueBounded(state.fireworks);
  return e;
}

// A straight drift along the explosion's angle plus a curl whose radius grows towards 0.45 of its
// scaled size. It depends on the age passed in and not on earlier calls, so updateExplosions can
// ask for a past moment. Age 0 gives the burst point itself, and after 3 seconds the path stands
// still.
Point2 cascadePosition(const StageState& state, const Explosion& e, double age) {
  const double tau = std::min(age, 3.0) * e.speed;
  const double s = state.look.worldSize[1] * e.size;
  const double swirl = 4 * tau + e.angle;
  const double curl = (1 - std::exp(-3 * tau)) * s * 0.45;
  return {e.x + std::cos(e.angle) * tau * s * 0.85 + std::cos(swirl) * curl,
          e.y + std::sin(e.angle) * tau * s * 0.85 + std::sin(swirl) * curl};
}

// Writes up to count sparks, each into a slot from takePrimarySlot. Every field set here must be
// set for each spark, since a slot can still hold an earlier spark's values. The pattern gives a
// first direction, speed, life and size, which the shell kind then adjusts or replaces.
void spawnBurst(StageState& state, double x, double y, int pattern, const Explosion& e,
                const std::shared_ptr<Explosion>& reference, int count) {
  SparkPool& p = state.fireworks.sparks;
  StageRandom& r = state.random;
  if (count < 0) count = burstBudget(state);
  const bool lite = state.lite;
  const int kind = e.kind;
  // Most sparks kind 7 shown in its two inner layers; they are few but large.
  const int caps[2] = {lite ? 28 : 48, lite ? 44 : 76};
  const int ring = lite ? 24 : 36;
  const double energy = state.voice.energy;
  const double interval = crackleInterval(state);
  // Scales speeds around a shell of size 0.1: sizes from 0.065 to 0.14 give 0.65 to 1.4.
  const double k = e.size / 0.1;
  const PatternSpeed speed = kPatternSpeed[std::clamp(pattern, 0, kBurstPatterns - 1)];
  const int inLayer[3] = {sparksInLayer(count, 0), sparksInLayer(count, 1),
                          sparksInLayer(count, 2)};
  for (int i = 0; i < count; ++i) {
    const int layer = layerOf(i);
    const int j = indexInLayer(i, layer);
    // With the full 10000 sparks, layers 0 and 1 hold 3000 each but fill only 48 and 76 slots.
    // Skipping before the first draw also leaves the random sequence untouched.
    if (kind == 7 && layer < 2 && j >= caps[layer]) continue;  // takes no slot
    const std::size_t s = takePrimarySlot(p);
    double px = x + 0.7 * (nextRandom(r) - 0.5);
    double py = y + 0.7 * (nextRandom(r) - 0.5);
    double pz = 2 * (nextRandom(r) - 0.5);
    float type = static_cast<float>(pattern);
    // Types 0 to 9 are the burst patterns; 10 to 12 mark the sparks of kinds 6 and 7.
    if (kind == 6) type = 10;
    if (kind == 7) type = layer < 2 ? 12 : 11;
    p.type[s] = type;
    // Sparks with the same i % 7 form one cluster and share a phase, give or take 0.06.
    p.strobePhase[s] = kind == 6
                           ? static_cast<float>((i % 7) * 2.399963 + e.angle - 11 * e.birthTime +
                                                0.12 * (nextRandom(r) - 0.5))
                           : 0.0f;
    // Only a held explosion is referenced, which keeps it alive while the slot points to it.
    // Otherwise the null clears what the slot's last spark may have left.
    p.explosion[s] = e.held ? reference : nullptr;
    std::uint8_t sparkClass = kind == 5 ? 3 : kind == 4 ? 1 : 0;
    bool crackles = false;
    // The smaller lite burst has twice the chance: about 75 of 1200 sparks crackle, against about
    // 312 of 10000.
    if (kind == 4 || kind == 5) crackles = nextRandom(r) < (lite ? 0.0625 : 0.03125);
    // A random start within the interval keeps the sparks from crackling all at once.
    p.crackleTimer[s] = static_cast<float>(nextRandom(r) * interval);
    p.phase[s] = static_cast<float>(100 * nextRandom(r));
    p.temperature[s] = static_cast<float>(0.7 + 0.4 * energy);
    double life = 1.8 + 1.5 * nextRandom(r);
    double size = 1 + 0.8 * nextRandom(r);
    // The pattern's direction and speed.
    const double v = speed.base + speed.spread * nextRandom(r);
    const double turns = pattern == 5 ? 2 : 1;
    // Spreads the sparks evenly round the circle by index; pattern 5 goes round twice. The
    // resulting u and w reach only kinds 0 and 2, as the other kinds set their own velocity below.
    const double angleI = kBurstTurn * turns * i / std::max(count, 1);
    double u = std::cos(angleI) * v;
    double w = std::sin(angleI) * v;
    if (pattern == 4) w += 4;
    // Folds the circle's upper half down, as pattern 9 folds the lower half up. The 1.5 added to
    // vy later can still lift the slowest of these sparks.
    if (pattern == 8) w = -std::abs(std::sin(angleI) * v) - 2;
    if (pattern == 9) w = std::abs(std::sin(angleI) * v) + 5;
    if (pattern == 1) size *= 0.8;
    if (pattern == 3) size *= 0.7;
    if (pattern == 6) life *= 1.4;
    double vz = 0.8 * (nextRandom(r) - 0.5);
    const double a = kBurstTurn * nextRandom(r);
    life *= e.lifeFactor;
    size *= e.sparkSizeFactor;
    double vx = 0;
    double vy = 0;
    if (kind == 1) {
      // The start is moved out along the same angle as the velocity, which leaves the centre of
      // the burst empty.
      px += std::cos(a) * 0.7 * k;
      py += std::sin(a) * 0.7 * k;
      const double s1 = (3 + 3 * nextRandom(r)) * e.speed * k;
      vx = std::cos(a) * s1;
      vy = std::sin(a) * s1;
    } else {
      const double lift = 0.24 + 0.1 * energy;
      vx = u * lift * e.speed * k;
      vy = (w * lift + 1.5) * e.speed * k;
    }
    if (kind == 2) {
      // About a fifth become slow, large, long-lived sparks and the rest fast, small, short-lived
      // ones.
      if (nextRandom(r) < 0.22) {
        vx *= 0.5, vy *= 0.5, life *= 1.35, size *= 2.6;
      } else {
        vx *= 1.4, vy *= 1.4, life *= 0.8, size *= 0.55;
      }
    } else if (kind == 3) {
      // The arms turn as the explosion ages, by 4 × 0.35 = 1.4 radians a second at speed 1, so
      // later bursts point elsewhere.
      const double b = e.speed * e.age * 4 + a;
      // Three arms a third of a turn apart; the random part of b blurs each over about 2.2
      // radians.
      const double c = (i % 3) * kBurstTurn / 3 + 0.35 * b;
      const double s3 = (2 + 3 * nextRandom(r)) * e.speed;
      // A unit push along the cascade's own angle, an outward part, and 0.6 of that sideways,
      // which bends the arms into a spiral.
      vx = std::cos(e.angle) + std::cos(c) * s3 - 0.6 * std::sin(c) * s3;
      vy = std::sin(e.angle) + 0.6 * std::cos(c) * s3 + std::sin(c) * s3;
    } else if (kind == 4 || kind == 5) {
      const double d = kBurstTurn * nextRandom(r);
      const double s4 = (2.5 + 3.5 * nextRandom(r)) * e.speed * k;
      vx = std::cos(d) * s4;
      vy = std::sin(d) * s4;
      // Assigned, not multiplied, so the pattern's changes to life and size are lost here and
      // lifeFactor has to be applied again.
      life = (3.5 + 2 * nextRandom(r)) * e.lifeFactor;
      size = 1 + 0.6 * nextRandom(r);
      if (kind == 5) {
        vx *= 0.8, vy *= 0.8;
        life = (5.5 + 2 * nextRandom(r)) * e.lifeFactor;
      }
    } else if (kind == 6) {
      const int cluster = i % 7;
      const double ca = kBurstTurn * cluster / 7 + e.angle;
      // The seven cluster centres lie at 0.6, 0.9 or 1.2 from the burst point, three times that
      // once the offset is tripled.
      px += std::cos(ca) * (0.6 + 0.3 * (cluster % 3));
      py += std::sin(ca) * (0.6 + 0.3 * (cluster % 3));
      vx = std::cos(a) * e.speed * 0.8;
      vy = std::sin(a) * e.speed * 0.8;
      life = 1.25 + 0.5 * nextRandom(r);
    } else if (kind == 7) {
      // Drops the random start offset and all depth, so the rings grow from one point and stay
      // flat.
      px = x, py = y, pz = 0, vz = 0;
      const int m = inLayer[layer];
      double angle = 0;
      double radius = 0;
      if (layer < 2) {
        // Divides by the sparks really shown, so the disc fills out to its edge whatever the
        // count.
        const int shown = std::min(m, caps[layer]);
        angle = j * 2.3999632297 + e.angle + 0.7 * layer;
        // With the golden angle as the step, the square root spreads the sparks evenly over the
        // disc: of 48, the first sits at 0.10 and the last at 0.995.
        radius = std::sqrt((j + 0.5) / std::max(1, shown));
      } else {
        const int q = j % ring;
        const int rho = j / ring;
        // How many sparks this spoke holds, rounded up. With 4000 sparks on 36 spokes, spokes 0 to
        // 3 hold 112 and the others 111, and each still spans 0.3 to 1.
        const int rings = (m - q + ring - 1) / ring;
        angle = kBurstTurn * q / ring + e.angle + 0.012 * (nextRandom(r) - 0.5);
        radius = 0.3 + 0.7 * (rho + 0.5) / std::max(1, rings);
      }
      // Radius becomes speed, so the three layers separate into nested rings as they fly.
      const double layerSpeed[3] = {1.8, 3.8, 8.5};
      vx = std::cos(angle) * radius * layerSpeed[layer] * e.speed * k;
      vy = std::sin(angle) * radius * layerSpeed[layer] * e.speed * k;
      if (layer == 2) {
        life = (5 + nextRandom(r)) * e.lifeFactor;
        sparkClass = 1;
        size = 1 + 0.2 * nextRandom(r);
        // The innermost spark of every spoke always crackles, and takes no draw for it.
        crackles = j < ring || nextRandom(r) < (lite ? 0.12 : 0.06);
      } else {
        life = (7 + 2 * nextRandom(r)) * 0.4 * e.lifeFactor;
        sparkClass = 0;
        crackles = false;
        size = 4 + nextRandom(r);
      }
    }
    // Colour.
    Rgb colour;
    if (kind == 7) {
      colour =
          hslToRgb(e.layerHues[static_cast<std::size_t>(layer)] + 0.015 * (nextRandom(r) - 0.5),
                   0.8, layer < 2 ? 0.72 : 0.68);
    } else {
      const double jitter = pattern == 2 && kind != 4 ? 0.22 : 0.025;
      // fmod keeps the sign of its argument, so the 1 is added first: 0.005 − 0.01 wraps to 0.995
      // instead of going negative.
      const double hue = std::fmod(e.hue + jitter * (nextRandom(r) - 0.5) + 1, 1.0);
      colour = hslToRgb(hue, e.saturation, e.lightness + 0.1 * (nextRandom(r) - 0.5));
    }
    // The offset from the burst point is tripled, and so is the velocity.
    p.position[s * 3] = static_cast<float>(x + 3 * (px - x));
    p.position[s * 3 + 1] = static_cast<float>(y + 3 * (py - y));
    p.position[s * 3 + 2] = static_cast<float>(3 * pz);
    p.velocity[s * 3] = static_cast<float>(3 * vx);
    p.velocity[s * 3 + 1] = static_cast<float>(3 * vy);
    // Depth keeps the speed it was drawn with; only x and y are tripled.
    p.velocity[s * 3 + 2] = static_cast<float>(vz);
    p.life[s] = p.maxLife[s] = static_cast<float>(life);
    p.size[s] = static_cast<float>(size);
    p.color[s * 3] = static_cast<float>(colour.r);
    p.color[s * 3 + 1] = static_cast<float>(colour.g);
    p.color[s * 3 + 2] = static_cast<float>(colour.b);
    p.sparkClass[s] = sparkClass;
    p.crackles[s] = crackles ? 1 : 0;
    p.brightness[s] = 0;  // the next update lights it
  }
}

// A rocket launched here also flies its first dt in the same call. Detonation needs the queue's
// Explosion alive from launch to burst, which the rocket's shared pointer ensures.
void updateRockets(StageState& state, double dt) {
  FireworksState& f = state.fireworks;
  const double H = state.look.worldSize[1];
  // 1. Launch what waits, while there is room in the sky.
  while (f.rockets.size() < f.maxRockets && !f.launchQueue.empty()) {
    Rocket rocket;
    rocket.explosion = std::move(f.launchQueue.front());
    f.launchQueue.pop_front();
    rocket.startY = -0.49 * H;
    const double distance = std::hypot(rocket.explosion->x, rocket.explosion->y - rocket.startY);
    // 45 units a second within limits: a distance of 36 takes 0.8 s, under 18 takes 0.4 s and over
    // 63 takes 1.4 s.
    rocket.duration = std::min(1.4, std::max(0.4, distance / 45));
    rocket.x = 0;
    rocket.y = rocket.startY;
    f.rockets.push_back(std::move(rocket));
  }
  // 2.
  std::fill(f.rocketRender.brightness.begin(), f.rocketRender.brightness.end(), 0.0f);
  // 3–5. Fly, trail, detonate; from the last to the first.
  const double trailRate = state.lite ? 70 : 180;
  // Going backwards lets the erase below shift only rockets already handled.
  for (std::size_t n = f.rockets.size(); n-- > 0;) {
    Rocket& rocket = f.rockets[n];
    Explosion& e = *rocket.explosion;
    const double px = rocket.x;
    const double py = rocket.y;
    rocket.age += dt;
    const double m = std::min(1.0, rocket.age / rocket.duration);
    // The square makes the rocket start slowly and speed up: halfway through its time it has
    // covered a quarter of the path. At m = 1 it is exactly on the burst point.
    rocket.x = m * m * e.x;
    rocket.y = rocket.startY + m * m * (e.y - rocket.startY);
    // The sine is zero at both ends, so wind bends the path without moving the launch or the
    // burst.
    if (!e.fromShow) rocket.x += std::sin(m * kBurstPi) * state.wind.speed * 0.025;
    if (!e.silent) {
      emitSmokeTrail(state, px, py, rocket.x, rocket.y);
      rocket.trailCarry += trailRate * dt;
      // The fraction is carried over, so the rate holds at any frame rate: 180 × 0.016 = 2.88
      // gives 2 sparks now and leaves 0.88.
      const int sparks = static_cast<int>(std::floor(rocket.trailCarry));
      rocket.trailCarry -= sparks;
      // Keeps the division finite when dt is zero.
      const double step = std::max(dt, 0.001);
      const double vx = (rocket.x - px) / step;
      const double vy = (rocket.y - py) / step;
      for (int j = 0; j < sparks; ++j) {
        // Spreads the sparks along the stretch flown this frame, so a fast rocket leaves no gaps.
        const double t = (j + 0.5) / sparks;
        emitTrailSpark(state, px + (rocket.x - px) * t, py + (rocket.y - py) * t, vx, vy);
      }
    }
    if (m >= 1) {
      // A copy, so e stays valid through the pushes and erases that follow.
      std::shared_ptr<Explosion> exploding = rocket.explosion;
      e.exploded = true;
      e.age = 0;
      // Replaces the time set at creation, so queueing and flight don't count; spawnBurst derives
      // the strobe phase from it.
      e.birthTime = f.sparkTime;
      e.lastBurstX = e.x;
      e.lastBurstY = e.y;
      f.active.push_back(exploding);
      // The oldest makes room. It loses its light and further bursts, while its sparks stay in the
      // pool.
      if (f.active.size() > state.explosionLimit) f.active.erase(f.active.begin());
      const int budget = burstBudget(state);
      // Kind 3 divides one budget over six bursts. The first rounds up: 1667 of 10000.
      spawnBurst(state, e.x, e.y, e.pattern, e, exploding, e.kind == 3 ? (budget + 5) / 6 : budget);
      f.rockets.erase(f.rockets.begin() + static_cast<long>(n));
    }
  }
  // 6. The render slots, in flying-list order.
  RocketRender& out = f.rocketRender;
  // Runs after the removals so the slots follow the final list. Rockets beyond the capacity still
  // fly but are not drawn, and unused slots stay dark from the fill above.
  for (std::size_t i = 0; i < f.rockets.size() && i < out.capacity; ++i) {
    const Rocket& rocket = f.rockets[i];
    out.position[i * 3] = static_cast<float>(rocket.x);
    out.position[i * 3 + 1] = static_cast<float>(rocket.y);
    out.position[i * 3 + 2] = 0;
    out.color[i * 3] = 1;
    out.color[i * 3 + 1] = 0.85f;
    out.color[i * 3 + 2] = 0.5f;
    out.size[i] = 1.4f;
    out.brightness[i] = rocket.explosion->silent ? 0.25f : 0.9f;
    out.temperature[i] = 1;
    out.phase[i] = static_cast<float>(i * 13.7);
    out.type[i] = 0;
    out.strobePhase[i] = 0;
  }
}

void updateExplosions(StageState& state, double dt) {
  FireworksState& f = state.fireworks;
  const double W = state.look.worldSize[0];
  const double H = state.look.worldSize[1];
  // 1. Fingers pull their exploded fireworks' sparks.
  for (PointerEntry& entry : f.pointers) {
    Explosion* e = entry.explosion.get();
    if (!e || !e->exploded) continue;
    const double dx = e->x - e->anchorX;
    const double dy = e->y - e->anchorY;
    const double d = std::hypot(dx, dy);
    // Also avoids dividing by a zero distance. Letting go or returning to the anchor restarts the
    // build-up.
    if (!e->held || d < 0.001) {
      e->heldTime = 0;
      e->pullX = e->pullY = 0;
      continue;
    }
    e->heldTime += dt;
    // Grows from 8 towards 40 with holding time and in full only from 0.35 of the world height:
    // after 1.5 s at half that distance, 28.2 × 0.5 = 14.1.
    const double strength = ((1 - std::exp(-e->heldTime / 1.5)) * 32 + 8) *
                            std::min(1.0, d / std::max(0.001, 0.35 * H));
    e->pullX = dx / d * strength;
    e->pullY = dy / d * strength;
  }
  // 2. Age, sub-bursts, held emission, light; newest first.
  const int budget = burstBudget(state);
  const double emission = state.lite ? 240 : 1200;
  for (std::size_t n = f.active.size(); n-- > 0;) {
    std::shared_ptr<Explosion> reference = f.active[n];
    Explosion& e = *reference;
    e.age += dt;
    if (e.kind == 3) {
      // A loop, so a long frame catches up on every burst it passed, each placed where the cascade
      // was when it fell due.
      while (e.burstsDone < 6 && e.age >= e.burstsDone * e.subBurstInterval) {
        const Point2 at = cascadePosition(state, e, e.burstsDone * e.subBurstInterval);
        // Hands out the remainder so the six bursts add up to the budget: 10000 leaves 4, and with
        // the first burst four get 1667 and two get 1666.
        const int count = budget / 6 + (e.burstsDone < budget % 6 ? 1 : 0);
        spawnBurst(state, at.x, at.y, e.pattern, e, reference, count);
        e.lastBurstX = at.x;
        e.lastBurstY = at.y;
        e.lastBurstAge = e.age;
        e.burstsDone += 1;
      }
    }
    if (e.held) {
      e.emissionCarry += emission * dt;
      const int sparks = static_cast<int>(std::floor(e.emissionCarry));
      e.emissionCarry -= sparks;
      if (sparks > 0) {
        const Point2 at = e.kind == 3 ? cascadePosition(state, e, e.age) : Point2{e.x, e.y};
        spawnBurst(state, at.x, at.y, e.pattern, e, reference, sparks);
      }
    } else {
      // Counts down only when not held, so a held explosion neither fades nor expires.
      e.remaining -= dt;
    }
    const double l = std::max(0.0, e.remaining / e.life);
    // A quick rise with age times a smooth fall over the remaining life, 0.5 at half life. It
    // reaches zero just as the explosion is removed.
    e.light = (1 - std::exp(-8 * e.age)) * e.intensity * l * l * (3 - 2 * l);
    if (e.remaining <= 0) f.active.erase(f.active.begin() + static_cast<long>(n));
  }
  // 3. The light list for the GPU, oldest first.
  BurstLights& lights = f.lights;
  // Entries past the count keep old values, so readers must stop at the count, which also goes to
  // look.warpCount.
  lights.count = static_cast<int>(std::min<std::size_t>(state.explosionLimit, f.active.size()));
  lights.count = std::min(lights.count, kMaxLights);
  for (int i = 0; i < lights.count; ++i) {
    const Explosion& e = *f.active[static_cast<std::size_t>(i)];
    const Point2 at = e.kind == 3 ? cascadePosition(state, e, e.age) : Point2{e.x, e.y};
    const float node[4] = {static_cast<float>(at.x / W + 0.5), static_cast<float>(at.y / H + 0.5),
                           static_cast<float>(std::min(e.age, e.life)),
                           static_cast<float>(e.light)};
    const float style[4] = {float(e.kind), float(e.size), float(e.speed), float(e.angle)};
    const float colour[4] = {float(e.lightColor[0]), float(e.lightColor[1]), float(e.lightColor[2]),
                             static_cast<float>(std::max(0.0, e.age - e.lastBurstAge))};
    // The place of the last burst, which for kind 3 stays behind while the node above moves along
    // the cascade.
    const float centre[4] = {static_cast<float>(e.lastBurstX / W + 0.5),
                             static_cast<float>(e.lastBurstY / H + 0.5),
                             static_cast<float>(1.5 * e.size), 0};
    std::copy(node, node + 4, lights.warpNodes[i]);
    std::copy(style, style + 4, lights.warpStyles[i]);
    std::copy(colour, colour + 4, lights.burstColors[i]);
    std::copy(centre, centre + 4, lights.burstCenters[i]);
  }
  state.look.warpCount = lights.count;
}

}  // namespace qvv
