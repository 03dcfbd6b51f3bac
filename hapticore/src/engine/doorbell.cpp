#include "engine/doorbell.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace qv::hapticore {

Doorbell::Doorbell() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Doorbell::~Doorbell() {
  if (fd_ >= 0) ::close(fd_);
}

void Doorbell::ring() noexcept {
  // Sequentially consistent against arm(): either the waiter's check after
  // arming sees the producer's flag, or the producer sees the bell armed.
  if (!armed_.load(std::memory_order_seq_cst)) return;
  if (!armed_.exchange(false, std::memory_order_seq_cst)) return;
  const uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(fd_, &one, sizeof one);
}

void Doorbell::arm() noexcept {
  armed_.store(true, std::memory_order_seq_cst);
}

void Doorbell::disarm() noexcept {
  armed_.store(false, std::memory_order_relaxed);
}

void Doorbell::drain() noexcept {
  uint64_t value = 0;
  while (::read(fd_, &value, sizeof value) > 0) {
  }
}

}  // namespace qv::hapticore
