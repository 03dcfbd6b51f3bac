#pragma once
#include <chrono>
#include <cstdint>

#include "base/clock.h"
#include "base/scheduler.h"

namespace qv::base {

using Micros = std::chrono::microseconds;

// Test clock that moves only when told. Normally driven by VirtualScheduler,
// which moves it to each timer's due time before running the timer. Kept in
// microseconds; the millisecond readings round towards negative infinity.
class VirtualClock final : public Clock {
 public:
  // 2023-11-14T22:13:20Z: fixed so that tests and their logs are reproducible.
  static constexpr std::int64_t kDefaultWallStartMs = 1'700'000'000'000;

  explicit VirtualClock(std::int64_t wallStartMs = kDefaultWallStartMs,
                        std::int64_t monotonicStartMs = 0) noexcept
      : wallUs_(wallStartMs * 1000), monotonicUs_(monotonicStartMs * 1000) {}

  std::int64_t nowMs() const noexcept override { return floorMs(wallUs_); }
  std::int64_t monotonicMs() const noexcept override { return floorMs(monotonicUs_); }
  std::int64_t nowUs() const noexcept override { return wallUs_; }
  std::int64_t monotonicUs() const noexcept override { return monotonicUs_; }

  // Moves both clocks forward (negative counts as zero). Runs no timers: with
  // a scheduler attached use VirtualScheduler::advance instead.
  // Any duration of whole microseconds or coarser converts on its own.
  void advance(Micros by) noexcept {
    if (by.count() <= 0) return;
    wallUs_ += by.count();
    monotonicUs_ += by.count();
  }
  // A system clock change: the wall clock jumps, the monotonic one does not.
  void setWallMs(std::int64_t ms) noexcept { wallUs_ = ms * 1000; }

 private:
  static constexpr std::int64_t floorMs(std::int64_t us) noexcept {
    return us >= 0 ? us / 1000 : -((-us + 999) / 1000);
  }

  std::int64_t wallUs_;
  std::int64_t monotonicUs_;
};

}  // namespace qv::base
