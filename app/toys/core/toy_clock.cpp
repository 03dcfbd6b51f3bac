/*
 * Makes clocks as closures: one subtracts a captured start time, the other rereads a base clock
 * held by reference.
 */
#include "toys/core/toy_clock.h"

#include "base/clock.h"

namespace qv::toys {

Clock stopwatchClock() {
  const auto start = std::chrono::steady_clock::now();
  return [start] {
    return std::chrono::duration_cast<Micros>(std::chrono::steady_clock::now() - start);
  };
}

Clock clockOf(const base::Clock& clock) {
  return [&clock] { return Micros(clock.monotonicUs()); };
}

}  // namespace qv::toys
