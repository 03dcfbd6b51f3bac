#pragma once
// The notification callback of one object. fire() runs on the I/O thread
// and calls the callback once per batch: after a call, the next one waits
// until the caller polled again (rearm). set() returns only after any call
// in flight has finished, so the caller may free its user pointer then.
#include <atomic>
#include <mutex>

#include "corvel/corvel_ffi.h"

namespace corvel {

class Notifier {
 public:
  void set(lean_notify_fn fn, void* user) {
    std::lock_guard lock(call_);
    fn_ = fn;
    user_ = user;
    armed_.store(true, std::memory_order_release);
  }
  void rearm() noexcept { armed_.store(true, std::memory_order_release); }
  void fire() {
    if (!armed_.exchange(false, std::memory_order_acq_rel)) return;
    std::lock_guard lock(call_);
    if (fn_) fn_(user_);
  }

 private:
  std::recursive_mutex call_;  // held only around the callback and set()
  lean_notify_fn fn_ = nullptr;
  void* user_ = nullptr;
  std::atomic<bool> armed_{true};
};

}  // namespace corvel
