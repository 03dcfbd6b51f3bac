// The stage's one seeded generator (splitmix64). Both peers derive the
// same style variant from it, so every draw is exact integer arithmetic:
// no standard-library distribution, whose results differ between
// libraries.
#pragma once

#include <cstdint>

namespace qv::stage {

class StageRandom {
 public:
  explicit StageRandom(std::uint64_t seed) noexcept : state_(seed) {}

  std::uint64_t nextU64() noexcept {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // [0, max), by the high bits times max; 0 when max < 1.
  int nextInt(int max) noexcept {
    if (max < 1) return 0;
    const std::uint64_t hi = nextU64() >> 32;
    return static_cast<int>((hi * static_cast<std::uint64_t>(max)) >> 32);
  }
  // [0, 1) with 53 bits.
  double nextDouble() noexcept {
    return static_cast<double>(nextU64() >> 11) * (1.0 / 9007199254740992.0);
  }
  bool nextBool() noexcept { return (nextU64() >> 63) != 0; }

 private:
  std::uint64_t state_;
};

}  // namespace qv::stage
