/*
 * Trims, measures and cuts UTF-8 text and checks participant ids. The text walks go through
 * decodeAt, which returns a code point and the bytes to advance, at least one, so malformed input
 * cannot stall a loop.
 */
#include "v2_client/v2_text.h"

#include <cstdint>

namespace qv::v2 {

namespace {

// Length of the UTF-8 sequence that starts with `lead`; malformed leads
// count as one byte so that the walk always moves on.
size_t sequenceLength(unsigned char lead) noexcept {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

struct CodePoint {
  uint32_t value;
  size_t length;
};

CodePoint decodeAt(std::string_view s, size_t i) noexcept {
  const auto lead = static_cast<unsigned char>(s[i]);
  size_t n = sequenceLength(lead);
  // A sequence cut off by the end of the text counts as U+FFFD over one byte; its remaining bytes
  // are then decoded one by one.
  if (i + n > s.size()) return {0xFFFD, 1};
  if (n == 1) return {lead < 0x80 ? lead : 0xFFFDu, 1};
  // The shift leaves the payload bits of the lead. For E2 82 AC, n is 3 and the mask 0x0F, so v
  // goes 0x2, 0x82, 0x20AC.
  uint32_t v = lead & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return {0xFFFD, 1};
    v = (v << 6) | (c & 0x3F);
  }
  return {v, n};
}

bool isWhiteSpace(uint32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000 || c == 0xFEFF;
}

}  // namespace

std::string trimWhiteSpace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    const CodePoint cp = decodeAt(text, begin);
    if (!isWhiteSpace(cp.value)) break;
    begin += cp.length;
  }
  size_t end = begin;
  for (size_t i = begin; i < text.size();) {
    const CodePoint cp = decodeAt(text, i);
    i += cp.length;
    // Moves only past code points that are not white, so inner white space stays and a trailing
    // run is dropped.
    if (!isWhiteSpace(cp.value)) end = i;
  }
  return std::string(text.substr(begin, end - begin));
}

size_t utf16Length(std::string_view text) noexcept {
  size_t units = 0;
  for (size_t i = 0; i < text.size();) {
    const CodePoint cp = decodeAt(text, i);
    units += cp.value > 0xFFFF ? 2 : 1;
    i += cp.length;
  }
  return units;
}

std::string cutUtf16(std::string_view text, size_t units) {
  size_t used = 0;
  size_t i = 0;
  while (i < text.size()) {
    const CodePoint cp = decodeAt(text, i);
    const size_t need = cp.value > 0xFFFF ? 2 : 1;
    // With units = 1 and a first code point above 0xFFFF the result is empty.
    if (used + need > units) break;
    used += need;
    i += cp.length;
  }
  return std::string(text.substr(0, i));
}

std::string cutUtf8Bytes(std::string_view text, size_t bytes) {
  if (text.size() <= bytes) return std::string(text);
  size_t i = 0;
  while (i < text.size()) {
    const CodePoint cp = decodeAt(text, i);
    if (i + cp.length > bytes) break;
    i += cp.length;
  }
  return std::string(text.substr(0, i));
}

bool isValidParticipantId(std::string_view id) noexcept {
  // Counting bytes equals counting UTF-16 units here, because the loop below refuses everything
  // outside ASCII.
  if (id.empty() || id.size() > 128) return false;
  for (char ch : id) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c > 0x7E || c == '|') return false;
  }
  return true;
}

}  // namespace qv::v2
