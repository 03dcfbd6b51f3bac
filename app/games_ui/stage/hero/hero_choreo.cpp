/*
 * Runs the hero clock: a kick starts the ticker, each tick moves the clock or uses up a freeze and
 * drops plates and charges past their time, and the tick that leaves both lists empty stops the
 * ticker. Pointer age is measured on the view's monotonic clock instead, which a freeze doesn't
 * hold.
 */
#include "games_ui/stage/hero/hero_choreo.h"

#include <algorithm>
#include <cmath>

#include "base/clock.h"
#include "games_ui/stage/style/style_director.h"

namespace qv::stage {

double outQuart(double x) noexcept {
  const double c = std::clamp(x, 0.0, 1.0);
  return 1 - std::pow(1 - c, 4);
}

double outCubic(double x) noexcept {
  const double c = std::clamp(x, 0.0, 1.0);
  return 1 - std::pow(1 - c, 3);
}

// With s = 1.7 the midpoint x = 0.5 gives c = -0.5 and 1 - 0.3375 + 0.425 = 1.0875, already past
// the end value 1.
double outBack(double x, double s) noexcept {
  const double c = std::clamp(x, 0.0, 1.0) - 1;
  return 1 + (s + 1) * c * c * c + s * c * c;
}

HeroChoreo::HeroChoreo(StyleDirector& director, OnHitStop onHitStop, ChoreoStage* placement,
                       HeroTickerProvider& view)
    : director(director), placement(placement), view(view), onHitStop(std::move(onHitStop)) {
  ticker = view.createTicker([this](double elapsedMs) {
    tick(static_cast<std::int64_t>(std::llround(elapsedMs * 1000)));
  });
}

HeroChoreo::~HeroChoreo() {
  dispose();
}

void HeroChoreo::notePointer(QPointF position) {
  pointer = position;
  pointerAt = view.heroClock().monotonicUs();
}

std::optional<QPointF> HeroChoreo::recentPointer() const {
  if (!pointer || !pointerAt) return std::nullopt;
  const std::int64_t ageUs = view.heroClock().monotonicUs() - *pointerAt;
  if (ageUs >= kPointerFreshMs * 1000) return std::nullopt;
  return pointer;
}

std::optional<LiquidStyle> HeroChoreo::style() const {
  const auto spec = director.pack().liquid();
  if (!spec) return std::nullopt;
  return spec->style;
}

double HeroChoreo::life() const {
  return director.reducedMotion() ? kReducedLife : kLife;
}

void HeroChoreo::kick() {
  revision.set(revision.value() + 1);
  if (disposed || !ticker || ticker->running()) return;
  // The restarted ticker counts from zero again; an old value here would make the first step
  // negative.
  lastElapsed = 0;
  ticker->start();
}

void HeroChoreo::tick(std::int64_t elapsedUs) {
  const double dt = static_cast<double>(elapsedUs - lastElapsed) / 1e6;
  lastElapsed = elapsedUs;
  // A freeze holds the clock; the tick that uses it up adds nothing more.
  if (freeze > 0) {
    // With 0.02 s left and ticks of 0.016 s, two ticks are held and the second ends at -0.012.
    freeze -= dt;
  } else {
    clock.set(clock.value() + dt);
  }
  const double now = clock.value();
  const double lifeNow = life();
  std::erase_if(plates, [&](const HeroPlate& p) { return now - p.start > lifeNow; });
  std::erase_if(charges,
                [&](const HeroCharge& c) { return now - c.start > c.duration + kChargeLinger; });
  if (plates.empty() && charges.empty()) {
    if (ticker) ticker->stop();
    // A last change of revision tells listeners that both lists are now empty.
    revision.set(revision.value() + 1);
  }
}

void HeroChoreo::dispose() {
  // The destructor calls this too, so a second call must do nothing.
  if (disposed) return;
  disposed = true;
  for (base::TimerHandle& t : timers) t.cancel();
  timers.clear();
  if (ticker) ticker->stop();
  ticker.reset();
}

}  // namespace qv::stage
