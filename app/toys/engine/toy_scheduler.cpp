#include "toys/engine/toy_scheduler.h"

#include <utility>

namespace qv::toys {

namespace {

class RealToyTimer final : public ToyTimer {
 public:
  explicit RealToyTimer(base::TimerHandle handle) : handle_(std::move(handle)) {}
  void cancel() noexcept override { handle_.cancel(); }

 private:
  base::TimerHandle handle_;
};

}  // namespace

namespace sleep_detail {

class SleepAwaiter {
 public:
  SleepAwaiter(ToyScheduler& s, Micros d) noexcept : scheduler(s), delay(d) {}
  ToyScheduler& scheduler;
  Micros delay;
  ToyTimerPtr timer;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    // The resumption may destroy this frame and the timer in it; the base
    // scheduler keeps the running callback alive until it returns.
    timer = scheduler.schedule(delay, [h] { h.resume(); });
  }
  void await_resume() const noexcept {}
};

// A prvalue to await: g++ 12 copies an awaiter named in co_await.
SleepAwaiter sleepOn(ToyScheduler& scheduler, Micros delay) noexcept {
  return SleepAwaiter(scheduler, delay);
}

}  // namespace sleep_detail

ToyTimerPtr TimerToyScheduler::schedule(Micros delay, std::function<void()> callback) {
  const auto us = delay.count() < 0 ? 0 : delay.count();
  const base::Millis ms((us + 999) / 1000);
  return std::make_unique<RealToyTimer>(scheduler_.after(ms, std::move(callback)));
}

QCoro::Task<> sleepFor(ToyScheduler& scheduler, Micros delay) {
  co_await sleep_detail::sleepOn(scheduler, delay);
}

struct ToyGateState {
  bool open = false;
  std::coroutine_handle<> waiter;
};

ToyGate::ToyGate() : state_(std::make_shared<ToyGateState>()) {}

void ToyGate::open() {
  if (state_->open) return;
  state_->open = true;
  if (auto h = std::exchange(state_->waiter, nullptr)) h.resume();
}

bool ToyGate::isOpen() const noexcept {
  return state_->open;
}

bool ToyGate::Awaiter::await_ready() const noexcept {
  return state->open;
}

void ToyGate::Awaiter::await_suspend(std::coroutine_handle<> h) noexcept {
  state->waiter = h;
}

}  // namespace qv::toys
