#include "visualizer_plugin/stage/fireworks/fields.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qvv {

namespace {
constexpr double kTwoPi = 2 * std::numbers::pi;
}

void resetFields(StageState& state) {
  const std::size_t cells = static_cast<std::size_t>(state.fieldWidth) * state.fieldHeight;
  WindState& w = state.wind;
  w = WindState{};
  StageRandom& r = state.random;
  w.baseSpeed = 2 + 4 * nextRandom(r);
  w.direction = nextRandom(r) < 0.5 ? -1 : 1;
  w.swingPhase = kTwoPi * nextRandom(r);
  w.timeToGust = 3 + 5 * nextRandom(r);
  w.eddies.resize(state.lite ? 3 : 5);
  for (Eddy& e : w.eddies) {
    e.u = nextRandom(r);
    e.v = nextRandom(r);
    e.radius = 0.08 + 0.15 * nextRandom(r);
    e.spin = nextRandom(r) < 0.5 ? -1 : 1;
    e.phase = kTwoPi * nextRandom(r);
  }
  w.u.assign(cells, 0.0f);
  w.v.assign(cells, 0.0f);
  w.pixels.assign(cells * 4, 0);
  SmokeState& s = state.smoke;
  s = SmokeState{};
  s.density.assign(cells, 0.02f);
  s.next.assign(cells, 0.0f);
  s.u.assign(cells, 0.0f);
  s.v.assign(cells, 0.0f);
  s.pixels.assign(cells * 4, 0);
  state.windPixelsReady = false;
  state.smokePixelsReady = false;
}

}  // namespace qvv
