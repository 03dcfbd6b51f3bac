/*
 * Keeps the waves, the strike and the last landing point, each stamped in milliseconds since
 * construction. Changes made through wave(), moveLastWave(), strike() and clear() bump the
 * revision and notify, while prune(), busy() and dropWavesAndStrike() remove things silently.
 */
#include "games_ui/stage/fx/placement_fx.h"

#include "base/clock.h"

namespace qv::stage {

PlacementFx::PlacementFx(const base::Clock& clock)
    : clock_(clock), originMs_(clock.monotonicMs()) {}

std::int64_t PlacementFx::nowMs() const noexcept {
  return clock_.monotonicMs() - originMs_;
}

void PlacementFx::wave(StagePoint centre, StagePoint point, double size) {
  const std::int64_t now = nowMs();
  waves_.push_back({centre, size, now});
  lastPoint_ = point;
  lastPointTime_ = now;
  bump();
}

bool PlacementFx::moveLastWave(StagePoint from, StagePoint to) {
  // Only the newest wave is checked, by exact equality of its centre; its start time stays, so the
  // moved wave keeps its age.
  if (waves_.empty() || !(waves_.back().centre == from)) return false;
  waves_.back().centre = to;
  lastPoint_ = to;
  bump();
  return true;
}

void PlacementFx::strike(StagePoint from, StagePoint to) {
  strikeFrom_ = from;
  strikeTo_ = to;
  strikeStart_ = nowMs();
  bump();
}

void PlacementFx::clear() {
  waves_.clear();
  glows.clear();
  strikeFrom_.reset();
  strikeTo_.reset();
  lastPoint_.reset();
  bump();
}

void PlacementFx::prune() {
  const std::int64_t now = nowMs();
  // A wave aged exactly 1500 ms stays, whereas the last point goes at exactly 1300 ms.
  std::erase_if(waves_, [now](const PlacementWave& w) { return now - w.start > kWaveLifeMs; });
  if (lastPoint_ && now - lastPointTime_ >= kLastPointLifeMs) lastPoint_.reset();
  if (strikeFrom_ && now - strikeStart_ > kStrikeLifeMs) {
    strikeFrom_.reset();
    strikeTo_.reset();
  }
}

bool PlacementFx::busy() {
  prune();
  // glows do not count: they have no age and stay until clear().
  return !waves_.empty() || strikeFrom_.has_value() || lastPoint_.has_value();
}

void PlacementFx::dropWavesAndStrike() {
  waves_.clear();
  strikeFrom_.reset();
  strikeTo_.reset();
}

void PlacementFx::bump() {
  ++tick_;
  changed_.emit();
}

}  // namespace qv::stage
