/*
 * Converts between UTF-8 and UTF-16 by hand and tests prefixes, without consulting the locale.
 * Decoding gives up with an empty string at the first bad sequence, while encoding carries on and
 * substitutes U+FFFD, so only decoding can report bad input.
 */
#include "persistence_plugin/text_conversion.h"

#include <cstdint>

namespace quorvanta_persistence {

std::u16string Utf8ToWide(std::string_view utf8) {
  std::u16string out;
  // UTF-16 never needs more units than UTF-8 needs bytes: one to three bytes give one unit, four
  // give two.
  out.reserve(utf8.size());
  const auto* p = reinterpret_cast<const uint8_t*>(utf8.data());
  const size_t n = utf8.size();
  size_t i = 0;
  while (i < n) {
    const uint8_t b = p[i];
    uint32_t cp = 0;
    size_t len = 0;
    // Smallest code point that needs this many bytes; anything below it is an overlong form.
    uint32_t min = 0;
    if (b < 0x80) {
      out.push_back(static_cast<char16_t>(b));
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F, len = 2, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F, len = 3, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      cp = b & 0x07, len = 4, min = 0x10000;
    } else {
      return {};
    }
    // Tested before the continuation bytes are read, so a sequence cut off at the end never reads
    // past the input.
    if (i + len > n) return {};
    for (size_t k = 1; k < len; ++k) {
      const uint8_t c = p[i + k];
      if ((c & 0xC0) != 0x80) return {};
      cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
    if (cp >= 0x10000) {
      // U+1F511 leaves 0xF511: the top ten bits, 0x3D, give 0xD83D and the low ten, 0x111, give
      // 0xDD11.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

std::string WideToUtf8(std::u16string_view wide) {
  std::string out;
  // Three bytes per unit is the worst case, since a surrogate pair spends four bytes on two units.
  out.reserve(wide.size() * 3);
  for (size_t i = 0; i < wide.size(); ++i) {
    uint32_t cp = wide[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      // The low half has been used up; without this step it would be seen again as unpaired.
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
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
  return out;
}

bool StartsWithIgnoringCase(std::u16string_view name, std::u16string_view prefix) {
  if (name.size() < prefix.size()) return false;
  // Adding 32 turns A-Z into a-z; other units are compared as they are.
  auto fold = [](char16_t c) -> char16_t { return (c >= u'A' && c <= u'Z') ? c + 32 : c; };
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (fold(name[i]) != fold(prefix[i])) return false;
  }
  return true;
}

}  // namespace quorvanta_persistence
