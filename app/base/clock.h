#pragma once
#include <cstdint>

namespace qv::base {

// Source of time for everything timed, so tests can substitute virtual time.
class Clock {
 public:
  virtual ~Clock() = default;
  // Wall time: milliseconds since the Unix epoch. Can jump when the user or
  // NTP changes the system clock; use it for timestamps, not for intervals.
  virtual std::int64_t nowMs() const noexcept = 0;
  // Milliseconds on a steady clock with an arbitrary origin; never goes back.
  virtual std::int64_t monotonicMs() const noexcept = 0;
  // The same two readings in microseconds, for rate gates and the like that
  // need finer steps than a millisecond. A clock without a finer source
  // reports its milliseconds scaled.
  virtual std::int64_t nowUs() const noexcept { return nowMs() * 1000; }
  virtual std::int64_t monotonicUs() const noexcept { return monotonicMs() * 1000; }
};

// The system clocks (std::chrono system_clock and steady_clock).
class RealClock final : public Clock {
 public:
  std::int64_t nowMs() const noexcept override;
  std::int64_t monotonicMs() const noexcept override;
  std::int64_t nowUs() const noexcept override;
  std::int64_t monotonicUs() const noexcept override;
};

}  // namespace qv::base
