// The render thread's steady clock: reading it, sleeping until a deadline
// and yielding while the GPU finishes. Tests drive the thread on virtual
// time through their own clock.
#pragma once

#include <cstdint>

namespace qvv {

class RenderClock {
 public:
  virtual ~RenderClock() = default;
  virtual std::int64_t nowNanos() = 0;
  // Returns once the clock has reached the deadline.
  virtual void sleepUntil(std::int64_t nanos) = 0;
  // Between two polls of a GPU fence.
  virtual void yield() = 0;
};

// std::chrono::steady_clock; sleeps in whole milliseconds rounded up,
// repeated until the deadline is reached.
class SteadyRenderClock final : public RenderClock {
 public:
  std::int64_t nowNanos() override;
  void sleepUntil(std::int64_t nanos) override;
  void yield() override;
};

}  // namespace qvv
