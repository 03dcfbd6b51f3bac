#pragma once
// A pausable countdown that travels in snapshots and state messages. It
// counts on the monotonic reading of its clock, so a change of the system
// clock neither ends nor stretches a turn; its JSON holds durations only.
#include <chrono>
#include <cstdint>
#include <optional>

#include "base/clock.h"
#include "games_core/json.h"

namespace qv::games {

class TurnTimer {
 public:
  using Duration = std::chrono::microseconds;

  explicit TurnTimer(const base::Clock& clock) noexcept : clock_(&clock) {}

  void start(Duration total) noexcept;
  void stop() noexcept;
  void pause() noexcept;
  void resume() noexcept;

  Duration total() const noexcept { return total_; }
  Duration elapsed() const noexcept;
  Duration remaining() const noexcept;
  bool running() const noexcept { return running_; }
  // Started and not stopped since (paused counts as active).
  bool active() const noexcept { return startedAt_.has_value(); }
  bool isExpired() const noexcept { return active() && remaining() == Duration::zero(); }

  // {"totalMs", "remainingMs", "running", "active"} in whole milliseconds.
  Json toJson() const;
  // A running timer keeps counting from the stored remaining time from now
  // on; a paused one stays paused. Throws TypeError for a "totalMs" or
  // "remainingMs" that is present but not a number.
  void restore(const Json& m);

 private:
  std::int64_t nowUs() const noexcept { return clock_->monotonicUs(); }

  const base::Clock* clock_;
  Duration total_{0};
  std::optional<std::int64_t> startedAt_;  // monotonic microseconds
  Duration banked_{0};
  bool running_ = false;
};

}  // namespace qv::games
