// The look of one slide, derived from a 32-bit seed: two flow kinds, a
// material, a motion, a direction and a character order, with overrides a
// command can pin for incoming or outgoing slides, and the colour shift of
// the slide's palette colour.
#pragma once

#include <array>
#include <cstdint>

#include "visualizer_plugin/stage/stage_state.h"

namespace qvv {

inline constexpr int kFlowKinds = 6;
inline constexpr int kMaterials = 4;
inline constexpr int kMotions = 4;
inline constexpr int kDirections = 8;
inline constexpr int kCharacterOrders = 5;

enum CharacterOrder : int {
  kForward = 0,
  kReverse = 1,
  kCenterOut = 2,
  kEdgesIn = 3,
  kScatter = 4
};

const char* flowKindName(int kind);
const char* materialName(int material);
const char* motionName(int motion);
const char* characterOrderName(int order);

struct SlideStyle {
  std::uint32_t seed = 0;
  int primary = 0;
  int secondary = 1;
  std::array<double, kFlowKinds> weights{};
  int material = 0;
  int motion = 0;
  int direction = 0;
  double directionAngle = 0;
  int order = 0;
  bool orderPinned = false;
  double turbulence = 1;
  double waveFrequency = 1;
  double distance = 1;
  double phase = 0;
  double pace = 1;
  double sizeScale = 1;
  double alphaScale = 1;
  double colourVariance = 0.5;
  double hue = 0;  // degrees
  // The material's values.
  double expansion = 0;
  double softness = 0;
  double curlScale = 0;
  double depth = 0;
  // The motion's values.
  double turns = 0;
  double motionPower = 1;
  double timeScale = 0;
  double durationBase = 1;  // half-seconds a character flies
};

// Draws 1 to 16 of a Mulberry32 stream started at the seed.
SlideStyle makeSlideStyle(std::uint32_t seed, bool incoming);
// Flow kind, material, motion, direction, order; -1 leaves a choice free and
// a value out of range changes nothing.
void applyStyleOverride(SlideStyle& style, const std::array<std::int32_t, 5>& record,
                        bool incoming);
// The hue turned (in turns) and saturation and lightness raised.
Vec3 colourShift(const Vec3& rgb, double hueTurn, double saturationChange, double lightnessChange);

}  // namespace qvv
