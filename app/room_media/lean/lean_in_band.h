// Byte strings carried in signalling texts as hexadecimal digits.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::room_media {

// n bytes, or none unless the value is a text of exactly 2n hexadecimal
// digits (either case).
std::optional<std::vector<uint8_t>> leanInBandUnhex(const nlohmann::json& value, size_t n);
std::optional<std::vector<uint8_t>> leanInBandUnhex(std::string_view text, size_t n);
inline std::optional<std::vector<uint8_t>> leanInBandUnhex(const std::string& text, size_t n) {
  return leanInBandUnhex(std::string_view(text), n);
}
inline std::optional<std::vector<uint8_t>> leanInBandUnhex(const char* text, size_t n) {
  return leanInBandUnhex(std::string_view(text), n);
}

// Lower-case hexadecimal, two digits per byte, no separators.
std::string leanInBandHex(const uint8_t* bytes, size_t n);

}  // namespace qv::room_media
