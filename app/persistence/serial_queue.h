#pragma once

#include <coroutine>
#include <deque>
#include <memory>

namespace qv::persistence {

// Lets the operations of one store run one at a time, in the order they
// asked for their turn:
//   auto turn = co_await queue.turn();
// The turn ends when the Turn is destroyed, however the operation ended, so
// a failed operation never holds up the next. The next waiter resumes on a
// later turn of the event loop, which keeps long chains off the stack.
class SerialQueue {
  struct State {
    bool busy = false;
    std::deque<std::coroutine_handle<>> waiters;
  };

 public:
  class Turn {
   public:
    explicit Turn(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Turn(Turn&& other) noexcept = default;
    Turn& operator=(Turn&&) = delete;
    ~Turn();

   private:
    std::shared_ptr<State> state_;
  };

  class Awaiter {
   public:
    explicit Awaiter(std::shared_ptr<State> state) : state_(std::move(state)) {}
    bool await_ready() noexcept;
    void await_suspend(std::coroutine_handle<> waiter) { state_->waiters.push_back(waiter); }
    Turn await_resume() noexcept { return Turn(state_); }

   private:
    std::shared_ptr<State> state_;
  };

  Awaiter turn() { return Awaiter(state_); }

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace qv::persistence
