// One-shot timers of the toy engine's back-end side. Every delay of the
// retrying wrapper, the safety controller and the link supervisor comes
// from one `ToyScheduler`, so tests run them on virtual time.
#pragma once

#include <coroutine>
#include <functional>
#include <memory>

#include <QCoroTask>

#include "base/scheduler.h"
#include "toys/core/toy_clock.h"

namespace qv::toys {

class ToyTimer {
 public:
  virtual ~ToyTimer() = default;
  // Cancelling an expired or cancelled timer does nothing.
  virtual void cancel() noexcept = 0;
};

// Dropping the timer cancels it too, so none outlives its owner.
using ToyTimerPtr = std::unique_ptr<ToyTimer>;

class ToyScheduler {
 public:
  virtual ~ToyScheduler() = default;
  // The callback runs once, on the main loop, after the delay.
  virtual ToyTimerPtr schedule(Micros delay, std::function<void()> callback) = 0;
};

// Over a base scheduler (the Qt loop's in the product). Delays are rounded
// up to whole milliseconds, so a timer never fires early.
class TimerToyScheduler final : public ToyScheduler {
 public:
  explicit TimerToyScheduler(base::Scheduler& scheduler) : scheduler_(scheduler) {}
  ToyTimerPtr schedule(Micros delay, std::function<void()> callback) override;
  base::Scheduler& base() noexcept { return scheduler_; }

 private:
  base::Scheduler& scheduler_;
};

// Waits the delay on the scheduler. If the scheduler drops its timers the
// coroutine is never resumed.
QCoro::Task<> sleepFor(ToyScheduler& scheduler, Micros delay);

// Opened once; the coroutine that awaits it resumes inside open(), so
// open() is the last thing its caller does with anything the waiter may
// end. Needs no scheduler, so it may outlive the engine's. Copies share
// one state.
struct ToyGateState;

class ToyGate {
 public:
  ToyGate();
  void open();
  bool isOpen() const noexcept;

  struct Awaiter {
    std::shared_ptr<ToyGateState> state;
    bool await_ready() const noexcept;
    void await_suspend(std::coroutine_handle<> h) noexcept;
    void await_resume() const noexcept {}
  };
  Awaiter operator co_await() const noexcept { return Awaiter{state_}; }

 private:
  std::shared_ptr<ToyGateState> state_;
};

}  // namespace qv::toys
