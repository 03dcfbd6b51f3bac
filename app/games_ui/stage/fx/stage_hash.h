// The stage's scatter hash: a real in 0..1 from two integers, on 64-bit
// arithmetic that wraps, so every placement and piece painter scatters its
// bits the same way on every frame and every machine.
#pragma once

#include <cstdint>

namespace qv::stage {

constexpr double stageHash(std::int64_t a, std::int64_t b) noexcept {
  // Unsigned products wrap; the shifts are arithmetic on the signed value.
  std::uint64_t x = (static_cast<std::uint64_t>(a) * 374761393ull) ^
                    (static_cast<std::uint64_t>(b) * 668265263ull);
  x ^= static_cast<std::uint64_t>(static_cast<std::int64_t>(x) >> 13);
  x *= 1274126177ull;
  x ^= static_cast<std::uint64_t>(static_cast<std::int64_t>(x) >> 16);
  return static_cast<double>(x & 0xFFFFull) / 65535.0;
}

}  // namespace qv::stage
