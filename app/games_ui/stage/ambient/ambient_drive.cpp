/*
 * Moves one ambient time and one boost along with the stage clock. step() takes pace, strength and
 * density from the placement intensity, lowers pace and density for lesser quality, then either
 * shows the rest time or advances. onEvent() only raises the boost; later steps turn it into up to
 * 10% more speed and let it decay.
 */
#include "games_ui/stage/ambient/ambient_drive.h"

#include <algorithm>
#include <cmath>

#include "game_fx/flash_governor.h"
#include "games_ui/stage/model/placement_tune.h"

namespace qv::stage {

AmbientDrive::AmbientDrive(const fx::FlashGovernor* flashes)
    : flashes_(flashes != nullptr ? flashes : &fx::FlashGovernor::shared()) {}

const AmbientFrame& AmbientDrive::step(std::optional<double> clock, StageQuality quality) noexcept {
  double pace = 1, strength = 1, density = 1;
  switch (PlacementTune::level().value()) {
    case PlacementIntensity::calm:
      pace = 0.7;
      strength = 0.7;
      density = 0.6;
      break;
    case PlacementIntensity::standard:
      density = 0.85;
      break;
    case PlacementIntensity::hero:
      break;
    case PlacementIntensity::wild:
      strength = 1.15;
      density = 1.25;
      break;
  }
  if (quality == StageQuality::minimal) {
    density *= 0.35;
    pace *= 0.4;
  } else if (quality == StageQuality::lite) {
    density *= 0.65;
  }
  frame.density = density;
  // Only the shown time rests; the running time is kept, so motion later resumes from there.
  if (!clock || quality == StageQuality::minimal) {
    boost = 0;
    frame.time = kRestTime;
  } else {
    if (!flashes_->enabled) boost = 0;
    const double v = *clock;
    // A negative value means no clock was seen yet, so the first step has dt = 0.
    if (lastClock < 0) lastClock = v;
    const double dt = std::clamp(v - lastClock, 0.0, kMaxStep);
    lastClock = v;
    time += pace * dt * (1 + 0.1 * boost);
    // Cut to 0 below 0.01, since the decay alone only creeps towards it.
    if (boost > 0) boost = boost >= 0.01 ? boost * std::exp(-dt / kBoostDecaySeconds) : 0;
    frame.time = time;
  }
  frame.strength = strength;
  return frame;
}

void AmbientDrive::onEvent(StageEvent event, double clock) noexcept {
  if (!flashes_->enabled) return;
  double strength = 0;
  switch (event) {
    case StageEvent::hit:
    case StageEvent::match:
    case StageEvent::combo:
      strength = 0.7;
      break;
    case StageEvent::win:
    case StageEvent::milestone:
      strength = 1.0;
      break;
    case StageEvent::move:
    case StageEvent::reveal:
      strength = 0.35;
      break;
    default:
      return;
  }
  if (clock - lastBoostAt < kEventGap) return;
  // Set for a weaker event too, which then also holds back the next 1.5 s.
  lastBoostAt = clock;
  boost = std::max(boost, strength);
}

}  // namespace qv::stage
