#pragma once
// Wall-clock and monotonic time for the transport subsystems, over a
// base::Clock (the real one in the product, virtual time in tests).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace qv::lean {

class SystemClock {
 public:
  // The process's real clock.
  SystemClock();
  explicit SystemClock(const base::Clock& clock) : clock_(&clock) {}

  // Milliseconds since the Unix epoch.
  int64_t now() const noexcept { return clock_->nowMs(); }
  // Milliseconds on a steady clock; never goes backwards.
  int64_t monotonicMs() const noexcept { return clock_->monotonicMs(); }

 private:
  const base::Clock* clock_;
};

// "2026-12-15T08:03:14.123Z" for milliseconds since the epoch, and back;
// parsing takes a zone letter Z or an offset (none reads as UTC).
std::string isoUtc(int64_t epochMs);
std::optional<int64_t> parseIso(std::string_view text);

}  // namespace qv::lean
