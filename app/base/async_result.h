// Waiting on the event loop without locks: a result many coroutines can
// await, a chain that runs steps one at a time in call order, and a run
// that later callers join instead of starting another.
//
// Waiters are resumed on a later turn of the scheduler, never inside the
// call that completes them, so completing from a push handler or a loop
// over shared state is safe.
#pragma once

#include <QCoroTask>

#include <coroutine>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/scheduler.h"

namespace qv::base {

namespace detail {

// Resumes the given coroutines one after the other on the next turn.
inline TimerHandle resumeLater(Scheduler& scheduler, std::vector<std::coroutine_handle<>> waiters) {
  return scheduler.after(Millis(0), [waiters = std::move(waiters)] {
    for (auto h : waiters) h.resume();
  });
}

}  // namespace detail

// Completes once, with a value or a failure; any number of coroutines may
// await it, before or after it completed. Copies share one result.
template <class T = void>
class SharedResult {
 public:
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

 private:
  // Declared before Awaiter names it: clang looks member types up in
  // declaration order.
  struct State {
    explicit State(Scheduler& s) : scheduler(s) {}
    Scheduler& scheduler;
    std::optional<Value> value;
    std::exception_ptr error;
    bool done = false;
    std::vector<std::coroutine_handle<>> waiters;
    TimerHandle resume;
  };

 public:
  explicit SharedResult(Scheduler& scheduler) : state_(std::make_shared<State>(scheduler)) {}

  bool pending() const noexcept { return !state_->done; }

  bool complete(Value value = Value{}) {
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
  template <class E>
  bool failWith(E error) {
    return fail(std::make_exception_ptr(std::move(error)));
  }

  struct Awaiter {
    std::shared_ptr<State> state;
    bool await_ready() const noexcept { return state->done; }
    void await_suspend(std::coroutine_handle<> h) { state->waiters.push_back(h); }
    T await_resume() const {
      if (state->error) std::rethrow_exception(state->error);
      if constexpr (!std::is_void_v<T>) return *state->value;
    }
  };
  Awaiter operator co_await() const noexcept { return Awaiter{state_}; }

  // The result as a task of its own (for returning it from an operation).
  QCoro::Task<T> task() const { return awaitState(*this); }

  bool operator==(const SharedResult& o) const noexcept { return state_ == o.state_; }

 private:
  static QCoro::Task<T> awaitState(SharedResult result) {
    if constexpr (std::is_void_v<T>) {
      co_await result;
    } else {
      co_return co_await result;
    }
  }

  void finish() {
    state_->done = true;
    if (state_->waiters.empty()) return;
    state_->resume = detail::resumeLater(state_->scheduler, std::exchange(state_->waiters, {}));
  }

  std::shared_ptr<State> state_;
};

// Steps that must not overlap take turns: `auto turn = co_await chain.turn();`
// The turn ends when the Turn goes, however the step ended, so a failed step
// never holds up the next. Turns are given in the order they were asked for.
class SerialChain {
  struct State {
    explicit State(Scheduler& s) : scheduler(s) {}
    Scheduler& scheduler;
    bool busy = false;
    std::deque<std::coroutine_handle<>> waiters;
    TimerHandle next;
  };

 public:
  explicit SerialChain(Scheduler& scheduler) : state_(std::make_shared<State>(scheduler)) {}

  class [[nodiscard]] Turn {
   public:
    explicit Turn(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Turn(Turn&& other) noexcept = default;
    Turn& operator=(Turn&&) = delete;
    ~Turn() {
      if (!state_) return;
      if (state_->waiters.empty()) {
        state_->busy = false;
        return;
      }
      // The turn passes straight on; busy stays set.
      const auto h = state_->waiters.front();
      state_->waiters.pop_front();
      state_->next = detail::resumeLater(state_->scheduler, {h});
    }

   private:
    std::shared_ptr<State> state_;
  };

  struct Awaiter {
    std::shared_ptr<State> state;
    bool await_ready() const noexcept {
      if (state->busy) return false;
      state->busy = true;
      return true;
    }
    void await_suspend(std::coroutine_handle<> h) { state->waiters.push_back(h); }
    Turn await_resume() const noexcept { return Turn(state); }
  };
  Awaiter turn() const noexcept { return Awaiter{state_}; }

  bool busy() const noexcept { return state_->busy; }

  // Completes once every step that asked for its turn before has ended.
  QCoro::Task<> drained() const {
    Awaiter awaiter{state_};  // g++ 12: no braced temporaries inside co_await
    auto turn = co_await awaiter;
  }

 private:
  std::shared_ptr<State> state_;
};

// One run at a time of an operation; a caller that comes while it runs gets
// the running one's outcome. The record of a run outlives its owner.
template <class T = void>
class JoinedRun {
 public:
  explicit JoinedRun(Scheduler& scheduler) : scheduler_(scheduler) {}

  bool running() const noexcept { return current_.has_value(); }
  // The running one's result, for waiting on it without joining.
  std::optional<SharedResult<T>> current() const { return current_; }

  // Runs `start()` unless a run is under way, which is then joined.
  template <class Start>
  QCoro::Task<T> run(Start&& start) {
    if (current_) return current_->task();
    SharedResult<T> result(scheduler_);
    current_ = result;
    return drive(this, alive_, result, std::forward<Start>(start)());
  }

 private:
  static QCoro::Task<T> drive(JoinedRun* self, std::shared_ptr<bool> alive, SharedResult<T> result,
                              QCoro::Task<T> body) {
    std::exception_ptr failure;
    std::optional<typename SharedResult<T>::Value> value;
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(body);
        value.emplace();
      } else {
        value.emplace(co_await std::move(body));
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (*alive && self->current_ == result) self->current_.reset();
    if (failure) {
      result.fail(failure);
      std::rethrow_exception(failure);
    }
    result.complete(*value);
    if constexpr (!std::is_void_v<T>) co_return std::move(*value);
  }

  Scheduler& scheduler_;
  std::optional<SharedResult<T>> current_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

 public:
  ~JoinedRun() { *alive_ = false; }
  JoinedRun(const JoinedRun&) = delete;
  JoinedRun& operator=(const JoinedRun&) = delete;
};

}  // namespace qv::base
