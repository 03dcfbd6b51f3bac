#pragma once
// Notices a QUIC carrier whose audio datagrams stopped: armed when the server
// announces datagram audio, disarmed by every datagram, expired once 2 s
// pass without one.
#include <cstdint>
#include <optional>

#include "base/clock.h"

namespace qv::lean {

class DatagramWatchdog {
 public:
  static constexpr int64_t kLimitMs = 2000;

  // clock must outlive the watchdog.
  explicit DatagramWatchdog(const base::Clock& clock) : clock_(clock) {}

  // Keeps the first arming time until disarmed; answers it (monotonic ms).
  int64_t arm() {
    if (!armedAt_) armedAt_ = clock_.monotonicMs();
    return *armedAt_;
  }
  void disarm() noexcept { armedAt_.reset(); }
  bool armed() const noexcept { return armedAt_.has_value(); }
  // True once per arming, when the limit has passed.
  bool expired() {
    if (!armedAt_ || clock_.monotonicMs() - *armedAt_ < kLimitMs) return false;
    armedAt_.reset();
    return true;
  }

 private:
  const base::Clock& clock_;
  std::optional<int64_t> armedAt_;
};

}  // namespace qv::lean
