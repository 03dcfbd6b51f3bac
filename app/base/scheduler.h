#pragma once
// Timers behind an interface, so timed logic runs on the Qt loop in the
// product and on virtual time in tests.
#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <utility>

namespace qv::base {

using Millis = std::chrono::milliseconds;

namespace detail {

// A timer as its scheduler keeps it. The scheduler holds the only lasting
// strong reference; handles observe it weakly, so a handle that outlives its
// scheduler simply finds nothing.
class TimerEntry {
 public:
  virtual ~TimerEntry() = default;
  virtual void cancel() noexcept = 0;
  virtual bool pending() const noexcept = 0;
};

}  // namespace detail

// Owns a scheduled timer: dropping or reassigning the handle cancels it, so a
// timer never outlives whoever asked for it. Move-only.
class [[nodiscard]] TimerHandle {
 public:
  TimerHandle() noexcept = default;
  // For Scheduler implementations.
  explicit TimerHandle(std::weak_ptr<detail::TimerEntry> entry) noexcept
      : entry_(std::move(entry)) {}
  TimerHandle(TimerHandle&& other) noexcept = default;
  TimerHandle& operator=(TimerHandle&& other) noexcept;
  TimerHandle(const TimerHandle&) = delete;
  TimerHandle& operator=(const TimerHandle&) = delete;
  ~TimerHandle() { cancel(); }

  // Safe at any time: inside the timer's own callback, twice, after the
  // scheduler is gone.
  void cancel() noexcept;
  // True while the timer will still fire: a one-shot timer stops being active
  // when its callback starts; a periodic one stays active until cancelled.
  bool active() const noexcept;

 private:
  std::weak_ptr<detail::TimerEntry> entry_;
};

class Scheduler;

// Awaitable returned by Scheduler::delay(): suspends the coroutine and resumes
// it from the scheduler once the delay has passed. Works with any coroutine
// type that accepts plain awaitables (QCoro::Task does). If the coroutine
// frame is destroyed while waiting, the timer goes with it. If the scheduler
// is destroyed first, the coroutine is never resumed.
class [[nodiscard]] Delay {
 public:
  Delay(Scheduler& scheduler, Millis delay) noexcept : scheduler_(&scheduler), delay_(delay) {}

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiting);
  void await_resume() const noexcept {}

 private:
  Scheduler* scheduler_;
  Millis delay_;
  TimerHandle timer_;
};

// Runs callbacks later on its owner's thread; one instance is used from one
// thread only. Callbacks never run inside after()/every() themselves, even
// with a zero delay. An exception leaving a callback is caught and passed to
// reportCallbackError (base/callback_error.h); a periodic timer keeps going.
class Scheduler {
 public:
  virtual ~Scheduler() = default;

  // fn runs once, delay from now; a negative delay counts as zero.
  virtual TimerHandle after(Millis delay, std::function<void()> fn) = 0;
  // fn runs every period (at least 1 ms), the first time one period from now,
  // until the handle is cancelled or dropped. Fixed rate: occurrences are
  // spaced from when they were due, not from when the last one ran.
  virtual TimerHandle every(Millis period, std::function<void()> fn) = 0;

  // co_await scheduler.delay(250ms); resumes on this scheduler's thread.
  Delay delay(Millis d) noexcept { return Delay(*this, d); }
};

}  // namespace qv::base
