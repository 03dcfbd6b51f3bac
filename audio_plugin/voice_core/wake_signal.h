#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace qv::voice {

// A wake-up for one sleeping thread that the audio thread may raise: no
// lock, no allocation, and a system call only while someone sleeps. The
// sleeper reads the count before it looks for work and sleeps on that
// count, so a raise between the look and the sleep is never lost.
class WakeSignal {
 public:
  uint32_t count() const { return count_.load(std::memory_order_seq_cst); }

  void raise() {
    count_.fetch_add(1, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) != 0) futex(FUTEX_WAKE_PRIVATE, INT32_MAX);
  }

  // Returns once the count is no longer seen (or spuriously).
  void wait(uint32_t seen) {
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    if (count_.load(std::memory_order_seq_cst) == seen) futex(FUTEX_WAIT_PRIVATE, seen);
    sleepers_.fetch_sub(1, std::memory_order_seq_cst);
  }

 private:
  void futex(int op, uint32_t value) {
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&count_), op, value, nullptr, nullptr, 0);
  }

  std::atomic<uint32_t> count_{0};
  std::atomic<uint32_t> sleepers_{0};
};

}  // namespace qv::voice
