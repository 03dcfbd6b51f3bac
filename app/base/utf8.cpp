/*
 * Checks, decodes and encodes UTF-8. Validation tests byte ranges without building code points,
 * while decoding assembles each code point through next() and then tests its value. Both refuse
 * overlong forms, values above U+10FFFF and truncated sequences; surrogates pass only through
 * decodeUtf8KeepingSurrogates. Encoding picks the length from the size of the code point.
 */
#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace qv::base {
namespace {

// Above U+10FFFF, so it can't collide with a decoded code point.
constexpr char32_t kInvalid = 0xFFFFFFFF;

// The code point at text[i], advancing i past it; kInvalid for a malformed
// sequence.
char32_t next(std::string_view text, std::size_t& i, bool keepSurrogates) noexcept {
  // Needs i < text.size(). A malformed sequence leaves i where it was.
  const auto b0 = static_cast<unsigned char>(text[i]);
  std::size_t extra = 0;
  char32_t cp = 0;
  if (b0 < 0x80) {
    ++i;
    return b0;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    extra = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    extra = 2;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    extra = 3;
    cp = b0 & 0x07;
  } else {
    // Continuation bytes can't lead, C0 and C1 could only start overlong forms, and F5 upwards
    // would exceed U+10FFFF.
    return kInvalid;
  }
  if (text.size() - i <= extra) return kInvalid;
  for (std::size_t k = 1; k <= extra; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return kInvalid;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // Two-byte forms need no test, since a lead of C2 or more already gives at least 0x80.
  const bool overlong = (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
  const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
  if (overlong || cp > 0x10FFFF || (surrogate && !keepSurrogates)) return kInvalid;
  i += extra + 1;
  return cp;
}

std::optional<std::u32string> decode(std::string_view text, bool keepSurrogates) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char32_t cp = next(text, i, keepSurrogates);
    // One malformed sequence discards the whole result; empty input gives an empty string instead.
    if (cp == kInvalid) return std::nullopt;
    out.push_back(cp);
  }
  return out;
}

}  // namespace

bool isValidUtf8(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // ASCII runs are the common case (protocol strings); take them eight
    // bytes at a time.
    if (i + 8 <= n) {
      std::uint64_t chunk;
      std::memcpy(&chunk, p + i, 8);
      // A set top bit in one of the eight bytes marks non-ASCII, whatever the byte order.
      if ((chunk & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    const unsigned char b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    // Narrowing the second byte is enough to settle the value's range: E0 9F BF would be 0x7FF,
    // which fits two bytes.
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0) lo = 0xA0;  // overlong
      if (b == 0xED) hi = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;  // overlong
      if (b == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    if (n - i < len) return false;
    if (p[i + 1] < lo || p[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

std::optional<std::u32string> decodeUtf8(std::string_view text) {
  return decode(text, false);
}

std::optional<std::u32string> decodeUtf8KeepingSurrogates(std::string_view text) {
  return decode(text, true);
}

// Surrogates are encoded like other three-byte values, 0xD800 as ED A0 80, so text decoded with
// them kept encodes back to the same bytes.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string encodeUtf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) appendUtf8(out, cp);
  return out;
}

}  // namespace qv::base
