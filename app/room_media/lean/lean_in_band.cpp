/*
 * Converts byte strings to hexadecimal text and back. Reading checks the length first and then
 * each digit pair, and gives nothing at the first mismatch instead of a partial result. The JSON
 * form accepts only strings and hands them to the text form.
 */
#include "room_media/lean/lean_in_band.h"

#include <nlohmann/json.hpp>

#include <string>

namespace qv::room_media {

namespace {

int inBandDigit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::vector<uint8_t>> leanInBandUnhex(std::string_view text, size_t n) {
  if (text.size() != 2 * n) return std::nullopt;
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) {
    const int hi = inBandDigit(text[2 * i]);
    const int lo = inBandDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The first digit is the high half: "1f" gives 1 and 15, so 16 + 15 = 31.
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return out;
}

std::optional<std::vector<uint8_t>> leanInBandUnhex(const nlohmann::json& value, size_t n) {
  if (!value.is_string()) return std::nullopt;
  return leanInBandUnhex(std::string_view(value.get_ref<const std::string&>()), n);
}

// The caller must make sure that n bytes are readable at the pointer.
std::string leanInBandHex(const uint8_t* bytes, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(2 * n, '0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return out;
}

}  // namespace qv::room_media
