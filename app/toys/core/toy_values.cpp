/*
 * Formats reals and measures or cuts UTF-8 text in UTF-16 units. Both text functions step from one
 * lead byte to the next by the same length rule and count a four-byte sequence as two units, a
 * surrogate pair, and anything else as one.
 */
#include "toys/core/toy_values.h"

#include <charconv>
#include <cstdint>

namespace qv::toys {

std::string formatReal(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  std::string text(buf, res.ptr);
  // std::to_chars writes 3.0 as "3", which becomes "3.0" here; "1e+30" already holds an e and
  // stays as it is.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

namespace {

// Length in bytes of the UTF-8 sequence starting with `lead`, or 1 for a
// byte that cannot start one.
std::size_t sequenceLength(unsigned char lead) noexcept {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

}  // namespace

std::size_t utf16Length(std::string_view utf8) noexcept {
  std::size_t units = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t n = sequenceLength(static_cast<unsigned char>(utf8[i]));
    units += n == 4 ? 2 : 1;
    i += n;
  }
  return units;
}

std::string cutUtf16(std::string_view utf8, std::size_t units) {
  std::size_t used = 0;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const std::size_t n = sequenceLength(static_cast<unsigned char>(utf8[i]));
    const std::size_t u = n == 4 ? 2 : 1;
    // Stops before a code point that would pass the limit or whose bytes run past the end: with
    // units = 2, "a" and then a four-byte character need 1 + 2 units, so just "a" is kept.
    if (used + u > units || i + n > utf8.size()) break;
    used += u;
    i += n;
  }
  return std::string(utf8.substr(0, i));
}

}  // namespace qv::toys
