/*
 * Builds a slide's style from one seed, then lets a pinned record replace parts of it.
 * makeSlideStyle takes its draws in a fixed sequence, so adding, dropping or moving one changes
 * the later values for the same seed. The set helpers copy a table row together with its index,
 * and both the seeded path and the override path use them to keep the two in step. colourShift
 * stands apart: it takes a colour through HSL and back.
 */
#include "visualizer_plugin/stage/text/slide_styles.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qvv {

namespace {

struct Material {
  const char* name;
  double expansion;
  double softness;
  double curlScale;
  double depth;
};
constexpr Material kMaterialTable[kMaterials] = {{"Dust", 0.8, 0.38, 0.25, 0.2},
                                                 {"Mist", 7.0, 0.02, 1.0, 0.6},
                                                 {"Smoke", 5.0, 0.06, 2.0, 0.9},
                                                 {"Sparks", 1.5, 0.3, 0.1, 1.3}};

struct Motion {
  const char* name;
  double motionPower;
  double durationBase;
  double distanceBase;
  double turns;
  double waveBase;
  double timeScale;
};
constexpr Motion kMotionTable[kMotions] = {{"Glide", 1.0, 3.2, 0.7, 0.6, 3.0, 0.08},
                                           {"Surge", 0.55, 2.3, 1.2, 1.0, 5.0, 0.16},
                                           {"Spiral", 0.8, 3.7, 0.9, 2.5, 9.0, 0.12},
                                           {"Pulse", 1.5, 2.8, 1.0, 1.5, 16.0, 0.24}};

void setMaterial(SlideStyle& s, int m) {
  const Material& material = kMaterialTable[m];
  s.material = m;
  s.expansion = material.expansion;
  s.softness = material.softness;
  s.curlScale = material.curlScale;
  s.depth = material.depth;
}

// The wave and distance bases are not copied here, because the style holds them already multiplied
// by a random factor.
void setMotion(SlideStyle& s, int v) {
  const Motion& motion = kMotionTable[v];
  s.motion = v;
  s.turns = motion.turns;
  s.motionPower = motion.motionPower;
  s.timeScale = motion.timeScale;
  s.durationBase = motion.durationBase;
}

// Directions are eighths of a turn: 3 gives 3π/4.
void setDirection(SlideStyle& s, int d) {
  s.direction = d;
  s.directionAngle = d * std::numbers::pi / 4;
}

// Maps r in [0, 1) evenly onto 0 to n - 1: with n = 5, 0.62 gives 3. The min keeps r = 1 in range
// too.
int pick(double r, int n) {
  return std::min(n - 1, static_cast<int>(std::floor(n * r)));
}

}  // namespace

const char* flowKindName(int kind) {
  static const char* const names[kFlowKinds] = {"Vortex", "Jet",   "Thermal",
                                                "Radial", "Tidal", "Attractor"};
  return kind >= 0 && kind < kFlowKinds ? names[kind] : "";
}

const char* materialName(int material) {
  return material >= 0 && material < kMaterials ? kMaterialTable[material].name : "";
}

const char* motionName(int motion) {
  return motion >= 0 && motion < kMotions ? kMotionTable[motion].name : "";
}

const char* characterOrderName(int order) {
  static const char* const names[kCharacterOrders] = {"Forward", "Reverse", "Center-out",
                                                      "Edges-in", "Scatter"};
  return order >= 0 && order < kCharacterOrders ? names[order] : "";
}

SlideStyle makeSlideStyle(std::uint32_t seed, bool incoming) {
  Mulberry32 draws{seed};
  SlideStyle s;
  s.seed = seed;
  s.primary = pick(draws.next(), kFlowKinds);
  s.secondary = pick(draws.next(), kFlowKinds - 1);
  // The draw covers one kind fewer, and stepping over the primary keeps the two different with
  // equal chances for the rest. With primary 2, draws 0 to 4 become 0, 1, 3, 4, 5.
  if (s.secondary >= s.primary) s.secondary += 1;
  static const double primaryWeights[3] = {0.9, 0.75, 0.6};
  const double w = primaryWeights[pick(draws.next(), 3)];
  s.weights.fill(0);
  // The two weights sum to 1, such as 0.75 and 0.25; the other kinds stay at 0.
  s.weights[static_cast<std::size_t>(s.primary)] = w;
  s.weights[static_cast<std::size_t>(s.secondary)] = 1 - w;
  setMaterial(s, pick(draws.next(), kMaterials));
  setMotion(s, pick(draws.next(), kMotions));
  setDirection(s, pick(draws.next(), kDirections));
  // An incoming slide discards this value but still uses up the draw, so the values after it match
  // those of an outgoing slide with the same seed.
  const int order = pick(draws.next(), kCharacterOrders);  // drawn for both
  s.order = incoming ? kForward : order;
  s.turbulence = 0.8 + 0.4 * draws.next();
  // Needs the motion set above, whose base it scales by 0.9 to 1.1: Pulse, with base 16, gives
  // 14.4 to 17.6.
  s.waveFrequency = (0.9 + 0.2 * draws.next()) * kMotionTable[s.motion].waveBase;
  s.distance = (0.9 + 0.2 * draws.next()) * kMotionTable[s.motion].distanceBase;
  s.phase = 100 * draws.next();
  s.pace = 0.65 + 0.9 * draws.next();
  s.sizeScale = 0.7 + 0.9 * draws.next();
  s.alphaScale = 0.7 + 0.3 * draws.next();
  s.colourVariance = 0.35 + 0.65 * draws.next();
  s.hue = 360 * draws.next();
  s.orderPinned = false;
  return s;
}

void applyStyleOverride(SlideStyle& s, const std::array<std::int32_t, 5>& record, bool incoming) {
  const std::int32_t kind = record[0];
  if (kind >= 0 && kind < kFlowKinds) {
    s.primary = kind;
    // Keeps the secondary a different, valid kind, wrapping from 5 to 0, though it carries no
    // weight once a kind is pinned.
    if (s.secondary == kind) s.secondary = (kind + 1) % kFlowKinds;
    s.weights.fill(0);
    s.weights[static_cast<std::size_t>(kind)] = 1;
  }
  if (record[1] >= 0 && record[1] < kMaterials) setMaterial(s, record[1]);
  if (record[2] >= 0 && record[2] < kMotions) {
    // Must be looked up before setMotion replaces s.motion. A Glide frequency of 3.3 is 1.1 times
    // its base 3, so a change to Pulse makes it 17.6.
    const Motion& old = kMotionTable[s.motion];
    const Motion& next = kMotionTable[record[2]];
    // The random factors stay; only the bases change.
    s.waveFrequency = s.waveFrequency / old.waveBase * next.waveBase;
    s.distance = s.distance / old.distanceBase * next.distanceBase;
    setMotion(s, record[2]);
  }
  if (record[3] >= 0 && record[3] < kDirections) setDirection(s, record[3]);
  if (record[4] >= 0 && record[4] < kCharacterOrders) {
    s.order = record[4];
    if (incoming) s.orderPinned = true;
  }
}

// Expects channels in [0, 1]. A grey has no hue of its own and starts from 0, so if the saturation
// is raised, hueTurn alone decides its colour.
Vec3 colourShift(const Vec3& rgb, double hueTurn, double saturationChange, double lightnessChange) {
  const double r = rgb[0];
  const double g = rgb[1];
  const double b = rgb[2];
  const double hi = std::max({r, g, b});
  const double lo = std::min({r, g, b});
  double h = 0;
  double s = 0;
  const double l = (hi + lo) / 2;
  if (hi != lo) {
    const double d = hi - lo;
    // Neither divisor can be 0 here, because the channels differ and lie in [0, 1].
    s = l <= 0.5 ? d / (hi + lo) : d / (2 - hi - lo);
    if (hi == r) {
      // The 6 keeps the hue from going negative when blue exceeds green: (1, 0, 0.5) gives 5.5,
      // which is 0.917 of a turn.
      h = (g - b) / d + (g < b ? 6 : 0);
    } else if (hi == g) {
      h = (b - r) / d + 2;
    } else {
      h = (r - g) / d + 4;
    }
    h /= 6;
  }
  h = std::fmod(std::fmod(h + hueTurn, 1.0) + 1.0, 1.0);
  s = std::clamp(s + saturationChange, 0.0, 1.0);
  const double nl = std::clamp(l + lightnessChange, 0.0, 1.0);
  if (s == 0) return {nl, nl, nl};
  const Rgb out = hslToRgb(h, s, nl);
  return {out.r, out.g, out.b};
}

}  // namespace qvv
