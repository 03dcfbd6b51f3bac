/*
 * Reads a monotonic millisecond count through one atomic function pointer, which starts on the
 * steady clock and can be swapped while other threads read.
 */
#include "frame/monotonic_clock.h"

#include <atomic>
#include <chrono>

namespace quorvanta::media {

namespace {

int64_t steadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::atomic<MonotonicMsSource> gSource{&steadyMs};

}  // namespace

int64_t monotonicMs() {
  return gSource.load(std::memory_order_acquire)();
}

void setMonotonicMsSource(MonotonicMsSource source) {
  gSource.store(source != nullptr ? source : &steadyMs, std::memory_order_release);
}

}  // namespace quorvanta::media
