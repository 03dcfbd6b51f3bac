// The toy engine's time source: the time elapsed since a fixed start, in
// microseconds, never going backwards. Every timestamp of the engine is a
// reading of one such clock.
#pragma once

#include <chrono>
#include <functional>

namespace qv::base {
class Clock;
}

namespace qv::toys {

using Micros = std::chrono::microseconds;
using Clock = std::function<Micros()>;

// A stopwatch started at once (the product's clock).
Clock stopwatchClock();
// The monotonic reading of a base clock (virtual time in tests). The clock
// must outlive the result.
Clock clockOf(const base::Clock& clock);

}  // namespace qv::toys
