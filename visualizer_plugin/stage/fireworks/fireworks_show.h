// A fireworks show every participant sees alike: the plan (times, shells,
// colours, angles, heights) is built from the show's seed in a seeded
// scope; the show phase launches each cue when its time comes and counts
// down through "fireworks-show-status".
#pragma once

#include <cstdint>

#include "visualizer_plugin/stage/stage_state.h"

namespace qvv {

// Building stops after this many cues (over three hours of show), so a
// huge duration cannot hold the render thread; the same bound everywhere
// keeps every client's plan the same.
inline constexpr std::size_t kMaxShowCues = 16384;

ShowPlan buildShowPlan(StageState& state, std::uint32_t seed, double duration);
void startShow(StageState& state, std::uint32_t seed, double duration, double position);
void syncShow(StageState& state, double position);
void stopShow(StageState& state, bool stopped);
void runShow(StageState& state, double dt);

}  // namespace qvv
