// The stagger of entrances: each step waits the style's stagger more.
#pragma once

#include <cstdint>

#include "base/scheduler.h"
#include "games_ui/stage/fx/style_motion.h"

namespace qv::stage {

struct Choreographer {
  static base::Millis delay(int steps, const MotionSpec& motion) noexcept {
    return base::Millis(static_cast<std::int64_t>(steps) * motion.staggerMs);
  }
};

}  // namespace qv::stage
