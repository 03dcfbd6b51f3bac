// The process-wide placement strength and the beats every placement
// animation of the stage follows.
#pragma once

#include <string_view>

#include "base/value_notifier.h"

namespace qv::stage {

enum class PlacementIntensity { calm, standard, hero, wild };

std::string_view labelOf(PlacementIntensity i) noexcept;
double kOf(PlacementIntensity i) noexcept;

class PlacementTune {
 public:
  // Created with hero on first use; nothing persists it.
  static base::ValueNotifier<PlacementIntensity>& level();
  static double k() { return kOf(level().value()); }
};

struct PlacementBeats {
  static constexpr int kToImpactMs = 322;
  // 18·k + 14 ms, rounded half away from zero, within 14..42.
  static int hitStopMs() noexcept;
  static int hitStopMs(PlacementIntensity i) noexcept;
};

}  // namespace qv::stage
