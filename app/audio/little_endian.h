#pragma once
// Fields of the voice core's little-endian records, assembled byte by byte.
#include <cstdint>

namespace qv::audio {

inline std::uint32_t u32Le(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline std::uint64_t u64Le(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(u32Le(p)) | static_cast<std::uint64_t>(u32Le(p + 4)) << 32;
}

}  // namespace qv::audio
