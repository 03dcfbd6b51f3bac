// Coroutines waiting for one shared step (a load, a write) to end.
#pragma once

#include <QCoroTask>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace qv::v2 {

class Waiters {
 public:
  Waiters() = default;
  Waiters(const Waiters&) = delete;
  Waiters& operator=(const Waiters&) = delete;

  struct Awaiter {
    Waiters* waiters;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) { waiters->waiting_.push_back(h); }
    void await_resume() const noexcept {}
  };
  // co_await waiters.wait(): resumes at the next wakeAll().
  Awaiter wait() noexcept { return Awaiter{this}; }

  // Resumes everyone waiting now; later waiters wait for the next call.
  void wakeAll() {
    auto waiting = std::exchange(waiting_, {});
    for (auto h : waiting) h.resume();
  }

 private:
  std::vector<std::coroutine_handle<>> waiting_;
};

// One run at a time of a shared step (a load): whoever comes while it runs
// waits for that run instead of starting another. Its state outlives the
// owner, so a run that ends after the owner is gone touches nothing of it.
class SingleFlight {
 public:
  bool running() const noexcept { return state_->running; }

  QCoro::Task<> run(std::function<QCoro::Task<>()> step) {
    auto state = state_;
    if (state->running) {
      co_await state->done.wait();
      co_return;
    }
    state->running = true;
    std::exception_ptr failure;
    try {
      co_await step();
    } catch (...) {
      failure = std::current_exception();
    }
    state->running = false;
    state->done.wakeAll();
    if (failure) std::rethrow_exception(failure);
  }

 private:
  struct State {
    bool running = false;
    Waiters done;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace qv::v2
