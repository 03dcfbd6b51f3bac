// The 30 field presets of the background: eight moods (engines 0 to 7, the
// plain noise field) and twenty-two patterns (engines 8 to 29), each with
// its flow speed and warp multipliers and the field parameters it changes.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "visualizer_plugin/stage/stage_state.h"

namespace qvv {

struct FieldPreset {
  const char* name = "";
  double speedMultiplier = 0;  // 0 counts as 1
  double warpMultiplier = 0;   // 0 counts as 1
  std::int32_t engine = 0;
  std::vector<std::pair<int, double>> overrides;  // applied in order
};

inline constexpr int kPresetCount = 30;

const std::vector<FieldPreset>& presetTable();

// The defaults, then the preset's overrides in their order.
std::array<double, kFieldParameterCount> presetParameters(const FieldPreset& preset);
inline double multiplier(double m) {
  return m == 0 ? 1.0 : m;
}

}  // namespace qvv
