#pragma once

#include <cstdint>

namespace qv::voice::testing {

// Counts heap allocations made by the calling thread between start() and
// stop(). Linking this replaces malloc and friends in the executable.
class AllocationCounter {
 public:
  // False in sanitizer builds, whose own allocator must stay in place.
  static bool available();
  static void start();
  static uint64_t stop();
};

}  // namespace qv::voice::testing
