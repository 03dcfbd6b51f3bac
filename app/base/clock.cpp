#include "base/clock.h"

#include <chrono>

namespace qv::base {

namespace {

// Whole units since the epoch, rounded towards negative infinity, so a
// millisecond reading never runs ahead of the microsecond one.
template <class Unit, class Source>
std::int64_t since(Source now) {
  return std::chrono::floor<Unit>(now.time_since_epoch()).count();
}

}  // namespace

std::int64_t RealClock::nowMs() const noexcept {
  return since<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

std::int64_t RealClock::monotonicMs() const noexcept {
  return since<std::chrono::milliseconds>(std::chrono::steady_clock::now());
}

std::int64_t RealClock::nowUs() const noexcept {
  return since<std::chrono::microseconds>(std::chrono::system_clock::now());
}

std::int64_t RealClock::monotonicUs() const noexcept {
  return since<std::chrono::microseconds>(std::chrono::steady_clock::now());
}

}  // namespace qv::base
