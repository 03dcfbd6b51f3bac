#pragma once
// Hands work from any thread to one owner thread, the only way a native
// library's thread reaches the application (its notification callbacks).
// post() never blocks on the owner and never runs fn inside itself.
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace qv::base {

class ThreadSafePoster {
 public:
  virtual ~ThreadSafePoster() = default;
  // Safe from any thread. fn runs later on the owner's thread; an exception
  // leaving it is reported (base/callback_error.h).
  virtual void post(std::function<void()> fn) = 0;
};

// The form a test loop drains: nothing runs until drain().
class QueuedPoster final : public ThreadSafePoster {
 public:
  void post(std::function<void()> fn) override;
  // Runs what is queued, including what those functions post, until the
  // queue is empty; returns how many ran.
  std::size_t drain();
  std::size_t pending() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace qv::base
