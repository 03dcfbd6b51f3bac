#pragma once

#include <atomic>

namespace qv::hapticore {

// Wakes one waiting task from any thread without a lock: producers write an
// eventfd only when the waiter has armed the bell, so a burst of commands
// costs one system call. A producer sets its flag (sequentially consistent)
// and rings; the waiter arms, checks the flags again, and only then waits
// for the descriptor to become readable.
class Doorbell {
 public:
  Doorbell();
  ~Doorbell();
  Doorbell(const Doorbell&) = delete;
  Doorbell& operator=(const Doorbell&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Producer side: call after the state change the waiter is to see.
  void ring() noexcept;
  // Waiter side.
  void arm() noexcept;
  void disarm() noexcept;
  void drain() noexcept;

 private:
  int fd_ = -1;
  std::atomic<bool> armed_{false};
};

}  // namespace qv::hapticore
