/*
 * Turns a placement intensity into its label, its factor and the length of its hit stop, the last
 * taken from the shared level when none is given.
 */
#include "games_ui/stage/model/placement_tune.h"

#include <algorithm>
#include <cmath>

namespace qv::stage {

std::string_view labelOf(PlacementIntensity i) noexcept {
  switch (i) {
    case PlacementIntensity::calm:
      return "Calm";
    case PlacementIntensity::standard:
      return "Standard";
    case PlacementIntensity::hero:
      return "Hero";
    case PlacementIntensity::wild:
      // Wild leaves the switch, so the final return also covers a value outside the enum.
      break;
  }
  return "Wild";
}

double kOf(PlacementIntensity i) noexcept {
  switch (i) {
    case PlacementIntensity::calm:
      return 0.45;
    case PlacementIntensity::standard:
      return 0.75;
    case PlacementIntensity::hero:
      return 1.0;
    case PlacementIntensity::wild:
      break;
  }
  return 1.45;
}

base::ValueNotifier<PlacementIntensity>& PlacementTune::level() {
  static base::ValueNotifier<PlacementIntensity> level{PlacementIntensity::hero};
  return level;
}

int PlacementBeats::hitStopMs(PlacementIntensity i) noexcept {
  // Calm gives 22.1, so 22; standard 27.5, so 28; hero 32; wild 40.1, so 40.
  const double ms = std::round(18.0 * kOf(i) + 14.0);
  return std::clamp(static_cast<int>(ms), 14, 42);
}

int PlacementBeats::hitStopMs() noexcept {
  return hitStopMs(PlacementTune::level().value());
}

}  // namespace qv::stage
