// The shared slow motion of a stage's backgrounds: an ambient time that
// runs with the placement intensity and the stage quality, and a boost
// from game events that decays. Every background painter steps it once
// per paint; only the first step of a clock value moves it.
#pragma once

#include <optional>

#include "games_ui/stage/model/stage_enums.h"

namespace qv::fx {
class FlashGovernor;
}

namespace qv::stage {

struct AmbientFrame {
  double time = 7.3;    // seconds of ambient time to draw
  double strength = 1;  // opacity factor of ambient strokes
  double density = 1;   // amount of ambient detail
};

class AmbientDrive {
 public:
  static constexpr double kRestTime = 7.3;
  static constexpr double kMaxStep = 0.1;
  static constexpr double kBoostDecaySeconds = 2.5;
  static constexpr double kEventGap = 1.5;

  // `flashes` carries the flag that flashes are allowed; null: the shared
  // flash limiter.
  explicit AmbientDrive(const fx::FlashGovernor* flashes = nullptr);

  // Refills and returns the drive's one frame; allocates nothing. `clock`
  // is absent under reduced motion.
  const AmbientFrame& step(std::optional<double> clock, StageQuality quality) noexcept;
  // A stage moment at `clock` seconds of stage clock lifts the boost
  // (acting moments 0.7, wins and milestones 1, moves and reveals 0.35),
  // at most once per 1.5 s and only while flashes are allowed.
  void onEvent(StageEvent event, double clock) noexcept;

  double boost = 0;
  double lastBoostAt = -99;
  double time = kRestTime;
  double lastClock = -1;
  AmbientFrame frame;

 private:
  const fx::FlashGovernor* flashes_;
};

}  // namespace qv::stage
