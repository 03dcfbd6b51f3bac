// The stagger of entrances: each step waits the style's stagger more.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/scheduler.h"
#include "games_ui/stage/fx/style_motion.h"

namespace qv::stage {

struct Choreographer {
  static base::Millis delay(int steps, const MotionSpec& motion) noexcept {
    return base::Millis(static_cast<std::int64_t>(steps) * motion.staggerMs);
  }
  // The ring of a cell counted from the centre of a columns × rows grid.
  static int centerOut(int index, int columns, int rows) noexcept {
    if (columns <= 0) return 0;
    const int column = ((index % columns) + columns) % columns;
    const int row = index / columns;
    const double dx = std::abs(column - (columns - 1) / 2.0);
    const double dy = std::abs(row - (rows - 1) / 2.0);
    return static_cast<int>(std::ceil(std::max(dx, dy)));
  }
};

}  // namespace qv::stage
