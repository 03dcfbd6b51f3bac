// The render thread's steady clock: reading it, sleeping until a deadline
// and yielding while the GPU finishes. Tests drive the thread on virtual
// time through their own clock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace qvv {

class RenderClock {
 public:
  virtual ~RenderClock() = default;
  virtual std::int64_t nowNanos() = 0;
  // Returns once the clock has reached the deadline.
  virtual void sleepUntil(std::int64_t nanos) = 0;
  // Between two polls of a GPU fence.
  virtual void yield() = 0;
  // Processor time the whole process has used (every thread, the
  // rasteriser's helpers too).
  virtual std::int64_t cpuNanos() = 0;
  // While on, sleeps end at once (a stop must not wait out a long rest).
  virtual void setInterrupted(bool) {}
  // A rest is a sleep that also ends once wake() was called after `wakes()`
  // gave `seen`, so a wake between the look and the rest is not lost.
  virtual std::uint64_t wakes() { return 0; }
  virtual void wake() {}
  virtual void restUntil(std::int64_t nanos, std::uint64_t /*seen*/) { sleepUntil(nanos); }
};

// std::chrono::steady_clock; sleeps in whole milliseconds rounded up,
// repeated until the deadline is reached or the clock is interrupted.
class SteadyRenderClock final : public RenderClock {
 public:
  std::int64_t nowNanos() override;
  void sleepUntil(std::int64_t nanos) override;
  void yield() override;
  std::int64_t cpuNanos() override;  // CLOCK_PROCESS_CPUTIME_ID
  void setInterrupted(bool on) override;
  std::uint64_t wakes() override;
  void wake() override;
  void restUntil(std::int64_t nanos, std::uint64_t seen) override;

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  bool interrupted_ = false;
  std::uint64_t wakes_ = 0;
};

// The steady clock with the pacing taken out, for tests of the whole
// program: a sleep returns at once and moves the clock on by what it would
// have waited, so frames follow each other as fast as they draw while the
// stage and the thread's deadlines see the time they would have seen. A
// rest (waiting for a command) still waits for a wake, bounded in real
// time; a frame's own cost and the GPU wait are real time.
class UnpacedRenderClock final : public RenderClock {
 public:
  std::int64_t nowNanos() override;
  void sleepUntil(std::int64_t nanos) override;
  void yield() override { steady_.yield(); }
  std::int64_t cpuNanos() override { return steady_.cpuNanos(); }
  void setInterrupted(bool on) override { steady_.setInterrupted(on); }
  std::uint64_t wakes() override { return steady_.wakes(); }
  void wake() override { steady_.wake(); }
  void restUntil(std::int64_t nanos, std::uint64_t seen) override;

 private:
  SteadyRenderClock steady_;
  std::atomic<std::int64_t> skipped_{0};
};

}  // namespace qvv
