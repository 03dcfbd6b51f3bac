// Scheduler::delay is a plain awaitable: it needs no Qt. These tests drive it
// with a minimal coroutine type of their own on virtual time.
#include <gtest/gtest.h>

#include <coroutine>
#include <exception>
#include <vector>

#include "base/lifetime_guard.h"
#include "base/virtual_scheduler.h"

namespace qv::base {
namespace {

using namespace std::chrono_literals;

// Starts at once, owns its frame: destroying it destroys a suspended frame.
struct Job {
  struct promise_type {
    Job get_return_object() {
      return Job{std::coroutine_handle<promise_type>::from_promise(*this)};
    }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { std::terminate(); }
  };
  explicit Job(std::coroutine_handle<promise_type> h) : handle(h) {}
  Job(Job&& other) noexcept : handle(std::exchange(other.handle, {})) {}
  ~Job() {
    if (handle) handle.destroy();
  }
  bool done() const { return handle.done(); }
  std::coroutine_handle<promise_type> handle;
};

Job waitTwice(Scheduler& s, std::vector<std::int64_t>& seen, VirtualClock& clock) {
  co_await s.delay(100ms);
  seen.push_back(clock.monotonicMs());
  co_await s.delay(0ms);
  seen.push_back(clock.monotonicMs());
}

TEST(Delay, ResumesWhenVirtualTimePasses) {
  VirtualScheduler sched;
  std::vector<std::int64_t> seen;
  Job job = waitTwice(sched, seen, sched.clock());
  EXPECT_FALSE(job.done());
  sched.advance(99ms);
  EXPECT_TRUE(seen.empty());
  sched.advance(1ms);
  EXPECT_EQ(seen, (std::vector<std::int64_t>{100, 100}));
  EXPECT_TRUE(job.done());
}

TEST(Delay, DestroyingTheSuspendedFrameCancelsItsTimer) {
  VirtualScheduler sched;
  std::vector<std::int64_t> seen;
  {
    Job job = waitTwice(sched, seen, sched.clock());
    EXPECT_EQ(sched.pendingCount(), 1u);
  }
  EXPECT_EQ(sched.pendingCount(), 0u);
  sched.advance(1s);  // would resume a destroyed frame if the timer survived
  EXPECT_TRUE(seen.empty());
}

struct Owner {
  explicit Owner(Scheduler& s) : sched(s) {}
  Job tick() {
    auto alive = guard.token();
    for (;;) {
      co_await sched.delay(10ms);
      if (!alive) co_return;
      ++ticks;
    }
  }
  Scheduler& sched;
  int ticks = 0;
  LifetimeGuard guard;
};

TEST(Delay, CoroutineStopsSilentlyOnceItsOwnerIsGone) {
  VirtualScheduler sched;
  auto owner = std::make_unique<Owner>(sched);
  int* ticks = &owner->ticks;
  Job job = owner->tick();
  sched.advance(35ms);
  EXPECT_EQ(*ticks, 3);
  owner.reset();
  sched.advance(100ms);  // resumes once, sees the token false and ends
  EXPECT_TRUE(job.done());
  EXPECT_EQ(sched.pendingCount(), 0u);
}

}  // namespace
}  // namespace qv::base
