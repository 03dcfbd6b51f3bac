// The motion of a memory card: the flip and shake constants of each liquid
// style, the flip pose at a progress, the shake at a progress, the face
// names with their index, and the entrance ring of a cell. No Qt.
#pragma once

#include <array>
#include <string_view>

#include "games_ui/stage/fx/easing.h"
#include "games_ui/stage/model/stage_enums.h"

namespace qv::stage {

struct MemoryFlip {
  int windupMs = 0;
  int turnMs = 0;
  int settleMs = 0;
  double windupAngle = 0;
  double squashX = 1, squashY = 1;
  EaseCurve turnCurve;
  double overshoot = 0;
  double settleCycles = 0;
  double lift = 0;
  int shakeMs = 0;
  double shakeCycles = 0;
  double shakeShift = 0;
  double shakeTilt = 0;

  static const MemoryFlip& of(LiquidStyle style) noexcept;
  int totalMs() const noexcept { return windupMs + turnMs + settleMs; }
};

struct FlipPose {
  double angle = 0;  // 0 shows the back, π the face
  double sx = 1, sy = 1;
  double lift = 0;
};

// The pose at progress x of a flip from `from` to `to`; k the intensity
// factor.
FlipPose flipPoseAt(const MemoryFlip& flip, double from, double to, double x, double k) noexcept;

struct ShakeValues {
  double shift = 0;  // px
  double tilt = 0;   // radians
  double squeeze = 1;
};
ShakeValues shakeAt(LiquidStyle style, double v, double k) noexcept;

// The motion scale of the placement intensity, held within 0.45..1.2.
double cardMotionFactor(double motionScale) noexcept;

inline constexpr std::array<std::string_view, 24> kMemoryFaces = {
    "heart", "star",   "moon", "sun",  "leaf",  "flame",  "drop", "cloud",
    "bolt",  "key",    "bell", "gem",  "crown", "anchor", "flag", "note",
    "paw",   "flower", "cup",  "gift", "house", "boat",   "eye",  "smile"};
// The name's place in the list, 0 for any other name.
int memoryFaceIndex(std::string_view name) noexcept;

// Ring of a cell counted from the grid's centre; on an even grid no cell
// is ring 0.
int memoryRing(int index, int columns, int rows) noexcept;

}  // namespace qv::stage
