/*
 * Turns a seed and up to three choices into a background record, then sets tweens that carry the
 * shared look from its present values to that record. The three commands differ in which choices
 * they remember and whether the colours move too, but each first stops the running background
 * timeline, so two changes never pull at the look together. The random words come from the state's
 * generator, so the order of calls decides which backgrounds appear. Separately, a per-frame step
 * moves the flow on and writes the voice into the same look.
 */
#include "visualizer_plugin/stage/background.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "visualizer_plugin/stage/field_presets.h"
#include "visualizer_plugin/stage/frame_driver.h"

namespace qvv {

namespace {

// Splits 0xRRGGBB into channels from 0 to 1: 0x1A3A68 gives 26/255, 58/255 and 104/255.
Vec3 hex(std::uint32_t rgb) {
  return {((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0};
}

constexpr const char* kSeparator = " \xC2\xB7 ";

void tweenTo(Timeline& timeline, double& value, double to, double fade) {
  timeline.addTween(&value, {{&value, to}}, fade, kEaseInOutCubic, true);
}

// Stops the old timeline before making the new one, as both would otherwise write the same look
// values. What the stopped tweens had reached stays in the look and is where the new ones begin.
std::shared_ptr<Timeline>& replaceBackgroundTimeline(StageState& state) {
  if (state.backgroundTimeline) state.backgroundTimeline->stop();
  state.backgroundTimeline = Timeline::create(state.timelines);
  return state.backgroundTimeline;
}

}  // namespace

const std::array<FlowStyle, 4>& flowStyles() {
  static const std::array<FlowStyle, 4> styles = {{
      {"Billows", 1.8, 3.6, 0.48, 1.0, 1.0, 1.0, 0.1, 0.65},
      {"Ribbons", 3.2, 1.2, 0.38, 1.5, 0.35, 2.0, 0.16, 0.5},
      {"Rolling fog", 1.2, 1.8, 0.32, 0.8, 1.6, 0.6, 0.035, 0.35},
      {"Turbulent cells", 4.8, 4.5, 0.58, 1.8, 1.0, 1.0, 0.22, 0.9},
  }};
  return styles;
}

const char* directionName(int direction) {
  static const char* const names[8] = {"East", "NE", "North", "NW", "West", "SW", "South", "SE"};
  return direction >= 0 && direction < 8 ? names[direction] : "";
}

const std::array<std::array<Vec3, 4>, 4>& colourSets() {
  static const std::array<std::array<Vec3, 4>, 4> sets = {{
      {hex(0x1A3A68), hex(0x10213D), hex(0x428BCA), hex(0x195180)},
      {hex(0x561D47), hex(0x2D0D24), hex(0xB84386), hex(0x82245B)},
      {hex(0x144439), hex(0x092822), hex(0x28A88A), hex(0x166B57)},
      {hex(0x523412), hex(0x291607), hex(0xBF7B30), hex(0x8A5113)},
  }};
  return sets;
}

// The same seed and choices give the same record, because the draws are made in a fixed order.
// Style and direction are drawn even when the caller has chosen them, so choosing one does not
// shift the later draws. The preset is drawn only when it is negative, so naming a preset moves
// each later draw one place forward in the stream.
BackgroundRecord buildBackgroundRecord(std::uint32_t seed, std::int32_t preset,
                                       std::int32_t flowStyle, std::int32_t direction) {
  Mulberry32 stream{seed ^ 0xBACC1234u};
  BackgroundRecord r;
  const auto randomStyle = static_cast<std::int32_t>(std::floor(4 * stream.next()));
  r.flowStyle = flowStyle >= 0 && flowStyle <= 3 ? flowStyle : randomStyle;
  if (preset < 0) preset = static_cast<std::int32_t>(std::floor(stream.next() * kPresetCount));
  // A preset past the end of the table becomes the last one, which keeps the lookup below in
  // range.
  r.preset = std::min(preset, kPresetCount - 1);
  const auto randomDirection = static_cast<std::int32_t>(std::floor(8 * stream.next()));
  r.direction = direction >= 0 && direction <= 7 ? direction : randomDirection;
  const FlowStyle& style = flowStyles()[static_cast<std::size_t>(r.flowStyle)];
  const FieldPreset& p = presetTable()[static_cast<std::size_t>(r.preset)];
  // The scale varies by up to 15 percent around the style's own value: Billows, at 1.8, lands
  // between 1.53 and 2.07. Warp varies equally and time by 20 percent, each then multiplied by the
  // preset's factor.
  r.spatialScale = (0.85 + 0.3 * stream.next()) * style.spatialScale;
  r.warpStrength = (0.85 + 0.3 * stream.next()) * style.warpStrength * multiplier(p.warpMultiplier);
  r.timeScale = (0.8 + 0.4 * stream.next()) * style.timeScale * multiplier(p.speedMultiplier);
  r.detail = style.detail;
  r.contrast = style.contrast;
  r.stretch = {style.stretchX, style.stretchY};
  r.swirlEnergy = style.swirlEnergy;
  r.params = presetParameters(p);
  r.engine = p.engine;
  // Eighths of a turn, counted from East towards North: direction 3 is 135 degrees, about (-0.71,
  // 0.71), which matches the name NW.
  const double angle = r.direction * std::numbers::pi / 4;
  r.directionVector = {std::cos(angle), std::sin(angle)};
  r.label = std::string(p.name) + kSeparator + style.name + kSeparator + directionName(r.direction);
  return r;
}

// The pattern engine is a whole number and cannot be tweened, so the old one goes into slot A, the
// new one into slot B, and only the crossfade between them moves. The numeric look values are
// tweened directly alongside.
void startBackgroundChange(StageState& state, const BackgroundRecord& record, Timeline& timeline,
                           double fade) {
  Look& look = state.look;
  state.nextEngine = record.engine;
  look.engineA = state.currentEngine;
  look.engineB = state.nextEngine;
  look.crossfade = 0;
  StageState* s = &state;
  // At the end the new engine moves into slot A as the crossfade drops back to 0, so the picture
  // does not jump and slot B is free for the next change. The callback keeps a plain pointer, so
  // the state must outlive the timeline.
  timeline.addTween(&look.crossfade, {{&look.crossfade, 1}}, fade, kEaseInOutCubic, false, 0, [s] {
    s->currentEngine = s->nextEngine;
    s->look.engineA = s->currentEngine;
    s->look.crossfade = 0;
  });
  tweenTo(timeline, look.spatialScale, record.spatialScale, fade);
  tweenTo(timeline, look.warpStrength, record.warpStrength, fade);
  tweenTo(timeline, look.detail, record.detail, fade);
  tweenTo(timeline, look.contrast, record.contrast, fade);
  tweenTo(timeline, look.timeScale, record.timeScale, fade);
  tweenTo(timeline, look.swirlEnergy, record.swirlEnergy, fade);
  timeline.addTween(&look.stretch,
                    {{&look.stretch[0], record.stretch[0]}, {&look.stretch[1], record.stretch[1]}},
                    fade, kEaseInOutCubic, true);
  timeline.addTween(&look.flowDirection,
                    {{&look.flowDirection[0], record.directionVector[0]},
                     {&look.flowDirection[1], record.directionVector[1]}},
                    fade, kEaseInOutCubic, true);
  for (int i = 0; i < kFieldParameterCount; ++i) {
    double to = record.params[static_cast<std::size_t>(i)];
    // Without the GPU simulation there is no chemistry and no motes to show.
    if (!state.gpuSimulation && (i == kReaction || i == kMotes)) to = 0;
    tweenTo(timeline, look.params[static_cast<std::size_t>(i)], to, fade);
  }
  postWorkerEvent(state, "background-label", record.label, false);
}

void tweenBackgroundColours(StageState& state, Timeline& timeline, int set, double duration,
                            int easing) {
  // The remainder of a negative number is negative in C++, hence the second step: -1 gives -1,
  // then 3, so set 3; 5 gives set 1.
  const auto& colours = colourSets()[static_cast<std::size_t>(((set % 4) + 4) % 4)];
  // These must stay in the order in which colourSets lists its colours, since they are paired by
  // index.
  Vec3* targets[4] = {&state.look.colorTop, &state.look.colorBottom, &state.look.mistAccent,
                      &state.look.ambient};
  for (int c = 0; c < 4; ++c) {
    Vec3& target = *targets[c];
    const Vec3& to = colours[static_cast<std::size_t>(c)];
    timeline.addTween(&target, {{&target[0], to[0]}, {&target[1], to[1]}, {&target[2], to[2]}},
                      duration, easing, false);
  }
}

// With cycling off it returns before anything is touched: no palette step, no random word used,
// and a running fade goes on. Otherwise the colours and the background move on one timeline, and
// the remembered choices are applied again.
void nextBackground(StageState& state) {
  if (!state.backgroundCycling) return;
  Timeline& timeline = *replaceBackgroundTimeline(state);
  state.text.paletteIndex += 1;
  tweenBackgroundColours(state, timeline, state.text.paletteIndex % 4, 1.8, kEaseOutQuad);
  const BackgroundRecord record =
      buildBackgroundRecord(nextRandomWord(state.random), state.presetChoice, state.flowStyleChoice,
                            state.directionChoice);
  startBackgroundChange(state, record, timeline, 2.0);
}

// Remembers the preset only. Style and direction are random for this one change, while any stored
// choices for them stay and count again at the next nextBackground. The colours are left alone,
// and cycling need not be on.
void pinBackgroundPreset(StageState& state, std::int32_t preset) {
  state.presetChoice = preset;
  Timeline& timeline = *replaceBackgroundTimeline(state);
  const BackgroundRecord record =
      buildBackgroundRecord(nextRandomWord(state.random), preset, -1, -1);
  startBackgroundChange(state, record, timeline, 3.5);
}

// Remembers all three choices, so later nextBackground calls keep to them; a -1 leaves that part
// random each time.
void chooseBackground(StageState& state, std::int32_t preset, std::int32_t flowStyle,
                      std::int32_t direction) {
  state.presetChoice = preset;
  state.flowStyleChoice = flowStyle;
  state.directionChoice = direction;
  Timeline& timeline = *replaceBackgroundTimeline(state);
  const BackgroundRecord record =
      buildBackgroundRecord(nextRandomWord(state.random), preset, flowStyle, direction);
  startBackgroundChange(state, record, timeline, 3.5);
}

// Time and advection are added up step by step rather than worked out from the total time, so a
// tween of the speed or direction bends the flow without making it jump. With dt 0.016, timeScale
// 0.1 and energy 0.5 the step is 0.0016 * 1.6 = 0.00256.
void stepFlowAndVoice(StageState& state, double dt) {
  Look& look = state.look;
  const VoiceFeatures& v = state.voice;
  const double boost = state.tuning.buoyancyBoost;
  const double step = dt * look.timeScale * (1 + 1.2 * v.energy);
  look.time += step;
  const double lift = 0.5 * v.energy * boost;
  look.advection[0] += step * look.flowDirection[0];
  look.advection[1] += step * (look.flowDirection[1] + lift);
  // A negative time is left as it is; from 0 up it advances with real time, whatever the flow's
  // timeScale.
  if (look.shockwaveTime >= 0) look.shockwaveTime += 1.6 * dt;
  const double phi = v.breathingPhase;
  double f = 1;
  // Each variation shapes the level in its own way. Variation 1 falls to the default here because
  // it acts on the pitch further down.
  switch (v.variationIndex) {
    case 0:
      f = 1 + 0.12 * v.energy;
      break;
    case 2:
      f = 1 + 0.15 * std::sin(3 * phi);
      break;
    case 3:
      f = 1 + 0.12 * std::sin(17 * phi) * std::sin(23 * phi);
      break;
    case 4:
      f = 0.7 + 0.3 * v.energy;
      break;
    default:
      f = 1;
  }
  // The factor can lift the level past 1: level 0.95 at energy 1 in variation 0 gives 1.064, which
  // is cut to 1.
  look.vocalEnergy = std::min(1.0, v.level * f);
  look.vocalHeat = v.energy;
  const double wobble = v.variationIndex == 1 ? 0.1 * v.level * std::sin(phi) : 0.0;
  look.pitchMemory = std::clamp(v.pitchPosition + wobble, 0.0, 1.0);
  look.speechDensity = v.speaking;
  look.buoyancyBoost = boost;
  const std::int32_t c = state.tuning.couplingOption;
  look.couplingMode = c == 1 || c == 2 ? c : 0;
}

}  // namespace qvv
