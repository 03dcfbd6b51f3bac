/*
 * Keeps posted functions in a mutex-guarded queue, from which drain() takes them one at a time in
 * order of posting.
 */
#include "base/thread_safe_poster.h"

#include "base/callback_error.h"

namespace qv::base {

void QueuedPoster::post(std::function<void()> fn) {
  if (!fn) return;
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(fn));
}

std::size_t QueuedPoster::drain() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return ran;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    // Called with the lock released, because fn may itself call post(), which takes the same
    // mutex.
    guardedCall("posted function", fn);
    ++ran;
  }
}

std::size_t QueuedPoster::pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

}  // namespace qv::base
