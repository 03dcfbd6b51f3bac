#pragma once

#include <cstdint>

namespace quorvanta::media {

// Monotonic milliseconds as the engine's stall check reads them. Tests swap
// the source; nullptr restores the steady clock.
using MonotonicMsSource = int64_t (*)();

int64_t monotonicMs();
void setMonotonicMsSource(MonotonicMsSource source);

}  // namespace quorvanta::media
