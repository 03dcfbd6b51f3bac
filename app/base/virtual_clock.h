#pragma once
#include <cstdint>

#include "base/clock.h"
#include "base/scheduler.h"

namespace qv::base {

// Test clock that moves only when told. Normally driven by VirtualScheduler,
// which moves it to each timer's due time before running the timer.
class VirtualClock final : public Clock {
 public:
  // 2023-11-14T22:13:20Z: fixed so that tests and their logs are reproducible.
  static constexpr std::int64_t kDefaultWallStartMs = 1'700'000'000'000;

  explicit VirtualClock(std::int64_t wallStartMs = kDefaultWallStartMs,
                        std::int64_t monotonicStartMs = 0) noexcept
      : wallMs_(wallStartMs), monotonicMs_(monotonicStartMs) {}

  std::int64_t nowMs() const noexcept override { return wallMs_; }
  std::int64_t monotonicMs() const noexcept override { return monotonicMs_; }

  // Moves both clocks forward (negative counts as zero). Runs no timers: with
  // a scheduler attached use VirtualScheduler::advance instead.
  void advance(Millis by) noexcept {
    if (by.count() <= 0) return;
    wallMs_ += by.count();
    monotonicMs_ += by.count();
  }
  // A system clock change: the wall clock jumps, the monotonic one does not.
  void setWallMs(std::int64_t ms) noexcept { wallMs_ = ms; }

 private:
  std::int64_t wallMs_;
  std::int64_t monotonicMs_;
};

}  // namespace qv::base
