// What the games screens that hold a stage run on: the desktop's
// reduce-motion setting and the stage's loop, clocks and shared objects
// (the process's in the product, virtual ones in tests).
#pragma once

#include <functional>

#include "games_ui/stage/ui/stage_env.h"

namespace qv::safety_ui {
class MotionPreference;
}

namespace qv::games {

struct GameScreenEnv {
  safety_ui::MotionPreference& motion;
  std::function<stage::StageEnv()> stage;
};

}  // namespace qv::games
