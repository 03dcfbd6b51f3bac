#include "games_ui/stage/liquid/stage_liquid.h"

#include <algorithm>

#include "base/clock.h"
#include "games_ui/stage/style/style_director.h"

namespace qv::stage {

StageLiquid::StageLiquid(StyleDirector& director, Burst burst, OnKind onKind, OnImpact onImpact,
                         HeroOwns heroOwns, games::GameSounds* sounds, const base::Clock& clock)
    : director_(director),
      burst_(std::move(burst)),
      onKind_(std::move(onKind)),
      onImpact_(std::move(onImpact)),
      heroOwns_(std::move(heroOwns)),
      clock_(clock),
      player_(sounds) {}

std::optional<LiquidSpec> StageLiquid::spec() const {
  return director_.pack().liquid();
}

void StageLiquid::sync() {
  controller_.quality = director_.quality();
  controller_.reduced = director_.reducedMotion();
  controller_.fullEffects = director_.fullEffects();
  if (const auto s = spec()) controller_.configure(s->n, director_.seed(), s->x, s->y);
}

LiquidPoint StageLiquid::frac(double x, double y) const noexcept {
  if (width_ <= 0 || height_ <= 0) return {0.5, 0.5};
  return {std::clamp(x / width_, 0.0, 1.0), std::clamp(y / height_, 0.0, 1.0)};
}

Argb StageLiquid::tone(ReactionTone t) const {
  return toneColor(t, director_.pack().fxColors());
}

void StageLiquid::pointerDown(const StagePointerEvent& e) {
  lastPointer_ = frac(e.x, e.y);
  lastPointerAt_ = clock_.monotonicMs();
  controller_.addImpulse(*lastPointer_, tone(ReactionTone::accent), 0.7);
}

void StageLiquid::pointerMove(const StagePointerEvent& e) {
  lastPointer_ = frac(e.x, e.y);
  const std::int64_t now = clock_.monotonicMs();
  lastPointerAt_ = now;
  if (!e.buttons || director_.quality() == StageQuality::minimal) return;
  if (lastTrailAtOpt_ && now - *lastTrailAtOpt_ <= kTrailGapMs) return;
  lastTrailAtOpt_ = now;
  lastTrailAt_ = now;
  controller_.addImpulse(*lastPointer_, tone(ReactionTone::soft), 0.6, ImpulseKind::trail);
}

void StageLiquid::pointerUp(const StagePointerEvent& e) {
  controller_.addImpulse(frac(e.x, e.y), tone(ReactionTone::accent), 0.6, ImpulseKind::bump);
}

void StageLiquid::dispose() {
  timers_.clear();
  player_.dispose();
  controller_.dispose();
}

}  // namespace qv::stage
