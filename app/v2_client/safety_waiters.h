// Coroutines waiting for one shared step (a load, a write) to end.
#pragma once

#include <coroutine>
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

}  // namespace qv::v2
