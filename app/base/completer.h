#pragma once
// A one-shot result that one coroutine awaits and anybody completes, once.
// The waiter is resumed on a later turn of the scheduler, never inside
// complete()/fail(), so completing is safe from any handler.
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "base/scheduler.h"

namespace qv::base {

template <typename T>
class Completer {
  struct State {
    explicit State(Scheduler& s) : scheduler(s) {}
    Scheduler& scheduler;
    std::optional<T> value;
    std::exception_ptr error;
    std::coroutine_handle<> waiter;
    TimerHandle resume;
    bool done = false;
  };

 public:
  explicit Completer(Scheduler& scheduler) : state_(std::make_shared<State>(scheduler)) {}

  bool pending() const noexcept { return !state_->done; }

  // False when it was complete already.
  bool complete(T value) {
    if (state_->done) return false;
    state_->value.emplace(std::move(value));
    finish();
    return true;
  }
  bool fail(std::exception_ptr error) {
    if (state_->done) return false;
    state_->error = std::move(error);
    finish();
    return true;
  }
  template <typename E>
  bool failWith(E error) {
    return fail(std::make_exception_ptr(std::move(error)));
  }

  struct Awaiter {
    std::shared_ptr<State> state;
    bool await_ready() const noexcept { return state->done; }
    void await_suspend(std::coroutine_handle<> h) noexcept { state->waiter = h; }
    T await_resume() {
      if (state->error) std::rethrow_exception(state->error);
      return std::move(*state->value);
    }
  };
  Awaiter operator co_await() const noexcept { return Awaiter{state_}; }

 private:
  void finish() {
    state_->done = true;
    if (!state_->waiter) return;
    auto h = std::exchange(state_->waiter, nullptr);
    state_->resume = state_->scheduler.after(Millis(0), [h] { h.resume(); });
  }

  std::shared_ptr<State> state_;
};

}  // namespace qv::base
