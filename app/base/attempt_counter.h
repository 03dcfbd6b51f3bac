#pragma once
// Numbered attempts (joins, reconnects, loads): only the newest attempt's
// results count. A coroutine takes the token of its attempt and stops once
// the token is false.
#include <cstdint>
#include <memory>

#include "base/lifetime_guard.h"

namespace qv::base {

// Tokens turn false when a newer attempt begins, on cancel(), and when the
// counter is destroyed; as a member of the owner it thus also guards the
// owner's lifetime. One thread only; neither copyable nor movable.
class AttemptCounter {
 public:
  AttemptCounter() : generation_(std::make_shared<std::uint64_t>(0)) {}
  AttemptCounter(const AttemptCounter&) = delete;
  AttemptCounter& operator=(const AttemptCounter&) = delete;

  // Starts the next attempt and returns its token; every earlier attempt's
  // token turns false.
  LifetimeToken begin() noexcept {
    ++*generation_;
    current_ = ++started_;
    return LifetimeToken(generation_, *generation_);
  }
  // Ends the running attempt without starting another.
  void cancel() noexcept {
    ++*generation_;
    current_ = 0;
  }
  // Number of the running attempt (1, 2, ...), 0 when none runs.
  std::uint64_t current() const noexcept { return current_; }
  // Token of the running attempt; false when none runs.
  LifetimeToken token() const noexcept {
    return current_ ? LifetimeToken(generation_, *generation_) : LifetimeToken{};
  }

 private:
  std::shared_ptr<std::uint64_t> generation_;
  std::uint64_t started_ = 0;
  std::uint64_t current_ = 0;
};

}  // namespace qv::base
