// Touches that hold fireworks, the hovering pointer's smoothed point, the
// click effect choice and the seeded reaction blasts of other participants.
// Positions are viewport units from the top left.
#pragma once

#include <cstdint>
#include <vector>

#include "visualizer_plugin/stage/stage_state.h"

namespace qvv {

inline constexpr int kTouchEffects = 14;
const char* touchEffectName(int index);
// The hover pointer's id: the smallest 64-bit integer.
inline constexpr std::int64_t kHoverPointer = INT64_MIN;

struct PointerPoint {
  std::int64_t id = 0;
  double x = 0;
  double y = 0;
};

void touchBegin(StageState& state, std::int64_t id, double x, double y);
void touchMove(StageState& state, std::int64_t id, double x, double y);
void touchEnd(StageState& state, std::int64_t id);
void releaseAllTouches(StageState& state);
void hoverMove(StageState& state, double x, double y);
void hoverLeave(StageState& state);
void hoverStep(StageState& state, double dt);
void refreshPointers(StageState& state, const std::vector<PointerPoint>& points);
void clickEffect(StageState& state, std::int32_t value);
void reactionBlast(StageState& state, double x, double y, std::uint64_t seed);

// Part of the stage configure: pointers, hover, tracked points and any show
// plan are forgotten (without a status event).
void resetFireworksState(StageState& state);

}  // namespace qvv
