// The photosensitive flash limiter: every effect that flashes asks it
// first, and one process-wide instance counts the flashes of every stage
// layer together.
#pragma once

#include <deque>
#include <vector>

#include "game_fx/fx_descriptor.h"

namespace qv::base {
class Clock;
}

namespace qv::fx {

class FlashGovernor {
 public:
  static constexpr double minGap = 0.3;
  static constexpr int maxPerSecond = 3;
  static constexpr double strongGap = 0.5;
  static constexpr double maxArea = 0.08;
  static constexpr int runLength = 3;
  static constexpr double historyWindow = 2.5;
  static constexpr double coolDown = 1.2;

  struct LitArea {
    double until = 0;
    double area = 0;
  };

  FlashGovernor() = default;

  // The one governor of the process.
  static FlashGovernor& shared();
  // Seconds on the process's monotonic stopwatch, which starts at its
  // first use; callers of the shared governor pass times read here.
  static double clock();

  // True when a flash of this class may start at `now` (seconds on the
  // caller's clock), in which case it is recorded; `duration` is how long
  // its `area` (a share of the stage) keeps counting.
  bool admit(FxFlashClass flashClass, double now, double duration, double area);

  // Refuses every soft and strong flash while false.
  bool enabled = true;

  const std::deque<double>& history() const noexcept { return history_; }
  const std::vector<LitArea>& areas() const noexcept { return areas_; }
  double lastFlashAt() const noexcept { return lastFlashAt_; }
  double lastStrongAt() const noexcept { return lastStrongAt_; }
  double coolUntil() const noexcept { return coolUntil_; }

 private:
  std::deque<double> history_;
  std::vector<LitArea> areas_;
  double lastFlashAt_ = -1e9;
  double lastStrongAt_ = -1e9;
  double coolUntil_ = -1e9;
};

// Seconds since construction on a clock: the stopwatch of the effect
// engine's timed parts.
class FxStopwatch {
 public:
  explicit FxStopwatch(const base::Clock& clock);
  double seconds() const noexcept;

 private:
  const base::Clock* clock_;
  long long startUs_;
};

}  // namespace qv::fx
