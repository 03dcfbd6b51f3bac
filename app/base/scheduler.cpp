#include "base/scheduler.h"

namespace qv::base {

TimerHandle& TimerHandle::operator=(TimerHandle&& other) noexcept {
  if (this != &other) {
    cancel();
    entry_ = std::move(other.entry_);
    other.entry_.reset();
  }
  return *this;
}

void TimerHandle::cancel() noexcept {
  auto entry = std::exchange(entry_, {}).lock();
  if (entry) entry->cancel();
}

bool TimerHandle::active() const noexcept {
  auto entry = entry_.lock();
  return entry && entry->pending();
}

void Delay::await_suspend(std::coroutine_handle<> waiting) {
  // The frame (and this awaitable in it) may be destroyed by the resumption;
  // the scheduler keeps the running entry alive until the callback returns.
  timer_ = scheduler_->after(delay_, [waiting] { waiting.resume(); });
}

}  // namespace qv::base
