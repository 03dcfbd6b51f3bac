// Which background the stage shows and how it moves to the next: field
// presets with a flow style and a direction make a background record, and
// every change cross-fades the look values and the pattern engines on a
// timeline and announces the record's label. Also the per-frame step that
// advances the flow and maps the voice onto the shared voice uniforms.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "visualizer_plugin/stage/stage_state.h"

namespace qvv {

struct FlowStyle {
  const char* name;
  double spatialScale;
  double warpStrength;
  double detail;
  double contrast;
  double stretchX;
  double stretchY;
  double timeScale;
  double swirlEnergy;
};
const std::array<FlowStyle, 4>& flowStyles();
const char* directionName(int direction);  // "East" … "SE"
// Four sets of four colours: top, bottom, mist accent, ambient.
const std::array<std::array<Vec3, 4>, 4>& colourSets();

struct BackgroundRecord {
  double spatialScale = 0;
  double warpStrength = 0;
  double detail = 0;
  double contrast = 0;
  Vec2 stretch{1, 1};
  double timeScale = 0;
  double swirlEnergy = 0;
  std::int32_t flowStyle = 0;
  std::int32_t direction = 0;
  std::int32_t preset = 0;
  std::int32_t engine = 0;
  std::array<double, kFieldParameterCount> params{};
  Vec2 directionVector{1, 0};
  std::string label;
};

// From a 32-bit seed (its own stream, seed XOR 0xBACC1234) and the three
// choices, each -1 for a random one.
BackgroundRecord buildBackgroundRecord(std::uint32_t seed, std::int32_t preset,
                                       std::int32_t flowStyle, std::int32_t direction);

// Cross-fades to the record on the timeline over fade seconds.
void startBackgroundChange(StageState& state, const BackgroundRecord& record, Timeline& timeline,
                           double fade);
// Moves the four background colours to colour set `set`.
void tweenBackgroundColours(StageState& state, Timeline& timeline, int set, double duration,
                            int easing);

void nextBackground(StageState& state);                            // command 8
void pinBackgroundPreset(StageState& state, std::int32_t preset);  // command 7
void chooseBackground(StageState& state, std::int32_t preset, std::int32_t flowStyle,
                      std::int32_t direction);  // command 32

// Frame phase 3.
void stepFlowAndVoice(StageState& state, double dt);

}  // namespace qvv
