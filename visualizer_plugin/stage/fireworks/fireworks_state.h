// The fireworks' data inside the stage state: the spark pool as parallel
// arrays, the rocket smoke puffs, explosions, rockets and their render
// slots, the burst lights for the GPU, pointers and the show plan.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace qvv {

// One firework, shared by the launch queue, its rocket, the active list,
// the finger holding it and the sparks attached to it (whose references
// are counted atomically by shared_ptr, also from the parallel update).
struct Explosion {
  // The shell (also what a show cue carries).
  std::int32_t kind = 0;
  double size = 0;
  double speed = 0;
  double angle = 0;
  double life = 0;
  double intensity = 0;
  double sparkSizeFactor = 1;
  double lifeFactor = 1;
  double hue = 0;
  double saturation = 0;
  double lightness = 0;
  std::array<double, 3> layerHues = {0.96, 0.57, 0.12};
  std::array<double, 3> lightColor = {0, 0, 0};
  // Its life.
  double x = 0;
  double y = 0;
  double light = 0;
  double remaining = 0;
  double age = 0;
  bool held = false;
  double emissionCarry = 0;
  std::int32_t pattern = 0;
  bool fromShow = false;
  double birthTime = 0;
  double lastBurstX = 0;
  double lastBurstY = 0;
  double lastBurstAge = 0;
  std::int32_t burstsDone = 1;
  double subBurstInterval = 0.4;
  double anchorX = 0;
  double anchorY = 0;
  double heldTime = 0;
  double pullX = 0;
  double pullY = 0;
  bool exploded = false;
  bool silent = false;
};

struct SparkPool {
  std::size_t capacity = 0;
  std::size_t primary = 0;      // slots 0 … primary−1; the child ring follows
  std::vector<float> position;  // 3 a slot
  std::vector<float> velocity;  // 3 a slot
  std::vector<float> color;     // 3 a slot
  std::vector<float> life;
  std::vector<float> maxLife;
  std::vector<float> size;
  std::vector<float> temperature;
  std::vector<float> type;
  std::vector<std::uint8_t> sparkClass;
  std::vector<std::uint8_t> crackles;
  std::vector<float> crackleTimer;
  std::vector<std::shared_ptr<Explosion>> explosion;
  std::vector<float> phase;
  std::vector<float> strobePhase;
  std::vector<float> brightness;
  std::size_t primaryCursor = 0;
  std::size_t childCursor = 0;
};

struct SmokePuffs {
  std::size_t capacity = 0;
  std::vector<float> position;  // 3 a puff, z unused
  std::vector<float> age;
  std::vector<float> size;
  std::vector<float> birthSize;
  std::vector<float> density;
  std::size_t cursor = 0;
};

struct Rocket {
  std::shared_ptr<Explosion> explosion;
  double startY = 0;
  double x = 0;
  double y = 0;
  double age = 0;
  double trailCarry = 0;
  double duration = 1;
};

// One slot per possible rocket, in the spark layout.
struct RocketRender {
  std::size_t capacity = 0;
  std::vector<float> position;
  std::vector<float> color;
  std::vector<float> size;
  std::vector<float> brightness;
  std::vector<float> temperature;
  std::vector<float> type;
  std::vector<float> phase;
  std::vector<float> strobePhase;
};

inline constexpr int kMaxLights = 12;

// What the GPU gets of the active explosions each frame.
struct BurstLights {
  float warpNodes[kMaxLights][4] = {};     // centre (0..1), age, light
  float warpStyles[kMaxLights][4] = {};    // kind, size, speed, angle
  float burstColors[kMaxLights][4] = {};   // rgb, seconds since the last sub-burst
  float burstCenters[kMaxLights][4] = {};  // last sub-burst centre, radius
  int count = 0;
};

struct ShowCue {
  double time = 0;
  bool finale = false;
  bool feature = false;
  Explosion shell;  // the shell fields only
  std::int32_t pattern = 0;
  double launchAngle = 0;  // degrees from vertical
  double height = 0;       // fraction of the view height
  bool silent = false;
  double subBurstInterval = 0.4;
};

struct ShowPlan {
  double duration = 0;
  std::vector<ShowCue> cues;
  double clock = 0;
  std::size_t nextCue = 0;
  double lastRemaining = -1;
};

struct PointerEntry {
  std::int64_t id = 0;
  std::shared_ptr<Explosion> explosion;
  double x = 0;
  double y = 0;
};

struct TrackedPoint {
  std::int64_t id = 0;
  double u = 0;
  double v = 0;
};

struct Hover {
  bool active = false;
  double targetX = 0;
  double targetY = 0;
  double x = 0;
  double y = 0;
  double vx = 0;
  double vy = 0;
};

inline constexpr int kMaxTouches = 5;

// Pool sizes by quality.
inline std::size_t sparkCapacity(bool lite) {
  return lite ? 3000 : 30000;
}
inline std::size_t primaryCapacity(bool lite) {
  return lite ? 1800 : 18000;
}
inline std::size_t puffCapacity(bool lite) {
  return lite ? 1800 : 5000;
}
inline std::size_t rocketCapacity(bool lite) {
  return lite ? 8 : 16;
}

// The CPU wind and smoke fields over the view (row 0 at the bottom).
struct Eddy {
  double u = 0;
  double v = 0;
  double radius = 0;
  double spin = 1;
  double phase = 0;
};

struct WindState {
  double baseSpeed = 0;
  double direction = 1;
  double gustStrength = 0;
  double gustDuration = 0;
  double gustTime = 0;
  double timeToGust = 0;
  double swingPhase = 0;
  double time = 0;
  double speed = 0;
  double carry = 1;
  std::vector<Eddy> eddies;
  std::vector<float> u;  // view widths per second
  std::vector<float> v;  // view heights per second
  std::vector<std::uint8_t> pixels;
  double worldWidth = 1;
  double worldHeight = 1;
};

struct SmokeState {
  std::vector<float> density;
  std::vector<float> next;
  std::vector<float> u;
  std::vector<float> v;
  std::vector<std::uint8_t> pixels;
  double carry = 0;
  double time = 0;
  std::size_t depositOffset = 0;
};

struct FireworksState {
  SparkPool sparks;
  SmokePuffs puffs;
  double sparkTime = 0;       // the stage spark time
  double smokePassScale = 1;  // pixels per world unit of the rocket smoke pass
  static constexpr double kTrailWidth = 2.4;
  std::deque<std::shared_ptr<Explosion>> launchQueue;
  std::vector<Rocket> rockets;  // in flight
  std::size_t maxRockets = 16;
  RocketRender rocketRender;
  std::vector<std::shared_ptr<Explosion>> active;  // oldest first
  BurstLights lights;
  // Pointers and touches.
  std::vector<PointerEntry> pointers;
  std::vector<TrackedPoint> tracked;
  Hover hover;
  float touches[kMaxTouches][4] = {};  // u, v, du, dv
  double touchWorld[kMaxTouches][2] = {};
  int touchCount = 0;
  std::optional<ShowPlan> show;
};

}  // namespace qvv
