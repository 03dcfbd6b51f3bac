#pragma once
// Where a QUIC connection's one timer is set, as the endpoint's deadlines,
// acknowledgement holds and writes on either thread move it. Monotonic
// nanoseconds; UINT64_MAX is no deadline.
#include <cstdint>
#include <optional>

namespace corvel::quic {

class TimerPlan {
 public:
  static constexpr uint64_t kNone = UINT64_MAX;

  // After work on the I/O thread: the endpoint's next deadline, kept back
  // to the end of an acknowledgement hold that runs. An earlier deadline
  // already set stays: it fires a little early and is set again then,
  // which costs less than moving it on every packet. Returns the deadline
  // to set, or none to leave the timer as it is.
  std::optional<uint64_t> afterIo(uint64_t expiry, uint64_t holdUntil, uint64_t now) {
    if (expiry == kNone) return set(kNone, false);
    const bool hold = holdUntil > now && holdUntil >= expiry;
    const uint64_t at = hold ? holdUntil : expiry;
    if (armedAt_ <= at) return std::nullopt;
    return set(at, hold);
  }
  // After a write on the caller's thread, which carried whatever a hold
  // kept: a deadline set for the hold is void and moves to the endpoint's,
  // so that its wake-up does not land in the exchange the write began; one
  // the write made sooner is set as after any work.
  std::optional<uint64_t> afterWrite(uint64_t expiry) {
    if (forHold_) return set(expiry, false);
    return afterIo(expiry, 0, 0);
  }
  // The timer went off at now: false when its deadline moved later since.
  bool fired(uint64_t now) {
    if (armedAt_ > now) return false;
    armedAt_ = kNone;
    forHold_ = false;
    return true;
  }
  uint64_t armedAt() const noexcept { return armedAt_; }

 private:
  std::optional<uint64_t> set(uint64_t at, bool hold) {
    forHold_ = hold;
    if (at == armedAt_) return std::nullopt;
    armedAt_ = at;
    return at;
  }
  uint64_t armedAt_ = kNone;
  bool forHold_ = false;
};

}  // namespace corvel::quic
