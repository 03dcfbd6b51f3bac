#include "visualizer_plugin/stage/fireworks/pointer_effects.h"

namespace qvv {

void resetFireworksState(StageState& state) {
  FireworksState& f = state.fireworks;
  f.tracked.clear();
  f.hover = Hover{};
  f.show.reset();
  f.pointers.clear();
  f.touchCount = 0;
}

}  // namespace qvv
