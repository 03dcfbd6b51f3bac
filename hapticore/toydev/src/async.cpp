/*
 * Coroutine helpers on Asio: sleeps, detached tasks, a time limit, an event and a mutex that
 * serves its waiters in order. The sleeps and ringWait discard the timer's result and then call
 * throwIfCancelled, so an expired or rung timer carries on while a cancelled task sees
 * operation_aborted. Event::wait tests its flag again after each ring, and a queued Mutex waiter
 * waits on an event of its own.
 */
#include "toydev/async.h"

#include <asio/system_error.hpp>

namespace qv::toydev::async {

Task<void> throwIfCancelled() {
  asio::cancellation_state cs = co_await asio::this_coro::cancellation_state;
  if (cs.cancelled() != asio::cancellation_type::none)
    throw asio::system_error(asio::error::operation_aborted);
}

Task<bool> closedSend() {
  co_return false;
}

Task<void> sleepFor(Duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(use_tuple);
  co_await throwIfCancelled();
}

Task<void> sleepForever() {
  asio::steady_timer timer(co_await asio::this_coro::executor, Clock::time_point::max());
  for (;;) {
    co_await timer.async_wait(use_tuple);
    co_await throwIfCancelled();
  }
}

void spawn(const Executor& exec, Task<void> task) {
  asio::co_spawn(exec, std::move(task), [](std::exception_ptr) {});
}

void spawn(const Executor& exec, Task<void> task, std::function<void(std::exception_ptr)> done) {
  asio::co_spawn(exec, std::move(task), std::move(done));
}

Task<bool> withTimeoutVoid(Task<void> task, Duration limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  // The || cancels whichever side loses: index 0 means the task finished first, index 1 that the
  // limit passed.
  auto result = co_await (std::move(task) || timer.async_wait(asio::use_awaitable));
  co_return result.index() == 0;
}

Task<void> Event::wait() {
  while (!set_) co_await detail::ringWait(bell_);
}

Task<Mutex::Guard> Mutex::lock() {
  if (!locked_) {
    locked_ = true;
    co_return Guard(this);
  }
  auto w = std::make_shared<Waiter>(exec_);
  waiters_.push_back(w);
  try {
    co_await w->granted.wait();
  } catch (...) {
    // The grant can land before the cancellation is seen. This waiter has then left the queue and
    // owns the lock, so it must hand it on or later lockers would wait forever.
    if (w->granted.isSet()) {
      unlock();
    } else {
      std::erase(waiters_, w);
    }
    throw;
  }
  co_return Guard(this);
}

void Mutex::unlock() {
  if (waiters_.empty()) {
    locked_ = false;
    return;
  }
  auto w = waiters_.front();
  waiters_.pop_front();
  w->granted.set();  // the lock passes on without being released
}

namespace detail {
Task<void> ringWait(asio::steady_timer& bell) {
  // The bell never expires: it only ends by cancel(), which is how
  // producers ring it, or by the waiting task's own cancellation.
  co_await bell.async_wait(use_tuple);
  co_await throwIfCancelled();
}
}  // namespace detail

}  // namespace qv::toydev::async
