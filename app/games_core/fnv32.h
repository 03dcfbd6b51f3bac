#pragma once
// FNV-1a over a sequence of integers, taking the low 8 bits of each. The
// realtime code and the cook content and daily level share it.
#include <cstdint>
#include <span>
#include <string_view>

namespace qv::games {

inline constexpr std::uint32_t kFnv32Offset = 0x811C9DC5u;
inline constexpr std::uint32_t kFnv32Prime = 16777619u;

template <class It>
constexpr std::uint32_t fnv32(It first, It last) noexcept {
  std::uint32_t h = kFnv32Offset;
  for (; first != last; ++first) {
    h ^= static_cast<std::uint32_t>(*first) & 0xFFu;
    h *= kFnv32Prime;
  }
  return h;
}

constexpr std::uint32_t fnv32(std::span<const std::uint8_t> bytes) noexcept {
  return fnv32(bytes.begin(), bytes.end());
}
constexpr std::uint32_t fnv32(std::string_view bytes) noexcept {
  return fnv32(bytes.begin(), bytes.end());
}
// UTF-16 code units, low byte of each.
constexpr std::uint32_t fnv32(std::u16string_view units) noexcept {
  return fnv32(units.begin(), units.end());
}

}  // namespace qv::games
