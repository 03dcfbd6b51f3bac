#pragma once
#include <array>
#include <cstdint>

namespace qv::lean {

struct LeanSessionId {
  // 16 bytes from the secure random source; never sixteen zeros.
  static std::array<uint8_t, 16> generate();
};

}  // namespace qv::lean
