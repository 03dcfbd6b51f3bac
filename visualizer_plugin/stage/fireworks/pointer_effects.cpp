/*
 * Keeps the list of pressed pointers with the firework each one holds, and turns pointer positions
 * into the touch arrays and counts in the stage state. The touch functions edit the list and then
 * pass all of it to refreshPointers, which rewrites the arrays. The hover pointer is a damped
 * spring that feeds its single point through the same refreshPointers, so the latest caller
 * decides what the arrays hold. clickEffect and reactionBlast set the burst pattern choice that is
 * kept in the state.
 */
#include "visualizer_plugin/stage/fireworks/pointer_effects.h"

#include <algorithm>
#include <cmath>

#include "visualizer_plugin/stage/fireworks/explosions.h"
#include "visualizer_plugin/stage/frame_driver.h"

namespace qvv {

namespace {

// The list order becomes the slot order in the touch arrays. When an earlier pointer is erased the
// later ones move down a slot, which is why movement is tracked by id and not by slot.
std::vector<PointerPoint> pointerPoints(const FireworksState& f) {
  std::vector<PointerPoint> points;
  points.reserve(f.pointers.size());
  for (const PointerEntry& p : f.pointers) points.push_back({p.id, p.x, p.y});
  return points;
}

// Clearing held is what lets go: attached sparks see it in their next update and drop their
// reference. The entry keeps its own pointer until it is erased or given another firework.
void release(PointerEntry& entry) {
  if (entry.explosion) entry.explosion->held = false;
}

}  // namespace

const char* touchEffectName(int index) {
  static const char* const names[kTouchEffects] = {"Ripple Wave",
                                                   "Thermal Uplift",
                                                   "Gravity Well",
                                                   "Radial Pulse",
                                                   "Ember Flare",
                                                   "Frost Ripple",
                                                   "Aurora Wash",
                                                   "Crucible Churn",
                                                   "Void Hole",
                                                   "Subtle Thermal Surge",
                                                   "Resonant Phase Shift",
                                                   "Harmonic Wave Modulation",
                                                   "Stochastic Amplitude Modulation",
                                                   "Inertial Thermal Lag"};
  return index >= 0 && index < kTouchEffects ? names[index] : "";
}

// At the touch limit nothing happens, not even a firework. An id that is already down releases its
// old firework and reuses its entry, so an id never appears twice in the list.
void touchBegin(StageState& state, std::int64_t id, double x, double y) {
  FireworksState& f = state.fireworks;
  if (f.pointers.size() >= state.touchLimit) return;
  std::shared_ptr<Explosion> explosion = createExplosion(state, x, y, true, nullptr);
  const auto it = std::find_if(f.pointers.begin(), f.pointers.end(),
                               [id](const PointerEntry& p) { return p.id == id; });
  if (it != f.pointers.end()) {
    release(*it);
    it->explosion = std::move(explosion);
    it->x = x;
    it->y = y;
  } else {
    f.pointers.push_back({id, std::move(explosion), x, y});
  }
  const int drawn = static_cast<int>(std::floor(8 * nextRandom(state.random)));
  int effect = drawn < 1 ? drawn : drawn + 1;  // never 1 or 9
  // A negative forced effect means no forcing, and a forced 1 is ignored in favour of the draw.
  // The draw above happens either way, so forcing an effect does not shift the random sequence.
  if (state.forcedTouchEffect >= 0 && state.forcedTouchEffect != 1) {
    effect = state.forcedTouchEffect;
  }
  state.touchEffectIndex = effect;
  state.look.touchFxMode = effect;
  postWorkerEvent(state, "touch-fx-label", touchEffectName(effect), false);
  refreshPointers(state, pointerPoints(f));
}

void touchMove(StageState& state, std::int64_t id, double x, double y) {
  FireworksState& f = state.fireworks;
  const auto it = std::find_if(f.pointers.begin(), f.pointers.end(),
                               [id](const PointerEntry& p) { return p.id == id; });
  if (it == f.pointers.end()) return;
  if (Explosion* e = it->explosion.get()) {
    const double top = e->kind == 6 ? -0.2 : 0.5;  // strobes stay low
    // Viewport units run down from the top left, world units up from the centre. At a quarter of
    // the width x becomes -0.25 world widths. For kind 6 a finger at 30% of the height gives 0.2,
    // which is cut to -0.2, the level of 70% down.
    e->x = (x / state.width - 0.5) * state.look.worldSize[0];
    e->y = std::min(0.5 - y / state.height, top) * state.look.worldSize[1];
  }
  it->x = x;
  it->y = y;
  refreshPointers(state, pointerPoints(f));
}

void touchEnd(StageState& state, std::int64_t id) {
  FireworksState& f = state.fireworks;
  const auto it = std::find_if(f.pointers.begin(), f.pointers.end(),
                               [id](const PointerEntry& p) { return p.id == id; });
  if (it == f.pointers.end()) return;
  release(*it);
  f.pointers.erase(it);
  // The effect stays on while another finger is down; the last one to lift switches it off.
  if (f.pointers.empty()) {
    state.touchEffectIndex = 0;
    state.look.touchFxMode = 0;
  }
  refreshPointers(state, pointerPoints(f));
}

void releaseAllTouches(StageState& state) {
  FireworksState& f = state.fireworks;
  for (PointerEntry& p : f.pointers) release(p);
  if (!f.pointers.empty()) {
    state.touchEffectIndex = 0;
    state.look.touchFxMode = 0;
  }
  f.pointers.clear();
  refreshPointers(state, {});
}

void hoverMove(StageState& state, double x, double y) {
  Hover& h = state.fireworks.hover;
  // The first move after a pause puts the point straight under the pointer at rest, so it does not
  // sweep in from where it was last seen. Later moves set just the target, and hoverStep does the
  // travelling.
  if (!h.active) {
    h.x = x;
    h.y = y;
    h.vx = h.vy = 0;
  }
  h.active = true;
  h.targetX = x;
  h.targetY = y;
}

void hoverLeave(StageState& state) {
  state.fireworks.hover.active = false;
  refreshPointers(state, {});
}

void hoverStep(StageState& state, double dt) {
  Hover& h = state.fireworks.hover;
  if (!h.active) return;
  // Long frames are cut to 0.05 s because one big step would overshoot: for a target 100 away, 0.2
  // s would carry a resting point to 220, while 0.05 s carries it to 13.75.
  const double step = std::min(dt, 0.05);
  // Twice the root of the stiffness 55 is critical damping, the quickest approach without swinging
  // past the target.
  const double damping = 2 * std::sqrt(55.0);
  h.vx += ((h.targetX - h.x) * 55 - damping * h.vx) * step;
  h.vy += ((h.targetY - h.y) * 55 - damping * h.vy) * step;
  h.x += h.vx * step;
  h.y += h.vy * step;
  refreshPointers(state, {{kHoverPointer, h.x, h.y}});
}

// Rewrites the first n slots; slots beyond n keep old numbers, so readers must go by touchCount.
// du and dv are the movement since the previous refresh, not a speed: on a view 1000 wide, going
// from x = 200 to 250 gives u = 0.25 and du = 0.05. A point seen for the first time gets zero, and
// so does one that has not moved when another pointer causes the refresh.
void refreshPointers(StageState& state, const std::vector<PointerPoint>& points) {
  FireworksState& f = state.fireworks;
  const std::size_t n = std::min({state.touchLimit, points.size(), std::size_t{kMaxTouches}});
  f.touchCount = static_cast<int>(n);
  state.look.touchCount = static_cast<double>(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double u = points[i].x / state.width;
    const double v = 1 - points[i].y / state.height;
    double du = 0;
    double dv = 0;
    const auto tracked = std::find_if(f.tracked.begin(), f.tracked.end(),
                                      [&](const TrackedPoint& t) { return t.id == points[i].id; });
    if (tracked != f.tracked.end()) {
      du = u - tracked->u;
      dv = v - tracked->v;
      tracked->u = u;
      tracked->v = v;
    } else {
      f.tracked.push_back({points[i].id, u, v});
    }
    f.touches[i][0] = static_cast<float>(u);
    f.touches[i][1] = static_cast<float>(v);
    f.touches[i][2] = static_cast<float>(du);
    f.touches[i][3] = static_cast<float>(dv);
    f.touchWorld[i][0] = (u - 0.5) * state.look.worldSize[0];
    f.touchWorld[i][1] = (v - 0.5) * state.look.worldSize[1];
  }
  // Forgetting ids that are no longer shown makes a returning id start with zero movement instead
  // of a jump from its old place.
  std::erase_if(f.tracked, [&](const TrackedPoint& t) {
    for (std::size_t i = 0; i < n; ++i) {
      if (points[i].id == t.id) return false;
    }
    return true;
  });
}

void clickEffect(StageState& state, std::int32_t value) {
  if (value < 0) {
    state.clickCycle = true;
    return;
  }
  state.clickCycle = false;
  // A value past the last pattern wraps round through the remainder.
  state.clickIndex = value % kBurstPatterns;
  postWorkerEvent(state, "click-fx-label", burstPatternName(state.clickIndex), false);
}

void reactionBlast(StageState& state, double x, double y, std::uint64_t seed) {
  SeededScope scope(state.random, seed);
  const bool cycle = state.clickCycle;
  state.clickCycle = false;
  // The remainder is taken on the unsigned 64-bit seed before narrowing, so the index can't be
  // negative.
  state.clickIndex = static_cast<std::int32_t>(seed % kBurstPatterns);
  try {
    createExplosion(state, x, y, false, nullptr);
  } catch (...) {
    // The viewer's cycle setting is put back on failure as well as on success, and the exception
    // goes on to the caller.
    state.clickCycle = cycle;
    throw;
  }
  state.clickCycle = cycle;
}

void resetFireworksState(StageState& state) {
  FireworksState& f = state.fireworks;
  f.tracked.clear();
  f.hover = Hover{};
  f.show.reset();
  f.pointers.clear();
  f.touchCount = 0;
  state.look.touchCount = 0;
}

}  // namespace qvv
