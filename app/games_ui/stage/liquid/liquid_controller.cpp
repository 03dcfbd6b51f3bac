#include "games_ui/stage/liquid/liquid_controller.h"

#include <algorithm>
#include <cmath>

namespace qv::stage {

void LiquidController::configure(int count, std::int64_t s, double radius, double pace) {
  blobCount = count;
  seed = s;
  blobRadius = radius;
  speed = pace;
}

bool LiquidController::addImpulse(LiquidPoint pos, Argb color, double strength, ImpulseKind kind) {
  if (reduced) return false;
  const double scale = fullEffects ? 1.0 : 0.75;
  strength *= scale;
  if (strength > 0.6 * scale && kind != ImpulseKind::trail) {
    std::erase_if(strongTimes, [&](double at) { return time - at > 1.0; });
    const std::size_t cap = fullEffects ? 3 : 2;
    if (strongTimes.size() < cap)
      strongTimes.push_back(time);
    else
      strength = 0.5;
  }
  if (impulses.size() >= kMaxImpulses) impulses.erase(impulses.begin());
  impulses.push_back({pos, strength, color, kind, time});
  if (kind != ImpulseKind::trail) {
    for (std::size_t i = 0; i < blobs.size(); ++i) {
      const double ex = blobs[i].x - pos.x, ey = blobs[i].y - pos.y;
      const double d = std::sqrt(ex * ex + ey * ey) + 0.02;
      double m = strength * 0.08 / (d + 0.25);
      if (kind == ImpulseKind::bump) m *= 1.4;
      kicks.push_back({static_cast<int>(i), ex / d * m, ey / d * m});
    }
  }
  notify();
  return true;
}

void LiquidController::step(double t) {
  time = t;
  std::erase_if(impulses, [&](const LiquidImpulse& i) { return t - i.born > kImpulseLife; });
  notify();
}

void LiquidController::still() {
  time = 0;
  impulses.clear();
  kicks.clear();
  notify();
}

void LiquidController::notify() {
  if (!disposed_) changed_.emit();
}

Argb toneColor(ReactionTone tone, const std::vector<Argb>& colours) noexcept {
  const Argb first = colours.empty() ? kWhite : colours.front();
  switch (tone) {
    case ReactionTone::accent:
      return first;
    case ReactionTone::good:
      return lerpArgb(0xFF6CF0A0, first, 0.25);
    case ReactionTone::bad:
      return lerpArgb(0xFFFF6A5A, first, 0.2);
    case ReactionTone::soft:
      return colours.empty() ? kWhite : colours.back();
  }
  return first;
}

}  // namespace qv::stage
